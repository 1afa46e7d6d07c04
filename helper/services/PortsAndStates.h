#pragma once
// Listening ports and their owners, the PF state table, and state kills, as
// the configurator, the state watcher and the companion ask for them.
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace portsandstates {

QVariantList portList(const QList<int> &ports);

// {"<port>": [executable path, "<pid>"]} for each asked port that some
// process holds. The request's "ports" is a list of port numbers; entries
// that are no port number (0 to 65535) are passed over.
QVariantMap openPortsInfo(const QVariantMap &request);

// The state table keyed by flow hash; a later record replaces an earlier one
// of the same hash.
QVariantMap statesByFlowHash();

// pfctl's arguments killing the states between two addresses; an empty side
// takes the default of the family ("::/0" when either side holds ':',
// "0.0.0.0/0" otherwise). Nothing when a side given is no IPv4 or IPv6
// address or block, or could read as an option.
std::optional<QStringList> killArguments(const QString &source, const QString &destination);

// The kills themselves, on updatePathsQueue; a refused address is logged and
// nothing runs.
void flushStates(const QString &source, const QString &destination);
void flushAllStates();
void flushState(uint32_t flowhash);

} // namespace portsandstates
