// Damaged input of every kind the kernel and the parser take: answers an
// error, never a crash (run under the sanitizers in CI).
#include "platform/pf/PfKernel.h"
#include "platform/pf/PfParser.h"
#include "platform/foundation/TestRoot.h"

#include <QFile>
#include <gtest/gtest.h>
#include <random>

namespace {

// Makes one to eight random edits: a byte overwritten, 1 to 16 bytes removed, one byte value
// inserted 1 to 8 times, or the tail cut off. The result can be empty, or by chance still valid,
// so callers can't expect an error from every round.
QByteArray mutate(const QByteArray &in, std::mt19937 &rng)
{
    QByteArray out = in;
    const int edits = 1 + int(rng() % 8);
    // The emptiness check also guards the modulo below, which would divide by zero once a cut at
    // position 0 has removed everything.
    for (int i = 0; i < edits && !out.isEmpty(); ++i) {
        const qsizetype at = qsizetype(rng() % uint32_t(out.size()));
        switch (rng() % 4) {
        case 0: out[at] = char(rng()); break;
        // remove() stops at the end of the array, so a length that reaches past it just drops the
        // tail.
        case 1: out.remove(at, 1 + qsizetype(rng() % 16)); break;
        case 2: out.insert(at, QByteArray(1 + int(rng() % 8), char(rng()))); break;
        case 3: out.truncate(at); break;
        }
    }
    return out;
}

} // namespace

TEST(PfRobustness, DamagedPrivateRequestsAreRefusedOrHarmless)
{
    PfParser parser;
    PfLoadRequest load;
    QFile f(QStringLiteral(TARVO_TEST_DATA "/etc-tarvo/tarvo.knocking"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A real ruleset gives the load record rules and tables to damage. It goes under the anchor k,
    // and pk1 in the table request below is one of the tables this file defines.
    ASSERT_TRUE(parser.parseText(QString::fromUtf8(f.readAll()), QStringLiteral("k"), QStringLiteral("k"), &load));
    PfPacket packet;
    parsePfIp(QStringLiteral("192.0.2.1"), &packet.src);
    parsePfIp(QStringLiteral("10.0.0.1"), &packet.dst);
    const std::pair<uint32_t, QByteArray> seeds[] = {
        {PFPRIV_LOAD, pfEncode(load)},
        {PFPRIV_INJECT, pfEncode(packet)},
        {PFPRIV_TABLES, pfEncode(quint8(PfTableOp::Replace), QStringLiteral("k"), QStringLiteral("pk1"),
                                  std::vector<PfIp>{packet.src, packet.dst})},
        {PFPRIV_KILL, pfEncode(packet.src, packet.dst)},
        {PFPRIV_DNCONFIG, pfEncode(std::vector<DnPipe>{DnPipe{1, 1000, 50, 0, 0}}, std::vector<DnQueue>{})},
        {PFPRIV_LISTRULES, pfEncode(QStringLiteral("k"), quint8(1))},
    };
    // The fixed seed makes a failing round come back in the next run of the same build.
    std::mt19937 rng(12345);
    PfKernel kernel;
    kernel.setInterfaceAddresses({});
    QByteArray none;
    int error = 0;
    kernel.request({}, DIOCSTART, none, nullptr, &error);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        // The six seeds take turns, so each request code gets 500 of the 3000 rounds.
        const auto &[code, seed] = seeds[size_t(round) % std::size(seeds)];
        QByteArray record = mutate(seed, rng);
        QByteArray extra;
        if (kernel.request({1, 0}, code, record, &extra, &error) != 0) {
            EXPECT_NE(error, 0);
            ++refused;
        }
    }
    // Some damaged records still decode and are carried out, so only a third must be refused; far
    // fewer would mean that the damage no longer reaches the checks.
    EXPECT_GT(refused, 1000);
    // The kernel still works afterwards.
    QByteArray record = pfEncode(packet);
    EXPECT_EQ(kernel.request({}, PFPRIV_INJECT, record, nullptr, &error), 0);
}

TEST(PfRobustness, DamagedRulesetTextGivesErrorsNotCrashes)
{
    TestRoot root;   // the include and load lines read inside it
    QByteArray text;
    for (const char *name : {"pf.conf", "tarvo.options", "tarvo.knocking", "tarvo.rdr", "tarvo.bw", "tarvo.tables"}) {
        QFile f(QStringLiteral(TARVO_TEST_DATA "/etc-tarvo/") + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The added newline keeps the last line of one file from running into the first line of
        // the next.
        text += f.readAll() + '\n';
    }
    std::mt19937 rng(777);
    int failed = 0;
    for (int round = 0; round < 1500; ++round) {
        PfParser parser;
        // No interface has an address here, so the outcome doesn't depend on the machine's
        // network.
        parser.setInterfaceResolver([](const QString &) { return std::vector<PfIp>(); });
        PfLoadRequest load;
        // fromUtf8() puts replacement characters where the damage broke a sequence, so the parser
        // meets odd characters but never raw bytes.
        const QString damaged = QString::fromUtf8(mutate(text, rng));
        if (!parser.parseText(damaged, QStringLiteral("f"), QString(), &load)) {
            ++failed;
            for (const QString &e : parser.errors())
                EXPECT_TRUE(e.startsWith(QStringLiteral("f:")) || e.startsWith(QStringLiteral("pfctl: "))) << e.toStdString();
        }
        // This also runs after a failed parse: whatever rules were gathered before the error must
        // still print as text.
        for (const PfRulesetLoad &rl : load.rulesets)
            for (const PfRule &r : rl.rules)
                EXPECT_FALSE(r.toText().isEmpty());
    }
    EXPECT_GT(failed, 100);
}
