#pragma once
#include <QString>

// Interface queries of the ruleset generator and the status view.
class TRVUtils {
public:
    // The interface's IPv4 address in dotted form; only the first 15 bytes
    // of the name count (the system's name size). Empty when the interface
    // does not exist or has no IPv4 address, so callers can skip it.
    QString getInterfaceIP(const QString &name) const;
    // Whether an entry of the interface-address list has exactly this name.
    // When the list cannot be read, prints "getifaddrs: <reason>" on
    // standard error and answers false.
    bool checkInterface(const QString &name) const;
};
