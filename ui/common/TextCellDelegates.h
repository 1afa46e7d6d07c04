#pragma once
#include "model/PFAttributedText.h"

#include <QRectF>
#include <QStyledItemDelegate>
#include <functional>

// The title rectangle of a vertically centred cell: the given rectangle
// with its top moved so that text of this height sits in the middle of the
// bounds, one point higher (no clamping: taller text starts above).
QRectF verticallyCentredTitleRect(const QRectF &titleRect, const QRectF &bounds, qreal textHeight);

// Draws a cell's background, icon and focus without its text; answers the
// text and the rectangle it goes into, for delegates that colour it.
QRectF drawCellWithoutText(QPainter *painter, const QStyleOptionViewItem &option, QString *text);

// Cells of PF text: the keyword colours on a normal row, white bold text on
// a selected one, elided at the tail.
class TRVPFRuleCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Colouring = std::function<PFAttributedText(bool, std::optional<TextColour>, bool, const QString &, double)>;
    // pfSyntaxColouring unless another colouring is given (dummynet cells).
    explicit TRVPFRuleCellDelegate(QObject *parent = nullptr, Colouring colouring = {});

    // What a row in this state shows.
    PFAttributedText attributedText(const QString &text, bool selected) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Tall enough for the text in the size it is drawn in, not the view's font.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    Colouring m_colouring;
};

// The four plain centred cells.
class TVCenteredTextDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Style {
        boldText,          // bold 12 points, white when selected
        smallText,         // own font and alignment, white when selected
        rightAlignedBold,  // right aligned, white bold when selected
        rulesText,         // left aligned, white bold when selected
    };
    explicit TVCenteredTextDelegate(Style style, QObject *parent = nullptr);

    // Font, colour role and alignment of a row in this state.
    void styleOption(QStyleOptionViewItem &option, bool selected) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    Style m_style;
};
