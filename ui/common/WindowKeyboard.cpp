#include "WindowKeyboard.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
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

// Waits for the widget's window to be shown (its native window is made,
// and may be made again, when it shows), then for it to be exposed.
class FrontOnceExposed : public QObject {
public:
    explicit FrontOnceExposed(QWidget *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_window)
            return false;
        QWindow *handle = m_window->windowHandle();
        if (watched == m_window && event->type() == QEvent::Show && handle)
            handle->installEventFilter(this);
        else if (watched == handle && event->type() == QEvent::Expose && handle->isExposed())
            bringForward();
        return false;
    }

private:
    void bringForward()
    {
        QWidget *window = m_window;
        window->removeEventFilter(this);
        if (window->windowHandle())
            window->windowHandle()->removeEventFilter(this);
        deleteLater();
        // A modal window shown after this one (a question the program asks
        // meanwhile) is the one in front; this one gets the keyboard back
        // when that one closes.
        QWidget *front = QApplication::activeModalWidget();
        if (!front || !front->isVisible())
            front = window;
        front->raise();
        takeKeyboard(front);
    }

    QPointer<QWidget> m_window;
};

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

void raiseAndTakeKeyboardWhenShown(QWidget *window)
{
    if (window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed()) {
        window->raise();
        takeKeyboard(window);
        return;
    }
    new FrontOnceExposed(window);
}
