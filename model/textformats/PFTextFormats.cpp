#include "PFTextFormats.h"

#include <QFont>

QColor colourForRole(TextColour role, const QColor &label)
{
    // The light-appearance values of the system colours of the same names.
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
