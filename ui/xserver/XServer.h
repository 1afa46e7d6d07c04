#pragma once
// The X server the program's windows are on, where there is one: the
// connection Qt opened and the few questions this folder asks it.
// Built only with xcb.
#include <xcb/xcb.h>

namespace xserver {

// Qt's connection, or nullptr on another platform.
xcb_connection_t *connection();
xcb_window_t rootWindow(xcb_connection_t *connection);
// The atom of that name; XCB_ATOM_NONE where no program made it yet and
// `make` is false.
xcb_atom_t atomNamed(xcb_connection_t *connection, const char *name, bool make = false);

} // namespace xserver
