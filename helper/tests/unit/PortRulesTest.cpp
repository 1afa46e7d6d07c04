// The bandwidth product's per-port and LAN rules and their sanity pass.
#include "DummynetTestSupport.h"
#include "helper/kernel/GQRPFUtility.h"
#include "helper/core/HelperProcess.h"
#include "helper/services/GLNPFFuncions.h"
#include "helper/services/KernelObjects.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The two entries differ in their first and third numbers and share the rest, so both can stand on
// one port. findDummynetRule() is asked with the same values in the same order.
class PortRulesTest : public PortRulesFixture {
protected:
    const PortRuleEntry inbound{1, 6, 3, QStringLiteral("game")};
    const PortRuleEntry outbound{2, 6, 4, QStringLiteral("game")};
};

// With no port rule recorded, a pass must not even switch PF on.
TEST_F(PortRulesTest, EmptyTablesLeaveEverythingAlone)
{
    gln().scheduleSanityCheck();
    // The pass is scheduled, not run in place; without drain() the checks could look before it has
    // finished.
    drain();
    EXPECT_FALSE(pfRunning());
    EXPECT_EQ(pfUtility().checkAnchorDNplus(), QStringList());
}

TEST_F(PortRulesTest, AnAdoptedAnchorGetsTheExemptionOnlyFromTheStartPass)
{
    for (const bool start : {false, true}) {
        SCOPED_TRACE(start ? "start pass" : "periodic pass");
        // GoogleTest has already called SetUp(), so each round first tears that down and starts
        // afresh. The last SetUp() is paired with GoogleTest's own TearDown().
        PfKernelFixture::TearDown();
        PfKernelFixture::SetUp();
        // The anchor name is shared state, so each round sets it by hand; otherwise the second
        // could start with "other.bw" and show no adoption.
        DummynetAnchorState::shared().setAnchorName(QStringLiteral("tarvo.bw"));
        loadMainRuleset(*root, "dummynet-anchor \"other.bw\"\n");
        gln().recordPortRule(8080, inbound);
        if (start)
            gln().startSanityCheck();
        else
            gln().scheduleSanityCheck();
        drain();
        EXPECT_TRUE(pfRunning());
        EXPECT_EQ(DummynetAnchorState::shared().anchorName(), QStringLiteral("other.bw"));
        EXPECT_EQ(pfUtility().checkDefaultDummynetRule() == 2, start);
        // The rule was missing from the adopted anchor: it is there now.
        EXPECT_EQ(pfUtility().findDummynetRule(8080, 1, 6, 3, QStringLiteral("game")), 1);
    }
}

TEST_F(PortRulesTest, RulesAreKeptExactlyAndRepaired)
{
    loadMainRuleset(*root, "dummynet-anchor \"com.apple/*\"\n");
    // Both entries go under the same port, so recording the second must not replace the first; the
    // count of three below depends on it.
    gln().recordPortRule(8080, inbound);
    gln().recordPortRule(8080, outbound);
    gln().startSanityCheck();
    drain();
    ASSERT_EQ(rules().size(), 3);   // the exemption and the port's two rules

    // In place: ten passes change nothing.
    const uint32_t ticket = dummynetTicket("tarvo.bw");
    // An equal ticket shows that the passes did not rewrite the anchor, not even with identical
    // rules, which a comparison of the rules alone would miss.
    for (int i = 0; i < 10; ++i) {
        gln().scheduleSanityCheck();
        drain();
    }
    EXPECT_EQ(dummynetTicket("tarvo.bw"), ticket);

    // Another rule on the same port stays when the port's rules go.
    ASSERT_EQ(pfUtility().addDummynetRule(QString(), 0, QString(), 8080, 17, 9, 1, QStringLiteral("other")), 0);
    // Takes the two recorded rules out of PF, leaving the exemption and the foreign rule: four
    // less two. The records themselves stay, which is how a later pass can restore both.
    gln().removeKnownPortRules();
    drain();
    QStringList left = rules();
    ASSERT_EQ(left.size(), 2) << left.join('\n').toStdString();
    EXPECT_EQ(left.filter(QStringLiteral("pipe 9 other")).size(), 1);

    // A reload of the anchor drops them: the next pass puts them back.
    reloadDummynetAnchor(*root, "no dummynet quick on lo0 all\n");
    gln().scheduleSanityCheck();
    drain();
    EXPECT_EQ(pfUtility().findDummynetRule(8080, 1, 6, 3, QStringLiteral("game")), 1);
    EXPECT_EQ(pfUtility().findDummynetRule(8080, 2, 6, 4, QStringLiteral("game")), 1);

    // A rule of another creator goes; ours stay.
    pf_rule leftover;
    // Clears the whole structure first, so the rule carries only the action and pipe set below. It
    // is inserted under creator 4242, which makes it foreign to this process.
    std::memset(&leftover, 0, sizeof leftover);
    leftover.action = PF_DUMMYNET;
    leftover.dnpipe = 12;
    paused([&] { pfInsertRuleAs(*kernel, 4242, "tarvo.bw", leftover); });
    gln().scheduleSanityCheck();
    drain();
    // Passing this process's id for both creators leaves no other one allowed; zero means that
    // none was found.
    EXPECT_EQ(pfUtility().checktwopidinanchor(::getpid(), ::getpid(), QStringLiteral("tarvo.bw")), 0);
    EXPECT_EQ(pfUtility().findDummynetRule(8080, 2, 6, 4, QStringLiteral("game")), 1);
}

TEST_F(PortRulesTest, LanRulesArePutBackWhenWanted)
{
    loadMainRuleset(*root, "dummynet-anchor \"com.apple/*\"\n");
    gln().recordPortRule(8080, inbound);
    gln().setLanRulesEnabled(true);
    gln().scheduleSanityCheck();
    drain();
    const QStringList lan = rules().filter(QStringLiteral("no dummynet Lan"));
    // Four private ranges with one rule "to" and one "from" each make eight. filter() keeps the
    // order of the rules, so comparing by index below also fixes their order in the anchor.
    ASSERT_EQ(lan.size(), 8) << rules().join('\n').toStdString();
    const char *order[] = {"to 192.168.0.0/16", "from 192.168.0.0/16", "to 10.0.0.0/8",    "from 10.0.0.0/8",
                           "to 172.16.0.0/12",  "from 172.16.0.0/12",  "to 169.254.0.0/16", "from 169.254.0.0/16"};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(lan[i].contains(QLatin1String(order[i]))) << lan[i].toStdString();

    // Present: nothing more.
    const uint32_t ticket = dummynetTicket("tarvo.bw");
    gln().scheduleSanityCheck();
    drain();
    EXPECT_EQ(dummynetTicket("tarvo.bw"), ticket);
}

} // namespace
