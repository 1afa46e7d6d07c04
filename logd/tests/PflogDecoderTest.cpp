/*
 * Checks the pflog decoder against packets built in memory, with no device or daemon. A
 * PflogPacket is varied field by field, turned into bytes and passed through decode or decodeCut,
 * which puts the bytes in a heap block of their own and calls decodePflogPacket. Two tests compare
 * the decoded record and its text line with literal expectations; two more shorten or falsify the
 * bytes and expect a refusal with a reason. The last one asks the token tables directly, without a
 * packet.
 */
#include "logd/PflogDecoder.h"
#include "PflogPacketBuilder.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Decodes exactly `length` bytes from a heap block of that size, so that
// AddressSanitizer catches any read past the captured length.
bool decodeCut(const QByteArray &bytes, size_t length, DecodedPflog *out, const char **reason = nullptr)
{
    // A cut at 0 still allocates one byte, so the decoder gets a real pointer together with length
    // 0.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
    std::memcpy(copy.get(), bytes.constData(), length);
    const char *ignored = nullptr;
    // The fixed time is the epoch the vocabulary test expects back. A caller that passes no reason
    // still gives the decoder somewhere to write one.
    return decodePflogPacket(copy.get(), length, 1700000000, out, reason ? reason : &ignored);
}

bool decode(const PflogPacket &p, DecodedPflog *out)
{
    const QByteArray bytes = p.bytes();
    return decodeCut(bytes, size_t(bytes.size()), out);
}

PflogPacket ipv6Udp()
{
    PflogPacket p;
    p.ipVersion = 6;
    p.protocol = 17;
    p.src = "2001:db8::7";
    p.dst = "2001:db8::2";
    p.sport = 5353;
    p.dport = 53;
    return p;
}

struct Expected {
    const char *name;
    PflogPacket packet;
    std::string rule, action, direction, interface, srcip;
    uint16_t srcport;
    std::string dstip;
    uint16_t dstport;
    std::string proto;
    uint8_t ipver;
    uint32_t uid;
};

} // namespace

TEST(PflogDecoder, RecordsOfTheLogVocabulary)
{
    PflogPacket blocked;
    PflogPacket noSubrule = blocked;
    noSubrule.subrulenr = 0xFFFFFFFFu;
    PflogPacket icmp = blocked;
    icmp.protocol = 1;
    PflogPacket hop = ipv6Udp();
    // The TCP protocol number goes into the hop-by-hop header, while the IPv6 header itself names
    // 0. The case therefore expects "ip" and zero ports, although a TCP header with ports 5353 and
    // 53 follows.
    hop.protocol = 6;
    hop.hopByHop = true;
    PflogPacket unknownAction = blocked;
    unknownAction.action = 10;
    PflogPacket unknownDirection = blocked;
    unknownDirection.dir = 3;
    PflogPacket nobody = blocked;
    // The largest signed 32-bit value; it must come back unchanged from the unsigned uid field.
    nobody.uid = 2147483647;
    PflogPacket passOut = blocked;
    passOut.action = PFLOG_PASS;
    passOut.dir = 2;
    PflogPacket otherVersion = blocked;
    // Gives a first IP byte of 0x50. The record is still accepted, but addresses, ports, protocol
    // and version stay empty or zero, while the fields from the pflog header are filled.
    otherVersion.ipVersion = 5;
    PflogPacket longNames = blocked;
    // Both names are sixteen characters long and must come back whole, so the decoder has to stop
    // at the end of the field when it finds no terminator.
    longNames.ifname = "abcdefghijklmnop";
    longNames.ruleset = "qrstuvwxyzABCDEF";

    const Expected cases[] = {
        {"blocked tcp", blocked, "12.tarvo.inbound.3/", "block", "in", "en0", "192.0.2.7", 51000, "198.51.100.2",
         22, "tcp", 4, 501},
        {"no subrule", noSubrule, "12/", "block", "in", "en0", "192.0.2.7", 51000, "198.51.100.2", 22, "tcp", 4,
         501},
        {"icmp", icmp, "12.tarvo.inbound.3/", "block", "in", "en0", "192.0.2.7", 0, "198.51.100.2", 0, "icmp", 4,
         501},
        {"ipv6 udp", ipv6Udp(), "12.tarvo.inbound.3/", "block", "in", "en0", "2001:db8::7", 5353, "2001:db8::2", 53,
         "udp", 6, 501},
        {"ipv6 hop-by-hop", hop, "12.tarvo.inbound.3/", "block", "in", "en0", "2001:db8::7", 0, "2001:db8::2", 0,
         "ip", 6, 501},
        {"action 10", unknownAction, "12.tarvo.inbound.3/", "unkn(10)", "in", "en0", "192.0.2.7", 51000,
         "198.51.100.2", 22, "tcp", 4, 501},
        {"direction 3", unknownDirection, "12.tarvo.inbound.3/", "block", "unkn(3)", "en0", "192.0.2.7", 51000,
         "198.51.100.2", 22, "tcp", 4, 501},
        {"uid nobody", nobody, "12.tarvo.inbound.3/", "block", "in", "en0", "192.0.2.7", 51000, "198.51.100.2", 22,
         "tcp", 4, 2147483647},
        {"pass out", passOut, "12.tarvo.inbound.3/", "pass", "out", "en0", "192.0.2.7", 51000, "198.51.100.2", 22,
         "tcp", 4, 501},
        {"other version", otherVersion, "12.tarvo.inbound.3/", "block", "in", "en0", "", 0, "", 0, "", 0, 501},
        {"names without a NUL", longNames, "12.qrstuvwxyzABCDEF.3/", "block", "in", "abcdefghijklmnop", "192.0.2.7",
         51000, "198.51.100.2", 22, "tcp", 4, 501},
    };
    for (const Expected &c : cases) {
        SCOPED_TRACE(c.name);
        DecodedPflog d;
        ASSERT_TRUE(decode(c.packet, &d));
        const LogRecordInfo &r = d.record;
        EXPECT_EQ(r.epoch, 1700000000.0);
        EXPECT_EQ(r.uid, c.uid);
        EXPECT_EQ(r.rule, c.rule);
        EXPECT_EQ(r.action, c.action);
        EXPECT_EQ(r.direction, c.direction);
        EXPECT_EQ(r.interface, c.interface);
        EXPECT_EQ(r.srcip, c.srcip);
        EXPECT_EQ(r.srcport, c.srcport);
        EXPECT_EQ(r.dstip, c.dstip);
        EXPECT_EQ(r.dstport, c.dstport);
        EXPECT_EQ(r.proto, c.proto);
        EXPECT_EQ(r.ipver, c.ipver);
    }
}

TEST(PflogDecoder, TextLinesFollowTheDumpLayout)
{
    PflogPacket p;
    p.subrulenr = 0xFFFFFFFFu;
    DecodedPflog d;
    ASSERT_TRUE(decode(p, &d));
    EXPECT_EQ(d.textLine, "rule 12/0(match): block in on en0: 192.0.2.7.51000 > 198.51.100.2.22: tcp\n");

    // The missing subrule carries over from above, so the rule still prints as a bare 12. ICMP has
    // no ports, and the line shows them as 0.
    p.protocol = 1;
    p.reason = 14;
    ASSERT_TRUE(decode(p, &d));
    EXPECT_EQ(d.textLine, "rule 12/14(synproxy): block in on en0: 192.0.2.7.0 > 198.51.100.2.0: icmp\n");

    PflogPacket v6 = ipv6Udp();
    // A reason outside the table prints its number inside unkn(), whereas a known one prints the
    // number first, as in 14(synproxy).
    v6.reason = 20;
    ASSERT_TRUE(decode(v6, &d));
    EXPECT_EQ(d.textLine, "rule 12.tarvo.inbound.3/unkn(20): block in on en0: 2001:db8::7.5353 > 2001:db8::2.53: udp\n");

    // A packet of neither version ends after the interface.
    p.ipVersion = 0;
    ASSERT_TRUE(decode(p, &d));
    EXPECT_EQ(d.textLine, "rule 12/14(synproxy): block in on en0: ");
}

TEST(PflogDecoder, EveryCutPointIsSkippedOrDecodedWithinTheCapture)
{
    // Where each packet stops being skipped: the IPv4 TCP packet needs the
    // 64-byte header, 20 IP bytes and 4 port bytes; IPv6 UDP 64 + 40 + 4.
    const struct {
        const char *name;
        PflogPacket packet;
        size_t firstDecoded;
    } packets[] = {{"ipv4 tcp", PflogPacket(), 64 + 20 + 4}, {"ipv6 udp", ipv6Udp(), 64 + 40 + 4}};
    for (const auto &c : packets) {
        const QByteArray bytes = c.packet.bytes();
        // The upper bound is included, so the whole packet is tried as well. The TCP packet has 64
        // + 20 + 20 = 104 bytes: cuts 0 to 87 are skipped, 88 to 104 decoded, though the TCP
        // header is complete only at 104.
        for (size_t cut = 0; cut <= size_t(bytes.size()); ++cut) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            DecodedPflog d;
            const char *reason = nullptr;
            const bool decoded = decodeCut(bytes, cut, &d, &reason);
            EXPECT_EQ(decoded, cut >= c.firstDecoded);
            if (!decoded) {
                EXPECT_NE(reason, nullptr);
            }
        }
    }
}

TEST(PflogDecoder, MalformedHeadersAreSkipped)
{
    PflogPacket ihl4;
    ihl4.ihl = 4;
    PflogPacket ihl15;   // claims 60 header bytes; the capture has 40 after the header
    ihl15.ihl = 15;
    ihl15.protocol = 1;
    PflogPacket length0;
    length0.headerLength = 0;
    PflogPacket length60;
    length60.headerLength = 60;
    PflogPacket length255;   // puts the IP packet at 256, beyond the capture
    length255.headerLength = 255;
    const struct {
        const char *name;
        PflogPacket packet;
        size_t cut;
    } cases[] = {
        {"ihl 4", ihl4, 0}, {"ihl 15 on a short packet", ihl15, 64 + 20 + 20}, {"header length 0", length0, 0},
        {"header length 60", length60, 0}, {"header length 255", length255, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.packet.bytes();
        // Only this case uses its cut; the 0 in the others means the full packet. The builder
        // makes a real 60-byte header here, so without cutting to 104 bytes the claim would be
        // true and the packet valid.
        if (c.name == std::string("ihl 15 on a short packet"))
            bytes = bytes.left(qsizetype(c.cut));
        DecodedPflog d;
        const char *reason = nullptr;
        EXPECT_FALSE(decodeCut(bytes, size_t(bytes.size()), &d, &reason));
        EXPECT_NE(reason, nullptr);
    }
    // A header length up to the 500-byte snapshot still finds its packet.
    PflogPacket padded;
    QByteArray bytes = padded.bytes();
    // Header lengths are rounded up to a multiple of four: the usual 61 gives 64, and 65 gives 68.
    // The four bytes inserted at 64 move the IP packet to where the new length points.
    bytes[0] = char(65);   // packet at 68: four bytes of extra padding
    bytes.insert(64, QByteArray(4, '\0'));
    DecodedPflog d;
    ASSERT_TRUE(decodeCut(bytes, size_t(bytes.size()), &d));
    EXPECT_EQ(d.record.dstport, 22);
}

TEST(PflogDecoder, TokenTables)
{
    EXPECT_EQ(tokenToText(PflogTokenTable::Action, 4), "nat");
    EXPECT_EQ(tokenToText(PflogTokenTable::Action, 6), "binat");
    EXPECT_EQ(tokenToText(PflogTokenTable::Action, 8), "rdr");
    EXPECT_EQ(tokenToText(PflogTokenTable::Action, 9), "synproxy-drop");
    EXPECT_EQ(tokenToText(PflogTokenTable::Reason, 10), "10(state-mismatch)");
    // 15 lies between known reasons, so the lookup must cope with a gap and not just with values
    // past the end.
    EXPECT_EQ(tokenToText(PflogTokenTable::Reason, 15), "unkn(15)");
    EXPECT_EQ(tokenToText(PflogTokenTable::Direction, 0), "in/out");
    EXPECT_EQ(tokenToText(PflogTokenTable::Direction, 255), "unkn(255)");
    EXPECT_EQ(protocolName(253), "unknown");
}
