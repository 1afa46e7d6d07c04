#include "DefaultButton.h"

#include "ui/common/PaneHost.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>

namespace {

// Names the button to its dialog again each time it shows, by then inside
// the dialog it shows in.
class DefaultKeeper : public QObject {
public:
    explicit DefaultKeeper(QPushButton *button) : QObject(button), m_button(button)
    {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && event->type() == QEvent::Show &&
            qobject_cast<QDialog *>(m_button->window())) {
            // Qt tells the dialog only when the button becomes default.
            m_button->setDefault(false);
            m_button->setDefault(true);
        }
        return false;
    }

private:
    QPushButton *m_button;
};

bool pressable(const QPushButton *button)
{
    return button && button->isVisible() && button->isEnabled();
}

// Panes are shown in hosts; a default button inside a host belongs to that
// pane alone. The innermost host around the widget, or its window.
QWidget *paneAround(QWidget *widget, QWidget *window)
{
    for (QWidget *around = widget ? widget->parentWidget() : nullptr; around && around != window;
         around = around->parentWidget())
        if (qobject_cast<PaneHost *>(around))
            return around;
    return window;
}

// The default button nearest the control that has the keyboard: of the
// innermost part of the window around it that holds one (a window shows
// several panes, each with its own default), whether it can be pressed or
// not; never one of a pane the keyboard is not in.
QPushButton *nearestDefault(QWidget *focus, QWidget *window)
{
    for (QWidget *around = focus ? focus : window; around; around = around->parentWidget()) {
        for (QPushButton *button : around->findChildren<QPushButton *>())
            if (button->isDefault() && button->isVisible() && button->window() == window) {
                const QWidget *pane = paneAround(button, window);
                if (pane == window || pane->isAncestorOf(focus))
                    return button;
            }
        if (around == window)
            break;
    }
    return nullptr;
}

// A field that does something of its own on Return (searches, adds what
// was typed) has used the key: no default button is pressed with it. Qt's
// field lets the key go on after telling of it, so a dialog or a window
// would press its default too.
bool answersReturnItself(const QWidget *focus)
{
    const auto *field = qobject_cast<const QLineEdit *>(focus);
    if (!field)
        return false;
    // Asked through a member pointer: the question is protected in QObject.
    struct Asker : QObject {
        using QObject::isSignalConnected;
    };
    static const QMetaMethod returnPressed = QMetaMethod::fromSignal(&QLineEdit::returnPressed);
    return (field->*(&Asker::isSignalConnected))(returnPressed);
}

// Return and Enter in a window that is not a dialog, as a dialog answers
// them: Qt's windows leave them to the control that has the keyboard, and
// only a dialog presses its default button. The key reaches the window only
// when no control on its way used it (a text editor takes it for a new line);
// a field that answered it itself passes it on, and there it ends, in a
// dialog too.
class WindowReturnKey : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        const bool dialog = qobject_cast<QDialog *>(window);
        if (!window->isWindow() ||
            (!dialog && window->windowType() != Qt::Window && window->windowType() != Qt::Tool))
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || modifiers != Qt::NoModifier)
            return false;
        QWidget *focus = QApplication::focusWidget();
        if (focus && focus->window() != window)
            focus = nullptr;
        if (answersReturnItself(focus)) {
            event->accept();
            return true;
        }
        if (dialog)
            return false;
        // The button that has the keyboard answers, as Space would have it.
        auto *button = qobject_cast<QPushButton *>(focus);
        if (!pressable(button))
            button = nearestDefault(focus, window);
        if (!pressable(button))
            return false;
        event->accept();
        button->click();
        return true;
    }
};

void answerReturnInWindows()
{
    static QPointer<WindowReturnKey> installed;
    if (installed || !QCoreApplication::instance())
        return;
    // Sent to each widget in turn as the key goes up to its window: the
    // window's turn comes only when the controls below let it pass.
    installed = new WindowReturnKey(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(installed);
}

} // namespace

void setDefaultButton(QPushButton *button)
{
    if (!button)
        return;
    button->setDefault(true);
    if (!button->findChild<DefaultKeeper *>(QString(), Qt::FindDirectChildrenOnly))
        new DefaultKeeper(button);
    answerReturnInWindows();
}
