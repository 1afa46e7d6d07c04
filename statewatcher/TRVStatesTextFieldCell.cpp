/*
 * Draws a table cell as one line of text over whatever the style paints for the cell. Painting
 * first has everything but the text drawn, then settles font, ink and alignment, shortens the text
 * to the width left and draws it. The model supplies a colour and an alignment through two roles,
 * which are merged with the delegate's own settings. The size hint uses the same font and side
 * margins as painting, so the two must change together.
 */
#include "statewatcher/TRVStatesTextFieldCell.h"

#include "statewatcher/StatesModel.h"
#include "ui/common/TextCellDelegates.h"

#include <QApplication>
#include <QPainter>

namespace statewatcher {

namespace {
constexpr int kAirLeft = 3;
constexpr int kAirRight = 4;
} // namespace

// Selection outranks the status colour; an unselected cell without a status colour gets the label
// colour.
QColor cellTextColour(const std::optional<QColor> &statusColour, bool selected, const QColor &label,
                      const QColor &selectedText)
{
    if (selected)
        return selectedText;
    return statusColour ? *statusColour : label;
}

// Centre wins when both flags are set, which can happen because paint merges the delegate's flags
// with the column's.
Qt::Alignment alignmentFor(bool right, bool centre)
{
    if (centre)
        return Qt::AlignHCenter;
    return right ? Qt::AlignRight : Qt::AlignLeft;
}

TRVStatesTextFieldCell::TRVStatesTextFieldCell(QObject *parent) : QStyledItemDelegate(parent) {}

QFont TRVStatesTextFieldCell::cellFont(const QFont &base) const
{
    QFont font = base;
    // The home platform's points are the screen's pixels: 11 of them, a
    // little below the window's own text, as there (11 points here would be
    // a third larger, and the table would not fit a 1080-pixel screen).
    font.setPixelSize(size);
    font.setBold(bold);
    return font;
}

QRectF TRVStatesTextFieldCell::titleRectForBounds(const QRectF &titleRect, const QRectF &bounds,
                                                  const QFont &font) const
{
    return verticallyCentredTitleRect(titleRect, bounds, QFontMetricsF(font).height());
}

// Cuts in the middle, so both the start and the end of a long text stay readable.
QString TRVStatesTextFieldCell::shownText(const QString &text, qreal width, const QFont &font)
{
    return QFontMetricsF(font).elidedText(text, Qt::ElideMiddle, width);
}

void TRVStatesTextFieldCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QString text;
    const QRectF rect = drawCellWithoutText(painter, opt, &text);
    const QFont font = cellFont(opt.font);
    // The colours of the state the row is drawn in: the window in front or not.
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                            : QPalette::Inactive;
    // An invalid variant means the model has no colour for this cell, and the palette's text
    // colour is used.
    const QVariant colour = index.data(StatesModel::TextColourRole);
    const QColor ink = cellTextColour(colour.isValid() ? std::optional<QColor>(colour.value<QColor>()) : std::nullopt,
                                      opt.state & QStyle::State_Selected, opt.palette.color(group, QPalette::Text),
                                      opt.palette.color(group, QPalette::HighlightedText));
    const QVariant columnAlignment = index.data(StatesModel::CellAlignmentRole);
    bool right = alignRight;
    bool centre = alignCenter;
    // The column can add an alignment but not remove the delegate's: alignRight with a centred
    // column sets both flags and draws centred.
    if (columnAlignment.isValid()) {
        right = right || (columnAlignment.toInt() & Qt::AlignRight);
        centre = centre || (columnAlignment.toInt() & Qt::AlignHCenter);
    }
    const QFontMetricsF metrics(font);
    // A little air on both sides, so right- and left-aligned neighbours never touch.
    QRectF title = titleRectForBounds(rect.adjusted(kAirLeft, 0, -kAirRight, 0), opt.rect, font);
    // The text is drawn from the top of this rectangle and clipped to it, so it must be a full
    // line high.
    title.setHeight(metrics.height());
    const QString shown = shownText(text, title.width(), font);
    // The painter is shared with the other cells, so font and pen must not leak out.
    painter->save();
    painter->setFont(font);
    painter->setPen(ink);
    painter->drawText(title, int(alignmentFor(right, centre) | Qt::AlignTop), shown);
    painter->restore();
}

QSize TRVStatesTextFieldCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    opt.font = cellFont(option.font);
    opt.fontMetrics = QFontMetrics(opt.font);
    // Gives back the 3 + 4 pixels paint takes off the width; without them a text that just fits
    // would be shortened.
    return QStyledItemDelegate::sizeHint(opt, index) + QSize(kAirLeft + kAirRight, 0);
}

} // namespace statewatcher
