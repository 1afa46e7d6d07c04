#pragma once
#include <QString>
#include <atomic>

// Process-wide switches of the logging daemon.
struct GlobalVariables {
    // Live push to the log viewer; set and cleared by XPC threads and
    // cleared by the capture thread.
    static std::atomic<bool> GVsendNotificationLog;
    // Rows go to the database while set (from start-up on).
    static std::atomic<bool> GVwriteondb;
    // The text log is written while set: the marker file existed at start.
    static std::atomic<bool> GVwriteonfile;
    static const QString GVlogpath;
    static const QString markerFilePath;
};
