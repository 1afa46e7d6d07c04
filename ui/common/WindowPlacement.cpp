#include "WindowPlacement.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <optional>

#if TARVO_HAVE_XCB
#include "ui/common/XServer.h"

#include <cstdlib>
#endif

QPoint newWindowPosition(const QSize &framed, const QRect &available, const QList<QPoint> &taken)
{
    const QPoint corner = available.topLeft();
    const auto inArea = [&](QPoint at) {
        return at.x() + framed.width() <= available.right() + 1 && at.y() + framed.height() <= available.bottom() + 1;
    };
    // A window larger than the area starts at its corner.
    QPoint at = corner + QPoint(std::max(0, (available.width() - framed.width()) / 2),
                                std::max(0, (available.height() - framed.height()) / 2));
    // Each step finds a free place or passes one taken, so the cascade ends.
    for (qsizetype steps = 0; steps <= taken.size() && taken.contains(at); ++steps) {
        const QPoint next = at + QPoint(kWindowCascade, kWindowCascade);
        at = inArea(next) ? next : corner;
    }
    return at;
}

namespace {

// The windows a new one must not cover: the program's own, open, that stand
// on their own (not menus, tips or a window's sheets).
bool standsOnItsOwn(const QWidget *window)
{
    switch (window->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Tool:
        return window->isVisible() && window->windowModality() != Qt::WindowModal;
    default:
        return false;
    }
}

#if TARVO_HAVE_XCB
// The suite's programs mark the windows they place with the place they
// asked for, so that each program finds the others' on the display: two
// programs each with one window centred would otherwise open one exactly
// over the other. The place asked, not the one found: a window manager
// frames a window round it, some inside and some outside it.
const char *const kSuiteWindowMark = "_TARVO_SUITE_WINDOW";

// The place a top-level window of the screen was asked at, if it is a
// suite window: the mark is on it or, framed by a window manager, on the
// program's window a level or two down.
std::optional<QPoint> askedPlace(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t mark, int depth)
{
    xcb_get_property_reply_t *property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, mark, XCB_ATOM_CARDINAL, 0, 2), nullptr);
    std::optional<QPoint> place;
    if (property && property->format == 32 && xcb_get_property_value_length(property) >= 8) {
        const auto *words = static_cast<const uint32_t *>(xcb_get_property_value(property));
        place = QPoint(int(int32_t(words[0])), int(int32_t(words[1])));
    }
    std::free(property);
    if (place || depth == 0)
        return place;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (!tree)
        return place;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !place; ++i)
        place = askedPlace(connection, children[i], mark, depth - 1);
    std::free(tree);
    return place;
}

void markAsSuiteWindow(QWidget *window, QPoint asked)
{
    xcb_connection_t *connection = xserver::connection();
    if (!connection)
        return;
    const xcb_atom_t mark = xserver::atomNamed(connection, kSuiteWindowMark, true);
    const uint32_t place[2] = {uint32_t(int32_t(asked.x())), uint32_t(int32_t(asked.y()))};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), mark, XCB_ATOM_CARDINAL,
                        32, 2, place);
    xcb_flush(connection);
}

// The places the shown windows of the suite's programs on the display were
// asked at (this program's among them).
QList<QPoint> suiteWindowPlaces()
{
    QList<QPoint> places;
    xcb_connection_t *connection = xserver::connection();
    if (!connection)
        return places;
    const xcb_atom_t mark = xserver::atomNamed(connection, kSuiteWindowMark);
    if (mark == XCB_ATOM_NONE)
        return places;
    const xcb_window_t root = xserver::rootWindow(connection);
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree)
        return places;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                           !attributes->override_redirect;
        std::free(attributes);
        if (!shown)
            continue;
        if (const std::optional<QPoint> place = askedPlace(connection, children[i], mark, 2))
            places.append(*place);
    }
    std::free(tree);
    return places;
}
#else
void markAsSuiteWindow(QWidget *, QPoint) {}
QList<QPoint> suiteWindowPlaces() { return {}; }
#endif

} // namespace

void placeNewWindow(QWidget *window)
{
    if (!window || !window->isWindow() || window->isVisible() || window->testAttribute(Qt::WA_Moved))
        return;
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    // The other programs' windows too: the configurator's "PF States" and
    // "PF Log" open two programs, each with a window of about one size.
    QList<QPoint> taken = suiteWindowPlaces();
    for (const QWidget *other : QApplication::topLevelWidgets())
        if (other != window && standsOnItsOwn(other))
            taken.append(other->frameGeometry().topLeft());
    const QPoint at = newWindowPosition(window->frameGeometry().size(), screen->availableGeometry(), taken);
    window->move(at);
    markAsSuiteWindow(window, at);
}
