#pragma once
#include <QString>
#include <functional>

class QWidget;

// Renders the overview (embedded and detached), both hosts-file tabs, the
// bandwidth pane with a pipe and with a queue selected, the runtime pipes,
// the nations pane with a nation selected, the download sheet mid-way and
// done, and a help window, from the carried "Web Server" preset in `resources`
// and a fixture hosts file in the current system root. The helper must
// answer the runtime pipes query. save(widget, name) writes one image.
void renderPaneScreenshots(const QString &resources, const std::function<void(QWidget *, const QString &)> &save);
