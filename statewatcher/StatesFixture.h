/*
 * Turns typed values into the string maps a real reply carries, and replaces name lookup with a
 * table. A Flow passes through record() into reply(), which keys the records by flow hash.
 * screenshotReply() fills its flows from a fixed list and takes the same path, so its two variants
 * share their keys and differ only in some counters. ScriptedQuery looks its address up in an
 * Answers table under the numeric text that addressText() gives, so the keys must be written in
 * that form.
 */
#pragma once
// Fixture states for the screenshots, the tests and the benchmark: helper
// records as the state-watcher service sends them, and a resolver that
// answers from a table instead of the network.
#include "platform/system/HostNameQueryLog.h"
#include "statewatcher/TRVState.h"

#include <QHash>
#include <QTimer>
#include <QVariantMap>
#include <netdb.h>
#include <sys/socket.h>

namespace statewatcher::fixture {

// The defaults make a complete outbound TCP state, so a caller sets only the fields it cares
// about. Flows meant for one reply need different flowhash values, since that is the key they are
// stored under.
struct Flow {
    QString proto = QStringLiteral("tcp");
    QString local = QStringLiteral("192.168.1.20");
    int localPort = 51000;
    QString remote = QStringLiteral("203.0.113.45");
    int remotePort = 443;
    bool outbound = true;
    QString src = QStringLiteral("ESTABLISHED");
    QString dst = QStringLiteral("ESTABLISHED");
    // Both counters are whole 64-bit byte counts here; record() splits them into words.
    quint64 bytesIn = 0;
    quint64 bytesOut = 0;
    quint32 flowhash = 1;
    QString ifname = QStringLiteral("en0");
    qint64 creation = 10;
};

// A record with every one of the 21 keys, as the helper writes it.
inline QVariantMap record(const Flow &f)
{
    // A counter travels as two decimal texts of 32 bits each: 5368709120 becomes low 1073741824
    // and high 1, as 4294967296 + 1073741824 gives the sum back.
    const auto low = [](quint64 v) { return QString::number(v & 0xffffffffULL); };
    const auto high = [](quint64 v) { return QString::number(v >> 32); };
    // Every value is text, numbers included. The gateway fields repeat the local end, in keeping
    // with the fixed "no" for nat, and the arrows carry a trailing space.
    return {{QStringLiteral("ifname"), f.ifname},
            {QStringLiteral("proto"), f.proto},
            {QStringLiteral("nat"), QStringLiteral("no")},
            {QStringLiteral("localstring"), f.local},
            {QStringLiteral("localport"), QString::number(f.localPort)},
            {QStringLiteral("firstdirection"), f.outbound ? QStringLiteral("-> ") : QStringLiteral("<- ")},
            {QStringLiteral("gatewaystring"), f.local},
            {QStringLiteral("gatewayport"), QString::number(f.localPort)},
            {QStringLiteral("seconddirection"), f.outbound ? QStringLiteral("-> ") : QStringLiteral("<- ")},
            {QStringLiteral("remotestring"), f.remote},
            {QStringLiteral("remoteport"), QString::number(f.remotePort)},
            {QStringLiteral("srcstate"), f.src},
            {QStringLiteral("dststate"), f.dst},
            {QStringLiteral("flowhash"), QString::number(f.flowhash)},
            {QStringLiteral("creation"), QString::number(f.creation)},
            {QStringLiteral("packetsin"), QStringLiteral("0")},
            {QStringLiteral("packetsout"), QStringLiteral("0")},
            {QStringLiteral("bytesin"), low(f.bytesIn)},
            {QStringLiteral("bytesout"), low(f.bytesOut)},
            {QStringLiteral("fourgigabytesin"), high(f.bytesIn)},
            {QStringLiteral("fourgigabytesout"), high(f.bytesOut)}};
}

// The helper's reply: records keyed by their flow hash.
inline QVariantMap reply(const QList<Flow> &flows)
{
    // A second flow with the same hash replaces the first without notice. The map orders its keys
    // as text, so "10" comes before "9".
    QVariantMap map;
    for (const Flow &f : flows)
        map.insert(QString::number(f.flowhash), record(f));
    return map;
}

// Keyed by the port's decimal text, the form record() writes. Ports 25, 137 and 8080 of the
// screenshot flows have no entry, so ports without a name occur as well.
inline PortNames portNames()
{
    return {{QStringLiteral("22"), QStringLiteral("ssh")},     {QStringLiteral("53"), QStringLiteral("domain")},
            {QStringLiteral("80"), QStringLiteral("http")},    {QStringLiteral("123"), QStringLiteral("ntp")},
            {QStringLiteral("443"), QStringLiteral("https")},  {QStringLiteral("993"), QStringLiteral("imaps")},
            {QStringLiteral("5353"), QStringLiteral("mdns")}};
}

// About thirty states: every status class, both directions, IPv4 and IPv6.
inline QVariantMap screenshotReply(bool later)
{
    struct Row {
        const char *proto, *remote;
        int remotePort;
        bool outbound;
        const char *src, *dst;
        quint64 in, out;
    };
    // A row's position decides its hash, its local port and whether its counters move, so a row
    // inserted in the middle changes all three for those after it. Only the 5368709120 entry needs
    // a high word other than 0.
    static const Row rows[] = {
        {"tcp", "203.0.113.45", 443, true, "ESTABLISHED", "ESTABLISHED", 1843211, 90412},
        {"tcp", "198.51.100.7", 443, true, "ESTABLISHED", "ESTABLISHED", 5368709120ULL, 1200431},
        {"tcp", "2001:db8::5", 443, true, "ESTABLISHED", "ESTABLISHED", 73210, 15302},
        {"tcp", "192.0.2.61", 993, true, "ESTABLISHED", "ESTABLISHED", 412, 980},
        {"tcp", "198.51.100.23", 80, true, "ESTABLISHED", "FIN_WAIT_2", 20480, 1024},
        {"tcp", "203.0.113.8", 443, true, "TIME_WAIT", "TIME_WAIT", 96120, 4410},
        {"tcp", "203.0.113.9", 80, true, "FIN_WAIT_2", "FIN_WAIT_2", 1536, 512},
        {"tcp", "192.0.2.200", 22, false, "CLOSED", "ESTABLISHED", 3320, 2210},
        {"tcp", "198.51.100.77", 443, true, "LAST_ACK", "CLOSING", 88, 0},
        {"tcp", "192.0.2.15", 443, true, "SYN_SENT", "LISTEN", 0, 60},
        {"tcp", "203.0.113.101", 22, false, "SYN_RCVD", "SYN_SENT", 60, 0},
        {"udp", "192.168.1.1", 53, true, "MULTIPLE", "MULTIPLE", 980, 610},
        {"udp", "192.0.2.33", 123, true, "MULTIPLE", "SINGLE", 96, 96},
        {"udp", "224.0.0.251", 5353, true, "NO_TRAFFIC", "SINGLE", 0, 412},
        {"udp", "2001:db8::53", 53, true, "SINGLE", "MULTIPLE", 240, 180},
        {"icmp", "192.0.2.1", 0, true, "", "", 84, 84},
        {"tcp", "198.51.100.4", 8080, true, "LISTEN", "LISTEN", 0, 0},
        {"tcp", "203.0.113.12", 443, true, "ESTABLISHED", "ESTABLISHED", 1048576, 204800},
        {"tcp", "203.0.113.13", 443, true, "ESTABLISHED", "ESTABLISHED", 1023, 1024},
        {"tcp", "192.0.2.80", 80, false, "ESTABLISHED", "ESTABLISHED", 30210, 401122},
        {"tcp", "2001:db8::80", 22, false, "ESTABLISHED", "ESTABLISHED", 6021, 8830},
        {"udp", "198.51.100.200", 443, true, "MULTIPLE", "MULTIPLE", 2254012, 120004},
        {"tcp", "192.0.2.99", 443, true, "TIME_WAIT", "FIN_WAIT_2", 5023, 1020},
        {"tcp", "203.0.113.70", 443, true, "ESTABLISHED", "ESTABLISHED", 12002, 3301},
        {"tcp", "198.51.100.90", 993, true, "ESTABLISHED", "ESTABLISHED", 220145, 9120},
        {"udp", "192.168.1.255", 137, false, "SINGLE", "NO_TRAFFIC", 229, 0},
        {"tcp", "192.0.2.41", 443, true, "FIN_WAIT_2", "TIME_WAIT", 7720, 640},
        {"tcp", "203.0.113.5", 25, true, "CLOSED", "SYN_SENT", 0, 0},
        {"icmp", "2001:db8::1", 0, true, "", "", 112, 112},
        {"tcp", "198.51.100.31", 443, true, "ESTABLISHED", "ESTABLISHED", 48200112, 901123},
    };
    QList<Flow> flows;
    // The first hash is above the signed 32-bit range, so a reader that parses it as a signed int
    // fails. With steps of 7919 the thirtieth is 3000229651: still within quint32, and still ten
    // digits, so the map's text order is also the order of the list.
    quint32 hash = 3000000000U;
    int port = 51000;
    for (const Row &r : rows) {
        Flow f;
        f.proto = QString::fromLatin1(r.proto);
        f.remote = QString::fromLatin1(r.remote);
        // A colon occurs in IPv6 text but not in dotted IPv4, so the local address gets the same
        // family as the remote one.
        f.local = f.remote.contains(QLatin1Char(':')) ? QStringLiteral("2001:db8::20") : QStringLiteral("192.168.1.20");
        f.remotePort = r.remotePort;
        // The icmp rows have remote port 0 and get local port 0 too, without using up a number of
        // the running sequence.
        f.localPort = r.remotePort == 0 ? 0 : port++;
        f.outbound = r.outbound;
        f.src = QString::fromLatin1(r.src);
        f.dst = QString::fromLatin1(r.dst);
        f.bytesIn = r.in;
        f.bytesOut = r.out;
        f.flowhash = hash;
        hash += 7919;
        // Every third state moves its counters between the two replies.
        if (later && flows.size() % 3 == 0) {
            // The size is read before this flow is appended, so positions 0, 3, 6 and so on move.
            // The first goes from 1843211 to 1884171 bytes in and from 90412 to 92460 out. Its key
            // stays, so a comparison of the two replies finds a kept state, not a new one.
            f.bytesIn += 40960;
            f.bytesOut += 2048;
        }
        flows << f;
    }
    return reply(flows);
}

// The numeric text of a socket address.
inline QString addressText(const QByteArray &address)
{
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST makes this a pure conversion, with no query to a name server. On failure the
    // null text is returned.
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(address.constData()), socklen_t(address.size()), host,
                      sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return QString();
    return QString::fromLatin1(host);
}

// What the scripted resolver answers for an address: a name, a failure, or
// an answer without names (the row's time-out then decides).
struct Answer {
    // The default must stay fail: a lookup of an address missing from the table yields a
    // default-built Answer, and that is how unknown addresses come to fail.
    enum Kind { name, fail, empty } kind = fail;
    QString text;
};
using Answers = QHash<QString, Answer>;

// Names just the default remote address of a Flow, which is also the first screenshot row; every
// other address fails.
inline Answers namedHosts()
{
    return {{QStringLiteral("203.0.113.45"), {Answer::name, QStringLiteral("www.example.net")}}};
}

// A host-name query that answers from a table on the next turn of the
// event loop; addresses not in it fail.
class ScriptedQuery : public HostNameQueryLog {
public:
    // The protected constructor is out of reach for std::make_shared, hence the plain new. The
    // query must be owned by a shared_ptr, because resolve() calls shared_from_this().
    static std::shared_ptr<HostNameQueryLog> make(const QByteArray &address, Answers answers)
    {
        return std::shared_ptr<HostNameQueryLog>(new ScriptedQuery(address, std::move(answers)));
    }

protected:
    ScriptedQuery(const QByteArray &address, Answers answers)
        : HostNameQueryLog(address, QString(), QString()), m_answers(std::move(answers))
    {
    }
    void resolve() override
    {
        // The answer is picked now and copied into the timer's closure, so the later turn does not
        // read the table.
        const Answer answer = m_answers.value(addressText(address));
        // A weak reference, so that the pending timer does not keep a dropped query alive; such a
        // query ends without an answer. The zero timer needs an event loop on the calling thread
        // and fires only after resolve() has returned.
        std::weak_ptr<HostNameQueryLog> weak = shared_from_this();
        QTimer::singleShot(0, [weak, answer] {
            auto self = std::static_pointer_cast<ScriptedQuery>(weak.lock());
            if (!self)
                return;
            // An empty answer ends without an error, unlike a failure, which reports EAI_NONAME in
            // the Netdb domain; the two must stay distinct for both cases to be tested.
            if (answer.kind == Answer::name)
                self->end({answer.text}, ResolverDomain::None, 0);
            else if (answer.kind == Answer::empty)
                self->end({}, ResolverDomain::None, 0);
            else
                self->end({}, ResolverDomain::Netdb, EAI_NONAME);
        });
    }

private:
    Answers m_answers;
};

} // namespace statewatcher::fixture
