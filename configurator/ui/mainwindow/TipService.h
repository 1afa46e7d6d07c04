#pragma once
#include <QFrame>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;

// The edge of the anchor a tip opens at: minY (the default) below the
// anchor, maxY above, minX on its left, maxX on its right.
enum class TipEdge { minX = 0, minY = 1, maxX = 2, maxY = 3 };

namespace TipService {
// Where a tip sits: its frame (arrow included), the side of the anchor it
// opens on, and where along its edge the arrow points (from the frame's left
// or top).
struct Placement {
    QRect frame;
    TipEdge side = TipEdge::minY;
    int arrowAt = 0;
};
} // namespace TipService

// The content of a tip: the text and, for a tip with a suppression key, the
// "do not show again" box and OK, in a bubble whose arrow points at its
// anchor. A child window of its anchor's window, which it goes with at the
// latest; it goes when it closes or the next tip comes.
// A tip is in nobody's way: it never takes the keyboard, but Escape in its
// window closes it (and only it); a click elsewhere
// closes it and does what it does without the tip; while a sheet or another
// modal window holds its anchor's window it waits, hidden, and shows again
// once none does.
class TRVPopoverViewController : public QFrame {
    Q_OBJECT
public:
    // The text wraps at this width, the bubble grows in height to show it
    // whole and scrolls only where the screen is shorter than the text.
    static constexpr int kTextWidth = 360;
    static constexpr int kArrow = 10;
    static constexpr int kMargin = 14;

    TRVPopoverViewController(const QString &text, const std::optional<QString> &suppression,
                             QWidget *parent = nullptr);

    QString text;
    std::optional<QString> suppression;
    QLabel *label = nullptr;
    QCheckBox *donotshowagain = nullptr;
    QPushButton *btn_ok = nullptr;
    QScrollArea *scroller = nullptr;

    void clickButtonOK();
    // Shows the tip beside the anchor: now, or once no sheet holds the
    // anchor's window.
    void showBeside(QWidget *anchor, TipEdge edge);
    // Held back by a sheet, to show once it is gone.
    bool isWaiting() const { return m_waiting; }
    // Sizes the bubble for its text within `bounds` (the screen's free area;
    // none: no limit) and places it beside the anchor's rectangle.
    void placeBeside(const QRect &anchor, TipEdge edge, const QRect &bounds);
    const TipService::Placement &placement() const { return m_placement; }
    // The bubble without its arrow, in the widget's coordinates.
    QRect bubbleRect() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Given the keyboard after all (a tool or a window manager focused it):
    // Escape closes it.
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QSize bubbleSize(int maxHeight) const;
    void applyMask();
    // Beside the anchor, within its screen's free area.
    void place();
    // Whether this window, shown, holds the anchor's window (a sheet of it,
    // or a window modal to the whole program).
    bool holdsAnchorWindow(const QWidget *window) const;
    const QWidget *anchorWindow() const;
    bool aSheetHoldsAnchorWindow() const;
    void showIfFree();
    // Closed for good: the tip is gone.
    void dismiss();

    TipService::Placement m_placement;
    QPointer<QWidget> m_anchor;
    TipEdge m_edge = TipEdge::minY;
    bool m_waiting = false;
    // Shown at least once: from then on an anchor that goes takes it along.
    bool m_shown = false;
};

// The tips of the configurator: one shown at a time, each suppressed for
// good once its box was ticked. GUI thread only.
namespace TipService {

// Shows the tip unless the Boolean true is stored under the key.
void showTip(QWidget *anchor, std::optional<TipEdge> edge, const QString &text, const QString &key);
// A text-only tip (no box, no OK), closed by a click elsewhere.
void showTipPopover(const QString &text, QWidget *anchor, std::optional<TipEdge> edge);

// The shown (or prepared) tip, if any.
TRVPopoverViewController *currentTipPopover();
// While held (a question is open), tips wait and follow once released.
void setHeld(bool held);

// Where a bubble of this size (arrow not included) opens beside the anchor:
// on the asked edge, else the opposite one, else either of the other two,
// the first where it lies whole within the bounds without covering the
// anchor; slid along that edge to stay within them, its arrow at the
// anchor's middle.
Placement placeTip(const QRect &anchor, const QSize &bubble, TipEdge edge, const QRect &bounds = {});

// The tips' texts by suppression key.
const QHash<QString, QString> &tipTexts();
QString tipText(const QString &key);

} // namespace TipService
