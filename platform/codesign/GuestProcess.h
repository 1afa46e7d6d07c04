#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// The process an audit token names: its pid and its start time, so that a
// recycled pid never passes for the process that made the connection.
struct GuestProcess {
    pid_t pid = 0;
    uint32_t pidVersion = 0;

    static std::optional<GuestProcess> fromAuditToken(const QByteArray &token);
    static bool isCurrent(pid_t pid, uint32_t pidVersion);
    // The running executable's path, or empty once the process has gone.
    static QString executablePath(const GuestProcess &process);
};
