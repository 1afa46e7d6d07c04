/*
 * Asks the X server about the keyboard and moves it, over Qt's own connection. A question is a
 * round trip: the request goes out, and its reply is waited for, read and freed. Functions that
 * talk to the server fetch the connection first, directly or through bareConnection, and give up
 * without one. windowInFrontOfLostKeyboard puts the helpers together, while KeyboardMoves listens
 * instead and hears focus events as Qt receives them.
 */
#include "ui/xserver/XKeyboard.h"
#include "ui/xserver/XServer.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QObject>

#include <cstdlib>

namespace xkeyboard {

namespace {

using xserver::atomNamed;
using xserver::rootWindow;

bool windowManagerRuns(xcb_connection_t *connection, xcb_window_t root)
{
    const xcb_atom_t name = atomNamed(connection, "_NET_SUPPORTING_WM_CHECK");
    // An atom no program has made cannot name a property on the root, so there is nothing to ask
    // for.
    if (name == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t *property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, name, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool runs = property && xcb_get_property_value_length(property) > 0;
    std::free(property);
    return runs;
}

// The connection to an X display where no window manager runs; nullptr
// where one does, or on another platform.
xcb_connection_t *bareConnection()
{
    xcb_connection_t *connection = xserver::connection();
    return connection && !windowManagerRuns(connection, rootWindow(connection)) ? connection : nullptr;
}

// The window the server gives the keyboard to, as it says it: none, the
// root, PointerRoot or a window.
xcb_window_t serverFocus(xcb_connection_t *connection)
{
    xcb_get_input_focus_reply_t *focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    // A failed reply is read as none, which windowInFrontOfLostKeyboard takes for a lost keyboard.
    const xcb_window_t had = focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(focus);
    return had;
}

// Whether a window on the screen is one a person types into: shown, placed
// by a program for a person (not a menu or tip, not a panel or the
// desktop), and willing to take the keyboard.
bool takesTheKeyboard(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                       !attributes->override_redirect && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    std::free(attributes);
    if (!shown)
        return false;
    // WM_HINTS: flags, then input; a window that says no input is skipped.
    xcb_get_property_reply_t *hints = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 2), nullptr);
    bool input = true;
    if (hints && xcb_get_property_value_length(hints) >= 8) {
        const auto *words = static_cast<const uint32_t *>(xcb_get_property_value(hints));
        // Bit 0 of the flags says whether the input word counts: flags 3 with input 0 refuses the
        // keyboard, flags 2 with input 0 says nothing and leaves it accepted.
        input = !(words[0] & 1u) || words[1] != 0;
    }
    std::free(hints);
    if (!input)
        return false;
    const xcb_atom_t typeName = atomNamed(connection, "_NET_WM_WINDOW_TYPE");
    xcb_get_property_reply_t *type = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, typeName, XCB_ATOM_ATOM, 0, 8), nullptr);
    // A window whose type is missing or cannot be read counts as one for a person; a single dock
    // or desktop entry rules it out.
    bool person = true;
    if (type) {
        const auto *types = static_cast<const xcb_atom_t *>(xcb_get_property_value(type));
        const int count = xcb_get_property_value_length(type) / int(sizeof(xcb_atom_t));
        for (const char *aside : {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP"}) {
            const xcb_atom_t atom = atomNamed(connection, aside);
            for (int i = 0; i < count; ++i)
                person = person && types[i] != atom;
        }
    }
    std::free(type);
    return person;
}

// Passes focus events to the callback before Qt handles them. It is a child of the owner, so it is
// deleted with it, and its destructor ends the calls.
class KeyboardMoves : public QObject, public QAbstractNativeEventFilter {
public:
    KeyboardMoves(QObject *owner, std::function<void(bool, WId)> moved) : QObject(owner), m_moved(std::move(moved))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~KeyboardMoves() override
    {
        // The owner may be destroyed after the application object, when there is no filter list
        // left to leave.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        // Only under this type name does the message point to an xcb event; the casts below depend
        // on it.
        if (type != "xcb_generic_event_t")
            return false;
        // The top bit marks an event sent by a client with SendEvent: 0x89 and 9 both come out as
        // 9, a focus-in.
        const uint8_t kind = static_cast<const xcb_generic_event_t *>(message)->response_type & 0x7f;
        // A focus-out event is laid out as a focus-in one.
        if (kind == XCB_FOCUS_IN || kind == XCB_FOCUS_OUT)
            m_moved(kind == XCB_FOCUS_IN, WId(static_cast<const xcb_focus_in_event_t *>(message)->event));
        // False leaves the event to Qt, which needs it for its own focus.
        return false;
    }

private:
    std::function<void(bool, WId)> m_moved;
};

} // namespace

bool onXDisplay()
{
    return xserver::connection() != nullptr;
}

bool bareDisplay()
{
    return bareConnection() != nullptr;
}

WId keyboardWindow()
{
    xcb_connection_t *connection = xserver::connection();
    if (!connection)
        return 0;
    const xcb_window_t had = serverFocus(connection);
    return had == rootWindow(connection) || had == XCB_INPUT_FOCUS_POINTER_ROOT ? 0 : WId(had);
}

void giveKeyboard(WId window)
{
    xcb_connection_t *connection = xserver::connection();
    if (!connection || !window)
        return;
    // Should the window stop being viewable, the keyboard falls to its nearest viewable parent;
    // for a child of the root that is the root, the case windowInFrontOfLostKeyboard looks for.
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window), XCB_CURRENT_TIME);
    xcb_flush(connection);
}

void giveKeyboardAgain(WId window)
{
    xcb_connection_t *connection = xserver::connection();
    if (!connection || !window)
        return;
    // Setting the focus to the window that already has it brings no focus event, so the root takes
    // it in between; the server handles the two requests in this order.
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, rootWindow(connection), XCB_CURRENT_TIME);
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window), XCB_CURRENT_TIME);
    xcb_flush(connection);
}

WId windowInFrontOfLostKeyboard(WId gone)
{
    xcb_connection_t *connection = bareConnection();
    if (!connection)
        return 0;
    const xcb_window_t root = rootWindow(connection);
    const xcb_window_t had = serverFocus(connection);
    if (had != root && had != XCB_WINDOW_NONE && had != XCB_INPUT_FOCUS_POINTER_ROOT)
        return 0;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree)
        return 0;
    // The array lies inside the tree reply, so it may be read only until the free. With an
    // ordinary window A, a menu and `gone` from bottom to top, `gone` is skipped, the menu fails
    // as override-redirect and A is returned.
    const xcb_window_t *children = xcb_query_tree_children(tree);
    xcb_window_t front = XCB_WINDOW_NONE;
    // Bottom to top: the last one that takes the keyboard is in front.
    for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && front == XCB_WINDOW_NONE; --i)
        if (children[i] != xcb_window_t(gone) && takesTheKeyboard(connection, children[i]))
            front = children[i];
    std::free(tree);
    return WId(front);
}

void followKeyboardMoves(QObject *owner, std::function<void(bool cameIn, WId window)> moved)
{
    if (QCoreApplication::instance())
        new KeyboardMoves(owner, std::move(moved));
}

} // namespace xkeyboard
