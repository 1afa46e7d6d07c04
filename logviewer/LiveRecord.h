#pragma once
#include <QString>
#include <QVariantMap>
#include <optional>

// A record the logging daemon pushed, with every field of its kind.
struct LiveRecord {
    double epoch = 0;
    quint32 uid = 0;
    QString rule, action, direction, interface, srcip, dstip, proto;
    quint16 srcport = 0;
    quint16 dstport = 0;
    quint8 ipver = 0;
    QVariantMap dictionary;   // as received
};

// The record's twelve fields when each is there with its kind: EPOCH a real,
// UID an unsigned 32-bit number, the ports unsigned 16-bit ones, IPVER an
// unsigned 8-bit one, the rest texts. Anything else gives none.
std::optional<LiveRecord> liveRecordFields(const QVariantMap &record);

// The query-row form of a pushed record ("epoch", "date", "uid", the texts
// and the ports as decimal texts), as the daemon's rows give a stored one
// (the "uid" as logRowUidText() reads it); a text missing or of another
// kind is left out.
QVariantMap liveRecordToRow(const QVariantMap &record);

// The shortest text that reads back as the same number; ".0" ends a whole one.
QString epochText(double epoch);
