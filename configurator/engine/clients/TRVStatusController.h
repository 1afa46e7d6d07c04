#pragma once
#include "platform/xpc/XPCError.h"

#include <QString>
#include <functional>
#include <optional>

// Where the carried daemon and boot files are installed.
inline const QString kInstalledPFRecorddPath = QStringLiteral("/usr/local/bin/pfrecordd");
// The installed daemon's launchd job.
inline const QString kPFRecorddJobLabel = QStringLiteral("tarvoapp.pfrecordd");

// The application's resources folder, where the carried daemon, boot files,
// tables and default configuration are; empty when it is unknown. Tests
// point it elsewhere with the override.
QString applicationResourcesFolder();
QString &applicationResourcesFolderOverride();

// Keeps the logging daemon and the boot scripts installed from the copies
// carried in the resources folder. The file work is the helper's; every
// request goes through the shared helper connection, asynchronously, and the
// helper carries out requests sent in a row in that order. A request's error
// goes to the handler given (the connection's log line when none is), so
// that a refusal can be told in the words of what asked for it.
class TRVStatusController {
public:
    using ErrorHandler = std::function<void(const XPCError &)>;

    explicit TRVStatusController(QString resourcesFolder = applicationResourcesFolder());

    // The installed daemon's version text differs from the carried one's.
    // False when either cannot be read (after a line saying why).
    bool pfRecorddNeedsUpdate() const;
    void installPFRecordd(const ErrorHandler &onError = {}) const;
    void uninstallPFRecordd() const;
    // The installed daemon's "CFBundleShortVersionString", if readable.
    static std::optional<QString> installedPFRecorddVersion();
    // launchd runs the daemon's job now.
    bool isPFRecorddRunning() const;
    // pfstartupFile: "pfstartup" (else "tarvoapp.pfstartup"); plist: "plist"
    // (else "sh"); action 0 install from the resources folder, 1 load the
    // job, 2 unload it, 3 remove. Only action 0 sends the source folder.
    void bootScriptAction(bool pfstartupFile, bool plist, int action, const ErrorHandler &onError = {}) const;

private:
    QString m_resourcesFolder;
};
