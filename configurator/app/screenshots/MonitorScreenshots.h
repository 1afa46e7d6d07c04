#pragma once
#include <QString>
#include <functional>

class QWidget;

// Renders the open-ports view with six listening ports (five of them
// unmanaged in the carried presets), then with one selected and its matching services, and its new-service sheet; the port
// names come from "ports.plist" in `resources`. save(widget, name) writes
// one image.
void renderMonitorScreenshots(const QString &resources, const std::function<void(QWidget *, const QString &)> &save);
