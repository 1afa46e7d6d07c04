/*
 * Shows one tip at a time as a speech bubble beside a widget, and remembers which tips the user
 * has switched off. A request passes through present(), which removes the previous tip and makes a
 * new one. That tip then watches the application's events to decide when to appear, follow its
 * window, step back for a modal sheet or close. Keyed tips can be held in a queue until
 * setHeld(false). The placement code picks the side and arrow position, and the popover uses that
 * result for its geometry, mask and painting alike, so the three have to be refreshed together.
 */
#include "TipService.h"

#include "platform/foundation/UserDefaults.h"
#include "ui/common/DefaultButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>

namespace {

// The tip made last, whether on screen, waiting or suppressed. A QPointer, because the tip is a
// child of its anchor's window and may be deleted with it; the pointer then turns null by itself.
QPointer<TRVPopoverViewController> &current()
{
    static QPointer<TRVPopoverViewController> popover;
    return popover;
}

bool &held()
{
    static bool value = false;
    return value;
}

// Requests made while tips are held, oldest first. They are closures, so no popover exists until
// they run.
std::deque<std::function<void()>> &waiting()
{
    static std::deque<std::function<void()>> queue;
    return queue;
}

void present(QWidget *anchor, std::optional<TipEdge> edge, const QString &text, const std::optional<QString> &key)
{
    // The previous tip goes, shown or not.
    if (TRVPopoverViewController *old = current()) {
        // Hiding a visible tip already schedules its deletion through hideEvent(), but a tip that
        // was not on screen gets no hide event. The explicit deleteLater() covers that case, and
        // asking twice does no harm.
        old->hide();
        old->deleteLater();
    }
    // Without an anchor there is no window to show a tip in.
    if (!anchor)
        return;
    // The tip is its anchor's window's: it goes with that window at the
    // latest (a child window, it stays a window of its own on screen).
    auto *popover = new TRVPopoverViewController(text, key, anchor->window());
    // Set before the suppression test, so a suppressed tip is current too. It stays hidden until
    // the next request or the end of its window removes it.
    current() = popover;
    if (key) {
        const QVariant value = userDefaults().object(*key);
        // Just a stored boolean true suppresses the tip. A missing value, a number 1 or a string
        // "true" has another type and lets it show.
        if (value.typeId() == QMetaType::Bool && value.toBool())
            return; // made, never shown
    }
    // With no edge given the tip hangs below its anchor, since minY places it under the bottom
    // edge.
    popover->showBeside(anchor, edge.value_or(TipEdge::minY));
}

} // namespace

TRVPopoverViewController::TRVPopoverViewController(const QString &text, const std::optional<QString> &suppression,
                                                   QWidget *parent)
    // A tool tip's kind of window: the window manager neither frames nor
    // focuses it, and, unlike a pop-up, it grabs neither the mouse nor the
    // keyboard, so keys go on to the window and a click elsewhere to what
    // it falls on.
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint), text(text), suppression(suppression)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::NoFrame);
    label = new QLabel;
    // Plain text keeps characters such as < or & in a message from being read as markup, while its
    // line breaks still count.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(text);
    label->setFixedWidth(kTextWidth);
    // The width has to be fixed first, as the wrapped height depends on it. From here on
    // label->height() is the height of the full text, which bubbleSize() compares with the room
    // available.
    label->setFixedHeight(label->heightForWidth(kTextWidth));
    scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setWidget(label);
    // The label keeps its full height inside a shorter scroller. Made resizable, it would be
    // fitted to the viewport.
    scroller->setWidgetResizable(false);
    scroller->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() turns this property on, so it is switched off after that call.
    // Otherwise the label would paint its own background over the bubble.
    label->setAutoFillBackground(false);
    donotshowagain = new QCheckBox(tr("Do not show again"), this);
    btn_ok = new QPushButton(tr("OK"), this);
    setDefaultButton(btn_ok);
    // A tip without a key has nowhere to store an answer, so it gets neither control and closes by
    // a click elsewhere, Escape or another of the events watched below.
    donotshowagain->setVisible(suppression.has_value());
    btn_ok->setVisible(suppression.has_value());
    connect(btn_ok, &QPushButton::clicked, this, &TRVPopoverViewController::clickButtonOK);
    // Clicked, they answer; the keyboard stays with the window.
    for (QWidget *control : {static_cast<QWidget *>(scroller), static_cast<QWidget *>(donotshowagain),
                             static_cast<QWidget *>(btn_ok)})
        control->setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_StyledBackground, false);
    // A provisional frame with unlimited height, giving the tip a size before any anchor is known.
    // placeBeside() replaces it.
    m_placement.frame = QRect(QPoint(0, 0), bubbleSize(QWIDGETSIZE_MAX) + QSize(0, kArrow));
    resize(m_placement.frame.size());
}

// Size of the bubble without its arrow. The text gets what maxHeight leaves after margins and
// buttons, but no less than 40 unless it is shorter itself. If the label is 500 high, maxHeight
// 400 and the chrome 60, the text area is 340 and the width grows by a scroll bar; a 100 high
// label keeps its 100 and needs none. Because of the floor of 40, the result can exceed a very
// small maxHeight.
QSize TRVPopoverViewController::bubbleSize(int maxHeight) const
{
    // The 8 is the gap between text and buttons. placeBeside() subtracts the same amount, so a
    // change here has to be made there too.
    const int buttons = suppression ? std::max(btn_ok->sizeHint().height(), donotshowagain->sizeHint().height()) + 8 : 0;
    const int chrome = 2 * kMargin + buttons;
    const int textHeight = std::min(label->height(), std::max(40, maxHeight - chrome));
    const int scrollBar = textHeight < label->height() ? scroller->verticalScrollBar()->sizeHint().width() : 0;
    int width = kTextWidth + scrollBar;
    if (suppression)
        width = std::max(width, donotshowagain->sizeHint().width() + btn_ok->sizeHint().width() + 16);
    return {width + 2 * kMargin, textHeight + chrome};
}

void TRVPopoverViewController::placeBeside(const QRect &anchor, TipEdge edge, const QRect &bounds)
{
    // The arrow's height is set aside whichever side is chosen, because the side is not known
    // until placeTip() has the bubble's size.
    const int room = bounds.isValid() ? bounds.height() - kArrow : QWIDGETSIZE_MAX;
    const QSize bubble = bubbleSize(room);
    m_placement = TipService::placeTip(anchor, bubble, edge, bounds);
    // Has to follow the new m_placement: a changed size can trigger resizeEvent(), which builds
    // the mask from it.
    setGeometry(m_placement.frame);
    // The content inside the bubble, off the arrow's side.
    const QRect inner = bubbleRect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const int buttons = suppression ? std::max(btn_ok->sizeHint().height(), donotshowagain->sizeHint().height()) : 0;
    // Undoes the sum in bubbleSize(): the inner height less the button row and its gap is again
    // the text height worked out there.
    const int textHeight = inner.height() - (suppression ? buttons + 8 : 0);
    scroller->setGeometry(inner.left(), inner.top(), inner.width(), textHeight);
    if (suppression) {
        // QRect::bottom() is the last row inside the rectangle, so the edge lies one further. With
        // inner.bottom() at 99 and buttons 24 high, y is 76 and the row covers 76 to 99. The same
        // + 1 is used with right() for the OK button.
        const int y = inner.bottom() + 1 - buttons;
        const QSize ok = btn_ok->sizeHint();
        btn_ok->setGeometry(inner.right() + 1 - ok.width(), y, ok.width(), buttons);
        donotshowagain->setGeometry(inner.left(), y, inner.width() - ok.width() - 8, buttons);
    }
    // Needed although resizeEvent() does it as well: the tip may switch sides or its arrow may
    // slide while the size stays the same, and then no resize event comes.
    applyMask();
    update();
}

// The widget's rectangle less the strip the arrow takes. The side says where the tip lies from its
// anchor, so the arrow is on the opposite border: a minY tip hangs below and loses its top strip,
// a minX tip stands to the left and loses its right one.
QRect TRVPopoverViewController::bubbleRect() const
{
    QRect r = rect();
    switch (m_placement.side) {
    case TipEdge::minY: return r.adjusted(0, kArrow, 0, 0);
    case TipEdge::maxY: return r.adjusted(0, 0, 0, -kArrow);
    case TipEdge::minX: return r.adjusted(0, 0, -kArrow, 0);
    case TipEdge::maxX: return r.adjusted(kArrow, 0, 0, 0);
    }
    return r;
}

namespace {

// The bubble with its arrow towards the anchor.
QPainterPath bubblePath(const QRect &bubble, TipEdge side, int arrowAt, int arrow)
{
    QPainterPath path;
    // Inset by half a pixel so that the one pixel outline runs through pixel centres and is not
    // cut off at the widget's border.
    path.addRoundedRect(QRectF(bubble).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QPolygonF tip;
    switch (side) {
    case TipEdge::minY:
        // The base reaches one pixel into the bubble so the two shapes overlap and can merge. The
        // point ends on the widget's border: with an arrow of 10 the bubble's top is 10 and the
        // point lies at 0.
        tip << QPointF(arrowAt - arrow, bubble.top() + 1) << QPointF(arrowAt, bubble.top() - arrow)
            << QPointF(arrowAt + arrow, bubble.top() + 1);
        break;
    case TipEdge::maxY:
        // The extra 1 makes up for bottom() being the last row inside. In a widget 90 high with an
        // arrow of 10, the bubble's bottom() is 79 and the point lands on 90, the lower border.
        tip << QPointF(arrowAt - arrow, bubble.bottom()) << QPointF(arrowAt, bubble.bottom() + arrow + 1)
            << QPointF(arrowAt + arrow, bubble.bottom());
        break;
    case TipEdge::minX:
        tip << QPointF(bubble.right(), arrowAt - arrow) << QPointF(bubble.right() + arrow + 1, arrowAt)
            << QPointF(bubble.right(), arrowAt + arrow);
        break;
    case TipEdge::maxX:
        tip << QPointF(bubble.left() + 1, arrowAt - arrow) << QPointF(bubble.left() - arrow, arrowAt)
            << QPointF(bubble.left() + 1, arrowAt + arrow);
        break;
    }
    QPainterPath arrowPath;
    arrowPath.addPolygon(tip);
    arrowPath.closeSubpath();
    // Uniting the shapes removes the line between them. Added as a separate figure, the arrow's
    // base would be stroked across the bubble's edge.
    return path.united(arrowPath);
}

} // namespace

void TRVPopoverViewController::applyMask()
{
    // The window itself takes the bubble's shape, so no corner or the
    // room beside the arrow hides what lies behind the tip.
    const QPainterPath path = bubblePath(bubbleRect(), m_placement.side, m_placement.arrowAt, kArrow);
    // The outline is rounded to whole pixels for the region, and the added rectangle keeps the
    // inside covered whatever that rounding does. Its inset of 3 stays within the rounded corners:
    // the point (3, 3) is about 7.8 from the arc's centre at (8.5, 8.5), under the radius of 8.
    setMask(QRegion(path.toFillPolygon().toPolygon()).united(QRegion(bubbleRect().adjusted(3, 3, -3, -3))));
}

void TRVPopoverViewController::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    applyMask();
}

void TRVPopoverViewController::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = bubblePath(bubbleRect(), m_placement.side, m_placement.arrowAt, kArrow);
    painter.fillPath(path, palette().color(QPalette::Window));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(path);
}

void TRVPopoverViewController::clickButtonOK()
{
    // The choice is stored only on OK with the box ticked; closing the tip in another way leaves
    // the setting alone. It is written as a boolean, the type present() looks for.
    if (donotshowagain->isChecked() && suppression)
        userDefaults().setObject(*suppression, true);
    // Enough to end the tip, as hideEvent() clears current() and schedules the deletion.
    hide();
}

void TRVPopoverViewController::showBeside(QWidget *anchor, TipEdge edge)
{
    m_anchor = anchor;
    m_edge = edge;
    // It watches the program's events from now on: clicks, sheets coming
    // and going, its window moving.
    qApp->installEventFilter(this);
    // The program left for another: a tip over that one's windows is gone.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A tip that is still waiting is left as it is and can appear later.
        if (state != Qt::ApplicationActive && isVisible())
            hide();
    });
    // Marks the tip as still to be shown. If showIfFree() turns back now, the flag stays set and
    // later Show and Hide events seen by the filter try again.
    m_waiting = true;
    showIfFree();
}

// Works out the position afresh from where the anchor is on screen now. The anchor must exist,
// which both callers check first. Without a screen the bounds are an invalid rectangle, which
// placeTip() takes as no limit.
void TRVPopoverViewController::place()
{
    const QRect rect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    const QScreen *screen = m_anchor->screen();
    placeBeside(rect, m_edge, screen ? screen->availableGeometry() : QRect());
}

// Tells whether a window is a visible modal one that blocks the anchor's window. An
// application-modal window blocks it wherever it belongs; a window-modal one counts if its chain
// of parents leads to the anchor's window, directly or through another sheet.
bool TRVPopoverViewController::holdsAnchorWindow(const QWidget *window) const
{
    if (window == this || !window->isWindow() || !window->isVisible() || !window->isModal())
        return false;
    if (window->windowModality() == Qt::ApplicationModal)
        return true;
    // A sheet of the anchor's window, or of a sheet of it.
    for (const QWidget *owner = window->parentWidget(); owner; owner = owner->parentWidget())
        if (owner->window() == anchorWindow())
            return true;
    // A sheet on some unrelated window does not disturb the tip.
    return false;
}

const QWidget *TRVPopoverViewController::anchorWindow() const
{
    // The window the anchor is in now: a pane asks for its tip while it is
    // made, before it goes into the window.
    return m_anchor ? m_anchor->window() : parentWidget()->window();
}

bool TRVPopoverViewController::aSheetHoldsAnchorWindow() const
{
    // Looks at the windows as they are now instead of counting shows and hides, so a sheet opened
    // before the tip was made counts too.
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [this](const QWidget *w) { return holdsAnchorWindow(w); });
}

// Shows the tip if nothing stands in the way. The first two returns keep m_waiting as it is, so a
// blocked tip is tried again; past them the wait is over and the tip is either shown or dismissed.
// Repeated calls are harmless, since m_waiting is false after the first that gets through.
void TRVPopoverViewController::showIfFree()
{
    if (!m_waiting || aSheetHoldsAnchorWindow())
        return;
    // A pane asks for its tip while it is made, before it shows: the tip
    // waits for its anchor to show.
    if (m_anchor && !m_anchor->isVisible() && !m_shown)
        return;
    // Cleared before show() and dismiss(), because hideEvent() reads a set flag as "will come
    // back" and would keep the tip alive.
    m_waiting = false;
    // Its anchor went meanwhile (another pane, its window closed): so does the tip.
    if (!m_anchor || !m_anchor->isVisible()) {
        dismiss();
        return;
    }
    // From now on a hidden anchor means it has gone, not that it has yet to appear. A tip held
    // back by a sheet is therefore dismissed if its pane was switched meanwhile, while one not
    // shown before goes on waiting.
    m_shown = true;
    // Placed before it is shown, so it does not flash up at an old position.
    place();
    show();
}

// Ends the tip from either state. A visible one is hidden and hideEvent() does the rest; an
// invisible one would get no hide event, so the same clean-up is done here by hand.
void TRVPopoverViewController::dismiss()
{
    m_waiting = false;
    if (isVisible()) {
        hide();
        return;
    }
    // popoverDidClose: the tip is gone for good.
    if (current() == this)
        current() = nullptr;
    deleteLater();
}

// Sees the events of the whole application, once showBeside() has installed it on qApp. Escape for
// the tip is swallowed; whatever else comes by is passed on by returning false, even if it closes
// the tip.
bool TRVPopoverViewController::eventFilter(QObject *watched, QEvent *event)
{
    // A shortcut taken while it shows is a click elsewhere by the keyboard:
    // the tip goes (it would come back stale after the sheet the shortcut
    // opens), and the shortcut does what it does.
    if (event->type() == QEvent::Shortcut && isVisible()) {
        hide();
        return false;
    }
    // Other objects, such as timers and native window handles, pass through here too. The cast
    // below is valid for widgets alone.
    if (!watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
        // Escape in the tip's window (or in the tip, given the keyboard
        // after all) closes the tip and does nothing else: the window's own
        // Escape (a cancel, a close) waits for the next press. Taken before
        // the window's shortcuts see it, then eaten when it arrives.
        if (isVisible() && (widget->window() == anchorWindow() || widget->window() == this) &&
            static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel)) {
            // Accepting the override makes Qt deliver the key as an ordinary KeyPress instead of a
            // shortcut. The tip must stay visible until that arrives: hidden already at the
            // override, it would fail the isVisible() test and the window would act on the same
            // Escape.
            event->accept();
            if (event->type() == QEvent::KeyPress)
                hide();
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A click elsewhere closes the tip, and goes on to what it fell on.
        if (isVisible() && widget != this && !isAncestorOf(widget))
            hide();
        // Clicks on the tip's own text, scroll bar, check box or button come from its descendants,
        // so they do not close it.
        break;
    case QEvent::Show:
        // A sheet never lies under a tip: the tip waits for it to go.
        if (isVisible() && holdsAnchorWindow(widget)) {
            // The flag goes first, since hide() runs hideEvent() before it returns, and without
            // the flag the tip would be deleted rather than brought back.
            m_waiting = true;
            hide();
        }
        // Run from the event loop, once the anchor has finished showing and its position can be
        // read. The timer is bound to this tip and lapses if the tip is deleted first.
        if (m_waiting && widget == m_anchor)
            QTimer::singleShot(0, this, [this] { showIfFree(); });
        break;
    case QEvent::Hide:
        // Any window that hides may have been the sheet in the way; showIfFree() then checks
        // whether another still is.
        if (m_waiting && widget->isWindow())
            QTimer::singleShot(0, this, [this] { showIfFree(); });
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // Its window moved or changed size: the tip goes along with its anchor.
        if (isVisible() && m_anchor && widget == m_anchor->window())
            place();
        break;
    default:
        break;
    }
    return false;
}

// Reached when the tip itself has the keyboard and the filter has not taken the key. Escape with a
// modifier is left to the base class.
void TRVPopoverViewController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        hide();
        return;
    }
    QFrame::keyPressEvent(event);
}

// The common end of a tip, whatever hid it: OK, Escape, a click elsewhere, a shortcut, leaving the
// program or a newer tip.
void TRVPopoverViewController::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // Held back by a sheet, it is still to show.
    if (m_waiting)
        return;
    // popoverDidClose: the tip is gone for good.
    if (current() == this) {
        // Deletion is deferred because hide() is often called from the tip's own event filter or
        // its button's signal, which still have to return into this object.
        current() = nullptr;
        deleteLater();
    }
}

namespace TipService {

void showTip(QWidget *anchor, std::optional<TipEdge> edge, const QString &text, const QString &key)
{
    // The request may sit in the queue longer than its anchor lives. A deleted anchor then reads
    // as null, and present() just removes the previous tip.
    QPointer<QWidget> guard(anchor);
    auto show = [guard, edge, text, key] { present(guard.data(), edge, text, key); };
    if (held()) {
        waiting().push_back(show);
        return;
    }
    show();
}

// Shows a tip without a key: it cannot be suppressed, has no buttons, and appears even while tips
// are held.
void showTipPopover(const QString &text, QWidget *anchor, std::optional<TipEdge> edge)
{
    present(anchor, edge, text, std::nullopt);
}

TRVPopoverViewController *currentTipPopover()
{
    return current();
}

// Holds or releases keyed tips. On release the queued requests run in order, and as each replaces
// the tip before it, of two queued requests A and B just B's tip remains.
void setHeld(bool value)
{
    held() = value;
    // The flag is read again on each round, so a request that leads to a new hold stops the loop
    // and the rest stay queued.
    while (!held() && !waiting().empty()) {
        auto next = std::move(waiting().front());
        // Taken off the queue before it runs, so a nested setHeld(false) does not run it a second
        // time.
        waiting().pop_front();
        next();
    }
}

// Picks the first side where the tip fits, slides it into the bounds and aims the arrow. Take
// bounds of 1000 by 800 from 0, an arrow of 10, a 200 by 80 bubble and an anchor at (100, 740)
// sized 40 by 20. Below, the frame would cover rows 760 to 849 and not fit; above, it covers 650
// to 739 and is chosen. The anchor's middle is x 119, so the frame starts at 19 and the arrow is
// at 100.
Placement placeTip(const QRect &anchor, const QSize &bubble, TipEdge edge, const QRect &bounds)
{
    constexpr int arrow = TRVPopoverViewController::kArrow;
    const auto horizontal = [](TipEdge side) { return side == TipEdge::minX || side == TipEdge::maxX; };
    const auto frameSize = [&](TipEdge side) {
        return horizontal(side) ? QSize(bubble.width() + arrow, bubble.height())
                                : QSize(bubble.width(), bubble.height() + arrow);
    };
    const QPoint mid = anchor.center();
    const auto place = [&](TipEdge side) -> QRect {
        const QSize size = frameSize(side);
        switch (side) {
        case TipEdge::minX:
            return {QPoint(anchor.left() - size.width(), mid.y() - size.height() / 2), size};
        case TipEdge::maxX:
            // The frame touches the anchor without covering it: right() is the last column inside,
            // so an anchor over columns 100 to 139 gets a frame starting at 140.
            return {QPoint(anchor.right() + 1, mid.y() - size.height() / 2), size};
        case TipEdge::maxY:
            return {QPoint(mid.x() - size.width() / 2, anchor.top() - size.height()), size};
        case TipEdge::minY:
        default:
            return {QPoint(mid.x() - size.width() / 2, anchor.bottom() + 1), size};
        }
    };
    // Across its edge a tip must lie within the bounds; along it, it can slide.
    const auto fitsAcross = [&](const QRect &at, TipEdge side) {
        // Without bounds the asked side fits at once.
        if (!bounds.isValid())
            return true;
        const bool across = horizontal(side) ? at.left() >= bounds.left() && at.right() <= bounds.right()
                                             : at.top() >= bounds.top() && at.bottom() <= bounds.bottom();
        const bool along = horizontal(side) ? at.height() <= bounds.height() : at.width() <= bounds.width();
        return across && along;
    };
    const TipEdge opposite = edge == TipEdge::minX   ? TipEdge::maxX
                             : edge == TipEdge::maxX ? TipEdge::minX
                             : edge == TipEdge::maxY ? TipEdge::minY
                                                     : TipEdge::maxY;
    // The last resort is the other axis: right then left for a tip asked below or above, below
    // then above for one asked at the side.
    const TipEdge sideways[2] = {horizontal(edge) ? TipEdge::minY : TipEdge::maxX,
                                 horizontal(edge) ? TipEdge::maxY : TipEdge::minX};
    // Stands if no side fits. The clamping below then pushes the frame into the bounds, where it
    // may cover the anchor.
    Placement result{place(edge), edge, 0};
    for (TipEdge side : {edge, opposite, sideways[0], sideways[1]})
        if (const QRect at = place(side); fitsAcross(at, side)) {
            result = {at, side, 0};
            break;
        }
    QRect &frame = result.frame;
    if (bounds.isValid()) {
        // std::clamp needs its lower limit not to exceed the upper, which std::max ensures for a
        // frame wider than the bounds; such a frame starts at their left edge. In bounds 0 to 999,
        // a frame 200 wide may start anywhere from 0 to 800, so one at -71 moves to 0.
        frame.moveLeft(std::clamp(frame.left(), bounds.left(), std::max(bounds.left(), bounds.right() + 1 - frame.width())));
        frame.moveTop(std::clamp(frame.top(), bounds.top(), std::max(bounds.top(), bounds.bottom() + 1 - frame.height())));
    }
    // The arrow points at the anchor's middle, kept off the bubble's corners.
    const bool acrossX = horizontal(result.side);
    const int length = acrossX ? frame.height() : frame.width();
    const int target = acrossX ? mid.y() - frame.top() : mid.x() - frame.left();
    // Measured from the frame's corner after the slide, so the arrow still points at the anchor
    // when the bubble has moved. With an arrow of 10 and a length of 200 it stays within 20 to
    // 180: a middle at 29 is kept, one at 9 becomes 20. A very short side gives 20.
    result.arrowAt = std::clamp(target, 2 * arrow, std::max(2 * arrow, length - 2 * arrow));
    return result;
}

const QHash<QString, QString> &tipTexts()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The keys have to match what callers pass to tipText() letter for letter.
    static const QHash<QString, QString> texts{
        {"DoNotDisplayTipForRuntimeRulesNeedsUpdate",
         "Firewall configuration has been modified.\n\nIn order for changes to take effect you need to update runtime PF rules clicking the PLAY button."},
        {"DoNotDisplayTipForPLAYbuttonAfterAssistant", "Click PLAY button to start the firewall or to update firewall rules."},
        {"DoNotDisplayTipForServicesLibrary",
         "This view provides a list of all tcp/udp services known to Tarvo. Each service is represented by a unique name, a protocol (tcp, udp or both) and a tcp/udp port or ports range.\n\nYou can add as many custom services as you want, click button '+' to add a new service to the list then select it and use controls on the right to define its protocol and ports."},
        {"DoNotDisplayTipForNewServiceInServicesLibrary",
         "A new tcp/udp service has been created.\n\nPlease select service protocol then add one or more ports and/or ports ranges. Services can be managed in Inbound and Outbound Rules or used to define ports in custom rules."},
        {"DoNotDisplayTipForGroupsLibrary",
         "Groups are addresses containers used to define rules source and target. Groups contain IPv4 and/or IPv6 addresses and CIDR network addresses.\n\nTarvo includes some predefined group that represent well-known networks.\n\nClick '+' button to create a new custom group. For each group a corresponding runtime PF table is created."},
        {"DoNotDisplayTipForNewGroupsCreatedInGroupsLibrary",
         "A new group has been created.\n\nUse the controls below to add addresses to this group. You can add IPv4 and IPv6 IP addresses or CIDR network addresses or hostnames. Hostnames are resolved into one or more IP addresses.\n\nFor each group a corresponding runtime PF table is created "},
        {"DoNotDisplayTipForListsLibrary",
         "Lists are addresses containers like groups. Tarvo provides two predefined lists:\n\n\u2022 Main Block List\n\u2022 Main Pass List\n\nThese two lists can be only populated manually adding IP addresses, CIDR network addresses, groups and nations. All connections will be always passed or blocked, accordingly.\n\nThen you can add your own custom lists. Unlike custom groups, custom lists content is provided only by external sources: \n\u2022 text files\n\u2022 remote URLs\n\u2022 external apps or scripts\nCustom lists content cannot be edited manually.\n\nCustom lists policy can be set as:\n\u2022 'Block List' or 'Pass List' to immediately apply the corresponding rule to all listed addresses\n\u2022 'User Defined' in order to be able to use these lists as source/target in custom rules or managed services."},
        {"DoNotShowTipForMainBlackList",
         "Use the controls below to add IP addresses, CIDR network addresses, groups or nations to the Main Block List in order to block all inbound and outbound connections from/to these addresses."},
        {"DoNotShowTipForMainWhiteList",
         "Use the controls below to add IP addresses, CIDR network addresses, groups or nations to the Main Pass List in order to pass all inbound and outbound connections from/to these addresses."},
        {"DoNotShowTipForNewURLList",
         "A new Remote URL custom list has been created. Please select a policy for this list. If you want to use this list in custom rules then set it as 'User Defined'. Please also select an update policy to periodically check the remote URL and update the list"},
        {"DoNotShowTipForNewEmptyTableList",
         "A new Empty Table custom list has been created. Please select a policy for this list. If you want to use this list in custom rules then set it as 'User Defined'. The corresponding pf table will be populated by external apps or scripts using pfctl."},
        {"DoNotShowTipForNewFileList",
         "A new Local File custom list has been created. Please select a policy for this list. If you want to use this list in custom rules then set it as 'User Defined'. You can set this list to automatically update runtime pf table when file content has changed."},
        {"DoNotDisplayTipForBaseRules",
         "Configure firewall options rules and common services and protocols like dhcp, mdns, icmp. Additionally it is possible to ignore traffic on specific interfaces and block malformed traffic."},
        {"DoNotDisplayTipForInboundRules",
         "Select 'Main Inbound Policy' to define the default inbound filtering policy. By default all inbound connections will match this rule unless they match a managed service.\nClick the '+' button to add a new service to the list. Select a service to define its inbound filtering policy"},
        {"DoNotDisplayTipForOutboundRules",
         "Select 'Main Outbound Policy' to define the default outbound filtering policy. You can allow all outbound connections or restrict access to the Internet and the local network. By default all outbound connections will match this rule unless they match a managed service.\nClick the '+' button to add services to the list. Select a service to define its outbound filtering policy"},
        {"DoNotDisplayTipForCustomRules",
         "Click the '+' button to add custom Rules Containers. There are four types of custom container:\n\n\u2022 Filtering rules\n\n\u2022 Dummynet rules\n\n\u2022 Redirection rules\n\n\u2022 Option rules\n\nFiltering rules will be loaded in tarvo.custom anchor, Dummynet rules will be loaded in tarvo.bw anchor, redirection rules will be loaded in tarvo.rdr anchor and option rules will be loaded at the beginning of the ruleset in root anchor"},
        {"DoNotDisplayTipForCustomRulesContainer",
         "Click button '+' to add a new custom PF rule to this container. Rules will be loaded at runtime in the corresponding PF anchor."},
        {"DoNotDisplayTipForRuntimeRulesBrowser",
         "This view displays current runtime PF rules.\n\nDouble-click an anchor name to display its content. Click the 'BACK' toolbar button to go back to parent anchor, click the 'HOME' toolbar button to go back to PF root.\nThe toolbar text field indicates current PF path.\n\nRight side of this view displays PF tables. Select a PF table name to display its addresses."},
        {"DoNotDisplayTipForProfileView",
         "To backup current Tarvo configuration click the '+' button and create a new Profile. Once done, the profile will be listed in the table below.\n\nThis view lists all available custom configuration profiles. Select an existing profile to load it or to overwrite it with current Tarvo settings.\n\nClick the 'gear' button on right-top to import/export Tarvo configuration from/to file or to import custom objects from an old Tarvo 1.x configuration."},
        // The port is put in at %1.
        {"DoNotDisplayTipForSelectedListeningPortInInbound",
         "The table below list all Tarvo services that include port %1.\nSelect a service and click 'Manage Service' to add it to the Inbound Rules services list. Once done, you can select it in order to set its filtering policy and options.\n\nAlternatively you can click 'Create New Service' to create a new Tarvo custom service using this port."},
        {"DoNotDisplayTipForOverview",
         "This view displays the PF ruleset generated by Tarvo configuration.\n\nRules are generated editing Tarvo services, groups and rules.\nClick 'Detach' to display this view in a dedicated window."},
        {"DoNotShowTipWhenEnablingPurgeLog",
         "PF log database will be purged every time this Mac is started. Additionally, you can manually purge it clicking the 'Purge Now' button below. Please note that this operation cannot be undone."},
        {"DoNotDisplayTipForHostsFile",
         "The hosts file is one of several system facilities that assists in addressing network nodes in a computer network. On macOS this file is /etc/hosts. In its function of resolving host names, the hosts file may be used to define any hostname or domain name for use in the local system.\n\nUse '+' and '-' buttons to add and remove custom records.\n\nPlease note: this is an experimental feature. Please also consider that on macOS both 'host' and 'nslookup' shell commands do not use mDNSResponder for name resolution (and thus /etc/hosts), instead they make direct network connections to the default name servers."},
        {"DoNotDisplayTipForNewHiddenService",
         "Hidden services are protected using a security-through-obscurity technique named Port Knocking.\n\nHidden service's ports are seen as closed by remote clients until a specific sequence of 'knocks' is received. A sequence is made of a specific number of TCP SYN packets sent to specific ports in a specific order.\n\nRemote clients that provide the correct sequence are put in a 'pass list' and allowed to connect to Hidden Services ports.\nFailing to provide a valid sequence may result in remote client being added to a 'block list'.\n\nSelect 'PF Authorizations' section to manage Hidden Services authorized and banned clients.\n\nPlease note: Port Knocking settings and authorizations are shared between all Hidden Services."},
        {"DoNotDisplayTipForInstallingBootScripts",
         "If you want to enable the firewall automatically every time this Mac is restarted then click this button to install Tarvo Boot Scripts.\nThis is also needed if you want to enable PF log.\n\nIf you are managing a Mac from a remote site please consider that firewall rules are loaded and enabled at system boot and you must be sure to enable a ruleset that allows you to connect back to your Mac using your remote control software.\n\nTarvo Boot Scripts can be removed at any time clicking the button below or manually deleting /Library/LaunchDaemons/tarvoapp.pfstartup.plist"},
        {"DoNotDisplayTipForDummynetConf",
         "Dummynet is the PF traffic shaping module. Add custom dummynet pipes and queues to define bandwidth limits. To add dummynet rules you can:\n\n1) assign pipes and queue to inbound and/or outbound managed services to reduce or distribute their bandwidth usage\n\n2) add custom dummynet rules"},
    };
    return texts;
}

QString tipText(const QString &key)
{
    // An unknown key gives an empty string, not an error. Text with a %1 comes back with the
    // marker still in it, for the caller to fill.
    return tipTexts().value(key);
}

} // namespace TipService
