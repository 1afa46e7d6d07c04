/*
 * Writes the asked place as a property on a program's own window and reads such properties back
 * from the windows on the screen. markAsSuiteWindow makes the atom and stores two 32-bit words
 * under it; suiteWindowPlaces walks the root's children and lets askedPlace look for the mark on
 * each shown one and a little way inside it. Both sides share the atom and the layout, so a change
 * to one needs the other.
 */
#include "ui/xserver/XWindowMarks.h"
#include "ui/xserver/XServer.h"

#include <QWidget>

#include <cstdlib>
#include <optional>

namespace xwindowmarks {

namespace {

const char *const kSuiteWindowMark = "_TARVO_SUITE_WINDOW";

// The place a top-level window of the screen was asked at, if it is a
// suite window: the mark is on it or, framed by a window manager, on the
// program's window a level or two down.
std::optional<QPoint> askedPlace(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t mark, int depth)
{
    xcb_get_property_reply_t *property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, mark, XCB_ATOM_CARDINAL, 0, 2), nullptr);
    std::optional<QPoint> place;
    // A property of another shape counts as no mark: two 32-bit words are 8 bytes.
    if (property && property->format == 32 && xcb_get_property_value_length(property) >= 8) {
        const auto *words = static_cast<const uint32_t *>(xcb_get_property_value(property));
        place = QPoint(int(int32_t(words[0])), int(int32_t(words[1])));
    }
    std::free(property);
    // A mark found ends the search, so one framed window gives one place; depth 2 reaches the
    // window, its children and their children.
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

} // namespace

void markAsSuiteWindow(QWidget *window, QPoint asked)
{
    xcb_connection_t *connection = xserver::connection();
    if (!connection)
        return;
    const xcb_atom_t mark = xserver::atomNamed(connection, kSuiteWindowMark, true);
    // Negative places survive the unsigned words: -5 is sent as 4294967291 and askedPlace turns it
    // back into -5.
    const uint32_t place[2] = {uint32_t(int32_t(asked.x())), uint32_t(int32_t(asked.y()))};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), mark, XCB_ATOM_CARDINAL,
                        32, 2, place);
    xcb_flush(connection);
}

QList<QPoint> suiteWindowPlaces()
{
    QList<QPoint> places;
    xcb_connection_t *connection = xserver::connection();
    if (!connection)
        return places;
    const xcb_atom_t mark = xserver::atomNamed(connection, kSuiteWindowMark);
    // No program has made the atom, so no window can be marked and the walk is spared.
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
        // Hidden windows and override-redirect ones are dropped before any look inside them.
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

} // namespace xwindowmarks
