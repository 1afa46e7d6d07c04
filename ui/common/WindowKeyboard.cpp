#include "WindowKeyboard.h"
#include "ui/xserver/XKeyboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>

namespace {

// The widget's window and the windows it hangs from (a sheet's, a
// dialog's owner), nearest first.
QList<const QWidget *> windowAndOwners(const QWidget *widget)
{
    QList<const QWidget *> chain;
    for (const QWidget *window = widget ? widget->window() : nullptr; window;
         window = window->parentWidget() ? window->parentWidget()->window() : nullptr)
        chain << window;
    return chain;
}

// Whether the modal window holds `window`, as Qt blocks windows: a modal of
// the whole program holds them all; one hung from a window holds that
// window, the windows it hangs from, and every other dialog hung from them.
// Never a window hung from the modal itself (an alert asked over a
// question): that one is in front of it.
bool holds(const QWidget *modal, const QWidget *window)
{
    if (!modal || modal == window || !modal->isVisible())
        return false;
    const QList<const QWidget *> held = windowAndOwners(window);
    if (held.contains(modal))
        return false;
    if (modal->windowModality() == Qt::ApplicationModal)
        return true;
    if (modal->windowModality() != Qt::WindowModal)
        return false;
    for (const QWidget *owner : windowAndOwners(modal->parentWidget()))
        if (held.contains(owner))
            return true;
    return false;
}

// Gives the shown window the keyboard at the server's present time, where
// no window manager does; false where one runs or this is no X display.
bool takeKeyboardFromTheServer(QWidget *window)
{
    if (!window->windowHandle() || !window->windowHandle()->isExposed() || !xkeyboard::bareDisplay())
        return false;
    xkeyboard::giveKeyboard(window->winId());
    return true;
}

// The program's shown top-level window of that X window, if any.
QWidget *ownWindow(WId window)
{
    for (QWidget *own : QApplication::topLevelWidgets())
        if (window && own->isVisible() && own->internalWinId() == window)
            return own;
    return nullptr;
}

// Once a window is hidden: where the keyboard went with it to the screen's
// root window (nothing else gives it on without a window manager), the
// window in front on the screen takes it, whichever program's it is: the
// one the person sees next. A window of this program takes it as its own
// keys would, through the dialog that holds it.
void keyboardToTheWindowInFront(const QWidget *hidden)
{
    const WId front = xkeyboard::windowInFrontOfLostKeyboard(hidden->internalWinId());
    if (!front)
        return;
    if (QWidget *own = ownWindow(front)) {
        takeKeyboard(own);
        return;
    }
    xkeyboard::giveKeyboard(front);
}

// Qt follows the X keyboard through the focus events. When a window
// manager moves it back and forth between a program's window and the
// dialogs opened over it quicker than that, Qt may end counting the window
// the dialogs hold as the one with the keyboard while the server gives it
// to the dialog in front: every key then goes to the held window, which
// drops it, until a click. Shortly after the keyboard last moved, a program
// whose dialog has the server's keyboard while Qt counts another window
// gives it to that dialog once more, so that Qt hears of it.
class FocusAgreement : public QObject {
public:
    FocusAgreement() : QObject(QCoreApplication::instance())
    {
        m_settled.setSingleShot(true);
        m_settled.setInterval(150);
        connect(&m_settled, &QTimer::timeout, this, [this] { agree(); });
        xkeyboard::followKeyboardMoves(this, [this](bool cameIn, WId window) {
            m_settled.start();
            // The keyboard went to another of the program's windows (a
            // dialog opened over this one): when it comes back, it is a new
            // coming.
            if (cameIn && m_agreed && window != m_agreed->internalWinId() && ownWindow(window))
                m_agreed = nullptr;
        });
    }

private:
    void agree()
    {
        const WId had = xkeyboard::keyboardWindow();
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible())
            return;
        // Once for each time the keyboard came to it: what it sets off settles.
        const bool agreedLately = m_agreed == dialog && m_since.isValid() && m_since.elapsed() < 2000;
        if (dialog->internalWinId() != had) {
            // A window manager gave the keyboard to a window the dialog holds
            // (the one a dialog closed over it hung from), where every key is
            // dropped: the dialog takes it, as a click on that window gives it.
            QWidget *held = ownWindow(had);
            if (!held || !holds(dialog, held) || QApplication::activePopupWidget() || agreedLately)
                return;
            m_agreed = dialog;
            m_since.start();
            dialog->activateWindow();
            return;
        }
        if (QGuiApplication::focusWindow() == dialog->windowHandle() || agreedLately)
            return;
        m_agreed = dialog;
        m_since.start();
        xkeyboard::giveKeyboardAgain(had);
    }

    QTimer m_settled;
    QPointer<QWidget> m_agreed;
    QElapsedTimer m_since;
};

// Runs `then` once the widget's window is on the screen: shown (its native
// window is made, and may be made again, when it shows), then exposed.
class WhenExposed : public QObject {
public:
    WhenExposed(QWidget *window, std::function<void(QWidget *)> then)
        : QObject(window), m_window(window), m_then(std::move(then))
    {
        window->installEventFilter(this);
        if (window->isVisible() && window->windowHandle())
            window->windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_window)
            return false;
        QWindow *handle = m_window->windowHandle();
        if (watched == m_window && event->type() == QEvent::Show && handle)
            handle->installEventFilter(this);
        else if (watched == m_window && event->type() == QEvent::Hide)
            done();
        else if (watched == handle && event->type() == QEvent::Expose && handle->isExposed()) {
            QWidget *window = m_window;
            const auto then = m_then;
            done();
            then(window);
        }
        return false;
    }

private:
    void done()
    {
        m_window->removeEventFilter(this);
        if (m_window->windowHandle())
            m_window->windowHandle()->removeEventFilter(this);
        m_window = nullptr;
        deleteLater();
    }

    QPointer<QWidget> m_window;
    std::function<void(QWidget *)> m_then;
};

// The program's modal dialogs in the order they were opened; and, where no
// window manager would, the keyboard given to each as it opens and handed
// on as a window goes.
class KeyboardFollower : public QObject {
public:
    static KeyboardFollower *instance(bool make)
    {
        static QPointer<KeyboardFollower> follower;
        if (!follower && make && qobject_cast<QApplication *>(QCoreApplication::instance())) {
            follower = new KeyboardFollower;
            QCoreApplication::instance()->installEventFilter(follower);
        }
        return follower;
    }

    // Oldest first.
    QList<QWidget *> dialogs()
    {
        m_dialogs.removeIf([](const QPointer<QWidget> &dialog) { return !dialog || !dialog->isVisible(); });
        QList<QWidget *> open;
        for (const QPointer<QWidget> &dialog : std::as_const(m_dialogs))
            open << dialog;
        return open;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if ((event->type() != QEvent::Show && event->type() != QEvent::Hide) || !watched->isWidgetType())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (!window->isWindow() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip)
            return false;
        m_dialogs.removeAll(window);
        if (event->type() == QEvent::Hide) {
            keyboardToTheWindowInFront(window);
            return false;
        }
        if (window->windowModality() == Qt::NonModal)
            return false;
        m_dialogs << window;
        // Qt asks for the keyboard for a modal window as it shows, with the
        // time of the program's last event: a time the server ignores once
        // another program, or this one at the server's time, took the
        // keyboard since.
        new WhenExposed(window, [](QWidget *shown) {
            if (QApplication::activeModalWidget() == shown)
                takeKeyboardFromTheServer(shown);
        });
        return false;
    }

private:
    KeyboardFollower() : QObject(QCoreApplication::instance()) {}

    QList<QPointer<QWidget>> m_dialogs;
};

// The modal dialogs in front of the window, oldest first: each holds the
// window or a dialog in front of it already. As Qt blocks windows, a dialog
// is never held by one opened before it: an alert asked while a question
// waits (a hand-off told over the update question) is in front of the
// question, wherever each hangs, and the question again once it is answered.
QList<QWidget *> dialogsOver(QWidget *window)
{
    KeyboardFollower *follower = KeyboardFollower::instance(false);
    QList<QWidget *> open = follower ? follower->dialogs() : QList<QWidget *>{QApplication::activeModalWidget()};
    if (const qsizetype own = open.indexOf(window); own >= 0)
        open = open.mid(own + 1);
    QList<const QWidget *> under{window};
    QList<QWidget *> over;
    for (QWidget *dialog : std::as_const(open))
        if (std::any_of(under.cbegin(), under.cend(), [dialog](const QWidget *held) { return holds(dialog, held); })) {
            over << dialog;
            under << dialog;
        }
    return over;
}

// The window that takes the keyboard for `window`: the dialog in front of
// it, else the window itself.
QWidget *keyboardWindow(QWidget *window)
{
    const QList<QWidget *> over = dialogsOver(window);
    return over.isEmpty() ? window : over.last();
}

// A disabled control's claim on the keyboard it had: where Qt sent it.
class KeyboardClaim : public QObject {
public:
    using QObject::QObject;
    QPointer<QWidget> movedTo;
};

} // namespace

void takeKeyboard(QWidget *window)
{
    QWidget *target = keyboardWindow(window);
    // A window not shown yet asks once it is, with the time of its showing.
    if (takeKeyboardFromTheServer(target))
        return;
    target->activateWindow();
}

void raiseWithItsDialogs(QWidget *window)
{
    // A sheet comes with the window it hangs from.
    const QList<const QWidget *> owners = windowAndOwners(window);
    for (qsizetype i = owners.size() - 1; i > 0; --i)
        const_cast<QWidget *>(owners[i])->raise();
    window->raise();
    for (QWidget *dialog : dialogsOver(window))
        dialog->raise();
}

void raiseAndTakeKeyboardWhenShown(QWidget *window)
{
    const auto bringForward = [](QWidget *shown) {
        raiseWithItsDialogs(shown);
        takeKeyboard(shown);
    };
    if (window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed())
        bringForward(window);
    else
        new WhenExposed(window, bringForward);
}

void followKeyboard()
{
    if (KeyboardFollower::instance(false))
        return;
    KeyboardFollower::instance(true);
    if (xkeyboard::onXDisplay())
        new FocusAgreement;
}

void setEnabledKeepingKeyboard(QWidget *control, bool enabled)
{
    QWidget *window = control->window();
    auto *claim = control->findChild<KeyboardClaim *>(QString(), Qt::FindDirectChildrenOnly);
    if (!enabled) {
        const bool had = control->isEnabled() && window->focusWidget() == control;
        control->setEnabled(false);
        if (had) {
            if (!claim)
                claim = new KeyboardClaim(control);
            // A window with no other control to take it has none.
            claim->movedTo = window->focusWidget();
        }
        return;
    }
    control->setEnabled(true);
    if (!claim)
        return;
    const bool untouched = window->focusWidget() == claim->movedTo;
    delete claim;
    if (untouched && control->isEnabled())
        control->setFocus(Qt::OtherFocusReason);
}
