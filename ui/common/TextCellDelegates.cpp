/*
 * Paints table cells for two delegates, both working on a copy of the style option that
 * initStyleOption fills from the model. The PF delegate lets the style draw the cell emptied of
 * its text, then draws attributed text into the rectangle the style reports. The centred delegate
 * changes the copy's font, palette and alignment and leaves all the drawing to the style.
 */
#include "TextCellDelegates.h"

#include "PFTextDrawing.h"
#include "model/PFSyntaxColouring.h"

#include <QApplication>
#include <QPainter>

QRectF verticallyCentredTitleRect(const QRectF &titleRect, const QRectF &bounds, qreal textHeight)
{
    QRectF rect = titleRect;
    // With bounds at top 10 and height 22, text 14 high starts at 10 - 1 + 4 = 13; text 30 high
    // starts at 5, above the bounds. Only the top moves: left, width and height stay.
    rect.moveTop(bounds.top() - 1 + (bounds.height() - textHeight) / 2);
    return rect;
}

// An empty std::function tests false, so the default argument ends up as pfSyntaxColouring.
TRVPFRuleCellDelegate::TRVPFRuleCellDelegate(QObject *parent, Colouring colouring)
    : QStyledItemDelegate(parent), m_colouring(colouring ? std::move(colouring) : Colouring(pfSyntaxColouring))
{
}

QRectF drawCellWithoutText(QPainter *painter, const QStyleOptionViewItem &option, QString *text)
{
    QStyleOptionViewItem opt = option;
    *text = opt.text;
    // The text is handed to the caller first, because clearing it here is what keeps the style
    // from drawing it as well.
    opt.text.clear();
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    return style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
}

PFAttributedText TRVPFRuleCellDelegate::attributedText(const QString &text, bool selected) const
{
    // A selected row bypasses m_colouring, so no keyword colours land on the highlight.
    if (selected)
        return PFAttributedText::make(text, TextColour::label, true, false, 11);
    return m_colouring(false, std::nullopt, false, text, 11);
}

void TRVPFRuleCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QString text;
    const QRectF rect = drawCellWithoutText(painter, opt, &text);
    const bool selected = opt.state & QStyle::State_Selected;
    const QColor label = selected ? opt.palette.color(QPalette::HighlightedText) : opt.palette.color(QPalette::Text);
    drawAttributedText(painter, attributedText(text, selected), rect, label, opt.font);
}

QSize TRVPFRuleCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The selected form is bold in the same size; either gives the height.
    QStyleOptionViewItem opt = option;
    opt.font = attributedFont(attributedText(index.data(Qt::DisplayRole).toString(), false), option.font);
    // The option carries font and metrics separately, so a new font alone would leave the old
    // metrics in place.
    opt.fontMetrics = QFontMetrics(opt.font);
    return QStyledItemDelegate::sizeHint(opt, index);
}

TVCenteredTextDelegate::TVCenteredTextDelegate(Style style, QObject *parent) : QStyledItemDelegate(parent), m_style(style) {}

void TVCenteredTextDelegate::styleOption(QStyleOptionViewItem &option, bool selected) const
{
    if (selected)
        option.palette.setColor(QPalette::Text, option.palette.color(QPalette::HighlightedText));
    switch (m_style) {
    case Style::boldText:
        option.font.setBold(true);
        option.font.setPointSizeF(12);
        break;
    case Style::smallText:
        break;
    case Style::rightAlignedBold:
        option.displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
        if (selected) {
            option.font.setBold(true);
            option.font.setPointSizeF(12);
        }
        break;
    case Style::rulesText:
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        if (selected) {
            option.font.setBold(true);
            option.font.setPointSizeF(12);
        }
        break;
    }
}

void TVCenteredTextDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Must follow initStyleOption, which would otherwise replace this font and alignment with
    // those the model supplies.
    styleOption(opt, opt.state & QStyle::State_Selected);
    // Keeps the horizontal part only: right and top from the model becomes right and vertically
    // centred, also for the styles that set no alignment themselves.
    opt.displayAlignment = (opt.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}
