#pragma once
#include <QColor>
#include <QRectF>
#include <QStyledItemDelegate>
#include <optional>

namespace statewatcher {

// The text colour of a cell: white on a selected row of the focused table,
// the row's status colour otherwise, the label colour for a cell without a
// state behind it.
QColor cellTextColour(const std::optional<QColor> &statusColour, bool selectedAndFocused, const QColor &label);

// Centred wins over right-aligned; left otherwise.
Qt::Alignment alignmentFor(bool right, bool centre);

// The text cells of the states table: vertically centred, in the bold system
// font of 11 points by default, shortened in the middle, in the row's colour.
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
};

} // namespace statewatcher
