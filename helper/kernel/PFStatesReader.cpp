/*
 * Reads PF's state table and either turns it into text records or kills the states that carry a
 * given flow hash. Both paths fetch the raw records through readStateTable, which sizes a buffer,
 * fills it and retries while the table outgrows it. getStates then closes the device and converts
 * record by record, skipping states with an unknown address family. pfKillState keeps its session
 * open instead, because it sends one kill request per matching state on the same descriptor.
 */
#include "PFStatesReader.h"

#include "GQRPFUtility.h"
#include "platform/pf/PfDevice.h"
#include "PfSession.h"
#include "platform/foundation/SystemLog.h"

#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>

using namespace helperkernel;

namespace {

// Protocol names from the system's protocol database, read once: the
// database is a file, and a large table asks for every state.
const std::array<QString, 256> &protocolNames()
{
    // A function-local static is initialised once, on first use, and C++ makes that thread-safe.
    // Each value of a one-byte protocol has an entry, so convert can index without a range check.
    static const std::array<QString, 256> names = [] {
        std::array<QString, 256> out;
        for (int p = 0; p < 256; ++p) {
            protoent entry{}, *found = nullptr;
            char buf[1024];
            // A protocol missing from the database can give result 0 with `found` null, so both
            // are tested; it is then shown by its number.
            if (getprotobynumber_r(p, &entry, buf, sizeof buf, &found) == 0 && found && found->p_name)
                out[size_t(p)] = QString::fromLatin1(found->p_name);
            else
                out[size_t(p)] = QString::number(p);
        }
        return out;
    }();
    return names;
}

bool addressText(uint8_t af, const pf_addr &addr, QString *out)
{
    // Holds the longest IPv6 text, 46 bytes with its terminator.
    char buf[48];
    if (af != PF_AF_INET && af != PF_AF_INET6)
        return false;
    if (!inet_ntop(pfAfToNative(af), addr.addr8, buf, sizeof buf))
        return false;
    *out = QString::fromLatin1(buf);
    return true;
}

// The state number indexes the table of its protocol: protocol 6 with state 4 gives ESTABLISHED.
// Numbers past the end of a table and protocols other than TCP and UDP give an empty text.
QString peerStateName(uint8_t proto, uint8_t state)
{
    static const char *const tcp[] = {"CLOSED", "LISTEN", "SYN_SENT", "SYN_RCVD", "ESTABLISHED", "CLOSE_WAIT",
                                      "FIN_WAIT_1", "CLOSING", "LAST_ACK", "FIN_WAIT_2", "TIME_WAIT"};
    static const char *const udp[] = {"NO_TRAFFIC", "SINGLE", "MULTIPLE"};
    if (proto == 6 && state < 11)
        return QString::fromLatin1(tcp[state]);
    if (proto == 17 && state < 3)
        return QString::fromLatin1(udp[state]);
    return QString();
}

} // namespace

const QStringList &PFStateRecord::keys()
{
    static const QStringList k = {
        QStringLiteral("ifname"), QStringLiteral("proto"), QStringLiteral("nat"), QStringLiteral("localstring"),
        QStringLiteral("localport"), QStringLiteral("firstdirection"), QStringLiteral("gatewaystring"),
        QStringLiteral("gatewayport"), QStringLiteral("seconddirection"), QStringLiteral("remotestring"),
        QStringLiteral("remoteport"), QStringLiteral("srcstate"), QStringLiteral("dststate"),
        QStringLiteral("flowhash"), QStringLiteral("creation"), QStringLiteral("packetsin"),
        QStringLiteral("packetsout"), QStringLiteral("bytesin"), QStringLiteral("bytesout"),
        QStringLiteral("fourgigabytesin"), QStringLiteral("fourgigabytesout")};
    return k;
}

// Must keep the order of keys(): toMap pairs the two lists by position, so a field added to only
// one of them would shift the names or run past the end.
QStringList PFStateRecord::values() const
{
    return {ifname, proto, nat, localstring, localport, firstdirection, gatewaystring, gatewayport,
            seconddirection, remotestring, remoteport, srcstate, dststate, flowhash, creation, packetsin,
            packetsout, bytesin, bytesout, fourgigabytesin, fourgigabytesout};
}

QVariantMap PFStateRecord::toMap() const
{
    QVariantMap map;
    const QStringList v = values();
    for (qsizetype i = 0; i < v.size(); ++i)
        map.insert(keys()[i], v[i]);
    return map;
}

std::optional<PFStateRecord> PFStatesReader::convert(const pfsync_state &s)
{
    PFStateRecord r;
    QString remoteGateway;
    // The remote gateway address is converted only as a check and does not enter the record. One
    // unreadable address rejects the whole state.
    if (!addressText(s.af_lan, s.lan.addr, &r.localstring) || !addressText(s.af_gwy, s.gwy.addr, &r.gatewaystring)
        || !addressText(s.af_lan, s.ext_lan.addr, &r.remotestring)
        || !addressText(s.af_gwy, s.ext_gwy.addr, &remoteGateway))
        return std::nullopt;

    r.ifname = QString::fromLatin1(s.ifname, int(strnlen(s.ifname, sizeof s.ifname)));
    const uint8_t proto = s.proto;
    r.proto = protocolNames()[proto];
    const uint16_t lanPort = ntohs(s.lan.port), gwyPort = ntohs(s.gwy.port);
    // A state counts as translated when its local and gateway ends differ in address or port: one
    // address with ports 5000 and 61000 gives "yes".
    const bool nat = std::memcmp(s.lan.addr.addr8, s.gwy.addr.addr8, 16) != 0 || lanPort != gwyPort;
    r.nat = nat ? QStringLiteral("yes") : QStringLiteral("no");
    r.localport = QString::number(lanPort);
    const uint8_t direction = s.direction;
    r.firstdirection = direction == PF_OUT ? QStringLiteral("-> ") : direction == PF_IN ? QStringLiteral("<- ") : QString();
    if (nat) {
        r.gatewayport = QString::number(gwyPort);
        r.seconddirection = r.firstdirection;
    } else {
        // The text was filled by the conversion above. Without translation it would only repeat
        // the local address, so it is emptied like the other gateway fields.
        r.gatewaystring.clear();
    }
    r.remoteport = QString::number(ntohs(s.ext_lan.port));
    const uint8_t srcState = s.src.state, dstState = s.dst.state;
    // PF's source peer is the side that opened the connection, which is the local one for an
    // outbound state. Inbound peers are swapped, so srcstate describes the local end in both
    // directions.
    r.srcstate = peerStateName(proto, direction == PF_OUT ? srcState : dstState);
    r.dststate = peerStateName(proto, direction == PF_OUT ? dstState : srcState);
    const uint32_t flowhash = s.flowhash;
    r.flowhash = QString::number(flowhash);
    const uint64_t creation = s.creation;
    r.creation = QString::number(creation);
    r.packetsin = QString::number(s.packets[0][1]);
    r.packetsout = QString::number(s.packets[1][1]);
    // Each byte counter arrives as two words that stay split, so a full count needs bytesin
    // together with fourgigabytesin.
    r.bytesin = QString::number(s.bytes[0][1]);
    r.bytesout = QString::number(s.bytes[1][1]);
    r.fourgigabytesin = QString::number(s.bytes[0][0]);
    r.fourgigabytesout = QString::number(s.bytes[1][0]);
    return r;
}

namespace helperkernel {

StateTableRead readStateTable(int fd, QByteArray *records)
{
    constexpr size_t rec = sizeof(pfsync_state);
    constexpr int kRetries = 3;
    for (int attempt = 0;; ++attempt) {
        pfioc_states ps;
        std::memset(&ps, 0, sizeof ps);
        if (pfdev_ioctl(fd, DIOCGETSTATES, &ps) != 0)
            return StateTableRead::SizeFailed;
        // Room for states made between the two requests.
        const size_t announced = ps.ps_len / rec;
        // The spare room is a quarter of the table but at least 64 records: 100 announced states
        // give room for 164, 1000 give 1250. Capacity is thus not 0 for an empty table, which
        // would otherwise look like a full buffer.
        const size_t capacity = announced + std::max<size_t>(announced / 4, 64);
        records->resize(qsizetype(capacity * rec));
        ps.ps_len = uint32_t(capacity * rec);
        ps.ps_buf = reinterpret_cast<pfsync_state *>(records->data());
        if (pfdev_ioctl(fd, DIOCGETSTATES, &ps) != 0) {
            records->clear();
            return StateTableRead::ReadFailed;
        }
        const size_t got = ps.ps_len / rec;
        // A full buffer may mean the table outgrew it: ask again.
        if (got < capacity || attempt == kRetries) {
            // After three retries a full buffer is accepted as it is, so the result may lack
            // states. The minimum keeps the size within the buffer if the reported length exceeds
            // it.
            records->resize(qsizetype(std::min(got, capacity) * rec));
            return StateTableRead::Ok;
        }
    }
}

} // namespace helperkernel

QList<PFStateRecord> PFStatesReader::getStates() const
{
    QList<PFStateRecord> out;
    const int fd = pfdev_open(O_RDONLY);
    if (fd < 0) {
        printLine(QStringLiteral("Error, KPBD must run as root"));
        return out;
    }
    QByteArray table;
    const StateTableRead read = readStateTable(fd, &table);
    // Closed before the result is examined, so the error returns below leave no descriptor open.
    pfdev_close(fd);
    if (read == StateTableRead::SizeFailed) {
        printLine(QStringLiteral("KPBD Error 173 "));
        return out;
    }
    if (read == StateTableRead::ReadFailed) {
        printLine(QStringLiteral("KPBD Error reading states"));
        return out;
    }
    const qsizetype n = table.size() / qsizetype(sizeof(pfsync_state));
    out.reserve(n);
    int skipped = 0, firstFamily = 0;
    for (qsizetype i = 0; i < n; ++i) {
        pfsync_state s;
        // Copied into a local record because the byte array promises no alignment for this type.
        std::memcpy(&s, table.constData() + i * qsizetype(sizeof s), sizeof s);
        if (auto r = convert(s)) {
            out.append(std::move(*r));
        } else if (skipped++ == 0) {
            // Records the family that made convert fail: the gateway's if the local one is known,
            // otherwise the local one. Later skips only raise the count, which keeps a large table
            // to one log line.
            firstFamily = s.af_lan == PF_AF_INET || s.af_lan == PF_AF_INET6 ? s.af_gwy : s.af_lan;
        }
    }
    if (skipped)
        systemLog(LOG_ERR, QStringLiteral("PF states: %1 state(s) of unknown address family skipped (first: %2)")
                               .arg(skipped)
                               .arg(firstFamily));
    return out;
}

// Several states can share a hash, so the loop goes on after a kill, and finding none also ends in
// 0. The first kill that fails ends it with -1 and leaves the earlier ones in effect.
int GQRPFUtility::pfKillState(uint32_t flowhash) const
{
    PfSession session("killstate");
    if (!session.ok())
        return -1;
    QByteArray table;
    if (readStateTable(session.fd(), &table) != StateTableRead::Ok) {
        logError("ioctl(dev, DIOCGETSTATES): %m");
        return -1;
    }
    const qsizetype n = table.size() / qsizetype(sizeof(pfsync_state));
    for (qsizetype i = 0; i < n; ++i) {
        pfsync_state s;
        std::memcpy(&s, table.constData() + i * qsizetype(sizeof s), sizeof s);
        if (s.flowhash != flowhash)
            continue;
        printLine(QStringLiteral("yes"));
        pfioc_state_kill k;
        std::memset(&k, 0, sizeof k);
        // The addresses sent are the local and remote keys: their family.
        const bool v4 = s.af_lan == PF_AF_INET;
        k.af = v4 ? PF_AF_INET : PF_AF_INET6;
        std::memcpy(k.src.addr.addr8, s.lan.addr.addr8, 16);
        // Full masks and equality on both ports confine the request to these two endpoints.
        std::memset(k.src.mask.addr8, 0xFF, 16);
        k.src.port_op = PF_OP_EQ;
        // The port is already in network order and is copied as it is; ntohs is needed only for
        // printing.
        k.src.port[0] = s.lan.port;
        std::memcpy(k.dst.addr.addr8, s.ext_lan.addr.addr8, 16);
        std::memset(k.dst.mask.addr8, 0xFF, 16);
        k.dst.port_op = PF_OP_EQ;
        k.dst.port[0] = s.ext_lan.port;
        // "v6" is written without a line break, in front of the first port.
        printLine(QStringLiteral("%1yes %2").arg(v4 ? QString() : QStringLiteral("v6")).arg(ntohs(s.lan.port)));
        printLine(QStringLiteral("yes %1").arg(ntohs(s.ext_lan.port)));
        if (pfdev_ioctl(session.fd(), DIOCKILLSTATES, &k) != 0) {
            logError("ioctl(dev, DIOCKILLSTATES): %m");
            return -1;
        }
    }
    return 0;
}
