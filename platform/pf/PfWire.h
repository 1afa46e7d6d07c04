#pragma once
// Payloads of the private device requests (pfctl, dnctl, pf-inject). They are
// QDataStream-encoded; every reader checks the stream status and refuses a
// short or oversized payload instead of trusting the counts in it.
#include "PfRule.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <vector>

struct PfTableDef {
    QString name;
    std::vector<PfIp> entries;
    bool defined = false;     // a "table" line (content replaced) or only referenced
};

struct PfRulesetLoad {
    QString anchor;           // "" = main ruleset
    std::vector<PfRule> rules;
    std::vector<PfTableDef> tables;
};

struct PfLoadRequest {
    std::vector<PfRulesetLoad> rulesets;
    qint64 tableEntriesLimit = -1;   // "set limit table-entries"; -1 keeps the current
    std::vector<QString> skipInterfaces;   // "set skip on"
};

struct PfPacket {
    QString ifname;
    uint8_t direction = PF_IN;
    uint8_t af = PF_AF_INET;
    uint8_t proto = 6;
    PfIp src, dst;            // host addresses
    uint16_t sport = 0, dport = 0;
    uint8_t tcpFlags = 0;
    int icmpType = -1;
    uint32_t length = 0;      // bytes on the wire; 0 = header size
    qint64 uid = -1;          // owner of the local socket, -1 unknown
};

struct PfInjectResult {
    bool pass = true;
    bool stateMatched = false;
    bool stateCreated = false;
    bool logged = false;
    bool overloaded = false;
    QString anchor;           // anchor of the deciding rule ("" main)
    qint32 ruleNr = -1;       // its number in its section, -1 = no rule matched
};

struct DnPipe {
    quint32 nr = 0;
    quint64 bandwidth = 0;    // bit/s
    quint32 queueSlots = 50;
    quint32 delay = 0;        // ms
    double plr = 0;
};

struct DnQueue {
    quint32 nr = 0;
    quint32 pipe = 0;
    quint32 weight = 1;
    quint32 queueSlots = 50;
    double plr = 0;
};

// FlushAll deletes every table of the anchor. Entries answers the entries
// of every table of every anchor, what the table-entries limit counts (the
// sum of the table statistics on a real system).
enum class PfTableOp : quint8 { List, Show, Flush, Replace, Delete, Add, FlushAll, Entries };

QDataStream &operator<<(QDataStream &s, const PfIp &v);
QDataStream &operator>>(QDataStream &s, PfIp &v);
QDataStream &operator<<(QDataStream &s, const PfAddr &v);
QDataStream &operator>>(QDataStream &s, PfAddr &v);
QDataStream &operator<<(QDataStream &s, const PfPort &v);
QDataStream &operator>>(QDataStream &s, PfPort &v);
QDataStream &operator<<(QDataStream &s, const PfRule &v);
QDataStream &operator>>(QDataStream &s, PfRule &v);
QDataStream &operator<<(QDataStream &s, const PfTableDef &v);
QDataStream &operator>>(QDataStream &s, PfTableDef &v);
QDataStream &operator<<(QDataStream &s, const PfRulesetLoad &v);
QDataStream &operator>>(QDataStream &s, PfRulesetLoad &v);
QDataStream &operator<<(QDataStream &s, const PfLoadRequest &v);
QDataStream &operator>>(QDataStream &s, PfLoadRequest &v);
QDataStream &operator<<(QDataStream &s, const PfPacket &v);
QDataStream &operator>>(QDataStream &s, PfPacket &v);
QDataStream &operator<<(QDataStream &s, const PfInjectResult &v);
QDataStream &operator>>(QDataStream &s, PfInjectResult &v);
QDataStream &operator<<(QDataStream &s, const DnPipe &v);
QDataStream &operator>>(QDataStream &s, DnPipe &v);
QDataStream &operator<<(QDataStream &s, const DnQueue &v);
QDataStream &operator>>(QDataStream &s, DnQueue &v);

// Lists: a count, then the elements. (Qt's own container readers reserve the
// announced count up front, so untrusted payloads use these instead.) Reading stops at the first error, so a
// count larger than the payload never allocates more than the data holds.
template <typename T>
QDataStream &operator<<(QDataStream &s, const std::vector<T> &v)
{
    s << quint32(v.size());
    for (const T &e : v)
        s << e;
    return s;
}

template <typename T>
QDataStream &operator>>(QDataStream &s, std::vector<T> &v)
{
    quint32 n = 0;
    s >> n;
    v.clear();
    for (quint32 i = 0; i < n && s.status() == QDataStream::Ok; ++i) {
        if (s.atEnd()) {
            s.setStatus(QDataStream::ReadPastEnd);
            break;
        }
        T e{};
        s >> e;
        if (s.status() == QDataStream::Ok)
            v.push_back(std::move(e));
    }
    return s;
}

template <typename... Args>
QByteArray pfEncode(const Args &...args)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_0);
    (s << ... << args);
    return out;
}

// True when the payload held exactly these values.
template <typename... Args>
bool pfDecode(const QByteArray &in, Args &...args)
{
    QDataStream s(in);
    s.setVersion(QDataStream::Qt_6_0);
    (s >> ... >> args);
    return s.status() == QDataStream::Ok && s.atEnd();
}
