#pragma once
#include <QString>
#include <functional>

class QWidget;

// Renders every controls pane of the container editor, each page once, from
// the loaded configuration. save(widget, name) writes one image.
void renderControlsScreenshots(const std::function<void(QWidget *, const QString &)> &save);
