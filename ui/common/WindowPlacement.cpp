#include "WindowPlacement.h"
#include "ui/xserver/XWindowMarks.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QPoint newWindowPosition(const QSize &framed, const QRect &available, const QList<QPoint> &taken)
{
    const QPoint corner = available.topLeft();
    const auto inArea = [&](QPoint at) {
        return at.x() + framed.width() <= available.right() + 1 && at.y() + framed.height() <= available.bottom() + 1;
    };
    // A window larger than the area starts at its corner.
    QPoint at = corner + QPoint(std::max(0, (available.width() - framed.width()) / 2),
                                std::max(0, (available.height() - framed.height()) / 2));
    // Each step finds a free place or passes one taken, so the cascade ends.
    for (qsizetype steps = 0; steps <= taken.size() && taken.contains(at); ++steps) {
        const QPoint next = at + QPoint(kWindowCascade, kWindowCascade);
        at = inArea(next) ? next : corner;
    }
    return at;
}

namespace {

// The windows a new one must not cover: the program's own, open, that stand
// on their own (not menus, tips or a window's sheets).
bool standsOnItsOwn(const QWidget *window)
{
    switch (window->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Tool:
        return window->isVisible() && window->windowModality() != Qt::WindowModal;
    default:
        return false;
    }
}

} // namespace

void placeNewWindow(QWidget *window)
{
    if (!window || !window->isWindow() || window->isVisible() || window->testAttribute(Qt::WA_Moved))
        return;
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    // The other programs' windows too: the configurator's "PF States" and
    // "PF Log" open two programs, each with a window of about one size.
    QList<QPoint> taken = xwindowmarks::suiteWindowPlaces();
    for (const QWidget *other : QApplication::topLevelWidgets())
        if (other != window && standsOnItsOwn(other))
            taken.append(other->frameGeometry().topLeft());
    const QPoint at = newWindowPosition(window->frameGeometry().size(), screen->availableGeometry(), taken);
    window->move(at);
    xwindowmarks::markAsSuiteWindow(window, at);
}
