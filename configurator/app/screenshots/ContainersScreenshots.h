#pragma once
#include <QString>
#include <functional>

class TRVMainWindowController;
class QWidget;

// Renders the main window with each of the five rule sections shown and a
// container selected in it, the inbound section with its unmanaged open
// ports and a hidden service selected, and the add-service menu. Adds a
// container where the configuration has none to select. save(widget, name)
// writes one image.
void renderContainersScreenshots(TRVMainWindowController &window,
                                 const std::function<void(QWidget *, const QString &)> &save);
