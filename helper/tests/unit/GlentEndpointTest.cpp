// The bandwidth product's service: per-port rules exactly one per port and
// direction, LAN rules never doubled, the reset at the product's start.
#include "DummynetTestSupport.h"
#include "helper/kernel/GQRPFUtility.h"
#include "helper/core/HelperProcess.h"
#include "helper/services/GLNPFFuncions.h"
#include "helper/services/GLNPFHelper.h"
#include "helper/services/KernelObjects.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

#include <gtest/gtest.h>

namespace {

// Sends requests through a GLNPFHelper to the in-process pf kernel of the fixture and checks them
// in two places: the dummynet rules the kernel lists for the tarvo.bw anchor, and the state gln()
// keeps, which is one map of ports for each direction and a flag for the LAN rules. That state and
// the anchor name are shared by the whole process, so the fixture's TearDown clears them between
// tests. What the service puts on updatePathsQueue can be seen only after drain(), so tests that
// depend on a sanity pass or on the start wait there before they look.
class GlentEndpointTest : public PortRulesFixture {
protected:
    // New for each test, while the port maps behind it are the shared ones of gln().
    GLNPFHelper helper;
};

TEST_F(GlentEndpointTest, OnlyDirectionsOneAndTwoMakeARule)
{
    struct Case {
        int direction;
        const char *rule;   // nullptr: none
    };
    // Direction 1 puts the port on the destination side, direction 2 on the source side. 0 and 3
    // lie just outside these two and must leave neither a rule nor an entry.
    const Case cases[] = {
        {0, nullptr},
        {1, "dummynet in proto tcp from any to any port = 8080 pipe 3 label \"pipe 3 game\""},
        {2, "dummynet out proto tcp from any port = 8080 to any pipe 3 label \"pipe 3 game\""},
        {3, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.direction);
        // After the direction come port, protocol and pipe: 6 is printed as tcp, and pipe 3 with
        // the label "game" gives the label "pipe 3 game".
        helper.addDummynetRuleWithDirection(c.direction, 8080, 6, 3, QStringLiteral("game"));
        const QStringList now = rules();
        // Has to stop the test on a wrong size, because first() below may not be called on an
        // empty list.
        ASSERT_EQ(now.size(), c.rule ? 1 : 0) << now.join('\n').toStdString();
        if (c.rule) {
            EXPECT_EQ(now.first(), QString::fromUtf8(c.rule));
        }
        // Adding both maps also catches an entry that one request left in each of them.
        EXPECT_EQ(gln().inboundPortRules().size() + gln().outboundPortRules().size(), c.rule ? 1 : 0);
        // Removal takes the port alone, with no direction. For 0 and 3 it runs with nothing to
        // remove, and for 1 and 2 it clears the anchor for the next case.
        helper.removeDummynetRuleWithPort(8080);
        EXPECT_TRUE(rules().isEmpty());
    }
}

TEST_F(GlentEndpointTest, APortKeepsOneRulePerDirectionAndLosesExactlyItsOwn)
{
    helper.addDummynetRuleWithDirection(1, 8080, 6, 3, QStringLiteral("game"));
    // Same port and direction but another protocol, pipe and label: port and direction alone
    // decide what is replaced. The outbound request after it goes to the other map and stays.
    helper.addDummynetRuleWithDirection(1, 8080, 17, 5, QStringLiteral("voice"));
    helper.addDummynetRuleWithDirection(2, 8080, 6, 4, QStringLiteral("game"));
    // The second inbound request replaced the first, kernel rule and entry.
    EXPECT_EQ(gln().inboundPortRules(),
              (QMap<unsigned, PortRuleEntry>{{8080u, PortRuleEntry{1, 17, 5, QStringLiteral("voice")}}}));
    EXPECT_EQ(pfUtility().findDummynetRule(8080, 1, 6, 3, QStringLiteral("game")), 0);
    // The two are the inbound rule on pipe 5 and the outbound one on pipe 4.
    EXPECT_EQ(rules().size(), 2);

    // Another owner's rule on the same port, and a rule of ours put in
    // twice behind our back: the removal takes both of ours, not the other.
    ASSERT_EQ(pfUtility().addDummynetRule(QString(), 0, QString(), 8080, 6, 9, 1, QStringLiteral("other")), 0);
    // Added past gln(), with the same values as the outbound rule. The anchor now holds four
    // rules, on pipes 5, 4, 4 and 9, while gln() knows of two, so a removal that deleted one
    // kernel rule per entry would leave a pipe 4 rule behind.
    ASSERT_EQ(pfUtility().addDummynetRule(QString(), 8080, QString(), 0, 6, 4, 2, QStringLiteral("game")), 0);
    helper.removeDummynetRuleWithPort(8080);
    const QStringList left = rules();
    ASSERT_EQ(left.size(), 1) << left.join('\n').toStdString();
    EXPECT_TRUE(left.first().contains(QStringLiteral("pipe 9 other")));
    EXPECT_TRUE(gln().inboundPortRules().isEmpty());
    EXPECT_TRUE(gln().outboundPortRules().isEmpty());
}

TEST_F(GlentEndpointTest, PortZeroHasNoPortConditionAndLargePortsAreRefused)
{
    // With protocol 0 and port 0 the rule text has neither a protocol nor a port, so it matches
    // all inbound traffic. The entry is still kept, under the key 0.
    helper.addDummynetRuleWithDirection(1, 0, 0, 2, QStringLiteral("all"));
    ASSERT_EQ(rules(), QStringList{QStringLiteral("dummynet in all pipe 2 label \"pipe 2 all\"")});
    EXPECT_TRUE(gln().inboundPortRules().contains(0));

    // 70000 would be cut to 4464 by the kernel's 16-bit ports.
    helper.addDummynetRuleWithDirection(1, 70000, 6, 3, QStringLiteral("game"));
    // The removal checks the port as well, which is why the refusal is expected twice in the log:
    // once for the add and once here.
    helper.removeDummynetRuleWithPort(70000);
    EXPECT_EQ(rules().size(), 1);
    EXPECT_FALSE(gln().inboundPortRules().contains(70000));
    EXPECT_EQ(logged().filter(QStringLiteral("port 70000 refused: above 65535")).size(), 2);
}

TEST_F(GlentEndpointTest, ARuleIsFoundAgainByTheSanityPassAndByItsRemoval)
{
    loadMainRuleset(*root, "dummynet-anchor \"com.apple/*\"\n");
    // "pipe 3 x" and forty two-byte characters: byte 63 falls inside one.
    const QString longLabel = QStringLiteral("x") + QString(40, QChar(0xE9));
    struct Case {
        QString label;
        int proto;
        int rules;             // after two sanity passes
        const char *logLine;   // nullptr: none
    };
    // The long label is 8 + 80 = 88 bytes of UTF-8. A cut after 63 bytes would keep 27 whole
    // characters (8 + 54 = 62) and half of the next, and a label cut differently from the kernel's
    // would no longer match it. Protocol 262 is 256 + 6, so in eight bits it would pass for 6.
    const Case cases[] = {
        {QStringLiteral("game"), 6, 1, nullptr},
        {longLabel, 6, 1, nullptr},
        {QStringLiteral("game"), 262, 0, "addDummynetRule: protocol 262 refused: not within 0-255"},
        {QStringLiteral("game"), -1, 0, "addDummynetRule: protocol -1 refused: not within 0-255"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.proto);
        helper.addDummynetRuleWithDirection(1, 8080, c.proto, 3, c.label);
        // A pass that failed to recognise the rule would add it again, so the count has to be the
        // same after two of them.
        for (int i = 0; i < 2; ++i) {
            gln().scheduleSanityCheck();
            drain();
        }
        EXPECT_EQ(rules().filter(QStringLiteral("pipe 3")).size(), c.rules) << rules().join('\n').toStdString();
        if (c.logLine) {
            // Exactly one line, although two passes have run since: a refused request leaves
            // nothing for them to try again.
            EXPECT_EQ(logged().filter(QString::fromUtf8(c.logLine)).size(), 1);
        }
        helper.removeDummynetRuleWithPort(8080);
        // An entry left behind by the removal would let this pass bring the rule back.
        gln().scheduleSanityCheck();
        drain();
        EXPECT_TRUE(rules().filter(QStringLiteral("pipe 3")).isEmpty()) << rules().join('\n').toStdString();
    }
}

TEST_F(GlentEndpointTest, LanRulesAreNeverDoubledAndGoAllAtOnce)
{
    helper.addDummynetLan();
    helper.addDummynetLan();
    EXPECT_TRUE(gln().lanRulesEnabled());
    EXPECT_EQ(rules().filter(QStringLiteral("no dummynet Lan")).size(), 8);

    // One of them lost: only it comes back.
    ASSERT_EQ(pfUtility().delLanDummynetRule(), 0);
    // Read after the deletion, so that only a change made by the next call can move it.
    const uint32_t before = dummynetTicket("tarvo.bw");
    helper.addDummynetLan();
    EXPECT_EQ(rules().filter(QStringLiteral("no dummynet Lan")).size(), 8);
    EXPECT_NE(dummynetTicket("tarvo.bw"), before);

    // Sixteen put in by someone else's doing: one removal takes them all.
    helper.addDummynetRuleWithDirection(1, 8080, 6, 3, QStringLiteral("game"));
    updatePathsQueue().sync([] { gln().insertMissingLanRules(); });
    // All eight LAN rules were present, so insertMissingLanRules added none; these eight bring the
    // total to sixteen.
    for (int i = 0; i < 8; ++i)
        pfUtility().addLanDummynetRule(QString(), QString(), 0, QStringLiteral("10.0.0.0"), QStringLiteral("255.0.0.0"),
                                       0, 0, 2, QStringLiteral("no dummynet Lan"));
    helper.delDummynetLan();
    EXPECT_FALSE(gln().lanRulesEnabled());
    // The one left is the port 8080 rule, which the LAN removal must not touch.
    EXPECT_EQ(rules().size(), 1) << rules().join('\n').toStdString();
}

TEST_F(GlentEndpointTest, StartWithNoPortsStillRepairsTheAnchor)
{
    loadMainRuleset(*root, "dummynet-anchor \"com.apple/*\"\n");
    // A rule an earlier helper process left behind.
    pf_rule leftover;
    std::memset(&leftover, 0, sizeof leftover);
    leftover.action = PF_DUMMYNET;
    leftover.dnpipe = 7;
    // Goes straight into the kernel, so gln() has no entry that could lead to its removal.
    paused([&] { pfInsertRuleAs(*kernel, 4242, "tarvo.bw", leftover); });
    DummynetAppRules::shared().setRules({{QStringLiteral("/bin/app"), QVariantMap{{QStringLiteral("in"), 1}}}});

    helper.glentAsStarted();
    drain();
    // The app rule set above belongs to the time before the start, which empties that table.
    EXPECT_TRUE(DummynetAppRules::shared().isEmpty());
    EXPECT_EQ(pfUtility().pfisActive(), 0);
    EXPECT_EQ(pfUtility().checkAnchorDNplus(),
              (QStringList{QStringLiteral("com.apple/*"), QStringLiteral("tarvo.bw")}));
    // Compared as a whole list: the pipe 7 rule must be gone, and the loopback exception be there
    // once.
    EXPECT_EQ(rules(), QStringList{QStringLiteral("no dummynet quick on lo0 all")});
}

} // namespace
