/*
 * Reserves a column for the menu arrow and paints the button in parts around it. Both size hints
 * and paintEvent take the column's width from arrowColumnWidth, so the space asked for matches the
 * space drawn in. Without a menu that width is 0 and the button is sized and drawn as a plain tool
 * button.
 */
#include "PullDownButton.h"

#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>

PullDownButton::PullDownButton(QWidget *parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
}

int PullDownButton::arrowColumnWidth() const
{
    if (!menu())
        return 0;
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    return style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, this);
}

QSize PullDownButton::sizeHint() const
{
    return QToolButton::sizeHint() + QSize(arrowColumnWidth(), 0);
}

QSize PullDownButton::minimumSizeHint() const
{
    return QToolButton::minimumSizeHint() + QSize(arrowColumnWidth(), 0);
}

void PullDownButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    const int arrow = arrowColumnWidth();
    if (arrow == 0) {
        painter.drawComplexControl(QStyle::CC_ToolButton, opt);
        return;
    }
    // The bevel alone, then the label and the arrow side by side.
    QStyleOptionToolButton frame = opt;
    // With these features left on, the style could draw its own menu arrow as well; text and icon
    // go too, since the label is drawn separately below.
    frame.features &= ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup);
    frame.text.clear();
    frame.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, frame);

    const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, this);
    QStyleOptionToolButton label = opt;
    label.rect = opt.rect.adjusted(border, border, -border - arrow, -border);
    if (opt.state & (QStyle::State_Sunken | QStyle::State_On))
        label.rect.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &opt, this),
                             style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &opt, this));
    painter.drawControl(QStyle::CE_ToolButtonLabel, label);

    QStyleOption arrowOpt = opt;
    // The column starts one pixel past the label's unshifted right edge: at width 100, border 2
    // and arrow 12, the label spans 2 to 85 and the arrow 86 to 97.
    arrowOpt.rect = QRect(opt.rect.right() - border - arrow + 1, opt.rect.top(), arrow, opt.rect.height());
    painter.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrowOpt);
}

