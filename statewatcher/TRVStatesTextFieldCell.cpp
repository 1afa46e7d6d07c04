#include "statewatcher/TRVStatesTextFieldCell.h"

#include "statewatcher/StatesModel.h"
#include "ui/common/TextCellDelegates.h"

#include <QApplication>
#include <QPainter>

namespace statewatcher {

QColor cellTextColour(const std::optional<QColor> &statusColour, bool selectedAndFocused, const QColor &label)
{
    if (selectedAndFocused)
        return Qt::white;
    return statusColour ? *statusColour : label;
}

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
    font.setPointSize(size);
    font.setBold(bold);
    return font;
}

QRectF TRVStatesTextFieldCell::titleRectForBounds(const QRectF &titleRect, const QRectF &bounds,
                                                  const QFont &font) const
{
    return verticallyCentredTitleRect(titleRect, bounds, QFontMetricsF(font).height());
}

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
    // The selection is drawn emphasised while the table's window has the focus.
    const bool emphasised = (opt.state & QStyle::State_Selected) && (opt.state & QStyle::State_Active);
    const QVariant colour = index.data(StatesModel::TextColourRole);
    const QColor ink = cellTextColour(colour.isValid() ? std::optional<QColor>(colour.value<QColor>()) : std::nullopt,
                                      emphasised, opt.palette.color(QPalette::Text));
    const QVariant columnAlignment = index.data(StatesModel::CellAlignmentRole);
    bool right = alignRight;
    bool centre = alignCenter;
    if (columnAlignment.isValid()) {
        right = right || (columnAlignment.toInt() & Qt::AlignRight);
        centre = centre || (columnAlignment.toInt() & Qt::AlignHCenter);
    }
    const QFontMetricsF metrics(font);
    // A little air on both sides, so right- and left-aligned neighbours never touch.
    QRectF title = titleRectForBounds(rect.adjusted(3, 0, -4, 0), opt.rect, font);
    title.setHeight(metrics.height());
    const QString shown = shownText(text, title.width(), font);
    painter->save();
    painter->setFont(font);
    painter->setPen(ink);
    painter->drawText(title, int(alignmentFor(right, centre) | Qt::AlignTop), shown);
    painter->restore();
}

} // namespace statewatcher
