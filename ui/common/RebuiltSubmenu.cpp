/*
 * Refills the submenu on the parent's aboutToShow; with the submenu as context, the connection
 * ends when it dies.
 */
#include "RebuiltSubmenu.h"

#include <QAction>
#include <QMenu>

void addRebuiltSubmenu(QMenu *menu, QMenu *submenu, std::function<void()> fill)
{
    QAction *item = menu->addMenu(submenu);
    QObject::connect(menu, &QMenu::aboutToShow, submenu, [submenu, item, fill = std::move(fill)] {
        fill();
        item->setEnabled(!submenu->isEmpty());
    });
}
