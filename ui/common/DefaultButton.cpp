#include "DefaultButton.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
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

// The default button nearest the control that has the keyboard: of the
// innermost part of the window around it that holds one (a window shows
// several panes, each with its own default), whether it can be pressed or not.
QPushButton *nearestDefault(QWidget *focus, QWidget *window)
{
    for (QWidget *around = focus ? focus : window; around; around = around->parentWidget()) {
        for (QPushButton *button : around->findChildren<QPushButton *>())
            if (button->isDefault() && button->isVisible() && button->window() == window)
                return button;
        if (around == window)
            break;
    }
    return nullptr;
}

// Return and Enter in a window that is not a dialog, as a dialog answers
// them: Qt's windows leave them to the control that has the keyboard, and
// only a dialog presses its default button. The key reaches the window only
// when no control on its way used it (a text editor takes it for a new line).
class WindowReturnKey : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (!window->isWindow() || qobject_cast<QDialog *>(window) ||
            (window->windowType() != Qt::Window && window->windowType() != Qt::Tool))
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || modifiers != Qt::NoModifier)
            return false;
        QWidget *focus = QApplication::focusWidget();
        if (focus && focus->window() != window)
            focus = nullptr;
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
