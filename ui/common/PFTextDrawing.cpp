/*
 * Measures and paints coloured text so that both agree. Drawing takes the font from the text, cuts
 * a text that does not wrap, and builds the layout from what is left; layoutLines then places the
 * lines, using the breaks blankBreaks finds when the text wraps.
 */
#include "PFTextDrawing.h"

#include "TextCellDelegates.h"
#include "model/textformats/PFTextFormats.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

// A size of 0 or less keeps the base font's size. The weight is set either way, so a bold base
// font turns regular for a text that is not bold.
QFont attributedFont(const PFAttributedText &text, const QFont &base)
{
    QFont font = base;
    if (text.fontSize > 0)
        font.setPointSizeF(text.fontSize);
    font.setBold(text.bold);
    return font;
}

PFAttributedText elidedAttributedText(const PFAttributedText &text, const QFont &font, qreal width)
{
    if (text.wordWrap)
        return text;
    const QString elided = QFontMetricsF(font).elidedText(text.text, Qt::ElideRight, width);
    if (elided == text.text)
        return text;
    PFAttributedText result = text;
    result.text = elided;
    result.spans.clear();
    for (TextSpan span : text.spans) {
        // Stopping here relies on the runs being sorted by start. If the cut text is 5 characters
        // long, a run from 3 of length 10 shrinks to min(10, 5 - 3) = 2, and one from 8 ends the
        // loop.
        if (span.start >= elided.size())
            break;
        span.length = std::min(span.length, elided.size() - span.start);
        result.spans << span;
    }
    return result;
}

// The lengths add up to the size of the text, and each is at least 1, so the loop ends. If only
// "aa bbb" fits the width, "aa bbb c" gives 7 and 1.
QList<int> blankBreaks(const QString &text, const QFont &font, qreal width)
{
    // A rule reads in tokens ("<192.168-net>", "S/SA"): lines break at
    // blanks only, a token longer than the width keeps a line of its own.
    const QFontMetricsF metrics(font);
    const int size = int(text.size());
    QList<int> lengths;
    int start = 0;
    while (start < size) {
        int stop = -1;
        for (int pos = start; pos < size;) {
            int gap = pos;
            while (gap < size && text[gap] != QLatin1Char(' ') && text[gap] != QLatin1Char('\n'))
                ++gap;
            // The first word of a line stays on it whatever its width.
            if (stop >= 0 && metrics.horizontalAdvance(text.mid(start, gap - start)) > width)
                break;
            stop = std::min(size, gap + 1);
            if (gap < size && text[gap] == QLatin1Char('\n'))
                break;
            pos = stop;
        }
        lengths << stop - start;
        start = stop;
    }
    return lengths;
}

// The caller must set the text option first, since the wrap mode is read from it.
qreal layoutLines(QTextLayout &layout, qreal width)
{
    const bool wraps = layout.textOption().wrapMode() != QTextOption::NoWrap;
    const QList<int> lengths = wraps ? blankBreaks(layout.text(), layout.font(), width) : QList<int>();
    layout.beginLayout();
    qreal height = 0;
    for (int i = 0;; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        if (wraps && i < lengths.size())
            line.setNumColumns(lengths[i]);
        else
            line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

void drawAttributedText(QPainter *painter, const PFAttributedText &attributed, const QRectF &rect,
                        const QColor &label, const QFont &baseFont, bool centred)
{
    const QFont font = attributedFont(attributed, baseFont);
    const PFAttributedText text = elidedAttributedText(attributed, font, rect.width());
    QTextLayout layout(text.text, font);
    layout.setTextOption(textOption(text));
    layout.setFormats(formatRanges(text, label));
    const qreal height = layoutLines(layout, rect.width());
    const QPointF origin = centred ? verticallyCentredTitleRect(rect, rect, height).topLeft() : rect.topLeft();
    painter->save();
    // A token wider than the rectangle keeps its line and would otherwise paint over its
    // neighbours.
    painter->setClipRect(rect);
    layout.draw(painter, origin);
    painter->restore();
}
