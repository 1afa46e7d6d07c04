/*
 * Checks how pf state records become text and how states are killed by flow hash. The table test
 * fills raw records through a chainable builder and compares each converted record with a literal
 * list of its 21 texts. The fixture tests take the longer way: an injected packet leaves a state,
 * the reader lists it, its flow hash goes to the kill call, and a second reading shows what
 * survived. They pick rows by index, so they depend on states being listed in the order their
 * packets were sent.
 */
#include "helper/kernel/GQRPFUtility.h"
#include "KernelTestSupport.h"
#include "helper/kernel/PFStatesReader.h"
#include "platform/pf/PfWire.h"

#include <arpa/inet.h>

namespace {

// Builds one 297-byte state record field by field.
class StateBuilder {
public:
    // Starts from an outgoing IPv4 TCP record on en0 with all else zero. Cases lean on those
    // zeros: one that never calls peers() keeps state 0 on both sides and expects CLOSED, and
    // counters left alone expect "0".
    StateBuilder()
    {
        std::memset(&m_s, 0, sizeof m_s);
        std::strncpy(m_s.ifname, "en0", sizeof m_s.ifname - 1);
        m_s.af_lan = m_s.af_gwy = PF_AF_INET;
        m_s.proto = 6;
        m_s.direction = PF_OUT;
    }
    StateBuilder &lan(const char *a, uint16_t port) { return host(&m_s.lan, a, port); }
    StateBuilder &gwy(const char *a, uint16_t port) { return host(&m_s.gwy, a, port); }
    StateBuilder &ext(const char *a, uint16_t port)
    {
        host(&m_s.ext_lan, a, port);
        return host(&m_s.ext_gwy, a, port);
    }
    StateBuilder &proto(uint8_t p) { return set(m_s.proto, p); }
    StateBuilder &direction(uint8_t d) { return set(m_s.direction, d); }
    StateBuilder &family(uint8_t af) { m_s.af_lan = m_s.af_gwy = af; return *this; }
    StateBuilder &peers(uint8_t src, uint8_t dst)
    {
        m_s.src.state = src;
        m_s.dst.state = dst;
        return *this;
    }
    StateBuilder &flowhash(uint32_t h) { m_s.flowhash = h; return *this; }
    StateBuilder &creation(uint64_t c) { m_s.creation = c; return *this; }
    // Each counter is stored as two 32-bit words, high word first, with index 0 for in and 1 for
    // out. An in count of 2^32 + 5 becomes the words 1 and 5.
    StateBuilder &packets(uint64_t in, uint64_t out)
    {
        m_s.packets[0][0] = uint32_t(in >> 32);
        m_s.packets[0][1] = uint32_t(in);
        m_s.packets[1][0] = uint32_t(out >> 32);
        m_s.packets[1][1] = uint32_t(out);
        return *this;
    }
    StateBuilder &bytes(uint64_t in, uint64_t out)
    {
        m_s.bytes[0][0] = uint32_t(in >> 32);
        m_s.bytes[0][1] = uint32_t(in);
        m_s.bytes[1][0] = uint32_t(out >> 32);
        m_s.bytes[1][1] = uint32_t(out);
        return *this;
    }
    const pfsync_state &record() const { return m_s; }

private:
    template <typename T>
    StateBuilder &set(T &field, T v)
    {
        field = v;
        return *this;
    }
    StateBuilder &host(pf_state_host *h, const char *a, uint16_t port)
    {
        std::memset(h, 0, sizeof *h);
        const int af = std::strchr(a, ':') ? AF_INET6 : AF_INET;
        inet_pton(af, a, h->addr.addr8);
        h->port = htons(port);
        // One colon address turns the whole record to IPv6, and no later IPv4 host turns it back.
        // A family already set to something other than IPv4 is left as it is.
        if (af == AF_INET6 && m_s.af_lan == PF_AF_INET)
            m_s.af_lan = m_s.af_gwy = PF_AF_INET6;
        return *this;
    }
    pfsync_state m_s;
};

PFStateRecord expected(std::initializer_list<const char *> values)
{
    QStringList v;
    for (const char *s : values)
        v << QString::fromUtf8(s);
    PFStateRecord r;
    QString *fields[] = {&r.ifname, &r.proto, &r.nat, &r.localstring, &r.localport, &r.firstdirection,
                         &r.gatewaystring, &r.gatewayport, &r.seconddirection, &r.remotestring, &r.remoteport,
                         &r.srcstate, &r.dststate, &r.flowhash, &r.creation, &r.packetsin, &r.packetsout,
                         &r.bytesin, &r.bytesout, &r.fourgigabytesin, &r.fourgigabytesout};
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The loop is
    // bounded by both sizes, so a list of the wrong length fails here without an index out of
    // range.
    EXPECT_EQ(v.size(), 21);
    for (qsizetype i = 0; i < v.size() && i < 21; ++i)
        *fields[i] = v[i];
    return r;
}

} // namespace

// gtest finds this by argument-dependent lookup, which does not search the unnamed namespace;
// hence its place outside. A failed comparison then shows the fields joined by | and not raw
// bytes.
void PrintTo(const PFStateRecord &r, std::ostream *os)
{
    *os << r.values().join(QLatin1Char('|')).toStdString();
}

TEST(PFStateRecordTest, RecordsTurnIntoTheirTexts)
{
    // 5 GiB is one full 4 GiB plus 1073741824 bytes, so the case expects 1073741824 in the byte
    // text and 1 in the 4 GiB text. Packets have no such second text: 2^32 + 5 comes out as 5.
    const uint64_t fiveGiB = 5ull << 30;
    struct Case {
        const char *what;
        StateBuilder state;
        PFStateRecord want;
    };
    // The gateway texts stay empty while lan and gwy agree; once they differ, nat is yes and the
    // gateway gets its own arrow. An incoming record has its peers swapped: src SYN_SENT and dst
    // ESTABLISHED give srcstate ESTABLISHED. Peer states without a name, such as TCP 11, give
    // empty texts, and direction 0 gives no arrow.
    const Case cases[] = {
        {"TCP out without NAT",
         StateBuilder().lan("192.168.1.5", 50000).gwy("192.168.1.5", 50000).ext("93.184.216.34", 443)
             .peers(TCPS_ESTABLISHED, TCPS_FIN_WAIT_2).flowhash(0xDEADBEEF).creation(12).packets(3, 4).bytes(100, 200),
         expected({"en0", "tcp", "no", "192.168.1.5", "50000", "-> ", "", "", "", "93.184.216.34", "443",
                   "ESTABLISHED", "FIN_WAIT_2", "3735928559", "12", "3", "4", "100", "200", "0", "0"})},
        {"NAT in, peers swapped",
         StateBuilder().direction(PF_IN).lan("10.0.0.2", 22).gwy("203.0.113.1", 2222).ext("198.51.100.9", 40000)
             .peers(TCPS_SYN_SENT, TCPS_ESTABLISHED).flowhash(7),
         expected({"en0", "tcp", "yes", "10.0.0.2", "22", "<- ", "203.0.113.1", "2222", "<- ", "198.51.100.9",
                   "40000", "ESTABLISHED", "SYN_SENT", "7", "0", "0", "0", "0", "0", "0", "0"})},
        {"ICMP",
         StateBuilder().proto(1).lan("10.0.0.2", 0).gwy("10.0.0.2", 0).ext("10.0.0.1", 0).peers(1, 2).flowhash(1),
         expected({"en0", "icmp", "no", "10.0.0.2", "0", "-> ", "", "", "", "10.0.0.1", "0", "", "", "1", "0", "0",
                   "0", "0", "0", "0", "0"})},
        {"UDP 2/2 over IPv6",
         StateBuilder().proto(17).lan("2001:db8::2", 5353).gwy("2001:db8::2", 5353).ext("2001:db8::1", 53)
             .peers(PFUDPS_MULTIPLE, PFUDPS_MULTIPLE).flowhash(2),
         expected({"en0", "udp", "no", "2001:db8::2", "5353", "-> ", "", "", "", "2001:db8::1", "53", "MULTIPLE",
                   "MULTIPLE", "2", "0", "0", "0", "0", "0", "0", "0"})},
        {"TCP state byte 11 and above, unnamed protocol",
         StateBuilder().lan("10.0.0.2", 1).gwy("10.0.0.2", 1).ext("10.0.0.1", 2).peers(11, 200).flowhash(3),
         expected({"en0", "tcp", "no", "10.0.0.2", "1", "-> ", "", "", "", "10.0.0.1", "2", "", "", "3", "0", "0",
                   "0", "0", "0", "0", "0"})},
        {"counters above 4 GiB",
         StateBuilder().direction(0).lan("10.0.0.2", 1).gwy("10.0.0.2", 1).ext("10.0.0.1", 2).flowhash(4)
             .packets((1ull << 32) + 5, 6).bytes(fiveGiB, (2ull << 32) + 9),
         expected({"en0", "tcp", "no", "10.0.0.2", "1", "", "", "", "", "10.0.0.1", "2", "CLOSED", "CLOSED", "4", "0",
                   "5", "6", "1073741824", "9", "1", "2"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = PFStatesReader::convert(c.state.record());
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, c.want);
    }
    // A protocol without a name in the database gives its number.
    EXPECT_EQ(PFStatesReader::convert(StateBuilder().proto(253).lan("10.0.0.2", 1).record())->proto,
              QStringLiteral("253"));
    // No text form for the family: no record.
    EXPECT_FALSE(PFStatesReader::convert(StateBuilder().family(7).record()).has_value());
    EXPECT_EQ(PFStateRecord::keys().size(), 21);
    EXPECT_EQ(PFStateRecord().toMap().keys().size(), 21);
}

namespace {

class StatesTest : public KernelLayerTest {
protected:
    void SetUp() override
    {
        KernelLayerTest::SetUp();
        passAllKeepingState();
    }

    void send(const char *src, uint16_t sport, const char *dst, uint16_t dport, uint8_t proto = 6,
              uint8_t direction = PF_OUT, const char *ifname = "en0")
    {
        injectPacket(src, sport, dst, dport, proto, direction, ifname);
    }

    PFStatesReader reader;
    GQRPFUtility util;
};

} // namespace

TEST_F(StatesTest, ReadsTheTableThroughTheDevice)
{
    EXPECT_TRUE(reader.getStates().isEmpty());
    for (uint16_t i = 0; i < 100; ++i)   // beyond the headroom of an empty table's size
        send("10.0.0.2", uint16_t(40000 + i), "10.0.0.1", 443);
    send("2001:db8::2", 50001, "2001:db8::9", 80, 17);
    const QList<PFStateRecord> states = reader.getStates();
    ASSERT_EQ(states.size(), 101);
    EXPECT_EQ(states[0].localport, QStringLiteral("40000"));
    EXPECT_EQ(states[0].srcstate, QStringLiteral("SYN_SENT"));
    EXPECT_EQ(states[100].localstring, QStringLiteral("2001:db8::2"));
    EXPECT_EQ(states[100].proto, QStringLiteral("udp"));
}

TEST_F(StatesTest, KillTakesExactlyTheStatesOfTheFlowHash)
{
    send("2001:db8::2", 50001, "2001:db8::9", 80);
    // Differs from the first flow in the remote port alone, so a kill that matched on less than
    // the addresses and both ports would take this state as well.
    send("2001:db8::2", 50001, "2001:db8::9", 81);
    send("10.0.0.2", 40000, "10.0.0.1", 443);
    QList<PFStateRecord> states = reader.getStates();
    ASSERT_EQ(states.size(), 3);

    clearCaptured();
    // Looks for a hash that none of the three states has. Three states block at most three values,
    // so the search ends at 4 or earlier.
    uint32_t unused = 1;
    while (std::any_of(states.begin(), states.end(), [&](const PFStateRecord &r) { return r.flowhash.toUInt() == unused; }))
        ++unused;
    // A hash that matches nothing is no error: the call returns 0, prints nothing and leaves the
    // table as it was.
    EXPECT_EQ(util.pfKillState(unused), 0);
    EXPECT_EQ(reader.getStates().size(), 3);
    EXPECT_TRUE(printedLines().isEmpty());

    // An IPv6 kill names the state's own addresses and ports, not a wildcard.
    EXPECT_EQ(util.pfKillState(states[0].flowhash.toUInt()), 0);
    EXPECT_EQ(printedLines(), QStringList({QStringLiteral("yes"), QStringLiteral("v6yes 50001"), QStringLiteral("yes 80")}));
    const QList<PFStateRecord> left = reader.getStates();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].remoteport, QStringLiteral("81"));

    clearCaptured();
    // The list was read before the first kill; a hash taken from it still names the same state
    // after another state has gone.
    EXPECT_EQ(util.pfKillState(states[2].flowhash.toUInt()), 0);
    EXPECT_EQ(printedLines(), QStringList({QStringLiteral("yes"), QStringLiteral("yes 40000"), QStringLiteral("yes 443")}));
    EXPECT_EQ(reader.getStates().size(), 1);
}

TEST_F(StatesTest, KillTakesBothStatesOfAForwardedFlow)
{
    // In on one interface and out on another: two states, one flow hash.
    send("192.0.2.10", 40000, "198.51.100.1", 443, 6, PF_IN, "en1");
    // Same addresses and ports as above, with only the interface and direction changed; the hash
    // must not depend on these two.
    send("192.0.2.10", 40000, "198.51.100.1", 443, 6, PF_OUT, "en0");
    send("192.0.2.11", 40000, "198.51.100.1", 443);
    const QList<PFStateRecord> states = reader.getStates();
    ASSERT_EQ(states.size(), 3);
    ASSERT_EQ(states[0].flowhash, states[1].flowhash);
    ASSERT_NE(states[0].flowhash, states[2].flowhash);
    clearCaptured();
    EXPECT_EQ(util.pfKillState(states[0].flowhash.toUInt()), 0);
    // Counts lines that are exactly yes; those with a port, such as yes 40000, do not match. Two
    // of them mean that one call killed both states.
    EXPECT_EQ(printedLines().count(QStringLiteral("yes")), 2);
    const QList<PFStateRecord> left = reader.getStates();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].localstring, QStringLiteral("192.0.2.11"));
}

TEST_F(StatesTest, WithoutTheDeviceTheReaderAnswersEmpty)
{
    // Without a state in the table an empty answer would prove nothing, as an empty table gives
    // the same list.
    send("10.0.0.2", 40000, "10.0.0.1", 443);
    TestRoot empty;
    EXPECT_TRUE(reader.getStates().isEmpty());
    EXPECT_TRUE(printed(QStringLiteral("Error, KPBD must run as root")));
}
