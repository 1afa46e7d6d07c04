#pragma once
// Keys pressed as a user presses them: to the control that has the
// keyboard, in a window the window system has made active.
#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>
#include <QTimer>

#include <functional>

namespace keypresses {

inline bool within(const QWidget *widget, const QWidget *container)
{
    return widget && (widget == container || container->isAncestorOf(widget));
}

// Gives the window the keyboard as a click on it would; false when the
// window system does not.
inline bool activate(QWidget *window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// Presses a key (with modifiers) where the keyboard is: the focus widget of
// the active window, else the window itself.
inline void press(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget();
    if (!within(target, window))
        target = window;
    QTest::keyClick(target, key, modifiers);
}

// Presses Tab in the window until `target` has the keyboard, as a person
// would; false when it never comes (no more presses than the window has
// widgets, so a chain that skips it cannot loop).
inline bool tabTo(QWidget *window, const QWidget *target)
{
    const qsizetype most = window->findChildren<QWidget *>().size() + 1;
    for (qsizetype i = 0; i < most && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    return QApplication::focusWidget() == target;
}

// Tab pressed in the table (its first cell current, as after a click)
// takes the keyboard out of it; Shift+Tab from there brings it back. The
// table's window must be active. Answers what went wrong, empty when
// nothing did.
inline QString tabLeaves(QAbstractItemView *table)
{
    const QString name = QString::fromLatin1(table->metaObject()->className()) + QLatin1Char(' ') + table->objectName();
    table->setFocus(Qt::MouseFocusReason);
    if (QApplication::focusWidget() != table)
        return name + QStringLiteral(": takes no keyboard");
    if (table->model() && table->model()->rowCount() > 0)
        table->setCurrentIndex(table->model()->index(0, 0));
    QTest::keyClick(table, Qt::Key_Tab);
    QWidget *next = QApplication::focusWidget();
    if (within(next, table))
        return name + QStringLiteral(": Tab stays in the table");
    QTest::keyClick(next, Qt::Key_Backtab);
    if (QApplication::focusWidget() != table)
        return name + QStringLiteral(": Shift+Tab from the next control does not come back");
    return {};
}

// The Menu key pressed in the window: the window system tells the window
// of a menu asked from the keyboard (as Qt's X platform does for that key),
// and Qt hands it on to the control that has the keyboard, at the place
// that control names. Answers the menu that opened, if one did.
inline QWidget *pressMenuKey(QWidget *window)
{
    QContextMenuEvent asked(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(window->windowHandle(), &asked);
    QWidget *menu = nullptr;
    const bool opened =
        QTest::qWaitFor([&] { return (menu = QApplication::activePopupWidget()) && menu->isVisible(); }, 2000);
    return opened ? menu : nullptr;
}

// Runs the program's event loop while `press` presses keys in it, until
// the program quits: its exit status, or 1 when it did not quit (a bound
// against a hang, not a timing).
inline int runUntilQuit(const std::function<void()> &press)
{
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    hang.start(20000);
    QTimer::singleShot(0, qApp, press);
    return QCoreApplication::exec();
}

} // namespace keypresses
