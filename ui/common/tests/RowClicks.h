#pragma once
// Right-clicks and menu choices made as a user makes them: the events the
// window system delivers, sent to the widgets that get them.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

namespace rowclicks {

// A right-click at a point of the table's viewport: a mouse's context-menu
// event, which reaches the viewport. Answers the menu that opened, if any.
inline QMenu *rightClickAt(QAbstractItemView *table, QPoint at)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &event);
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

// A right-click in the middle of a row (as the table shows it), scrolled
// into view first.
inline QMenu *rightClickRow(QAbstractItemView *table, int row)
{
    const QModelIndex index = table->model()->index(row, 0);
    table->scrollTo(index);
    return rightClickAt(table, table->visualRect(index).center());
}

// The item of a menu with this title, or none.
inline QAction *menuItem(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// A left click on an item of an open menu: a leaf runs and closes the menus,
// a submenu's item opens its submenu.
inline void clickMenuItem(QMenu *menu, QAction *action)
{
    const QPoint at = menu->actionGeometry(action).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, menu->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(menu, &event);
    }
}

// The pointer comes to rest on an item of an open menu; a submenu's item
// opens its submenu after the menu's short delay.
inline void hoverMenuItem(QMenu *menu, QAction *action)
{
    const QPoint at = menu->actionGeometry(action).center();
    QMouseEvent event(QEvent::MouseMove, at, menu->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(menu, &event);
}

// Closes whatever menus are still open.
inline void closeMenus()
{
    while (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
}

} // namespace rowclicks
