/*
 * Defines the daemon's shared switches, each off until some code sets it, and its two fixed file
 * paths.
 */
#include "GlobalVariables.h"

std::atomic<bool> GlobalVariables::GVsendNotificationLog{false};
std::atomic<bool> GlobalVariables::GVwriteondb{false};
std::atomic<bool> GlobalVariables::GVwriteonfile{false};
const QString GlobalVariables::GVlogpath = QStringLiteral("/var/log/pf.log");
const QString GlobalVariables::markerFilePath = QStringLiteral("/Library/Application Support/Tarvo/writepflogfile");
