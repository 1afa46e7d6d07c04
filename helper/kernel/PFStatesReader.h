#pragma once
// PF's state table as the clients see it: one PFStateRecord of 21 texts
// per state. The record's keys and text forms cross the process boundary
// (the state watcher reads them by name and sends the flow hash back).
#include "platform/pf/PfRecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

struct PFStateRecord {
    QString ifname, proto, nat, localstring, localport, firstdirection, gatewaystring, gatewayport,
        seconddirection, remotestring, remoteport, srcstate, dststate, flowhash, creation, packetsin, packetsout,
        bytesin, bytesout, fourgigabytesin, fourgigabytesout;

    // The 21 keys, in record order, and the values in the same order.
    static const QStringList &keys();
    QStringList values() const;
    QVariantMap toMap() const;
    bool operator==(const PFStateRecord &) const = default;
};

class PFStatesReader {
public:
    // Every state in the kernel's order; empty on any failure. States of
    // an address family other than IPv4 and IPv6 are skipped.
    QList<PFStateRecord> getStates() const;

    // One state record turned into its texts; nothing for an address family
    // that has no text form.
    static std::optional<PFStateRecord> convert(const pfsync_state &state);
};

namespace helperkernel {

enum class StateTableRead { Ok, SizeFailed, ReadFailed };

// The size request, then the read into a buffer with headroom; read again
// (up to three times) when the table grew beyond the buffer meanwhile.
// `records` holds whole 297-byte records.
StateTableRead readStateTable(int fd, QByteArray *records);

} // namespace helperkernel
