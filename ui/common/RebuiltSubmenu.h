#pragma once
#include <functional>

class QMenu;

// Adds `submenu` to `menu` as an item that `fill` refills each time `menu`
// opens, disabled while that leaves it empty. Filled only as it opened
// itself, an empty submenu popped up as a window of no size, and on a real
// display it then stayed shut for good.
void addRebuiltSubmenu(QMenu *menu, QMenu *submenu, std::function<void()> fill);
