#include "ui/common/ApplicationActivation.h"

#include "platform/system/Workspace.h"
#include "ui/common/ScreenFit.h"

#include <QApplication>
#include <QWidget>

QWidget *frontWindow()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget *active = QApplication::activeWindow())
        return active;
    // Top-level widgets come in the order they were made; the last one shown
    // is what the user opened last.
    QWidget *front = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (widget->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            front = widget;
    }
    return front;
}

void installApplicationActivation()
{
    Workspace::sharedWorkspace().setActivationHandler([] {
        QWidget *window = frontWindow();
        if (!window)
            return;
        if (window->isMinimized())
            window->showNormal();
        showOnScreen(window);
    });
}
