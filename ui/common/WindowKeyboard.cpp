#include "WindowKeyboard.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#if TARVO_HAVE_XCB
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
#endif

namespace {

// The window that takes the keyboard for `window`: a modal dialog that
// holds it, else the window itself.
QWidget *keyboardWindow(QWidget *window)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == window || !modal->isVisible())
        return window;
    if (modal->windowModality() == Qt::ApplicationModal)
        return modal;
    for (const QWidget *owner = modal->parentWidget(); owner; owner = owner->parentWidget())
        if (owner->window() == window)
            return modal;
    return window;
}

#if TARVO_HAVE_XCB
// Whether a window manager runs on the display: it names its own window on
// the root window (_NET_SUPPORTING_WM_CHECK).
bool windowManagerRuns(xcb_connection_t *connection, xcb_window_t root)
{
    static const char kCheck[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, std::strlen(kCheck), kCheck), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t name = atom->atom;
    std::free(atom);
    if (name == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t *property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, name, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool runs = property && xcb_get_property_value_length(property) > 0;
    std::free(property);
    return runs;
}

// Gives the shown window the keyboard at the server's present time, where
// no window manager does; false where one runs or this is no X display.
bool takeKeyboardFromTheServer(QWidget *window)
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window->windowHandle() || !window->windowHandle()->isExposed())
        return false;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen || windowManagerRuns(connection, screen->root))
        return false;
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
    xcb_flush(connection);
    return true;
}
#endif

} // namespace

void takeKeyboard(QWidget *window)
{
    QWidget *target = keyboardWindow(window);
#if TARVO_HAVE_XCB
    // A window not shown yet asks once it is, with the time of its showing.
    if (takeKeyboardFromTheServer(target))
        return;
#endif
    target->activateWindow();
}
