// Bandwidth per application: ports traced to their applications get
// exactly the rules of the table, and lose exactly those again.
#include "platform/pf/tests/PfTestSupport.h"
#include "ResolverTestSupport.h"
#include "helper/core/HelperProcess.h"
#include "helper/services/GQRParsePath.h"
#include "helper/services/GQRTimer.h"
#include "helper/services/KernelObjects.h"
#include "helper/kernel/GQRPFUtility.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/ProcInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>

namespace {

// Adds nothing of its own; it gives these tests their suite name on the shared fixture.
class ResolverTest : public ResolverFixture {};

TEST_F(ResolverTest, PortsOfTableApplicationsGetExactlyTheirRules)
{
    owners({{100, kBrowser, 8443}, {200, kMail, 993}, {300, QStringLiteral("/usr/bin/other"), 5000}});
    // pipes() takes the inbound pipe first, then the outbound one. Mail is in the table with
    // neither, which is not the same as being absent from it.
    table({{kBrowser, pipes(3, 4)}, {kMail, pipes(std::nullopt, std::nullopt)}});
    pass({{8443, kTcp}, {993, kTcp}, {5000, kTcp}, {0, kTcp}});

    // Browser: one rule per direction with the table's pipes and its name.
    EXPECT_EQ(parsePath().rulesOfPort(8443),
              (QList<ResolverRule>{{1, 6, 3, QStringLiteral("Browser")}, {2, 6, 4, QStringLiteral("Browser")}}));
    // Mail has neither pipe: known, no rule. Port 0 and the other program:
    // not known.
    EXPECT_EQ(parsePath().knownPorts(), (QList<int>{993, 8443}));
    // Read from the kernel's anchor, while rulesOfPort() is the resolver's own record; the test
    // wants both to agree.
    const QStringList rules = anchorRules();
    ASSERT_EQ(rules.size(), 2) << rules.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rules[0].contains(QStringLiteral("8443")) && rules[0].contains(QStringLiteral("pipe 3 Browser")))
        << rules[0].toStdString();

    // Nothing changes: no kernel change either.
    pass({{8443, kTcp}, {993, kTcp}, {5000, kTcp}});
    // Compares the full text of the rules, not just their number.
    EXPECT_EQ(anchorRules(), rules);
}

TEST_F(ResolverTest, AClosingPortLosesOnlyItsOwnRules)
{
    owners({{100, kBrowser, 8443}, {200, kMail, 993}, {300, kBrowser, 8080}});
    table({{kBrowser, pipes(3, std::nullopt)}, {kMail, pipes(5, 6)}});
    pass({{993, kTcp}, {8080, kTcp}, {8443, kTcp}});
    ASSERT_EQ(parsePath().knownPorts(), (QList<int>{993, 8080, 8443}));
    // Another owner's rule on the same port stays.
    ASSERT_EQ(pfUtility().addDummynetRule(QString(), 0, QString(), 993, 6, 9, 1, QStringLiteral("someone")), 0);
    // Mail's port has two rules, each of Browser's two ports has one, and the foreign rule makes
    // five.
    ASSERT_EQ(anchorRules().size(), 5);

    // A port closes by missing from the next snapshot; here that is 993.
    pass({{8080, kTcp}, {8443, kTcp}});
    EXPECT_EQ(parsePath().knownPorts(), (QList<int>{8080, 8443}));
    QStringList rules = anchorRules();
    // Browser's two rules and the foreign one. The foreign rule shares port and protocol with the
    // deleted ones, so deleting by port alone would have taken it as well.
    ASSERT_EQ(rules.size(), 3) << rules.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rules.filter(QStringLiteral("pipe 9 someone")).size() == 1);

    // Browser had only an inbound pipe: closing deletes that one rule only.
    pass({{8443, kTcp}});
    // What is left is the rule of 8443 and the foreign rule on 993.
    EXPECT_EQ(anchorRules().size(), 2);
}

TEST_F(ResolverTest, ANewTableDropsTheOldRulesBeforeTheNewOnes)
{
    owners({{100, kBrowser, 8443}});
    table({{kBrowser, pipes(3, 4)}});
    pass({{8443, kTcp}});
    ASSERT_EQ(anchorRules().size(), 2);

    table({{kBrowser, pipes(7, std::nullopt)}});
    // Dropping the old rules makes 8443 unknown again, so replaying the last snapshot resolves it
    // against the new table. Both steps share one block, so no other work on the queue gets in
    // between.
    onQueue([] {
        parsePath().deleteallknownrules();
        parsePath().parseWithPortfromsysctl(parsePath().lastPortSnapshot());
    });
    // An empty block waits for the kernel changes that the block before it queued; reading the
    // anchor earlier could still show the old rules.
    onQueue([] {});
    const QStringList rules = anchorRules();
    // Replacing pipes 3 and 4 with an inbound 7 alone must leave one rule: a second would be a
    // leftover of the old table.
    ASSERT_EQ(rules.size(), 1) << rules.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rules[0].contains(QStringLiteral("pipe 7 Browser")));
}

TEST_F(ResolverTest, BothProtocolsOfAPortAreShaped)
{
    // One process holding the port twice: the second entry, with tcp set to false, goes into the
    // UDP table.
    owners({{100, kBrowser, 443}, {100, kBrowser, 443, false}});
    table({{kBrowser, pipes(3, 4)}});
    pass({{443, kBoth}});
    // A rule is direction, protocol, pipe and name. Direction 1 takes the "in" pipe and 2 the
    // "out" pipe; protocol 6 is TCP and 17 is UDP. Two pipes times two protocols give four rules.
    EXPECT_EQ(parsePath().rulesOfPort(443),
              (QList<ResolverRule>{{1, 6, 3, QStringLiteral("Browser")}, {1, 17, 3, QStringLiteral("Browser")},
                                   {2, 6, 4, QStringLiteral("Browser")}, {2, 17, 4, QStringLiteral("Browser")}}));
    EXPECT_EQ(anchorRules().size(), 4);
    // An empty snapshot closes every port, and the rules of both protocols must go with it.
    pass({});
    EXPECT_TRUE(anchorRules().isEmpty());
}

TEST_F(ResolverTest, ARefusedInsertionIsTriedAgain)
{
    owners({{100, kBrowser, 8443}});
    table({{kBrowser, pipes(3, 4)}});
    // No device: the kernel cannot take the rules.
    const QString device = pfDevicePath();
    // Moved away rather than deleted, so the same device can be put back for the second pass.
    ASSERT_TRUE(QFile::rename(device, device + QStringLiteral(".away")));
    pass({{8443, kTcp}});
    // A port counts as known only once its rules are in. Recorded now, it would be passed over
    // next time and stay unshaped.
    EXPECT_TRUE(parsePath().knownPorts().isEmpty());
    ASSERT_TRUE(QFile::rename(device + QStringLiteral(".away"), device));
    pass({{8443, kTcp}});
    EXPECT_EQ(parsePath().knownPorts(), QList<int>{8443});
    EXPECT_EQ(anchorRules().size(), 2);
}

TEST_F(ResolverTest, PipesThatDoNotFitAreRefused)
{
    owners({{100, kBrowser, 8443}});
    // 4294967297 is 2^32 + 1: cut down to 32 bits it would become pipe 1 and shape the traffic
    // through the wrong pipe.
    table({{kBrowser, pipes(4294967297LL, 4)}});
    pass({{8443, kTcp}});
    // The directions are judged separately, so the valid outbound pipe still gets its rule.
    EXPECT_EQ(parsePath().rulesOfPort(8443), (QList<ResolverRule>{{2, 6, 4, QStringLiteral("Browser")}}));
    EXPECT_EQ(lines().filter(QStringLiteral("pipe \"4294967297\" (in)")).size(), 1) << lines().join('\n').toStdString();
}

TEST_F(ResolverTest, AnXpcServiceWithoutAKnownOwnerIsShapedUnderItsOwnPath)
{
    // The program lies inside Mail.app, but the rule has to carry its own name, "Fetch", and not
    // "Mail".
    owners({{400, kXpc, 2525}});
    table({{kXpc, pipes(3, std::nullopt)}});
    pass({{2525, kTcp}});
    EXPECT_EQ(parsePath().rulesOfPort(2525), (QList<ResolverRule>{{1, 6, 3, QStringLiteral("Fetch")}}));
    const QString logged = QStringLiteral("log: dorskmonitord: XPC ERROR (nil) PID 400 ") + kXpc;
    EXPECT_EQ(lines().filter(logged).size(), 1);
    EXPECT_TRUE(lines().contains(QStringLiteral("print: Error: ") + QString::fromLocal8Bit(std::strerror(ENOTSUP)) + '\n'));
    // Not cached: asked again, it is looked up again.
    onQueue([] { EXPECT_EQ(parsePath().pathForPid(400), kXpc); });
    // The second lookup logs the line again, which shows that the first result was not kept.
    EXPECT_EQ(lines().filter(logged).size(), 2);
}

TEST_F(ResolverTest, BeforeElevenAStampEntryWinsDirectionByDirection)
{
    ReportedOsVersion reported("10.15");
    // Gives a stamp for Browser alone; the empty answer for other paths makes Mail fall back to
    // its path entry.
    GQRParsePath::setStampSource([](const QString &path) {
        return path == kBrowser ? QStringLiteral("stamp-browser") : QString();
    });
    owners({{100, kBrowser, 8443}, {200, kMail, 993}});
    // Browser's stamp entry has just an outbound pipe, 7, which replaces the 4 of the path entry.
    // Inbound is missing there, so the 3 of the path entry still applies.
    table({{QStringLiteral("stamp-browser"), pipes(std::nullopt, 7)}, {kBrowser, pipes(3, 4)}, {kMail, pipes(5, 6)}});
    pass({{993, kTcp}, {8443, kTcp}});
    EXPECT_EQ(parsePath().rulesOfPort(8443),
              (QList<ResolverRule>{{1, 6, 3, QStringLiteral("Browser")}, {2, 6, 7, QStringLiteral("Browser")}}));
    EXPECT_EQ(parsePath().rulesOfPort(993),
              (QList<ResolverRule>{{1, 6, 5, QStringLiteral("Mail")}, {2, 6, 6, QStringLiteral("Mail")}}));

    // From 11 on, stamps are never looked at.
    ReportedOsVersion current("14");
    // Rules and cached lookups from the older version would otherwise carry over into this half of
    // the test.
    onQueue([] {
        parsePath().deleteallknownrules();
        parsePath().emptyCaches();
    });
    // The table now holds the stamp entry alone, so any known port would prove that stamps are
    // still consulted.
    table({{QStringLiteral("stamp-browser"), pipes(1, 1)}});
    pass({{993, kTcp}, {8443, kTcp}});
    EXPECT_TRUE(parsePath().knownPorts().isEmpty());
}

TEST_F(ResolverTest, TheConnectionTimerPassesOnlyWhileTheTableHoldsAnything)
{
    owners({{100, kBrowser, 8443}});
    GQRTimer timer(4.0, {});
    // The check is called directly, so the test does not wait for the timer's interval.
    timer.checkSysctl();
    onQueue([] {});
    EXPECT_TRUE(parsePath().lastPortSnapshot().isEmpty());   // no snapshot taken
    EXPECT_TRUE(anchorRules().isEmpty());

    table({{kBrowser, pipes(3, 4)}});
    timer.checkSysctl();
    // Two waits, because the work is queued in two steps: the first lets the pass run, the second
    // the kernel changes that the pass queued.
    onQueue([] {});
    onQueue([] {});
    EXPECT_EQ(parsePath().knownPorts(), QList<int>{8443});
    EXPECT_EQ(anchorRules().size(), 2);

    // The caches go: a pid now running another program is looked up afresh.
    onQueue([] { EXPECT_EQ(parsePath().pathForPid(100), kBrowser); });
    // QFile::link() does not replace an existing file, so the old link has to go first.
    QFile::remove(proc.path() + QStringLiteral("/100/exe"));
    QFile::link(kMail, proc.path() + QStringLiteral("/100/exe"));
    // Still the old program although the link has changed: the answer comes from the cache.
    // Without this check the next one would prove nothing.
    onQueue([] { EXPECT_EQ(parsePath().pathForPid(100), kBrowser); });
    timer.emptyArraypid();
    onQueue([] { EXPECT_EQ(parsePath().pathForPid(100), kMail); });
}

} // namespace
