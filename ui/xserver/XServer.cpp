/*
 * Finds Qt's xcb connection and asks it for the root window and for atoms; the connection stays
 * Qt's, and the other two functions need a non-null one.
 */
#include "ui/xserver/XServer.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

namespace xserver {

xcb_connection_t *connection()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    return screen ? screen->root : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_atom_t atomNamed(xcb_connection_t *connection, const char *name, bool make)
{
    // With `make` false the server only looks the name up; a failed reply also gives
    // XCB_ATOM_NONE.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, make ? 0 : 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    return found;
}

} // namespace xserver
