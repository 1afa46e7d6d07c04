// The dummynet sanity pass: the anchor hooked in or adopted, nothing touched
// while everything is in place, the per-application rules put back after a
// reload of the anchor, and other creators' leftovers cleared.
#include "DummynetTestSupport.h"
#include "ResolverTestSupport.h"
#include "helper/kernel/GQRPFUtility.h"
#include "helper/core/HelperProcess.h"
#include "helper/services/DummynetSanityPass.h"
#include "helper/services/GQRParsePath.h"
#include "helper/services/GQRTimer.h"
#include "helper/services/KernelObjects.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/ProcInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class SanityPassTest : public ResolverFixture {
protected:
    void SetUp() override
    {
        ResolverFixture::SetUp();
        DummynetAnchorState::shared().setAnchorName(QStringLiteral("tarvo.bw"));
        // One application holding port 8443, shaped both ways.
        owners({{100, kBrowser, 8443}});
        table({{kBrowser, pipes(3, 4)}});
    }
    void TearDown() override
    {
        ResolverFixture::TearDown();
        DummynetAnchorState::shared().setAnchorName(QStringLiteral("tarvo.bw"));
    }
    // One sanity pass and the kernel changes it queued.
    static void sanityPass()
    {
        onQueue(runDummynetSanityPass);
        onQueue([] {});
    }
    static bool resolverRulesInPlace()
    {
        for (const ResolverRule &r : parsePath().rulesOfPort(8443))
            if (pfUtility().findDummynetRule(8443, r.direction, r.proto, r.pipe, r.label) != 1)
                return false;
        return !parsePath().rulesOfPort(8443).isEmpty();
    }
};

TEST_F(SanityPassTest, HooksTheAnchorInOrAdoptsAForeignOne)
{
    struct Case {
        const char *main;
        QStringList anchors;   // after the pass
        bool defaultRule;
        const char *anchorName;
    };
    const Case cases[] = {
        {"", {QStringLiteral("tarvo.bw")}, true, "tarvo.bw"},
        {"dummynet-anchor \"com.apple/*\"\n", {QStringLiteral("com.apple/*"), QStringLiteral("tarvo.bw")}, true, "tarvo.bw"},
        {"dummynet-anchor \"com.apple/*\"\ndummynet-anchor \"x\"\n", {QStringLiteral("com.apple/*"), QStringLiteral("x")},
         false, "tarvo.bw"},
        {"dummynet-anchor \"foreign\"\n", {QStringLiteral("foreign")}, false, "foreign"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.main);
        PfKernelFixture::TearDown();
        PfKernelFixture::SetUp();
        DummynetAnchorState::shared().setAnchorName(QStringLiteral("tarvo.bw"));
        if (*c.main)
            loadMainRuleset(*root, c.main);
        sanityPass();
        EXPECT_EQ(pfUtility().checkAnchorDNplus(), c.anchors);
        EXPECT_EQ(pfUtility().checkDefaultDummynetRule() == 2, c.defaultRule);
        EXPECT_EQ(DummynetAnchorState::shared().anchorName(), QString::fromLatin1(c.anchorName));
        EXPECT_TRUE(pfUtility().pfisActive() == 0);   // switched on for the shaping
    }
}

TEST_F(SanityPassTest, ChangesNothingWhileEverythingIsInPlaceAndRepairsAReload)
{
    loadMainRuleset(*root, "dummynet-anchor \"com.apple/*\"\n");
    onQueue([] { parsePath().parseWithPortfromsysctl({{8443, PortProtocols{true, false}}}); });
    sanityPass();
    ASSERT_TRUE(resolverRulesInPlace());

    const uint32_t main = dummynetTicket(""), anchor = dummynetTicket("tarvo.bw");
    for (int i = 0; i < 10; ++i)
        sanityPass();
    EXPECT_EQ(dummynetTicket(""), main);
    EXPECT_EQ(dummynetTicket("tarvo.bw"), anchor);

    // An apply reloads the anchor from its file: the helper's rules are gone
    // until the next pass puts them back.
    reloadDummynetAnchor(*root, "no dummynet quick on lo0 all\n");
    ASSERT_FALSE(resolverRulesInPlace());
    sanityPass();
    EXPECT_TRUE(resolverRulesInPlace());
    EXPECT_EQ(pfctlDummynetRules("tarvo.bw").size(), 3);
    EXPECT_NE(dummynetTicket("tarvo.bw"), anchor);   // the ticket does show changes
}

TEST_F(SanityPassTest, AProgramsRulesAreFoundAgainWhateverItsName)
{
    loadMainRuleset(*root, "dummynet-anchor \"com.apple/*\"\n");
    // "pipe 3 " and forty two-byte characters: byte 63 falls inside one.
    const QString longName = QStringLiteral("/Applications/") + QString(40, QChar(0xE9));
    int pid = 100;
    for (const QString &exe : {kBrowser, longName}) {
        SCOPED_TRACE(exe.toStdString());
        pid += 100;   // a process of its own: the fixture's links are made once
        owners({{pid, exe, 8443}});
        table({{exe, pipes(3, 4)}});
        onQueue([] { parsePath().emptyCaches(); });
        onQueue([] { parsePath().parseWithPortfromsysctl({{8443, PortProtocols{true, false}}}); });
        sanityPass();
        sanityPass();
        EXPECT_EQ(pfctlDummynetRules("tarvo.bw").filter(QStringLiteral(" pipe ")).size(), 2)
            << pfctlDummynetRules("tarvo.bw").join('\n').toStdString();
        table({});
        pass({});
        EXPECT_TRUE(pfctlDummynetRules("tarvo.bw").filter(QStringLiteral(" pipe ")).isEmpty())
            << pfctlDummynetRules("tarvo.bw").join('\n').toStdString();
    }
}

TEST_F(SanityPassTest, ClearsRulesOfOtherCreators)
{
    loadMainRuleset(*root, "dummynet-anchor \"com.apple/*\"\n");
    onQueue([] { parsePath().parseWithPortfromsysctl({{8443, PortProtocols{true, false}}}); });
    sanityPass();
    pf_rule leftover;
    std::memset(&leftover, 0, sizeof leftover);
    leftover.action = PF_DUMMYNET;
    leftover.dnpipe = 9;
    paused([&] { pfInsertRuleAs(*kernel, 4242, "tarvo.bw", leftover); });
    ASSERT_EQ(pfUtility().checktwopidinanchor(::getpid(), ::getpid(), QStringLiteral("tarvo.bw")), 1);
    sanityPass();
    EXPECT_EQ(pfUtility().checktwopidinanchor(::getpid(), ::getpid(), QStringLiteral("tarvo.bw")), 0);
    EXPECT_TRUE(resolverRulesInPlace());
}

TEST_F(SanityPassTest, ASlowQueueGetsOnePassNotAPile)
{
    int passes = 0;
    setDummynetSanityPass([&] { ++passes; });
    GQRTimer timer(4.0, {});
    // The queue busy for five periods of the timer.
    updatePathsQueue().suspend();
    for (int i = 0; i < 5; ++i)
        timer.sanitycheckrule();
    updatePathsQueue().resume();
    onQueue([] {});
    onQueue([] {});
    EXPECT_EQ(passes, 1);
    // Once it ran, the next period queues again.
    timer.sanitycheckrule();
    onQueue([] {});
    onQueue([] {});
    EXPECT_EQ(passes, 2);
    setDummynetSanityPass(nullptr);
}

} // namespace
