#pragma once
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// One listening port as a table row, made from an entry of the helper's
// ports-info answer (port text -> [executable path, pid text]). The view
// draws the program's icon from `path` itself.
struct TRVOpenPort {
    QString port;
    QString portname;   // from portNames(); empty when the table has none
    QString pid;        // "(" + pid + ")"
    QString path;
    QString process;    // the last path component of path

    // None unless the info is exactly two texts; a damaged answer must not
    // give a row (or a crash). Reads portNames(), so main thread only.
    static std::optional<TRVOpenPort> make(const QString &port, const QVariant &info);
};

// The ports of the answer that no managed inbound or hidden service covers.
// Keys that are not whole decimal numbers are never removed. Reads the
// container lists, so it runs on the main thread.
QVariantMap removeManagedPorts(const QVariantMap &portsInfo);
