#include "PFTextFormats.h"

#include <QFont>

#include <algorithm>
#include <cmath>

namespace {

double relativeLuminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The system colours of the same names, in their light-appearance values.
QColor systemColour(TextColour role, const QColor &label)
{
    switch (role) {
    case TextColour::label: return label;
    case TextColour::systemOrange: return QColor(255, 149, 0);
    case TextColour::systemPurple: return QColor(175, 82, 222);
    case TextColour::systemGray: return QColor(142, 142, 147);
    case TextColour::systemBlue: return QColor(0, 122, 255);
    case TextColour::systemRed: return QColor(255, 59, 48);
    case TextColour::systemGreen: return QColor(40, 205, 65);
    case TextColour::systemBrown: return QColor(162, 132, 94);
    case TextColour::systemYellow: return QColor(255, 204, 0);
    case TextColour::cyan: return QColor(0, 255, 255);
    case TextColour::magenta: return QColor(255, 0, 255);
    }
    return label;
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &colour, const QColor &background)
{
    // The hue stays; the tone moves away from the background's until the
    // text reads (4.5:1, the contrast asked of body text).
    constexpr double kMinimum = 4.5;
    const bool darkBackground = relativeLuminance(background) < 0.5;
    QColor tone = colour.toHsl();
    for (int step = 0; step < 100 && contrastRatio(tone, background) < kMinimum; ++step) {
        const int lightness = tone.lightness() + (darkBackground ? 4 : -4);
        tone.setHsl(tone.hslHue(), tone.hslSaturation(), std::clamp(lightness, 0, 255), tone.alpha());
    }
    return tone.toRgb();
}

QColor colourForRole(TextColour role, const QColor &label)
{
    const QColor colour = systemColour(role, label);
    if (role == TextColour::label || !label.isValid())
        return colour;
    // Texts are drawn on the view's base: light under dark label text, dark
    // under light label text.
    const QColor background = relativeLuminance(label) < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
    return readableOn(colour, background);
}

QTextCharFormat charFormat(const PFAttributedText &text, const TextSpan &span,
                           const QColor &label)
{
    QTextCharFormat format;
    format.setForeground(colourForRole(span.colour, label));
    if (text.fontSize > 0)
        format.setFontPointSize(text.fontSize);
    format.setFontWeight(text.bold ? QFont::Bold : QFont::Normal);
    return format;
}

QList<QTextLayout::FormatRange> formatRanges(const PFAttributedText &text, const QColor &label)
{
    QList<QTextLayout::FormatRange> ranges;
    ranges.reserve(text.spans.size());
    for (const TextSpan &span : text.spans) {
        QTextLayout::FormatRange range;
        range.start = int(span.start);
        range.length = int(span.length);
        range.format = charFormat(text, span, label);
        ranges.append(range);
    }
    return ranges;
}

QTextOption textOption(const PFAttributedText &text)
{
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(text.wordWrap ? QTextOption::WordWrap : QTextOption::NoWrap);
    return option;
}

QImage resizeImage(const QImage &image)
{
    // The whole source is drawn into the square, so the aspect ratio is not
    // kept; an image that cannot be drawn gives a transparent square.
    if (image.isNull()) {
        QImage empty(16, 16, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        return empty;
    }
    return image.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
