/*
 * Runs rule texts and packets through a PfKernel object inside the test process, without opening
 * the device. A bench parses pf.conf text block by block, joins the rulesets into one load request
 * and then injects packets described by pf-inject arguments. What comes out is judged by verdict,
 * number of states, log records and table contents. Time is a counter the bench holds, so rate
 * limits are tested without waiting.
 */
#include "platform/pf/PfInject.h"
#include "platform/pf/PfKernel.h"
#include "platform/pf/PfParser.h"

#include <QRegularExpression>
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// One started kernel with its captured logs and its own clock. The callbacks hold a pointer to
// this object, so it must stay where it was built and must not be copied.
struct PacketBench {
    PfKernel kernel;
    std::vector<QByteArray> logs;
    // Milliseconds, and they advance only when a test adds to them; packets sent in a row share
    // the same instant.
    int64_t clockMs = 1000000;

    PacketBench()
    {
        kernel.setLogSink([this](const QByteArray &rec) { logs.push_back(rec); });
        kernel.setClock([this] { return clockMs; });
        kernel.setInterfaceAddresses({});
        QByteArray none;
        int error = 0;
        // PF has to be started first, because a stopped kernel lets packets pass whatever the
        // rules say.
        kernel.request({}, DIOCSTART, none, nullptr, &error);
    }

    // "main" text, then "anchor name" blocks separated by lines "--- name".
    bool load(const QString &text)
    {
        PfLoadRequest all;
        // Splitting at "--- " on line starts gives the main text as part 0. For "block in all\n---
        // a\npass in all" the second part is "a\npass in all", whose first line is the anchor name
        // and the rest its rules.
        const QStringList parts = text.split(QRegularExpression(QStringLiteral("^--- "), QRegularExpression::MultilineOption));
        for (int i = 0; i < parts.size(); ++i) {
            QString body = parts[i];
            QString anchor;
            if (i > 0) {
                const int nl = int(body.indexOf(QLatin1Char('\n')));
                anchor = body.left(nl).trimmed();
                body = body.mid(nl + 1);
            }
            // A new parser for each block keeps definitions apart: a table declared in the main
            // text is unknown to the parser of an anchor block, and the kernel has to resolve it.
            PfParser parser;
            PfLoadRequest one;
            if (!parser.parseText(body, QStringLiteral("t"), anchor, &one)) {
                ADD_FAILURE() << parser.errors().join(QLatin1Char('\n')).toStdString();
                return false;
            }
            // The blocks are gathered and loaded by one request, so an anchor call and the
            // anchor's rules arrive together.
            for (auto &rl : one.rulesets)
                all.rulesets.push_back(rl);
            // Skipped interfaces are taken from the main block; a "set skip" inside an anchor
            // block has no effect here.
            if (i == 0)
                all.skipInterfaces = one.skipInterfaces;
        }
        QByteArray rec = pfEncode(all);
        int error = 0;
        // The first number of the caller identity becomes the creator pid of the loaded rules,
        // which the counter test reads back as 4711.
        return kernel.request({4711, 0}, PFPRIV_LOAD, rec, nullptr, &error) == 0;
    }

    PfInjectResult send(const QString &packetArgs)
    {
        PfPacket p;
        QString error;
        // A bad argument string is recorded as a failure but does not stop the call; the packet is
        // injected as far as it was filled in.
        EXPECT_TRUE(pfParsePacketArgs(packetArgs.split(QLatin1Char(' '), Qt::SkipEmptyParts), &p, &error))
            << packetArgs.toStdString() << ": " << error.toStdString();
        return kernel.inject(p);
    }

    size_t tableSize(const QString &anchor, const QString &table)
    {
        // The same byte array carries the request in and the table entries out.
        QByteArray rec = pfEncode(quint8(PfTableOp::Show), anchor, table, std::vector<PfIp>());
        int error = 0;
        std::vector<PfIp> entries;
        // A failed request counts as size 0, so an expected 0 does not prove that the table
        // exists.
        if (kernel.request({}, PFPRIV_TABLES, rec, nullptr, &error) != 0 || !pfDecode(rec, entries))
            return 0;
        return entries.size();
    }
};

// One row of the table-driven test: rules, packets sent in order, and what must be left after the
// last of them.
struct Case {
    const char *name;
    const char *rules;
    std::vector<const char *> packets;
    const char *verdicts;      // one letter per packet: P pass, B block
    // Counted once after the last packet, so states built and reused along the way show up as one.
    size_t states;
    size_t logs;
};

} // namespace

// Checks rule evaluation against a table of small rulesets, including rule order, anchor calls,
// states, families, interfaces and logging.
TEST(PfPacketPath, RulesDecideAsPfDoes)
{
    const Case cases[] = {
        {"last match wins", "block in all\npass in proto tcp to any port 22 flags any no state",
         {"-d in -p tcp 192.0.2.7:51000 10.0.0.1:22", "-d in -p tcp 192.0.2.7:51001 10.0.0.1:80"}, "PB", 0, 0},
        {"quick stops", "block in quick proto tcp to any port 22\npass in all no state",
         {"-d in -p tcp 192.0.2.7:51000 10.0.0.1:22", "-d in -p udp 192.0.2.7:53 10.0.0.1:53"}, "BP", 0, 0},
        {"anchor evaluated where called",
         "anchor 'a'\nblock in all\n--- a\npass in quick proto tcp to any port 80 no state",
         {"-d in -p tcp 192.0.2.7:5 10.0.0.1:80", "-d in -p tcp 192.0.2.7:5 10.0.0.1:22"}, "PB", 0, 0},
        {"anchor last match then main rule after it",
         "block in all\nanchor 'a'\n--- a\npass in proto tcp to any port 80 no state",
         {"-d in -p tcp 192.0.2.7:5 10.0.0.1:80", "-d in -p tcp 192.0.2.7:5 10.0.0.1:81"}, "PB", 0, 0},
        {"a wildcard call evaluates the anchors below it",
         "anchor 'com.apple/*'\npass in all no state\n--- com.apple/one\nblock in quick proto tcp to any port 23\n"
         "--- com.apple\nblock in quick all\n",
         {"-d in -p tcp 192.0.2.7:5 10.0.0.1:23", "-d in -p tcp 192.0.2.7:5 10.0.0.1:80"}, "BP", 0, 0},
        {"tables fall back to the main ruleset",
         "table <bad> { 192.0.2.0/24 } persist\nanchor 'in'\n--- in\nblock in quick from <bad>\npass in all no state",
         {"-d in -p udp 192.0.2.7:5 10.0.0.1:53", "-d in -p udp 198.51.100.1:5 10.0.0.1:53"}, "BP", 0, 0},
        {"keep state lets replies through",
         "block in all\npass out proto tcp all",
         {"-d out -p tcp -f S 10.0.0.1:40000 192.0.2.9:443", "-d in -p tcp -f SA 192.0.2.9:443 10.0.0.1:40000",
          "-d in -p tcp -f A 192.0.2.9:443 10.0.0.1:40000", "-d in -p tcp -f S 192.0.2.9:443 10.0.0.1:40001"},
         "PPPB", 1, 0},
        {"flags S/SA ignores mid-flow packets without a state",
         "pass in proto tcp to any port 22\nblock in quick proto tcp to any port 23",
         {"-d in -p tcp -f A 192.0.2.7:5 10.0.0.1:22", "-d in -p tcp -f S 192.0.2.7:5 10.0.0.1:22"}, "PP", 1, 0},
        {"IPv6 and families",
         "pass in quick inet6 proto tcp to 2001:db8::/32 port 443 no state\nblock in all",
         {"-d in -p tcp [2001:db8::7]:5 [2001:db8::1]:443", "-d in -p tcp 192.0.2.7:5 10.0.0.1:443",
          "-d in -p tcp [2001:db9::7]:5 [2001:db9::1]:443"}, "PBB", 0, 0},
        {"rules with other headers are skipped, not lost",
         "pass in proto udp no state\npass in proto udp to any port 53 no state\nblock in proto tcp all\n"
         "pass out all no state\npass out all no state\npass in proto tcp to any port 22 flags any no state",
         {"-d in -p tcp 192.0.2.7:5 10.0.0.1:22", "-d in -p tcp 192.0.2.7:5 10.0.0.1:80",
          "-d in -p udp 192.0.2.7:5 10.0.0.1:53", "-d out -p tcp 10.0.0.1:5 192.0.2.7:80"}, "PBPP", 0, 0},
        {"skipped interfaces are not filtered", "set skip on lo0\nblock all",
         {"-i lo -d in -p udp 127.0.0.1:5 127.0.0.1:53", "-i en0 -d in -p udp 192.0.2.1:5 10.0.0.1:53"}, "PB", 0, 0},
        {"lo0 rules match the Linux loopback", "block in quick on lo0 all\npass in all no state",
         {"-i lo -d in -p udp 127.0.0.1:5 127.0.0.1:53", "-i en0 -d in -p udp 192.0.2.1:5 10.0.0.1:53"}, "BP", 0, 0},
        {"log writes one record per logged decision", "block in log all\npass out log all no state\npass in quick proto udp no state",
         {"-d in -p tcp 192.0.2.7:5 10.0.0.1:22", "-d out -p udp 10.0.0.1:5 192.0.2.7:53", "-d in -p udp 192.0.2.7:5 10.0.0.1:53"},
         "BPP", 0, 2},
    };
    // In the flags S/SA row, the bare ACK to port 22 matches neither rule and passes by default
    // without a state. The SYN then matches and creates the single state expected.
    for (const Case &c : cases) {
        // A new bench for each row keeps states, tables and log records of one ruleset out of the
        // next.
        PacketBench s;
        ASSERT_TRUE(s.load(QString::fromLatin1(c.rules))) << c.name;
        QString verdicts;
        for (const char *p : c.packets)
            verdicts += s.send(QString::fromLatin1(p)).pass ? QLatin1Char('P') : QLatin1Char('B');
        // Comparing the verdicts as one string shows in the failure text which packet went wrong.
        EXPECT_EQ(verdicts, QString::fromLatin1(c.verdicts)) << c.name;
        EXPECT_EQ(s.kernel.stateCount(), c.states) << c.name;
        EXPECT_EQ(s.logs.size(), c.logs) << c.name;
    }
}

// Covers the brute-force guard: too many connections put the source into a table, and the quick
// block above the pass rule then shuts it out.
TEST(PfPacketPath, ConnectionRateOverloadFillsTheAnchorTable)
{
    PacketBench s;
    // The text never declares the table; using it inside the anchor is enough for it to exist
    // there.
    ASSERT_TRUE(s.load(QStringLiteral(
        "anchor 'tarvo.inbound'\n--- tarvo.inbound\nblock in quick from <bruteforce>\n"
        "pass in proto tcp from any to any port {22} flags S/SA keep state (max-src-conn-rate 3/30, "
        "overload <bruteforce> flush global) label \"SSH\"")));
    QString verdicts;
    // Each packet has its own source port, so it counts as a new connection instead of matching
    // the state of the one before.
    for (int port = 50000; port < 50005; ++port)
        verdicts += s.send(QStringLiteral("-d in -p tcp 192.0.2.7:%1 10.0.0.1:22").arg(port)).pass ? 'P' : 'B';
    // Three connections in 30 s pass, the fourth overloads, the fifth meets the table.
    EXPECT_EQ(verdicts, QStringLiteral("PPPBB"));
    EXPECT_EQ(s.kernel.stateCount(), 0u);   // flush global took the three states
    // The offender is stored in the anchor's own table; the main ruleset has no entry under that
    // name.
    EXPECT_EQ(s.tableSize(QStringLiteral("tarvo.inbound"), QStringLiteral("bruteforce")), 1u);
    EXPECT_EQ(s.tableSize(QString(), QStringLiteral("bruteforce")), 0u);
    // Another source is unaffected; the window slides with time.
    EXPECT_TRUE(s.send(QStringLiteral("-d in -p tcp 198.51.100.3:4000 10.0.0.1:22")).pass);
    // 31 seconds exceed the 30 of the rule, so this source's first connection has left the window
    // when the second arrives.
    s.clockMs += 31000;
    EXPECT_TRUE(s.send(QStringLiteral("-d in -p tcp 198.51.100.3:4001 10.0.0.1:22")).pass);
}

// Here the overload works as a key instead of a penalty: exceeding the limit on port 40517 puts
// the source into the table that opens port 57204.
TEST(PfPacketPath, KnockStepOverloadsAfterTheConnectionLimit)
{
    PacketBench s;
    ASSERT_TRUE(s.load(QStringLiteral(
        "anchor 'tarvo.knocking'\n--- tarvo.knocking\ntable <pk1> {} persist\n"
        "block in proto tcp from any to any port {40517 57204}\n"
        "pass in inet proto tcp from ! <pk1> to any port 40517 synproxy state (max-src-conn 2, overload <pk1> flush global)\n"
        "pass in quick log proto tcp from <pk1> to any port 57204")));
    // Before knocking the source is not in the table, so the block rule decides.
    EXPECT_FALSE(s.send(QStringLiteral("-d in -p tcp 192.0.2.7:6000 10.0.0.1:57204")).pass);
    EXPECT_TRUE(s.send(QStringLiteral("-d in -p tcp 192.0.2.7:6001 10.0.0.1:40517")).pass);
    EXPECT_TRUE(s.send(QStringLiteral("-d in -p tcp 192.0.2.7:6002 10.0.0.1:40517")).pass);
    // Two connections are allowed at once. The third exceeds the limit and is refused, but it is
    // the one that enters the address into the table.
    EXPECT_FALSE(s.send(QStringLiteral("-d in -p tcp 192.0.2.7:6003 10.0.0.1:40517")).pass);
    EXPECT_EQ(s.tableSize(QStringLiteral("tarvo.knocking"), QStringLiteral("pk1")), 1u);
    // The knock opened the hidden service, and its packet is logged.
    const PfInjectResult r = s.send(QStringLiteral("-d in -p tcp 192.0.2.7:6004 10.0.0.1:57204"));
    EXPECT_TRUE(r.pass);
    EXPECT_TRUE(r.logged);
    // One record, although two packets were blocked earlier: the block rule carries no log
    // keyword, while the quick pass rule does.
    EXPECT_EQ(s.logs.size(), 1u);
}

// Checks that a decision is counted on the rule that made it, and that stopping PF suspends rules
// without needing to unload them.
TEST(PfPacketPath, CountersAndDisabledPf)
{
    PacketBench s;
    ASSERT_TRUE(s.load(QStringLiteral("block in all")));
    // The -l value is the packet length, and it must reappear below as the rule's byte count.
    s.send(QStringLiteral("-d in -p udp -l 100 192.0.2.7:5 10.0.0.1:53"));
    QByteArray rec = pfEncode(QString(), quint8(PfRule::SecFilter));
    int error = 0;
    // The listing request names a ruleset and a section; the reply overwrites the request in rec
    // with the encoded rules.
    ASSERT_EQ(s.kernel.request({}, PFPRIV_LISTRULES, rec, nullptr, &error), 0);
    std::vector<PfRule> rules;
    ASSERT_TRUE(pfDecode(rec, rules));
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].evaluations, 1u);
    // Index 0 of the counters is the inbound direction, which this packet took.
    EXPECT_EQ(rules[0].packets[0], 1u);
    EXPECT_EQ(rules[0].bytes[0], 100u);
    EXPECT_EQ(rules[0].cpid, 4711);
    QByteArray none;
    ASSERT_EQ(s.kernel.request({}, DIOCSTOP, none, nullptr, &error), 0);
    // The block rule is still loaded, yet the packet passes because PF is stopped.
    EXPECT_TRUE(s.send(QStringLiteral("-d in -p udp 192.0.2.7:5 10.0.0.1:53")).pass);
}

TEST(PfPacketPath, PacketArgumentsAreChecked)
{
    // Among the refused inputs are a missing second address, two address families in one packet,
    // port 70000 above the limit of 65535, a network prefix where a host belongs, an option
    // without its value and an unclosed bracket.
    const char *bad[] = {"", "10.0.0.1", "10.0.0.1 ::1", "-d sideways 10.0.0.1 10.0.0.2", "-p nosuch 10.0.0.1 10.0.0.2",
                         "10.0.0.1:70000 10.0.0.2", "10.0.0.0/8 10.0.0.2", "-l", "[::1 ::2"};
    for (const char *b : bad) {
        PfPacket p;
        QString error;
        // Skipping empty parts turns the empty text into a list without arguments, not a list
        // holding one empty argument.
        EXPECT_FALSE(pfParsePacketArgs(QString::fromLatin1(b).split(QLatin1Char(' '), Qt::SkipEmptyParts), &p, &error)) << b;
    }
}

namespace {

// Reads the states by direct kernel requests, in the same two steps a device client uses.
std::vector<pfsync_state> readStates(PfKernel &kernel)
{
    pfioc_states ps{};
    QByteArray rec(reinterpret_cast<const char *>(&ps), sizeof ps);
    QByteArray extra;
    int error = 0;
    kernel.request({}, DIOCGETSTATES, rec, &extra, &error);
    std::memcpy(&ps, rec.constData(), sizeof ps);
    // Offers room for 1000 records, far above what these tests create; further states would not be
    // returned.
    ps.ps_len = uint32_t(1000 * sizeof(pfsync_state));
    rec = QByteArray(reinterpret_cast<const char *>(&ps), sizeof ps);
    kernel.request({}, DIOCGETSTATES, rec, &extra, &error);
    std::vector<pfsync_state> out(size_t(extra.size()) / sizeof(pfsync_state));
    // Copying into a typed vector avoids reading records in place from a byte array that need not
    // be aligned for them.
    std::memcpy(out.data(), extra.constData(), out.size() * sizeof(pfsync_state));
    return out;
}

// An interface address keeps its host bits beside the prefix length.
PfIp ifaddr(const char *host, uint8_t prefix)
{
    PfIp v;
    parsePfIp(QString::fromLatin1(host), &v);
    v.prefix = prefix;
    return v;
}

} // namespace

// Plays a router with en0 outside and en1 inside. Forwarding is done by hand: the test injects a
// packet once for each interface it crosses.
TEST(PfPacketPath, NatAndRdrMakeTranslatedStates)
{
    PacketBench s;
    s.kernel.setInterfaceAddresses({{QStringLiteral("en0"), ifaddr("198.51.100.1", 24)}, {QStringLiteral("en1"), ifaddr("192.168.2.1", 24)}});
    ASSERT_TRUE(s.load(QStringLiteral(
        "nat-anchor 'tarvo.nat'\nrdr-anchor 'tarvo.rdr'\nblock all\npass in on en1 all\npass out on en0 all\n"
        "pass in on en0 proto tcp to 192.168.2.5 port 80\npass out on en1 proto tcp to 192.168.2.5 port 80\n"
        "--- tarvo.nat\nnat on en0 from en1:network to any -> (en0)\n"
        "--- tarvo.rdr\nrdr on en0 proto tcp from any to any port 8080 -> 192.168.2.5 port 80\n")));

    // A client behind en1 goes out through en0: one state per interface, one flow hash.
    EXPECT_TRUE(s.send(QStringLiteral("-i en1 -d in -p tcp 192.168.2.10:40000 203.0.113.7:443")).stateCreated);
    // The packet is given with its private source; the nat rule rewrites it as it leaves, and the
    // port stays 40000.
    EXPECT_TRUE(s.send(QStringLiteral("-i en0 -d out -p tcp 192.168.2.10:40000 203.0.113.7:443")).stateCreated);
    // The answer comes back to the translated address.
    EXPECT_TRUE(s.send(QStringLiteral("-i en0 -d in -p tcp -f SA 203.0.113.7:443 198.51.100.1:40000")).stateMatched);
    // On the inner side the answer already carries the client's private address, so it matches the
    // untranslated en1 state.
    EXPECT_TRUE(s.send(QStringLiteral("-i en1 -d out -p tcp -f SA 203.0.113.7:443 192.168.2.10:40000")).stateMatched);

    // A redirected connection from outside.
    EXPECT_TRUE(s.send(QStringLiteral("-i en0 -d in -p tcp 203.0.113.9:5555 198.51.100.1:8080")).stateCreated);
    // The server answers from its real address, and the redirect state recognises it.
    EXPECT_TRUE(s.send(QStringLiteral("-i en0 -d out -p tcp -f SA 192.168.2.5:80 203.0.113.9:5555")).stateMatched);
    // Without the redirection the same port stays shut.
    EXPECT_FALSE(s.send(QStringLiteral("-i en0 -d in -p tcp 203.0.113.9:5556 198.51.100.1:8081")).pass);

    const auto states = readStates(s.kernel);
    // The client's connection accounts for two states, one per interface, and the redirected one
    // for the third. Replies match existing states and add none.
    ASSERT_EQ(states.size(), 3u);
    auto text = [](const pf_state_host &h) {
        return PfIp(pfHostIp(PF_AF_INET, h.addr.addr8)).toString() + QLatin1Char(':') + QString::number(ntohs(h.port));
    };
    // The en1 and en0 states belong to one connection, so their flow hash agrees even though en0
    // translates the source.
    EXPECT_EQ(states[0].flowhash, states[1].flowhash);
    EXPECT_NE(states[0].flowhash, states[2].flowhash);
    EXPECT_EQ(text(states[1].lan), QStringLiteral("192.168.2.10:40000"));
    // lan holds the private end and gwy the same end as seen from outside; they differ because
    // this state is translated.
    EXPECT_EQ(text(states[1].gwy), QStringLiteral("198.51.100.1:40000"));
    EXPECT_EQ(text(states[1].ext_lan), QStringLiteral("203.0.113.7:443"));
    // State is tracked for each peer: the SYN in the server's SYN+ACK moved the remote side to
    // SYN_SENT.
    EXPECT_EQ(states[1].dst.state, TCPS_SYN_SENT);
    // For a redirect lan is the inner server that receives the connection and gwy the public
    // address and port the client dialled.
    EXPECT_EQ(text(states[2].lan), QStringLiteral("192.168.2.5:80"));
    EXPECT_EQ(text(states[2].gwy), QStringLiteral("198.51.100.1:8080"));
    EXPECT_EQ(text(states[2].ext_lan), QStringLiteral("203.0.113.9:5555"));
}
