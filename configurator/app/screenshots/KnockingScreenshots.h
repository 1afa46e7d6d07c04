#pragma once
#include <QString>
#include <functional>

class QWidget;

// Renders the hidden-services pane with two hidden services and the client
// tables filled, its access-code sheet and its knocker-key sheet. The helper
// must answer the two table reads. save(widget, name) writes one image.
void renderKnockingScreenshots(const std::function<void(QWidget *, const QString &)> &save);
