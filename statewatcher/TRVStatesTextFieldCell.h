#pragma once
#include <QColor>
#include <QRectF>
#include <QStyledItemDelegate>
#include <optional>

namespace statewatcher {

// The text colour of a cell: the selection's text colour on a selected row,
// whether the table's window is in front or not (the selection is drawn in
// the same strong colour either way, on which a status colour would not
// read), the row's status colour otherwise, the label colour for a cell
// without a state behind it.
QColor cellTextColour(const std::optional<QColor> &statusColour, bool selected, const QColor &label,
                      const QColor &selectedText);

// Centred wins over right-aligned; left otherwise.
Qt::Alignment alignmentFor(bool right, bool centre);

// The text cells of the states table: vertically centred, in the bold system
// font of 11 pixels by default, shortened in the middle, in the row's colour.
class TRVStatesTextFieldCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TRVStatesTextFieldCell(QObject *parent = nullptr);

    bool alignRight = false;
    bool alignCenter = false;
    int size = 11;
    bool bold = true;

    QFont cellFont(const QFont &base) const;
    // Where the text goes in a cell of these bounds.
    QRectF titleRectForBounds(const QRectF &titleRect, const QRectF &bounds, const QFont &font) const;

    // The text as it fits this width: shortened in the middle.
    static QString shownText(const QString &text, qreal width, const QFont &font);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The room the text takes in the cell's own font, with its air.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace statewatcher
