// Nations, statistics rows, the four lists and their drill-downs, against the
// daemon's services in this process.
#include "ViewerFixture.h"

#include "logviewer/LiveRecord.h"
#include "logviewer/PFLVHelper.h"
#include "logviewer/TRVAddressesPortsList.h"
#include "logviewer/TRVLogsViewController.h"
#include "logviewer/TRVLogsWindowController.h"
#include "logviewer/TRVNationInfo.h"
#include "logviewer/TRVStatisticsWindowController.h"
#include "logviewer/VisualizerModel.h"
#include "logviewer/VisualizerObj.h"
#include "model/TextUtilities.h"
#include "platform/foundation/PropertyList.h"
#include "ui/common/tests/RowClicks.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "ui/common/TRVTableView.h"

#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QClipboard>
#include <QTest>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <cmath>

namespace {

// A lookup whose answer the test gives.
class ScriptedLookup : public HostNameQueryLog {
public:
    ScriptedLookup(const QByteArray &address, const QString &ip, const QString &tag)
        : HostNameQueryLog(address, ip, tag)
    {
    }
    // Finishes the lookup on the test's own stack, so the row has taken the result by the time the
    // call returns. An empty list plays the resolver that found no name.
    void answer(const QStringList &names) { end(names, ResolverDomain::None, 0); }

protected:
    // Starting a lookup does nothing at all: it stays running until the test calls answer(), and
    // no real name server can influence the outcome.
    void resolve() override {}
};

// Puts scripted lookups in place of real ones for as long as it lives. The settings it changes are
// shared by all rows, so a test declares it before the first row asks for a name. The lookups are
// kept in the order they were started, which lets a test answer the first or the last one.
struct Script {
    QList<std::shared_ptr<ScriptedLookup>> started;
    Script()
    {
        // Short, so that ReverseNamesOfRows can sit out the time-out of an unanswered name without
        // slowing the run.
        VisualizerObj::settings().reverseTimeout = std::chrono::milliseconds(150);
        // The factory holds a pointer to this Script, so it may not be called once the Script is
        // gone; the destructor sees to that.
        VisualizerObj::settings().lookupFactory = [this](const QByteArray &a, const QString &ip, const QString &tag) {
            auto q = std::make_shared<ScriptedLookup>(a, ip, tag);
            // The test's share of the lookup; without it the test would have no handle through
            // which to answer.
            started << q;
            return q;
        };
    }
    // Puts default settings back as a whole, which drops the factory along with its pointer to
    // this object and restores the normal time-out for the tests that follow.
    ~Script() { VisualizerObj::settings() = VisualizerObj::Settings(); }
};

// The lists hold their edge cases on purpose: an empty block string, a private range inside
// France, a /25 of the US lying within France's /24, and one code in lower case.
QList<TRVNationVisualizer> fixtureNations()
{
    // In list order: France holds a local block and overlaps the US.
    return {TRVNationVisualizer("FR", {"", "10.1.0.0/16", "203.0.113.0/24"}),
            TRVNationVisualizer("US", {"203.0.113.0/25", "192.0.2.128/25"}),
            TRVNationVisualizer("de", {"198.51.100.0/24"})};
}

// Builds a counted row in the map form that fromCountRow and buildDrillDownInfo take. A row is
// either an address or a port, so one flag sets both keys, with opposite values.
QVariantMap countRow(const QString &label, qlonglong value, bool ip)
{
    return {{"label", label}, {"value", value}, {"isIP", ip}, {"isPort", !ip}};
}

class Statistics : public ViewerServices {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the next two lines already work on the context.
        ViewerServices::SetUp();
        installStatisticsWindows(*context);
        context->nationInfo().setNations(fixtureNations());
    }
    // Opens a list by way of the context's own factory and registers it under its key, so that a
    // test can reach the same window again through context->window(key). The list then queries on
    // its own; wait for settled() before reading rows.
    TRVAddressesPortsListWindowsController *openList(const QString &key)
    {
        // Looking up a key outside these four yields an empty pair, so a mistyped key would ask
        // for an empty action and direction instead of stopping the test.
        static const QMap<QString, QPair<QString, QString>> pairs{{"passin", {"pass", "in"}},
                                                                   {"passout", {"pass", "out"}},
                                                                   {"blockin", {"block", "in"}},
                                                                   {"blockout", {"block", "out"}}};
        const QVariantMap info{{"action", pairs[key].first}, {"direction", pairs[key].second}, {"name", key}};
        auto *window = static_cast<TRVAddressesPortsListWindowsController *>(context->listWindowFactory(*context, info));
        context->registerWindow(key, window);
        window->show();
        return window;
    }
    // Says only that no query is under way at this moment. After a step that sets off a new count,
    // tests wait for the expected number of rows as well, since the new query may not have begun
    // yet.
    static bool settled(TRVAddressesPortsListViewController *list) { return !list->queryPending(); }
    // Writes each row as "label=count", for example "22=3", in the order given, so one comparison
    // covers order, names and counts. It uses the original label, which a reverse name does not
    // change.
    static QStringList labels(const std::vector<std::shared_ptr<VisualizerObj>> &rows)
    {
        QStringList l;
        for (const auto &r : rows)
            l << r->originallabel + QLatin1Char('=') + QString::number(r->value);
        return l;
    }
    // Replaces the selection with the given rows. Each index names only column 0, and the Rows
    // flag widens it to the full row; Select adds to what is there, so {0, 1} ends with both rows
    // selected.
    static void select(QTableView *table, std::initializer_list<int> rows)
    {
        table->clearSelection();
        for (int r : rows)
            table->selectionModel()->select(table->model()->index(r, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Finds the drill-down windows by their key prefix. The underscore matters: the logs table is
    // registered as plain "logs" and must not be cast to a statistics window.
    QList<TRVStatisticsWindowController *> drillDowns() const
    {
        QList<TRVStatisticsWindowController *> windows;
        for (const QString &key : context->windowKeys())
            if (key.startsWith("logs_"))
                windows << static_cast<TRVStatisticsWindowController *>(context->window(key));
        return windows;
    }
};

} // namespace

TEST(Nations, LookupsOverTheFixture)
{
    TRVNationInfo info;
    info.setNations(fixtureNations());
    // Never given a list, so it shows which answers come from built-in rules and which need the
    // nations: the French, US and German rows fall back to "Unknown location" here.
    TRVNationInfo empty;
    const struct {
        const char *address;
        const char *name, *code;
        const char *nameWithoutList;
    } cases[] = {
        {"127.0.0.1", "Loopback Interface", nullptr, "Loopback Interface"},
        // Known local networks win over a country's block, and need no list.
        {"10.1.2.3", "Local Area Network", nullptr, "Local Area Network"},
        {"169.254.0.5", "Local Area Network", nullptr, "Local Area Network"},
        {"fe80::1", "IPv6 Address Space", nullptr, "IPv6 Address Space"},
        {"::ffff:203.0.113.9", "IPv6 Address Space", nullptr, "IPv6 Address Space"},
        {"192.0.2.1", "Unknown location", nullptr, "Unknown location"},
        // The first block in list order decides.
        {"203.0.113.9", "France", "FR", "Unknown location"},
        {"192.0.2.200", "United States", "US", "Unknown location"},
        {"198.51.100.7", "Germany", "de", "Unknown location"},
        {"not an address", "Unknown location", nullptr, "Unknown location"},
    };
    // Each address goes through both objects. A null code in the table means that isoCode must
    // hold no value, not that it is an empty string.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        const auto result = info.lookup(QString::fromLatin1(c.address));
        EXPECT_EQ(result->name, c.name);
        EXPECT_EQ(result->isoCode.has_value(), c.code != nullptr);
        if (c.code) {
            EXPECT_EQ(*result->isoCode, c.code);
        }
        // Holds for unknown places and unreadable input too, so a caller can draw the icon without
        // testing it.
        EXPECT_FALSE(result->icon.isNull());
        EXPECT_EQ(empty.lookup(QString::fromLatin1(c.address))->name, c.nameWithoutList);
    }
    // Compares the returned pointers, not their contents: asking twice for one address must hand
    // back the same object.
    EXPECT_EQ(info.lookup("203.0.113.9"), info.lookup("203.0.113.9"));
    // The name is derived from the code when the nation is built. Lower case is accepted for it,
    // and a code without a known name is kept visible in the text.
    EXPECT_EQ(fixtureNations()[2].name, "Germany");
    EXPECT_EQ(TRVNationVisualizer("QQ", {}).name, "Unknown (ISO:QQ)");
}

// A country shows its flag (Germany's black, red and gold bands); a code
// the system has no drawing of, or one not written as the database writes
// codes, shows the globe.
TEST(Nations, ACountryShowsItsFlag)
{
    TRVNationInfo info;
    info.setNations({TRVNationVisualizer("de", {"198.51.100.0/24"}), TRVNationVisualizer("ap", {"192.0.2.0/24"}),
                     TRVNationVisualizer("FR", {"203.0.113.0/24"})});
    const QImage globe = info.lookup("10.0.0.1:unknown")->icon;   // any text with a colon: the globe
    // Taken from the lower-case "de" entry, the one code of the three here that leads to a flag.
    const QImage flag = info.lookup("198.51.100.7")->icon;
    // The pixel positions below rest on this size. In 16 rows of pixels each of the three bands is
    // a little over 5 high, so rows 2, 8 and 14 fall well inside the first, second and third band.
    ASSERT_EQ(flag.size(), QSize(24, 16));
    EXPECT_LT(flag.pixelColor(12, 2).lightness(), 40);
    const QColor red = flag.pixelColor(12, 8), gold = flag.pixelColor(12, 14);
    // Checks ranges instead of exact colours, so slight differences in how the flag is drawn do
    // not matter.
    EXPECT_TRUE(red.red() > 180 && red.green() < 60) << red.name().toStdString();
    EXPECT_TRUE(gold.red() > 200 && gold.green() > 150 && gold.blue() < 80) << gold.name().toStdString();
    EXPECT_NE(info.lookup("198.51.100.7")->image, globe);
    // This nation is found and keeps its code, as the next line shows; only the drawing falls back
    // to the globe.
    EXPECT_EQ(info.lookup("192.0.2.1")->icon, globe);
    EXPECT_EQ(*info.lookup("192.0.2.1")->isoCode, "ap");
    EXPECT_EQ(info.lookup("203.0.113.9")->icon, globe);
    // The flags are read by position, so nations() must keep the order passed to setNations.
    EXPECT_TRUE(info.nations()[0].hasFlag);
    EXPECT_FALSE(info.nations()[1].hasFlag || info.nations()[2].hasFlag);
}

TEST(Nations, LoadingPrintsWhatItImported)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.plist"), list = dir.filePath("list.plist"),
                  broken = dir.filePath("broken.plist");
    // The US entry has no blocks but still counts as a nation, which makes the printed number 2.
    PropertyList::writeFile(good, QVariantMap{{"FR", QVariantList{"203.0.113.0/24"}}, {"US", QVariantList{}}});
    // A readable property list with an array at its root, where nations need a dictionary. It
    // counts as 0 nations and prints no error, unlike a file that cannot be parsed.
    PropertyList::writeFile(list, QVariantList{"FR"});
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Breaks off in the middle of a key, so the parser has to fail.
    f.write("<plist><dict><key>FR");
    // Closing writes out the buffered text; the loader opens the file by path and would otherwise
    // find it empty.
    f.close();
    const struct {
        QString path;
        QStringList printed;
    } cases[] = {
        {good, {"imported 2 nations"}},
        {list, {"imported 0 nations"}},
        {broken, {"Error importing nations db", "imported 0 nations"}},
        {dir.filePath("missing.plist"), {"Error importing nations db", "imported 0 nations"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        TRVNationInfo info;
        QStringList printed;
        // The lines are compared right after the call, so loadNations has to report all of them
        // before it returns.
        info.loadNations(c.path, [&](const QString &line) { printed << line; });
        EXPECT_EQ(printed, c.printed);
    }
}

TEST_F(Statistics, RowsColoursAndLookups)
{
    // Index 0 is the colour of the remainder and 1 to 10 are the slice colours. A row at position
    // n takes index n + 1, so position 0 is red and position 8 takes index 9, magenta.
    EXPECT_EQ(colorForIndex(0), QColor(Qt::darkGray));
    EXPECT_EQ(colorForIndex(9), QColor(Qt::magenta));
    EXPECT_EQ(colorForIndex(10), QColor(Qt::lightGray));
    auto ninth = VisualizerObj::fromCountRow(*context, countRow("203.0.113.9", 4, true), 8, false);
    // Position 9 is the first one past the coloured rows: it takes the remainder's dark grey and
    // its nation is not looked up on creation.
    auto tenth = VisualizerObj::fromCountRow(*context, countRow("203.0.113.10", 3, true), 9, false);
    auto port = VisualizerObj::fromCountRow(*context, countRow("22", 2, false), 0, false);
    // With the last argument true the row gets neither a colour nor a nation lookup, although it
    // stands at position 0.
    auto plain = VisualizerObj::fromCountRow(*context, countRow("203.0.113.11", 1, true), 0, true);
    EXPECT_EQ(ninth->color, QColor(Qt::magenta));
    EXPECT_EQ(tenth->color, QColor(Qt::darkGray));
    EXPECT_EQ(port->color, QColor(Qt::red));
    // A port row is marked as well, but the mark says only that the step was taken; the check at
    // the end shows that no nation follows from it.
    EXPECT_TRUE(ninth->nationisset && port->nationisset);
    EXPECT_FALSE(tenth->nationisset || plain->nationisset || plain->color.isValid());
    ASSERT_TRUE(waitUntil([&] { return ninth->nationcodeip == "FR"; }));
    // The condition can never hold, so this always waits the full 100 ms and its result is
    // ignored. It gives a wrongly started lookup for the port time to deliver before the next line
    // looks.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(port->nationcodeip.isEmpty() && !port->natinfoip);
}

TEST_F(Statistics, ReverseNamesOfRows)
{
    Script script;
    // Built from plain values, so no lookup is under way until setHostname asks for one.
    auto row = VisualizerObj::fromValues(*context, "203.0.113.9", 5, true, false);
    row->setHostname();
    ASSERT_EQ(script.started.size(), 1);
    script.started[0]->answer({"host.example"});
    // The name replaces only the displayed label. The address stays in originallabel, on which
    // copying and nation lookups depend.
    EXPECT_EQ(row->label, "host.example");
    EXPECT_EQ(row->originallabel, "203.0.113.9");
    // A row that already has its name must not start a second lookup, so the count stays at 1.
    row->setHostname();
    EXPECT_EQ(script.started.size(), 1);
    // A later nation lookup still places the address, not the host name.
    auto named = VisualizerObj::fromValues(*context, "203.0.113.20", 1, true, false);
    // Sets the label by hand, as an answered lookup would. Were the nation sought by this text, no
    // block would match and no code would come back.
    named->label = "web.example";
    named->setNationInfo();
    ASSERT_TRUE(waitUntil([&] { return named->natinfoip != nullptr; }));
    EXPECT_EQ(named->nationcodeip, "FR");

    // No names: the row may be asked again once the time-out has passed.
    auto quiet = VisualizerObj::fromValues(*context, "198.51.100.7", 5, true, false);
    quiet->setHostname();
    script.started.last()->answer({});
    EXPECT_EQ(quiet->label, "198.51.100.7");
    // Stays set after an empty answer, which keeps the row from asking again at once. The time-out
    // of 150 ms set by Script clears it, well within the 2 seconds allowed below.
    EXPECT_TRUE(quiet->hasBeenReversed);
    ASSERT_TRUE(waitUntil([&] { return !quiet->hasBeenReversed; }, 2000));
    quiet->setHostname();
    // Three in all: one for the first row and two for this one. The row named by hand never asked
    // for a host name.
    EXPECT_EQ(script.started.size(), 3);
    EXPECT_TRUE(quiet->runningQuery() && quiet->runningQuery()->isRunning());
    // A query lives until its answer comes, as a resolver's does.
    script.started.last()->answer({});
}

TEST_F(Statistics, LocalhostResolvesThroughTheHostsFile)
{
    // No Script here, so the real resolver answers. The expected name is left open because it
    // depends on the machine; the test asks only that it is not empty and not the address.
    auto row = VisualizerObj::fromValues(*context, "127.0.0.1", 1, true, false);
    row->setHostname();
    ASSERT_TRUE(waitUntil([&] { return row->label != "127.0.0.1"; }, 10000));
    EXPECT_EQ(row->originallabel, "127.0.0.1");
    EXPECT_FALSE(row->label.isEmpty());
}

TEST(StatisticsPeriods, PairsAndPeriods)
{
    // Inbound pairs group by the source address and outbound pairs by the destination, so the
    // address column names the remote side. The port is the destination port in all four.
    EXPECT_EQ(pairSpec("passin"), (PairSpec{"Passed Inbound", "SRCIP", "DSTPORT"}));
    EXPECT_EQ(pairSpec("passout"), (PairSpec{"Passed Outbound", "DSTIP", "DSTPORT"}));
    EXPECT_EQ(pairSpec("blockin"), (PairSpec{"Blocked Inbound", "SRCIP", "DSTPORT"}));
    EXPECT_EQ(pairSpec("blockout"), (PairSpec{"Blocked Outbound", "DSTIP", "DSTPORT"}));
    // Any other key gives no value, which lets a caller tell a statistics list from the logs
    // table.
    EXPECT_FALSE(pairSpec("logs"));
    const double midnight = 1765753200;
    // Period 0 hands back the second argument unchanged and ignores midnight.
    EXPECT_EQ(periodStart(0, 1765700000, midnight), 1765700000);
    // Periods 1 and 2 count back from midnight and ignore the second argument: 1765753200 - 592200
    // = 1765161000, and below 1765753200 - 2538000 = 1763215200.
    EXPECT_EQ(periodStart(1, 1765700000, midnight), midnight - 592200);
    EXPECT_EQ(periodStart(2, 1765700000, midnight), midnight - 2538000);
}

TEST_F(Statistics, ListsCountFromTheDaemonAndThenLive)
{
    const double t = secondsAgo(100);
    std::vector<LogRecordInfo> records;
    // Gives three passed packets to port 22 from one address. With the passed packet to 443 and
    // the blocked one to 22 after it, "passin" must show 3 and 1, and "blockin" a single row.
    for (int i = 0; i < 3; ++i)
        records.push_back(logRecord(t + i, "203.0.113.45", 22, "pass", "in"));
    records.push_back(logRecord(t + 3, "198.51.100.7", 443, "pass", "in"));
    records.push_back(logRecord(t + 4, "198.51.100.7", 22, "block", "in"));
    write(records);
    QStringList keys{"passin", "passout", "blockin", "blockout"};
    QMap<QString, TRVAddressesPortsListViewController *> lists;
    for (const QString &key : keys)
        lists[key] = openList(key)->view();
    // All four queries must be over first; a live packet arriving during a count would make the
    // totals below uncertain.
    for (auto *list : lists)
        ASSERT_TRUE(waitUntil([&] { return settled(list); }));
    EXPECT_EQ(context->window("passin")->windowTitle(), "Passed Inbound");
    // Rows stand in descending order of their counts. The blocked packet from the second address
    // is not in its 1, as it belongs to "blockin".
    EXPECT_EQ(labels(lists["passin"]->arrangedRows(true)), QStringList({"203.0.113.45=3", "198.51.100.7=1"}));
    EXPECT_EQ(labels(lists["passin"]->arrangedRows(false)), QStringList({"22=3", "443=1"}));
    EXPECT_EQ(labels(lists["blockin"]->arrangedRows(true)), QStringList({"198.51.100.7=1"}));
    EXPECT_TRUE(lists["passout"]->arrangedRows(true).empty());
    // Notifications sent before the push is on might reach no list, so the live part starts only
    // once the switch is seen.
    ASSERT_TRUE(waitUntil([] { return pushOn(); }));

    // A live passed inbound packet counts in "passin" only; a new port starts at 1.
    services->sendDistributedNotificationLog(logRecord(secondsAgo(0), "198.51.100.7", 22, "pass", "in"));
    services->sendDistributedNotificationLog(logRecord(secondsAgo(0), "192.0.2.200", 8080, "pass", "in"));
    // The third port row can come only from the packet to 8080, so its arrival shows that this
    // packet was counted.
    ASSERT_TRUE(waitUntil([&] { return lists["passin"]->arrangedRows(false).size() == 3; }));
    EXPECT_EQ(labels(lists["passin"]->addressModel()->rows()),
              QStringList({"203.0.113.45=3", "198.51.100.7=2", "192.0.2.200=1"}));
    // Port 22 goes from 3 to 4 with the first live packet. The model is read here, so the check
    // covers what the table displays and not just the list's own data.
    EXPECT_EQ(labels(lists["passin"]->portModel()->rows()), QStringList({"22=4", "443=1", "8080=1"}));
    // The same packet again must raise the existing 8080 row to 2 instead of adding another row.
    services->sendDistributedNotificationLog(logRecord(secondsAgo(0), "192.0.2.200", 8080, "pass", "in"));
    ASSERT_TRUE(waitUntil([&] { return labels(lists["passin"]->portModel()->rows()).contains("8080=2"); }));
    EXPECT_EQ(labels(lists["blockin"]->arrangedRows(true)), QStringList({"198.51.100.7=1"}));
    EXPECT_TRUE(lists["passout"]->arrangedRows(true).empty() && lists["blockout"]->arrangedRows(false).empty());

    // An exclusion takes its rows out of the open lists at once.
    context->addExclusion(TRVExclusion{"ip", "203.0.113.45", "", "", 4});
    // Waits for the row count as well, because the list can look settled in the moment before the
    // new count starts.
    ASSERT_TRUE(waitUntil([&] { return settled(lists["passin"]) && lists["passin"]->arrangedRows(true).size() == 1; }));
    // The count drops from 2 back to 1 and the live-only address is gone: the exclusion makes the
    // list count again from the daemon, and the live packets were only announced, never written to
    // its log.
    EXPECT_EQ(labels(lists["passin"]->arrangedRows(true)), QStringList({"198.51.100.7=1"}));

    // Closing every list and no logs table switches the push off.
    for (const QString &key : keys)
        context->window(key)->close();
    EXPECT_TRUE(waitUntil([] { return !pushOn(); }));
}

TEST_F(Statistics, ThePeriodChosenLastIsWhereANewListStarts)
{
    context->bootTime = 1000;
    // Set before the first list opens, since a new list takes its starting point from the context.
    context->statisticsStartEpoch = 1000;
    auto *first = openList("passin")->view();
    ASSERT_TRUE(waitUntil([&] { return settled(first); }));
    EXPECT_EQ(first->selectedEpoch(), 1000);
    first->periodPopup()->setCurrentIndex(2);
    // Calls the handler directly with the index just set, so the step does not depend on which
    // signal of the combo box it is connected to.
    first->popupChangeSinceLog(2);
    EXPECT_EQ(first->selectedEpoch(), startOfTodayEpoch() - 2538000);
    auto *later = openList("blockout")->view();
    // The second list was never touched; both its menu position and its start come from what the
    // first list left in the context.
    EXPECT_EQ(later->periodPopup()->currentIndex(), 2);
    EXPECT_EQ(later->selectedEpoch(), startOfTodayEpoch() - 2538000);
    // Going back to period 0 returns to the boot time of 1000 and not to the moment of the change.
    first->popupChangeSinceLog(0);
    EXPECT_EQ(first->selectedEpoch(), 1000);
}

TEST_F(Statistics, WithoutTheDaemonTheListsAreEmptyAndSaySo)
{
    // The fixture's context is replaced by one whose service name nobody answers. The windows have
    // to be installed again because the factory used by openList belongs to the context.
    context = makeContext("tarvoapp.pflogviewer.absent");
    installStatisticsWindows(*context);
    auto *list = openList("blockin")->view();
    ASSERT_TRUE(waitUntil([&] { return settled(list); }));
    EXPECT_TRUE(list->arrangedRows(true).empty() && list->arrangedRows(false).empty());
    EXPECT_EQ(printed().filter("Tarvo XPC Service error: ").size(), 3);   // two counts, one push switch
    // Said in the list's window too, as a user reads it.
    EXPECT_EQ(list->statusText(), "pfrecordd is not running or cannot be reached");
}

// A user the daemon does not serve (one who is not an administrator) opens
// a list: it stays empty and says why in words, again for each period the
// user chooses.
TEST_F(Statistics, AListRefusedToAUserWhoIsNotAnAdministratorSaysSoInWords)
{
    RefusingDaemon daemon;
    ASSERT_TRUE(daemon.started);
    context = makeContext(daemon.name);
    installStatisticsWindows(*context);
    TRVAddressesPortsListWindowsController *window = openList("blockin");
    // A child label counts as visible only when its window is shown, so the isVisible check below
    // needs this wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *list = window->view();
    auto *status = window->findChild<QLabel *>("statisticsStatus");
    ASSERT_TRUE(status);
    // Period 0 is the one the list opens with; period 1 is then chosen with the keyboard, so the
    // change takes the same path as a user's.
    for (const int period : {0, 1}) {
        SCOPED_TRACE(period);
        if (period > 0) {
            list->periodPopup()->setFocus();
            QTest::keyClick(list->periodPopup(), Qt::Key_Down);
            ASSERT_EQ(list->periodPopup()->currentIndex(), period);
        }
        ASSERT_TRUE(waitUntil([&] { return settled(list); }));
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->text(), "Only an administrator can read the PF log");
        EXPECT_TRUE(list->arrangedRows(true).empty() && list->arrangedRows(false).empty());
    }
}

TEST_F(Statistics, VisibleRowsLookUpTheirNationsPlusOne)
{
    std::vector<LogRecordInfo> records;
    // The address ending in n gets n packets, 1830 records in all. No two counts are equal, so the
    // order is fixed: the one ending in 60 comes first and the one ending in 1 last.
    for (int i = 0; i < 60; ++i)
        for (int n = 0; n <= i; ++n)
            records.push_back(logRecord(secondsAgo(1000) + i, "203.0.113." + std::to_string(i + 1), 22, "block", "in"));
    write(records);
    auto *window = openList("blockin");
    auto *list = window->view();
    ASSERT_TRUE(waitUntil([&] { return settled(list) && list->arrangedRows(true).size() == 60; }));
    // Lets the table finish its layout; before that the visible range would be measured on a table
    // without its final size.
    QCoreApplication::processEvents();
    list->lookUpVisibleRows();
    const int first = list->addressTable()->rowAt(0);
    const int lastShown = list->addressTable()->rowAt(list->addressTable()->viewport()->height() - 1);
    ASSERT_EQ(first, 0);
    ASSERT_GT(lastShown, 0);
    // At most row 57 may be the last one shown. The extra row is then 58 at the latest, which
    // leaves row 59 to prove that not everything is looked up.
    ASSERT_LT(lastShown, 58);
    const auto rows = list->arrangedRows(true);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(rows[size_t(i)]->nationisset, i <= lastShown + 1) << i;
    list->addressTable()->verticalScrollBar()->setValue(list->addressTable()->verticalScrollBar()->maximum());
    // Scrolling alone sets off the lookup, and at once: neither lookUpVisibleRows nor the event
    // loop runs in between.
    EXPECT_TRUE(list->arrangedRows(true).back()->nationisset);
}

TEST(PieChart, Slices)
{
    const PieSlices three = pieSlices({5, 3, 2});
    // Each slice is start, span and colour index. Of a total of 10, the value 5 takes 180 degrees,
    // 3 takes 108 and 2 takes 72, each starting where the one before ended; colours count from 1.
    EXPECT_EQ(three.slices, (std::vector<PieSlice>{{0, 180, 1}, {180, 108, 2}, {288, 72, 3}}));
    EXPECT_FALSE(three.rest);
    std::vector<qlonglong> twelve(12, 1);
    // Twelve equal values take 30 degrees each. Ten get slices of their own, up to 300 degrees,
    // and the last two are merged into a remainder of 60 degrees with colour 0.
    const PieSlices many = pieSlices(twelve);
    ASSERT_EQ(many.slices.size(), 10u);
    EXPECT_EQ(many.slices.back().colour, 10);
    ASSERT_TRUE(many.rest);
    EXPECT_DOUBLE_EQ(many.rest->start, 300);
    EXPECT_DOUBLE_EQ(many.rest->span, 60);
    EXPECT_EQ(many.rest->colour, 0);
    // An empty list and a list of zeros both have a total of 0, by which no share can be divided.
    // The result is a full circle in the remainder's colour and no slices.
    for (const std::vector<qlonglong> &nothing : {std::vector<qlonglong>{}, std::vector<qlonglong>{0, 0}}) {
        const PieSlices grey = pieSlices(nothing);
        EXPECT_TRUE(grey.slices.empty());
        ASSERT_TRUE(grey.rest);
        EXPECT_EQ(*grey.rest, (PieSlice{0, 360, 0}));
        EXPECT_FALSE(std::isnan(grey.rest->span));
    }
}

TEST_F(Statistics, ADrillDownDrawsItsCountsCounterClockwiseFromThreeOClock)
{
    const QVariantList rows{countRow("22", 5, false), countRow("443", 3, false), countRow("80", 2, false)};
    // The chart takes its values from a list of its own, separate from the labelled rows, so both
    // must be given the same numbers in the same order.
    const QVariantList chart{QVariantMap{{"value", 5}}, QVariantMap{{"value", 3}}, QVariantMap{{"value", 2}}};
    TRVStatisticsWindowController window(
        *context, buildDrillDownInfo(*context, rows, chart, "203.0.113.45", "block", "in", "ip"), "logs_1",
        "IP 203.0.113.45");
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.heading()->text(), "IP 203.0.113.45");
    const QImage image = window.chart()->grab().toImage();
    const QPointF centre(image.width() / 2.0, image.height() / 2.0);
    // Samples a point 45 pixels from the centre. Angles grow counter-clockwise while image rows
    // grow downwards, hence the minus before the sine.
    auto colourAt = [&](double degrees) {
        const double r = 45, a = degrees * M_PI / 180;
        return QColor(image.pixel(QPoint(int(centre.x() + r * std::cos(a)), int(centre.y() - r * std::sin(a)))));
    };
    const struct {
        double angle;
        // The slices cover 0 to 180, 180 to 288 and 288 to 360 degrees. The angles lie well inside
        // them, away from the borders, and two fall in the red one to show that it spans the whole
        // upper half.
        QColor colour;
    } expected[] = {{45, Qt::red}, {135, Qt::red}, {230, Qt::yellow}, {320, Qt::blue}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.angle);
        const QColor seen = colourAt(e.angle);
        // Adds up the differences of the three channels and allows 60, which absorbs small drawing
        // differences but still keeps red, yellow and blue apart.
        EXPECT_LT(std::abs(seen.red() - e.colour.red()) + std::abs(seen.green() - e.colour.green()) +
                      std::abs(seen.blue() - e.colour.blue()),
                  60)
            << seen.name().toStdString();
    }
    EXPECT_EQ(printed().last(), "ip");
}

TEST_F(Statistics, ListActions)
{
    Script script;
    const double t = secondsAgo(100);
    // Three addresses, the first with two packets and the others with one each. Only the top row's
    // place is therefore certain.
    write({logRecord(t, "203.0.113.45", 22, "block", "in"), logRecord(t + 1, "203.0.113.45", 22, "block", "in"),
           logRecord(t + 2, "2001:db8::9", 443, "block", "in"), logRecord(t + 3, "198.51.100.7", 80, "block", "in")});
    auto *list = openList("blockin")->view();
    ASSERT_TRUE(waitUntil([&] { return settled(list) && list->arrangedRows(true).size() == 3; }));

    // Nothing selected: no menu, nothing ignored, an empty clipboard, an empty post.
    DistributedNotificationCenter observer;
    QList<QStringList> posted;
    // Appends an entry for each post, even one without addresses, so the size of the list counts
    // posts and the entry shows what was sent.
    observer.addObserver("sendAddressesToTarvo", QString(), [&](const DistributedNotification &n) {
        posted << n.userInfo.value_or(QVariantMap()).value("addresses").toStringList();
    });
    // The menu is filled by hand because it is never popped up in this test.
    list->rebuildIgnoreMenu(list->ignoreMenu());
    EXPECT_TRUE(list->ignoreMenu()->actions().isEmpty());
    list->ignorePort();
    EXPECT_TRUE(context->exclusions().isEmpty());
    // Text that has to disappear: copying with no selection must clear the clipboard, not leave it
    // alone.
    QGuiApplication::clipboard()->setText("before");
    list->copyAddresses();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    EXPECT_EQ(printed().last(), "copied 0 addresses");
    list->sendToTarvo();
    ASSERT_TRUE(waitUntil([&] { return posted.size() == 1; }));
    EXPECT_TRUE(posted.first().isEmpty());

    // The ignore items of an IPv4 and of an IPv6 row.
    const auto rows = list->arrangedRows(true);
    ASSERT_EQ(rows[0]->originallabel, "203.0.113.45");
    select(list->addressTable(), {0});
    list->rebuildIgnoreMenu(list->ignoreMenu());
    QStringList titles;
    for (QAction *a : list->ignoreMenu()->actions())
        titles << a->text();
    EXPECT_EQ(titles, QStringList({"203.0.113.45", "203.0.113.0/24"}));
    // The other two rows tie at one packet each, so the IPv6 row may stand second or third and has
    // to be searched for.
    const int v6 = rows[1]->originallabel == "2001:db8::9" ? 1 : 2;
    select(list->addressTable(), {v6});
    list->rebuildIgnoreMenu(list->ignoreMenu());
    titles.clear();
    for (QAction *a : list->ignoreMenu()->actions())
        titles << a->text();
    EXPECT_EQ(titles, QStringList({"2001:db8::9", "2001:db8::/64"}));
    // The second item ignores the whole block. The exclusion stores the block together with its
    // first and last address, and the list then loses its IPv6 row.
    list->ignoreMenu()->actions()[1]->trigger();
    EXPECT_EQ(context->exclusions().last(), (TRVExclusion{"cidr", "2001:db8::/64", "2001:db8::",
                                                          "2001:db8::ffff:ffff:ffff:ffff", 6}));
    ASSERT_TRUE(waitUntil([&] { return settled(list) && list->arrangedRows(true).size() == 2; }));

    // A resolved row copies its address.
    select(list->addressTable(), {0});
    list->reverseSelectedRows();
    ASSERT_FALSE(script.started.isEmpty());
    script.started.last()->answer({"attacker.example"});
    EXPECT_EQ(list->arrangedRows(true)[0]->label, "attacker.example");
    // The top row now displays a host name, yet its address must land on the clipboard.
    list->copyAddresses();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "203.0.113.45");

    // Drill-downs: one window per selected row, under distinct keys, counted
    // from the list's own period.
    list->popupChangeSinceLog(0);
    // Moves the shared start past every record. A drill-down that counted from it would have no
    // rows, so the rowCount check below proves that the list's own period was used.
    context->statisticsStartEpoch = secondsAgo(0);   // another list chose a later period
    ASSERT_TRUE(waitUntil([&] { return settled(list); }));
    select(list->addressTable(), {0, 1});
    list->showStatisticsIP();
    // The windows open only after their counts have come back, so their number is waited for.
    ASSERT_TRUE(waitUntil([&] { return drillDowns().size() == 2; }));
    select(list->portTable(), {0});
    list->showStatisticsPORT();
    ASSERT_TRUE(waitUntil([&] { return drillDowns().size() == 3; }));
    // A set drops duplicates, so three entries at the end mean three different keys.
    QSet<QString> keys;
    for (auto *w : drillDowns()) {
        keys << w->name();
        EXPECT_GT(w->model()->rowCount(), 0) << w->heading()->text().toStdString();
    }
    EXPECT_EQ(keys.size(), 3);
    EXPECT_TRUE(printed().contains("port"));
    // A closed drill-down leaves the registry.
    TRVStatisticsWindowController *closing = drillDowns().first();
    const QString closedKey = closing->name();
    // Turns null when the window is destroyed, which is how the end of the test tells deleted from
    // merely hidden.
    QPointer<QWidget> closed = closing;
    closing->close();
    EXPECT_FALSE(context->windowKeys().contains(closedKey));
    // Carries out deletions put off with deleteLater now, instead of waiting for an event loop
    // that is not running here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(closed);
}

// The address list's actions from a right-click act on the row under the
// pointer; on the top row "Show Statistics" opens that row's drill-down.
TEST_F(Statistics, RightClickActsOnTheRowUnderThePointer)
{
    const double t = secondsAgo(100);
    // Counts of 3, 2 and 1 fix the order of the rows, so row numbers can stand for addresses
    // below.
    write({logRecord(t, "203.0.113.45", 22, "block", "in"), logRecord(t + 1, "203.0.113.45", 22, "block", "in"),
           logRecord(t + 2, "203.0.113.45", 22, "block", "in"), logRecord(t + 3, "198.51.100.7", 80, "block", "in"),
           logRecord(t + 4, "198.51.100.7", 80, "block", "in"), logRecord(t + 5, "192.0.2.200", 443, "block", "in")});
    auto *list = openList("blockin")->view();
    ASSERT_TRUE(waitUntil([&] { return settled(list) && list->arrangedRows(true).size() == 3; }));
    const auto rows = list->arrangedRows(true);
    for (const int row : {0, 1, 2}) {
        SCOPED_TRACE(row);
        QMenu *menu = rowclicks::rightClickRow(list->addressTable(), row);
        ASSERT_TRUE(menu);
        rowclicks::clickMenuItem(menu, rowclicks::menuItem(menu, "Copy Addresses"));
        rowclicks::closeMenus();
        // Every row has a different address, so text left from the round before cannot pass for
        // the right one.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), rows[row]->originallabel);
    }
    QMenu *menu = rowclicks::rightClickRow(list->addressTable(), 0);
    ASSERT_TRUE(menu);
    rowclicks::clickMenuItem(menu, rowclicks::menuItem(menu, "Show Statistics"));
    rowclicks::closeMenus();
    ASSERT_TRUE(waitUntil([&] { return drillDowns().size() == 1; }));
    // Compares only the end because the heading puts a prefix before the address, as in "IP"
    // followed by it.
    EXPECT_TRUE(drillDowns().first()->heading()->text().endsWith(rows[0]->originallabel))
        << drillDowns().first()->heading()->text().toStdString();
}

// The "Ignore" submenus of the logs table and of an address list never pop
// up empty (beside the rows they have nothing to offer), and open with their
// items on a right-clicked row after that: the list's two titled with the
// address and its block, the logs table's with what each ignores.
TEST_F(Statistics, IgnoreSubmenusOpenAfterTheyHadNothingToOffer)
{
    write({logRecord(secondsAgo(100), "203.0.113.45", 22, "block", "in")});
    auto *logsWindow = new TRVLogsWindowController(*context);
    context->registerWindow(QStringLiteral("logs"), logsWindow);
    // Called by hand before the window is shown, since the test builds the logs window itself
    // instead of going through the application.
    logsWindow->windowDidLoad();
    logsWindow->show();
    TRVLogsViewController *logs = logsWindow->logsView();
    auto *list = openList("blockin")->view();
    ASSERT_TRUE(waitUntil([&] { return logs->model()->rowCount() == 1 && settled(list); }));
    ASSERT_EQ(list->arrangedRows(true).size(), 1u);
    // The same steps run on both tables. They differ in the number of items a right-clicked row
    // must offer: 6 in the logs table and 2 in the address list.
    const struct {
        const char *name;
        QAbstractItemView *table;
        QMenu *ignore;
        qsizetype items;
    } cases[] = {{"logs", logs->table(), logs->ignoreMenu(), 6}, {"addresses", list->addressTable(), list->ignoreMenu(), 2}};
    QStringList titles[2];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Beside the rows nothing is selected: no empty submenu pops up.
        QMenu *menu = rowclicks::rightClickAt(c.table, QPoint(10, c.table->viewport()->height() - 5));
        ASSERT_TRUE(menu);
        rowclicks::hoverMenuItem(menu, c.ignore->menuAction());
        // A submenu opens with a delay after the pointer reaches its item. Without this pause the
        // check would pass simply because it came too early.
        QTest::qWait(300);
        EXPECT_FALSE(c.ignore->isVisible()) << c.ignore->actions().size() << " items";
        rowclicks::closeMenus();
        // Goes round twice because the menu is filled anew for each right-click: the second time
        // must give the same number of items, not the old ones plus new ones.
        for (int again = 0; again < 2; ++again) {
            menu = rowclicks::rightClickRow(c.table, 0);
            ASSERT_TRUE(menu);
            rowclicks::hoverMenuItem(menu, c.ignore->menuAction());
            EXPECT_TRUE(waitUntil([&] { return c.ignore->isVisible(); }));
            EXPECT_EQ(c.ignore->actions().size(), c.items);
            // The position of the case in the table serves as index into titles. Clearing first
            // leaves only the titles of the second round for the checks at the end.
            titles[&c - cases].clear();
            for (QAction *item : c.ignore->actions())
                titles[&c - cases] << item->text();
            rowclicks::closeMenus();
        }
    }
    EXPECT_EQ(titles[1], QStringList({"203.0.113.45", "203.0.113.0/24"}));
    // Only the first two of the logs table's six titles are compared; the count above covers the
    // others.
    EXPECT_EQ(titles[0].mid(0, 2), QStringList({"Ignore Address 203.0.113.45", "Ignore Subnet 203.0.113.0/24"}));
}

TEST_F(Statistics, APortDrillDownLooksUpItsAddressesAsTheyScrollIntoView)
{
    QVariantList addresses, ports, chart;
    // Counts fall from 100 to 61, so row i keeps position i in both windows, and 40 rows are more
    // than fit into view.
    for (int i = 0; i < 40; ++i) {
        addresses << countRow(QStringLiteral("203.0.113.%1").arg(i + 1), 100 - i, true);
        ports << countRow(QString::number(1000 + i), 100 - i, false);
        chart << QVariantMap{{"value", 100 - i}};
    }
    // Statistics for a port list addresses, while those for an address list ports. The two windows
    // are alike otherwise, so any difference in lookups comes from the kind of row.
    TRVStatisticsWindowController byPort(*context, buildDrillDownInfo(*context, addresses, chart, "22", "block", "in", "port"),
                                         "logs_1", "Port 22");
    TRVStatisticsWindowController byAddress(
        *context, buildDrillDownInfo(*context, ports, chart, "203.0.113.1", "block", "in", "ip"), "logs_2",
        "IP 203.0.113.1");
    byPort.show();
    byAddress.show();
    QCoreApplication::processEvents();
    // Jumps straight to the end without passing through the middle, which is why row 20 can serve
    // as the row that never came into view.
    byPort.table()->verticalScrollBar()->setValue(byPort.table()->verticalScrollBar()->maximum());
    byAddress.table()->verticalScrollBar()->setValue(byAddress.table()->verticalScrollBar()->maximum());
    EXPECT_TRUE(byPort.model()->row(39)->nationisset);
    // Ports have no nation to find, so scrolling marks nothing here. Row 39 is also past the
    // coloured rows, which are marked on creation.
    EXPECT_FALSE(byAddress.model()->row(39)->nationisset);
    // A row that never came into view has not been looked up.
    EXPECT_FALSE(byPort.model()->row(20)->nationisset);
}
