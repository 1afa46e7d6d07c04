#include "WindowKeys.h"
#include "WindowKeyboard.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

namespace {

const char *const kInstallerName = "tarvoWindowKeys";
const char *const kCloseName = "tarvoCloseWindow";

// Ctrl+W first (what menus show), then the desktop's own close keys.
QList<QKeySequence> closeKeys()
{
    QList<QKeySequence> keys{QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Close))
        if (!keys.contains(key))
            keys << key;
    return keys;
}

// Ctrl+Q (the desktop's quit key where it names one) in every window.
void giveQuitKey(QAction *quit)
{
    quit->setShortcut(QKeySequence::Quit);
    if (quit->shortcut().isEmpty())
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
}

bool takesWindowKeys(const QWidget *window)
{
    switch (window->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Tool:
        return window->windowModality() == Qt::NonModal;
    default:
        return false;
    }
}

class WindowKeys : public QObject {
public:
    WindowKeys() : QObject(QCoreApplication::instance())
    {
        setObjectName(QString::fromLatin1(kInstallerName));
        m_ownQuit = new QAction(QObject::tr("Quit"), this);
        giveQuitKey(m_ownQuit);
        connect(m_ownQuit, &QAction::triggered, this, [] { QCoreApplication::quit(); });
        QCoreApplication::instance()->installEventFilter(this);
        followKeyboard();
    }

    void setQuit(QAction *quit)
    {
        QAction *replaced = this->quit();
        m_quit = quit;
        QAction *now = this->quit();
        giveQuitKey(now);
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (replaced != now)
                window->removeAction(replaced);
            if (window->isVisible())
                equip(window);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType() || !static_cast<QWidget *>(watched)->isWindow())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        switch (event->type()) {
        case QEvent::Show:
            equip(window);
            break;
        case QEvent::WindowActivate:
            m_recent.removeAll(window);
            m_recent.prepend(window);
            if (window != m_closing)
                m_closing = nullptr;
            break;
        case QEvent::Close:
            // Without a window manager the keyboard would go with the closed
            // window to the screen's root window: the program's window that
            // had it before takes it once the window hides (its close may
            // still be refused), before anything asked after the close.
            m_closing = takesWindowKeys(window) && window->windowHandle() &&
                                QGuiApplication::focusWindow() == window->windowHandle()
                            ? window
                            : nullptr;
            break;
        case QEvent::Hide:
            if (window == m_closing) {
                m_closing = nullptr;
                keyboardToTheWindowBefore();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QAction *quit() const { return m_quit ? m_quit.data() : m_ownQuit; }

    void equip(QWidget *window)
    {
        if (!takesWindowKeys(window))
            return;
        if (!window->findChild<QAction *>(QString::fromLatin1(kCloseName), Qt::FindDirectChildrenOnly)) {
            auto *close = new QAction(QObject::tr("Close Window"), window);
            close->setObjectName(QString::fromLatin1(kCloseName));
            close->setShortcuts(closeKeys());
            close->setShortcutContext(Qt::WindowShortcut);
            connect(close, &QAction::triggered, window, [window] { window->close(); });
            window->addAction(close);
        }
        if (!window->actions().contains(quit()))
            window->addAction(quit());
    }

    // Called once the closed window is hidden: it is no longer visible.
    void keyboardToTheWindowBefore()
    {
        m_recent.removeIf([](const QPointer<QWidget> &window) { return window.isNull(); });
        for (const QPointer<QWidget> &window : std::as_const(m_recent))
            if (window->isVisible() && takesWindowKeys(window)) {
                takeKeyboard(window);
                return;
            }
    }

    QPointer<QAction> m_quit;
    QAction *m_ownQuit;
    // The program's windows, the one that last had the keyboard first.
    QList<QPointer<QWidget>> m_recent;
    // A window asked to close while it had the keyboard.
    QPointer<QWidget> m_closing;
};

} // namespace

void installWindowKeys(QAction *quit)
{
    QObject *app = QCoreApplication::instance();
    if (!app)
        return;
    auto *keys = dynamic_cast<WindowKeys *>(
        app->findChild<QObject *>(QString::fromLatin1(kInstallerName), Qt::FindDirectChildrenOnly));
    if (!keys)
        keys = new WindowKeys;
    keys->setQuit(quit);
}

void closeWithEscape(QWidget *window)
{
    auto *escape = new QAction(QObject::tr("Close"), window);
    escape->setShortcut(QKeySequence::Cancel);
    escape->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(escape, &QAction::triggered, window, [window] { window->close(); });
    window->addAction(escape);
}
