#pragma once
#include <QString>
#include <functional>

class QWidget;

// Renders the library panes, each with an item selected, and their sheets,
// from the process model, through the screenshot program's save step.
void renderLibraryScreenshots(const std::function<void(QWidget *widget, const QString &name)> &save);
