/*
 * Runs the PF utility against an in-process kernel. Tests set up rules through the utility itself
 * or insert them under a chosen process id, then check the return codes, the rule listing and the
 * captured log. Rules pile up within a test, so the order of its steps matters; the tests that
 * loop over sets of rules call restart() to begin each round with an empty kernel.
 */
#include "helper/kernel/GQRPFUtility.h"
#include "KernelTestSupport.h"

#include <unistd.h>

namespace {

class UtilityTest : public KernelLayerTest {
protected:
    void setRunning(bool on)
    {
        const int fd = pfdev_open(O_RDWR);
        // A failed ASSERT leaves only this helper: the test is marked as failed, but its body runs
        // on.
        ASSERT_GE(fd, 0);
        pfdev_ioctl(fd, on ? DIOCSTART : DIOCSTOP, nullptr);
        pfdev_close(fd);
    }
    GQRPFUtility util;
    // The creator id that rules inserted through `util` carry, as the utility runs in this
    // process.
    const int self = getpid();
};

} // namespace

// 0 stands for a running PF; 1 stands for a stopped one and also for a status that could not be
// read. The return value alone cannot tell these apart, hence the checks on the log.
TEST_F(UtilityTest, StatusFollowsTheRecordOfTheReportedVersion)
{
    struct Case {
        const char *version;
        bool running;
        int utility, check, check12;
    };
    // The fixed-size classes fail on the other version with "DIOCGETSTATUS".
    const Case cases[] = {
        {"11", true, 0, 0, 1},
        {"11", false, 1, 1, 1},
        {"14", true, 0, 1, 0},
        {"14", false, 1, 1, 1},
    };
    for (const Case &c : cases) {
        ReportedOsVersion version(c.version);
        setRunning(c.running);
        // Must come before the first call: the log has to be free of DIOCGETSTATUS after the
        // utility's request and has to contain it once the two fixed-size classes have run.
        clearCaptured();
        EXPECT_EQ(util.pfisActive(), c.utility) << c.version << c.running;
        EXPECT_FALSE(logged(QStringLiteral("DIOCGETSTATUS"))) << c.version;
        EXPECT_EQ(GQRPFCheckStatus().pfisActive(), c.check) << c.version << c.running;
        EXPECT_EQ(GQRPFCheckStatus12().pfisActive12(), c.check12) << c.version << c.running;
        EXPECT_TRUE(logged(QStringLiteral("DIOCGETSTATUS"))) << c.version;
    }
}

// The failure value differs by operation: 1 for the status and start calls, nullopt for the anchor
// list, -1 for the rest.
TEST_F(UtilityTest, EveryOperationFailsWithItsTagWhenTheDeviceIsAbsent)
{
    TestRoot empty;   // a root without /dev/pf
    EXPECT_EQ(util.pfisActive(), 1);
    EXPECT_EQ(util.pfstart(), 1);
    EXPECT_EQ(util.checkAnchorDNplus(), std::nullopt);
    EXPECT_EQ(util.addDNAnchor(QStringLiteral("tarvo.bw")), -1);
    EXPECT_EQ(util.clearDummynetRuleset(1, 2), -1);
    EXPECT_EQ(util.pfKillState(7), -1);
    EXPECT_EQ(GQRPFCheckStatus().pfisActive(), 1);
    // Seven calls but six tags: GQRPFCheckStatus prints none and is recognised by its own log text
    // instead. Comparing the whole list also fixes the order of the tags.
    EXPECT_EQ(printedLines(), QStringList({QStringLiteral("pfisactive"), QStringLiteral("pfstart"),
                                           QStringLiteral("checkAnchorDNplus"), QStringLiteral("addDNAnchor"),
                                           QStringLiteral("clearDummynetRuleset"), QStringLiteral("killstate")}));
    EXPECT_TRUE(logged(QStringLiteral("can't open /dev/pf")));
    EXPECT_TRUE(logged(QStringLiteral("GQRPFCheckStatus: can't open /dev/pf")));
}

TEST_F(UtilityTest, StartAndStopAreIssuedWhateverTheKernelSays)
{
    EXPECT_EQ(util.pfstart(), 0);
    EXPECT_EQ(util.pfstart(), 0);   // refused by a running PF, still 0
    EXPECT_EQ(util.pfisActive(), 0);
    // A flush leaves PF running, as the next status shows.
    EXPECT_EQ(util.pfflush(), 0);
    EXPECT_EQ(util.pfisActive(), 0);
    EXPECT_EQ(util.pfstop(), 0);
    EXPECT_EQ(util.pfisActive(), 1);
}

TEST_F(UtilityTest, AnchorReadingOfTheMainDummynetSection)
{
    // On an empty section the two readers differ: this one answers an empty list, which is not the
    // nullopt of a failure, while checkAnchorDN reports the refused read and answers nullopt.
    EXPECT_EQ(util.checkAnchorDNplus(), QStringList());
    EXPECT_EQ(util.checkAnchorDN(), std::nullopt);
    EXPECT_TRUE(logged(QStringLiteral("ioctl(dev, DIOCGETRULE): Device or resource busy")));

    ASSERT_EQ(util.addDNAnchor(QStringLiteral("com.apple/*")), 0);
    EXPECT_EQ(util.checkAnchorDN(), QStringLiteral("com.apple/*"));
    // The new hook lands behind the existing one, and both the list and the printed rules keep
    // that order.
    ASSERT_EQ(util.addDNAnchor(QStringLiteral("tarvo.bw")), 0);
    EXPECT_EQ(util.checkAnchorDNplus(), QStringList({QStringLiteral("com.apple/*"), QStringLiteral("tarvo.bw")}));
    EXPECT_EQ(dummynetRules("/"), QStringList({QStringLiteral("dummynet-anchor \"com.apple/*\" all"),
                                               QStringLiteral("dummynet-anchor \"tarvo.bw\" all")}));
}

TEST_F(UtilityTest, AnchorHookIsCutTo63AndCreatedByTheInserter)
{
    const QString longName(70, QLatin1Char('a'));
    ASSERT_EQ(util.addDNAnchor(longName), 0);
    EXPECT_EQ(util.checkAnchorDN(), longName.left(63));
    // The hook is itself a rule of the main section and its creator is this process, so `self` is
    // accepted and `self + 1` finds a foreign rule.
    EXPECT_EQ(util.checktwopidinanchor(self, self, QStringLiteral("/")), 0);
    EXPECT_EQ(util.checktwopidinanchor(self + 1, self + 1, QStringLiteral("/")), 1);

    // The loopback exemption in the helper's anchor.
    EXPECT_EQ(util.checkDefaultDummynetRule(), -1);   // the anchor does not exist yet
    ASSERT_EQ(util.addDNAnchor(QStringLiteral("tarvo.bw")), 0);
    // Three answers in a row: -1 while the anchor is missing, 0 once the hook has created it
    // without the exemption, 2 when the exemption is there.
    EXPECT_EQ(util.checkDefaultDummynetRule(), 0);
    ASSERT_EQ(util.addDefaultDummynetRuleTo(QStringLiteral("tarvo.bw")), 0);
    EXPECT_EQ(util.checkDefaultDummynetRule(), 2);
    EXPECT_EQ(dummynetRules(), QStringList{QStringLiteral("no dummynet quick on lo0 all")});
}

// The checks answer 1 as soon as a rule belongs to neither of the two ids, and 0 otherwise, an
// empty section included.
TEST_F(UtilityTest, CreatorChecks)
{
    const int a = 4001, b = 4002, foreign = 4999;
    struct Case {
        const char *what;
        std::vector<int32_t> creators;
        int pa, pb;
        int expected;
    };
    const Case cases[] = {
        {"empty section", {}, a, b, 0},
        {"a == b, all own", {a, a}, a, a, 0},
        {"a != b, rules of a and b only", {a, b, a}, a, b, 0},
        {"one foreign rule", {a, foreign, b}, a, b, 1},
        {"a == b, one rule of b", {a, b}, a, a, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Creates the anchor, without which the empty row would answer -1 like the unknown anchor
        // below. The hook belongs to this process, yet that row expects 0 from checktwopid, so the
        // hook must not count there.
        ASSERT_EQ(util.addDNAnchor(QStringLiteral("tarvo.bw")), 0);
        for (int32_t pid : c.creators) {
            // One rule in the main filter section and one in the anchor, so that both checks meet
            // the same creators and can share one expected value.
            insertAs(pid, "/", plainRule(PF_PASS));
            insertAs(pid, "tarvo.bw", plainRule(PF_DUMMYNET, 80, "pipe 1 x"));
        }
        EXPECT_EQ(util.checktwopid(c.pa, c.pb), c.expected);
        EXPECT_EQ(util.checktwopidinanchor(c.pa, c.pb, QStringLiteral("tarvo.bw")), c.expected);
    }
    // A section that cannot be read.
    EXPECT_EQ(util.checktwopidinanchor(a, b, QStringLiteral("no.such.anchor")), -1);
    EXPECT_TRUE(logged(QStringLiteral("DIOCGETRULES")));
}

// Rules with creator 0 are passed over, and -1 is the answer while there are no others. After that
// the earliest in rule order wins: 4321, not 4322.
TEST_F(UtilityTest, FirstCreatorOfTheMainFilterSection)
{
    insertAs(0, "/", plainRule(PF_PASS));
    insertAs(0, "/", plainRule(PF_DROP));
    EXPECT_EQ(util.getfirstpid(), -1);
    insertAs(4321, "/", plainRule(PF_PASS));
    insertAs(4322, "/", plainRule(PF_PASS));
    EXPECT_EQ(util.getfirstpid(), 4321);
}

TEST_F(UtilityTest, RuleContentAsPfctlPrintsIt)
{
    ASSERT_EQ(util.addDNAnchor(QStringLiteral("tarvo.bw")), 0);
    // As the listing below shows, the arguments run source address and port, destination address
    // and port, protocol (6 tcp, 17 udp), pipe, direction (1 in, 2 out) and name. Empty addresses
    // and zero ports leave that part of the rule open.
    ASSERT_EQ(util.addDummynetRule(QString(), 0, QString(), 443, 6, 3, 1, QStringLiteral("abc")), 0);
    ASSERT_EQ(util.addDummynetRule(QString(), 0, QString(), 53, 17, 4, 2, QString(60, QLatin1Char('L'))), 0);
    ASSERT_EQ(util.addDummynetRule(QStringLiteral("10.1.2.3"), 5000, QStringLiteral("192.0.2.7"), 0, 6, 5, 2,
                                   QStringLiteral("h")),
              0);
    ASSERT_EQ(util.addLanDummynetRule(QString(), QString(), 0, QStringLiteral("192.168.0.0"),
                                      QStringLiteral("255.255.0.0"), 0, 0, 2, QStringLiteral("no dummynet Lan")),
              0);
    // An address that does not parse inserts nothing.
    EXPECT_EQ(util.addDummynetRule(QStringLiteral("10.1.2"), 0, QString(), 80, 6, 1, 1, QStringLiteral("x")), -1);
    EXPECT_EQ(util.addLanDummynetRule(QString(), QString(), 0, QStringLiteral("10.0.0.0"), QStringLiteral("mask"), 0,
                                      0, 1, QStringLiteral("no dummynet Lan")),
              -1);
    // The prefix "pipe 4 " takes 7 of the 63 bytes a label can hold, so 56 of the 60 letters
    // remain.
    const QString cut = QStringLiteral("pipe 4 ") + QString(56, QLatin1Char('L'));
    // Four rules for six calls: the comparison also proves that the two refused addresses left
    // nothing behind.
    EXPECT_EQ(dummynetRules(),
              QStringList({QStringLiteral("dummynet in proto tcp from any to any port = 443 pipe 3 label \"pipe 3 abc\""),
                           QStringLiteral("dummynet out proto udp from any to any port = 53 pipe 4 label \"%1\"").arg(cut),
                           QStringLiteral("dummynet out inet proto tcp from 10.1.2.3 port = 5000 to 192.0.2.7 pipe 5 "
                                          "label \"pipe 5 h\""),
                           QStringLiteral("no dummynet out quick inet from any to 192.168.0.0/16 label \"no dummynet Lan\"")}));
    EXPECT_EQ(cut.size(), 63);
    EXPECT_EQ(util.checkLanDummynetRule(QStringLiteral("tarvo.bw")), 1);
    EXPECT_EQ(util.checkDefaultDummynetRule(), 0);
}

TEST_F(UtilityTest, DeletionOfSingleRules)
{
    ASSERT_EQ(util.addDNAnchor(QStringLiteral("tarvo.bw")), 0);
    insertAs(self, "tarvo.bw", plainRule(PF_DUMMYNET, 443, ""));   // no label: never deleted by port
    ASSERT_EQ(util.addDummynetRule(QString(), 0, QString(), 443, 6, 3, 1, QStringLiteral("a")), 0);
    ASSERT_EQ(util.addDummynetRule(QString(), 0, QString(), 443, 17, 3, 1, QStringLiteral("a")), 0);
    // Here 443 is the source port, unlike in the rules above; the exact deletion below still finds
    // it by that number with direction 2.
    ASSERT_EQ(util.addDummynetRule(QString(), 443, QString(), 0, 6, 3, 2, QStringLiteral("b")), 0);
    EXPECT_EQ(util.checkLanDummynetRule(QStringLiteral("tarvo.bw")), 0);

    // The exact variant takes only its own rule.
    EXPECT_EQ(util.delDummynetRule(443, 2, 6, 3, QStringLiteral("b")), 0);
    // Only the direction differs from the call before. The answer is 0 again, so a caller cannot
    // learn from it whether a rule was deleted; the count of 3 out of 4 shows that one went.
    EXPECT_EQ(util.delDummynetRule(443, 1, 6, 3, QStringLiteral("b")), 0);   // no such rule: nothing goes
    EXPECT_EQ(dummynetRules().size(), 3);
    EXPECT_FALSE(dummynetRules().join(QLatin1Char('\n')).contains(QLatin1String("pipe 3 b")));

    // The plain form takes the first labelled rule on the port.
    EXPECT_EQ(util.delDummynetRule(443), 0);
    EXPECT_EQ(dummynetRules(),
              QStringList({QStringLiteral("dummynet from any to any port = 443 pipe 0"),
                           QStringLiteral("dummynet in proto udp from any to any port = 443 pipe 3 label \"pipe 3 a\"")}));
    EXPECT_EQ(util.delDummynetRule(443), 0);
    // Nothing labelled is left on the port by now, and the answer is still 0.
    EXPECT_EQ(util.delDummynetRule(443), 0);
    EXPECT_EQ(dummynetRules().size(), 1);

    // The loopback rules: "dummynet on lo0" is not the exemption; both go
    // with delAllDummynetRule, the others stay.
    pf_rule lo = plainRule(PF_DUMMYNET);
    // Copying one byte less than the field keeps the terminating zero that plainRule's memset put
    // there.
    std::strncpy(lo.ifname, "lo0", sizeof lo.ifname - 1);
    insertAs(self, "tarvo.bw", lo);
    insertAs(self, "tarvo.bw", lo);
    EXPECT_EQ(util.checkDefaultDummynetRule(), 0);
    ASSERT_EQ(util.addDefaultDumminetRule(), 0);
    EXPECT_EQ(util.checkDefaultDummynetRule(), 2);
    // Four rules stand before this call: the unlabelled one on port 443, two plain lo0 rules and
    // the exemption. Only the first survives.
    EXPECT_EQ(util.delAllDummynetRule(), 0);
    EXPECT_EQ(dummynetRules().size(), 1);
    EXPECT_EQ(util.checkDefaultDummynetRule(), 0);
}

TEST_F(UtilityTest, ClearRemovesEveryForeignRule)
{
    const int helperPid = self, firstPid = 4100;
    // No foreign rules, one pair, and a pair in front of each own rule. The last case starts with
    // 1 + 10 + 5 = 16 rules, of which 6 must remain.
    for (int foreign : {0, 1, 5}) {
        SCOPED_TRACE(foreign);
        restart();
        insertAs(firstPid, "tarvo.bw", plainRule(PF_DUMMYNET, 1, "pipe 1 first"));
        for (int i = 0; i < 5; ++i) {
            if (i < foreign) {
                insertAs(5000 + i, "tarvo.bw", plainRule(PF_DUMMYNET, uint16_t(100 + i), "pipe 1 old"));
                // A second foreign rule directly behind the first: it slides into the freed index,
                // so a walk that stepped on after deleting would miss it.
                insertAs(5000 + i, "tarvo.bw", plainRule(PF_DUMMYNET, uint16_t(200 + i), "pipe 1 old"));
            }
            insertAs(helperPid, "tarvo.bw", plainRule(PF_DUMMYNET, uint16_t(300 + i), "pipe 1 own"));
        }
        EXPECT_EQ(util.clearDummynetRuleset(firstPid, helperPid), 0);
        const QStringList left = dummynetRules();
        EXPECT_EQ(left.size(), 6);
        EXPECT_FALSE(left.join(QLatin1Char('\n')).contains(QLatin1String("old")));
        // The count and the labels do not show who created the rules left over; this confirms that
        // they belong to the two ids alone.
        EXPECT_EQ(util.checktwopidinanchor(firstPid, helperPid, QStringLiteral("tarvo.bw")), 0);
    }
}

TEST_F(UtilityTest, DeleteAllRulesetNeedsARuleTheCountDoesNotName)
{
    // The request names no rule, so the device refuses the deletion.
    insertAs(self, "/", plainRule(PF_PASS));
    EXPECT_EQ(util.deleteAllRuleset(), -1);
    // `logged` compares the whole text at error priority, so this also pins the error to EINVAL,
    // whose message it contains.
    EXPECT_TRUE(logged(QStringLiteral("DIOCDELETERULE: Invalid argument")));
}
