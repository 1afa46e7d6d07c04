// The application-firewall product's service: its per-application table
// replaces the resolver's whole, old rules go before new ones, and a table
// of another shape is refused with the table in force kept.
#include "DummynetTestSupport.h"
#include "ResolverTestSupport.h"
#include "helper/services/CVPFHelper.h"

#include <gtest/gtest.h>

namespace {

class CorvelEndpointTest : public ResolverFixture {
protected:
    void SetUp() override
    {
        ResolverFixture::SetUp();
        owners({{100, kBrowser, 8443}, {200, kMail, 993}});
    }
    void send(const QVariantMap &table) { helper.updateDummynetDictWithInfo(table); onQueue([] {}); }

    const QVariantMap browserTable{{kBrowser, pipes(3, 4)}};
    CVPFHelper helper;
};

TEST_F(CorvelEndpointTest, ATableIsAppliedToTheLastSnapshotAndAnEmptyOneStopsTheShaping)
{
    pass({{8443, kTcp}, {993, kTcp}});   // the snapshot, with no table yet
    ASSERT_TRUE(anchorRules().isEmpty());

    send(browserTable);
    EXPECT_EQ(DummynetAppRules::shared().rules(), browserTable);
    EXPECT_EQ(parsePath().knownPorts(), QList<int>{8443});
    ASSERT_EQ(anchorRules().size(), 2);
    EXPECT_TRUE(lines().contains(QStringLiteral("log: dict: {\"") + kBrowser + QStringLiteral("\" = {in = 3; out = 4;};}")));
    EXPECT_TRUE(lines().contains(QStringLiteral("log: dummynet rules updated")));

    // The same table again: the rules are deleted, then put in again.
    const uint32_t ticket = dummynetTicket("tarvo.bw");
    send(browserTable);
    EXPECT_EQ(anchorRules().size(), 2);
    EXPECT_NE(dummynetTicket("tarvo.bw"), ticket);

    // An empty table: deletions only, and no pass runs any more.
    send({});
    EXPECT_TRUE(anchorRules().isEmpty());
    EXPECT_TRUE(parsePath().knownPorts().isEmpty());
    EXPECT_FALSE(dummynetSanityCheck());
}

TEST_F(CorvelEndpointTest, ATableBeforeAnySnapshotWaitsForThePass)
{
    send(browserTable);
    EXPECT_TRUE(anchorRules().isEmpty());
    pass({{8443, kTcp}});
    EXPECT_EQ(anchorRules().size(), 2);
}

TEST_F(CorvelEndpointTest, ATableOfAnotherShapeIsRefusedAndTheOldOneStays)
{
    pass({{8443, kTcp}});
    send(browserTable);
    const QStringList before = anchorRules();
    ASSERT_EQ(before.size(), 2);
    const QVariantMap malformed[] = {
        {{kMail, QStringLiteral("fast")}},
        {{kMail, pipes(qlonglong(1) << 40, std::nullopt)}},
    };
    for (const QVariantMap &table : malformed) {
        send(table);
        EXPECT_EQ(DummynetAppRules::shared().rules(), browserTable);
        EXPECT_EQ(anchorRules(), before);
    }
    EXPECT_EQ(lines().filter(QStringLiteral("log: dummynet dictionary refused: ")).size(), 2)
        << lines().join('\n').toStdString();
}

} // namespace
