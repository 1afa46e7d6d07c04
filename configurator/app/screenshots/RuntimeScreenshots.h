#pragma once
#include <QString>
#include <functional>

class QWidget;

// Renders the runtime rules browser at the root and inside an anchor with a
// table selected, the PF counters, the PF authorisations pane and the
// search window, over a helper that answers with pfctl's texts for a
// sample ruleset (other requests go to the helper installed before).
// save(widget, name) writes one image.
void renderRuntimeScreenshots(const std::function<void(QWidget *, const QString &)> &save);
