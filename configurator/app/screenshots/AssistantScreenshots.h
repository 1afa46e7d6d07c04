#pragma once
#include <QString>
#include <functional>

class QWidget;

// Renders the assistant's pages: the presets, then a step-by-step run in
// its own window with the rows of the ports the helper reports, a row's
// policy menu, the outbound, options and finish pages. The run replaces the
// configuration in memory with the factory one. save(widget, name) writes
// one image.
void renderAssistantScreenshots(const std::function<void(QWidget *, const QString &)> &save);
