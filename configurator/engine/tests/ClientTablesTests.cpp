// The knocking and brute-force client tables: what a reply shows, and the
// requests of a refresh and of a delete, in order.
#include "configurator/engine/panes/TRVClientTables.h"

#include "configurator/engine/tests/EngineTestSupport.h"
#include "configurator/engine/tests/TablesHelper.h"
#include "model/state/Preferences.h"

#include <QItemSelectionModel>
#include <QStringListModel>
#include <gtest/gtest.h>

using enginetest::TablesHelper;

namespace {

// Installs a helper that holds tables and records requests. The helper source and the access code
// are shared by the whole process, so TearDown() puts both back.
class ClientTables : public ::testing::Test {
protected:
    std::shared_ptr<TablesHelper> helper = TablesHelper::install();
    // Taken before setSteps() writes into the shared code.
    AccessCode savedCode = portKnockingAccessCode();

    void TearDown() override
    {
        setHelperProxySource({});
        portKnockingAccessCode() = savedCode;
    }

    // Clears first, so the given rows become the whole selection.
    static void select(TRVAddressTable &table, const QList<int> &rows)
    {
        table.selection->clearSelection();
        for (int row : rows)
            table.selection->select(table.controller->index(row), QItemSelectionModel::Select);
    }

    // Only the number of steps matters to these tests, so all of them are the same.
    static void setSteps(int count)
    {
        QStringList steps;
        for (int i = 0; i < count; ++i)
            steps.append(QStringLiteral("A2"));
        portKnockingAccessCode()[QStringLiteral("sequence")] = steps;
    }

    // Waits until the table shows these rows.
    static bool shows(const TRVAddressTable &table, const QStringList &rows)
    {
        return enginetest::waitUntil([&] { return table.controller->stringList() == rows; });
    }
};

} // namespace

TEST_F(ClientTables, FillingKeepsTheSelectionOnlyForTheSameList)
{
    TRVAddressTable table(kKnockingAnchorPath, kKnockAuthorizedTableName, true);
    // Padding is trimmed and blank lines are dropped: four lines give two rows.
    fillAddressTable({"   10.0.0.1", "", "  10.0.0.2 ", ""}, table);
    EXPECT_EQ(table.list, (QStringList{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(table.controller->stringList(), table.list);

    const struct {
        const char *name;
        QStringList lines;
        QStringList rows;
        bool selectionKept;
    } cases[] = {
        {"same list", {"10.0.0.1", "10.0.0.2", ""}, {"10.0.0.1", "10.0.0.2"}, true},
        {"another order", {"10.0.0.2", "10.0.0.1"}, {"10.0.0.2", "10.0.0.1"}, false},
        {"an empty reply", {""}, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fillAddressTable({"10.0.0.1", "10.0.0.2"}, table);
        select(table, {1});
        fillAddressTable(c.lines, table);
        EXPECT_EQ(table.controller->stringList(), c.rows);
        EXPECT_EQ(table.list, c.rows);
        EXPECT_EQ(table.selectedEntries(), c.selectionKept ? QStringList{"10.0.0.2"} : QStringList());
    }
}

TEST_F(ClientTables, ARefreshShowsThePFTable)
{
    // The key is the anchor path and the table name with a space between, the same form that
    // calls() gives after the verb.
    helper->tables["/tarvo.knocking authorized_ips"] = {"192.0.2.1", "2001:db8::5"};
    TRVClientTables tables;
    tables.refreshAuthorizedTable();
    EXPECT_TRUE(shows(*tables.authorized, {"192.0.2.1", "2001:db8::5"}));
    EXPECT_EQ(helper->calls(), QStringList{"read /tarvo.knocking authorized_ips"});

    // A failed read is printed and the rows stay.
    helper->failure = XPCError{XPCError::ConnectionInvalid, QStringLiteral("gone")};
    // Starts after the successful refresh, so only what the failed one prints is compared.
    enginetest::PrintCapture prints;
    tables.refreshAuthorizedTable();
    // Lets anything the failed refresh has queued run before the rows are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(tables.authorized->list, (QStringList{"192.0.2.1", "2001:db8::5"}));
    EXPECT_EQ(prints.prints(), QStringList{"XPCService error: " + helper->failure->description()});
}

TEST_F(ClientTables, DeletesRemoveFromTheStepTablesThenReadAgain)
{
    // A sequence of n steps has n - 1 step tables: four steps add pk1, pk2 and pk3 to blocked_ips,
    // one step adds none, and no steps must not fall below that.
    const struct {
        const char *name;
        int steps;
        QStringList removedFrom;
    } cases[] = {
        {"no steps", 0, {"blocked_ips"}},
        {"one step", 1, {"blocked_ips"}},
        {"four steps", 4, {"blocked_ips", "pk1", "pk2", "pk3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        helper->tables["/tarvo.knocking blocked_ips"] = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};
        TRVClientTables tables;
        tables.refreshBlockedTable();
        ASSERT_TRUE(shows(*tables.blocked, {"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
        setSteps(c.steps);
        // The bottom row is selected first, yet the removal has to name the addresses in row
        // order, .1 before .3.
        select(*tables.blocked, {2, 0});
        // Forgets the read made by the first refresh, so that only the requests of the delete are
        // compared.
        helper->clearCalls();
        tables.deleteSelectedBlocked();
        QStringList expected;
        for (const QString &table : c.removedFrom)
            expected.append("remove /tarvo.knocking " + table + " 192.0.2.1 192.0.2.3");
        // The read comes after all removals, otherwise the table could show addresses that a later
        // removal takes away.
        expected.append("read /tarvo.knocking blocked_ips");
        EXPECT_EQ(helper->calls(), expected);
        EXPECT_TRUE(shows(*tables.blocked, {"192.0.2.2"}));
    }
}

TEST_F(ClientTables, ABruteforceDeleteSendsOneRemoval)
{
    helper->tables["/tarvo.inbound bruteforce"] = {"198.51.100.9"};
    // With four steps a delete from the blocked table would also go to pk1, pk2 and pk3; the
    // brute-force delete must not.
    setSteps(4);
    TRVClientTables tables;
    tables.refreshBruteforceTable();
    ASSERT_TRUE(shows(*tables.bruteforce, {"198.51.100.9"}));
    select(*tables.bruteforce, {0});
    helper->clearCalls();
    tables.deleteSelectedBruteforce();
    EXPECT_EQ(helper->calls(),
              (QStringList{"remove /tarvo.inbound bruteforce 198.51.100.9", "read /tarvo.inbound bruteforce"}));
    EXPECT_TRUE(shows(*tables.bruteforce, {}));
}
