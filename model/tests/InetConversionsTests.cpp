// The address syntaxes must accept exactly what the C library accepts; these
// tests put the same texts through both.
#include "model/InetConversions.h"

#include <QString>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Holds what the C library says about one text. Each value means something only when its ok flag
// is set. Addresses are kept in host byte order to match the model's functions.
struct LibcResult {
    bool ok4, ok6, okNet;
    quint32 v4;
    IPv6Groups v6;
    quint32 net;
    int bits;
};

LibcResult libc(const std::string &s)
{
    LibcResult r{};
    in_addr a4{};
    // inet_pton answers 1 only for a valid text, 0 for a malformed one and -1 for an unknown
    // family, so a plain truth test would take -1 for success.
    r.ok4 = inet_pton(AF_INET, s.c_str(), &a4) == 1;
    r.v4 = ntohl(a4.s_addr);
    unsigned char a6[16] = {};
    r.ok6 = inet_pton(AF_INET6, s.c_str(), a6) == 1;
    // The 16 bytes come in network order, so the first of each pair is the high one: 0xfe and 0x80
    // make the group 0xfe80.
    for (int i = 0; i < 8; ++i)
        r.v6[i] = quint16((a6[2 * i] << 8) | a6[2 * i + 1]);
    // inet_net_pton may write only as many bytes as the prefix needs. Starting from zero makes the
    // rest defined: "172.16/12" gives 0xAC100000.
    unsigned char net[4] = {};
    // The result is the prefix width, or -1 for a refused text; 0 is a valid width.
    r.bits = inet_net_pton(AF_INET, s.c_str(), net, sizeof net);
    r.okNet = r.bits >= 0;
    r.net = (quint32(net[0]) << 24) | (quint32(net[1]) << 16) | (quint32(net[2]) << 8) | net[3];
    return r;
}

// Puts one text through all three syntaxes. Verdicts must agree each time, values only when the
// text is accepted. A failed ASSERT leaves this function alone, not the calling test, so a caller
// that wants to stop must check for it.
void compare(const std::string &s)
{
    SCOPED_TRACE("text \"" + s + "\"");
    const QString text = QString::fromLatin1(s.data(), qsizetype(s.size()));
    const LibcResult want = libc(s);
    quint32 v4 = 0;
    IPv6Groups v6{};
    ASSERT_EQ(inet::pton4(text, &v4), want.ok4);
    if (want.ok4) {
        ASSERT_EQ(v4, want.v4);
    }
    ASSERT_EQ(inet::pton6(text, &v6), want.ok6);
    if (want.ok6) {
        ASSERT_EQ(v6, want.v6);
    }
    quint32 net = 0;
    int bits = 0;
    // netPton4 reports a negative width when no prefix is written. "10" is therefore compared by
    // address alone, while "10/8" must also agree on 8.
    ASSERT_EQ(inet::netPton4(text, &net, &bits), want.okNet);
    if (want.okNet) {
        ASSERT_EQ(net, want.net);
        // Without a written prefix the C library infers the class width.
        if (bits >= 0) {
            ASSERT_EQ(bits, want.bits);
        }
    }
}

TEST(InetConversions, AgreeWithTheCLibraryOnChosenTexts)
{
    // No verdicts are written down, as the C library supplies them. Many texts sit on either side
    // of a limit, such as "/32" and "/33", or eight and nine IPv6 groups.
    const char *texts[] = {
        "0.0.0.0", "255.255.255.255", "1.2.3.4", "01.2.3.4", "1.2.3.04", "1.2.3.256", "1.2.3", "1.2.3.4.",
        ".1.2.3.4", "1..2.3", "1.2.3.4.5", "0000.1.1.1", "1.2.3.4/8", "10", "10/8", "10.1/16", "172.16/12",
        "0x0a", "0X0A/8", "0x", "0x/8", "0xg", "0x123456789", "0x12345678", "0x1234567", "0x0a.1",
        "1.2.3.4/32", "1.2.3.4/33", "1.2.3.4/032", "1.2.3.4/00000000000000032", "1.2.3.4/", "1.2.3.4/x",
        "1.2.3.4/8/8", "1.2.3.4 /8", "224.1/4", "255", "::", "::1", "1::", ":", ":::", "1:::2", ":1::",
        "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1:2:3:4::5:6:7:8",
        "1::2:3:4:5:6:7", "12345::", "1234::", "::ffff:1.2.3.4", "::1.2.3.4", "1:2:3:4:5:6:1.2.3.4",
        "1:2:3:4:5:6:7:1.2.3.4", "::ffff:1.2.3", "::ffff:01.2.3.4", "::1.2.3.4:1", "fe80::1%en0",
        "FE80::ABCD", "g::1", "1:2", "1:", "::/0", "", " 1.2.3.4", "1.2.3.4 ", "-1.2.3.4", "+1.2.3.4",
    };
    // The loop goes on after a mismatch, so one run reports every text that disagrees.
    for (const char *t : texts)
        compare(t);
}

TEST(InetConversions, AgreeWithTheCLibraryOnRandomTexts)
{
    // Texts over the characters that matter to the three syntaxes, short
    // enough that the C library's prefix arithmetic cannot overflow.
    const std::string alphabet = "0123456789abcdefxX.:/";
    // The fixed seed makes a failure repeatable. The standard fixes this generator's sequence, and
    // taking remainders avoids distributions, whose results differ between libraries.
    std::mt19937 random(1321);
    std::vector<std::string> seeds = {"1.2.3.4", "::ffff:1.2.3.4", "2001:db8::1", "10.0/8", "0x0a/8"};
    for (int round = 0; round < 200000; ++round) {
        std::string s;
        if (round % 2) {
            // Mutate a valid text: more of the texts come close to valid.
            s = seeds[random() % seeds.size()];
            const int edits = 1 + int(random() % 3);
            for (int e = 0; e < edits; ++e) {
                // The position may be one past the end, which lets an insertion append. Erasing
                // and replacing skip that position, so an edit can leave the text as it was.
                const size_t pos = random() % (s.size() + 1);
                switch (random() % 3) {
                case 0:
                    s.insert(pos, 1, alphabet[random() % alphabet.size()]);
                    break;
                case 1:
                    if (pos < s.size())
                        s.erase(pos, 1);
                    break;
                default:
                    if (pos < s.size())
                        s[pos] = alphabet[random() % alphabet.size()];
                }
            }
        } else {
            // Lengths run from 0 to 13, so the empty text turns up as well.
            const size_t length = random() % 14;
            for (size_t i = 0; i < length; ++i)
                s += alphabet[random() % alphabet.size()];
        }
        compare(s);
        // Stops at the first mismatch; a single disagreement could otherwise flood the output over
        // 200000 rounds.
        if (HasFatalFailure())
            return;
    }
}

} // namespace
