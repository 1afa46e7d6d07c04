#include "PFTextDrawing.h"

#include "TextCellDelegates.h"
#include "model/textformats/PFTextFormats.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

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
        if (span.start >= elided.size())
            break;
        span.length = std::min(span.length, elided.size() - span.start);
        result.spans << span;
    }
    return result;
}

qreal layoutLines(QTextLayout &layout, qreal width)
{
    layout.beginLayout();
    qreal height = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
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
    painter->setClipRect(rect);
    layout.draw(painter, origin);
    painter->restore();
}
