// The runtime rules browser's parse and navigation, and the label counters,
// on what pfctl prints for a small loaded ruleset.
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/panes/TRVPFAuthorizations.h"
#include "configurator/engine/panes/TRVPFCounters.h"
#include "configurator/engine/panes/TRVRuntimeBrowser.h"

#include "configurator/engine/tests/EngineTestSupport.h"
#include "configurator/engine/tests/RuntimePfFixture.h"

#include <gtest/gtest.h>

using enginetest::PfctlHelper;
using enginetest::RuntimePf;

namespace {

// PfctlHelper calls the reply before its method returns, so the local can be captured by reference
// and no wait is needed. With `failure` set the reply is never called and the list comes back
// empty. The request is also recorded in the helper's calls.
QVariantList runtimeReply(PfctlHelper &helper, const QString &path)
{
    QVariantList reply;
    helper.getPfRuntimeDataWithPath(path, [&](const QVariantList &data) { reply = data; });
    return reply;
}

// One element of a runtime reply, in the shape PfctlHelper builds: a map with the tool's text
// under "stdOut".
QVariantMap output(const QString &text)
{
    return {{QStringLiteral("stdOut"), text}};
}

// The texts of one kind of rule, in the order in which the parser put them.
QStringList ruleTexts(const TRVRuntimeData &data, RuntimeRuleType type)
{
    QStringList texts;
    for (const TRVBrowserRule &rule : data.rules)
        if (rule.type == type)
            texts.append(rule.string);
    return texts;
}

// Runs each test against its own kernel, loaded ruleset and helper. The browser's path and last
// data are process-wide, so they are reset on both sides of a test; otherwise a browser could
// start in the anchor where an earlier test stopped.
class RuntimeViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a loaded ruleset every later expectation would fail for an unrelated reason, so
        // the set-up stops here with the tool's own message.
        ASSERT_TRUE(pf.problem.isEmpty()) << pf.problem.toStdString();
        helper = PfctlHelper::install();
        runtimeBrowserPath() = QStringLiteral("/");
        lastRuntimeData().reset();
    }
    void TearDown() override
    {
        setHelperProxySource({});
        runtimeBrowserPath() = QStringLiteral("/");
        lastRuntimeData().reset();
    }

    RuntimePf pf;
    // The installed proxy source holds only a weak pointer, so this member is what keeps the
    // helper alive during the test.
    std::shared_ptr<PfctlHelper> helper;
};

} // namespace

TEST_F(RuntimeViews, TheRootAndAnAnchorParseFromPfctlsOutputs)
{
    const QVariantList rootReply = runtimeReply(*helper, QStringLiteral("/"));
    // One output for each listing, in the order NAT, dummynet, filter rules, tables; index 2 below
    // is therefore the filter listing.
    ASSERT_EQ(rootReply.size(), 4);
    // The verbose listings hold statistics lines; none becomes a row.
    ASSERT_TRUE(rootReply[2].toMap().value(QStringLiteral("stdOut")).toString().contains(QStringLiteral("Evaluations")));
    const TRVRuntimeData root = parseRuntimeData(rootReply);

    // Runs of equal types collapse into one entry, so the comparison checks both the order of the
    // kinds and that they are not mixed: a NAT row after a filter row would add a fourth entry.
    QList<RuntimeRuleType> order;
    for (const TRVBrowserRule &rule : root.rules)
        if (order.isEmpty() || order.last() != rule.type)
            order.append(rule.type);
    EXPECT_EQ(order, (QList<RuntimeRuleType>{RuntimeRuleType::nat, RuntimeRuleType::dummynet, RuntimeRuleType::pf}));
    // The nat rule and the nat-anchor line both count as NAT rows.
    EXPECT_EQ(ruleTexts(root, RuntimeRuleType::nat).size(), 2);
    EXPECT_TRUE(ruleTexts(root, RuntimeRuleType::dummynet).contains(QStringLiteral("no dummynet quick on lo0 all")));
    EXPECT_EQ(root.rules.first().index, QStringLiteral("0"));
    for (const TRVBrowserRule &rule : root.rules)
        EXPECT_FALSE(rule.string.contains(QStringLiteral("Evaluations"))) << rule.string.toStdString();

    QStringList anchors;
    for (const TRVBrowserRule &rule : root.rules)
        if (rule.isAnchor)
            anchors.append(rule.anchor);
    EXPECT_EQ(anchors, (QStringList{"tarvo.nat", "tarvo.inbound", "com.apple"}));
    // Matched by its start, because the printed line may go on after the text written in the
    // ruleset.
    const auto lo0 = std::find_if(root.rules.begin(), root.rules.end(), [](const TRVBrowserRule &rule) {
        return rule.string.startsWith(QLatin1String("pass in quick on lo0 all"));
    });
    ASSERT_NE(lo0, root.rules.end()) << rootReply[2].toMap().value("stdOut").toString().toStdString();
    EXPECT_EQ(lo0->icon, QStringLiteral("passeddown"));
    // The ruleset declares "trusted" first, yet "nobody" is expected first. The table "bruteforce"
    // belongs to the inbound anchor and so does not appear at the root.
    EXPECT_EQ(root.tables, (QStringList{"nobody", "trusted"}));

    const TRVRuntimeData inbound = parseRuntimeData(runtimeReply(*helper, QStringLiteral("/tarvo.inbound")));
    EXPECT_TRUE(ruleTexts(inbound, RuntimeRuleType::nat).isEmpty());
    EXPECT_EQ(inbound.tables, QStringList{"bruteforce"});
    // Only the anchor's own two lines are listed; the port 8080 rule sits one level deeper, in
    // "sub".
    ASSERT_EQ(inbound.rules.size(), 2);
    EXPECT_TRUE(inbound.rules[0].isAnchor);
    EXPECT_EQ(inbound.rules[0].anchor, QStringLiteral("sub"));
    EXPECT_TRUE(inbound.rules[1].string.endsWith(QStringLiteral("label \"Web Server\"")));
}

TEST(RuntimeBrowserParse, LinesBecomeRowsAndTableNames)
{
    // A row starts at a line whose first character is "@"; other lines, such as statistics or the
    // indented " @3", are skipped. A reply with fewer than four outputs, or with no "stdOut" in
    // them, simply gives fewer rows.
    const struct {
        const char *name;
        QVariantList reply;
        // The index is the first word without its at signs, so "@1@2 block all" gives 12 and "@
        // pass  in" gives an empty index. Only one blank is cut after it: "@10  x" keeps " x" as
        // its text, and a carriage return at the end stays.
        QStringList rows;     // "<type> <index>|<text>"
        // Empty lines are dropped, but blanks within a line are kept, as " t " shows.
        QStringList tables;
    } cases[] = {
        {"rule lines only, in kind order",
         {output("@3 nat on en0 all\n  [ Evaluations: 1 ]\n"), output("@0 no dummynet on lo0 all\n"),
          output("@12 pass in quick on lo0 all\n  [ Inserted: uid 0 ]\n\n@13 block all\n"), output("a\n\nb\n")},
         {"NAT Rule 3|nat on en0 all", "Dummynet Rule 0|no dummynet on lo0 all",
          "Filtering Rule 12|pass in quick on lo0 all", "Filtering Rule 13|block all"},
         {"a", "b"}},
        {"a missing stdOut", {QVariantMap{}, QVariantMap{}, QVariantMap{{"stdErr", "x"}}, QVariantMap{}}, {}, {}},
        {"a short reply", {output("@1 nat on en0 all\n")}, {"NAT Rule 1|nat on en0 all"}, {}},
        {"no reply", {}, {}, {}},
        {"a rule number alone", {QVariantMap{}, QVariantMap{}, output("@7")}, {"Filtering Rule 7|"}, {}},
        {"odd lines",
         {QVariantMap{}, QVariantMap{},
          output("@@5 pass all\n@1@2 block all\n@ pass  in\n @3 indented\n@4 pass\r\n@9 label \"a b\"\n@10  x"),
          output(" t \n\n")},
         {"Filtering Rule 5|pass all", "Filtering Rule 12|block all", "Filtering Rule |pass  in",
          "Filtering Rule 4|pass\r", "Filtering Rule 9|label \"a b\"", "Filtering Rule 10| x"},
         {" t "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TRVRuntimeData data = parseRuntimeData(c.reply);
        QStringList rows;
        for (const TRVBrowserRule &rule : data.rules)
            rows.append(runtimeRuleTypeRawValue(rule.type) + ' ' + rule.index + '|' + rule.string);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(data.tables, c.tables);
    }
}

// A table's reply is cut into lines where pfctl ended them, blanks kept.
TEST(RuntimeBrowserParse, TableRepliesAreCutAtLineFeeds)
{
    // A text with n line feeds gives n + 1 lines, so a final line feed adds an empty last line and
    // the empty text is one empty line.
    const struct {
        const char *text;
        QStringList lines;
    } cases[] = {
        {"   10.1.0.1\n   10.1.0.2\n", {"   10.1.0.1", "   10.1.0.2", ""}},
        {"   10.1.0.1", {"   10.1.0.1"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {"", ""}},
        {"", {""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const TRVTableLines lines{QString::fromLatin1(c.text)};
        ASSERT_EQ(lines.size(), c.lines.size());
        EXPECT_EQ(lines.toStringList(), c.lines);
        EXPECT_EQ(lines.line(lines.size() - 1), c.lines.last());
    }
    // A default-made object has no lines at all, unlike one made from an empty text.
    EXPECT_EQ(TRVTableLines().size(), 0);
}

TEST(RuntimeBrowserParse, RowsKnowTheirAnchorIconAndFormats)
{
    // All rows are made with the filter type, so the anchor flag and the icon must come from the
    // text: "no dummynet" gets the bandwidth icon here as well. The word "anchor" inside a label
    // does not make a row an anchor.
    const struct {
        const char *line;
        bool isAnchor;
        // Empty when the line has no complete quoted name; such a row is still an anchor but
        // cannot be entered.
        const char *anchor;
        const char *icon;
    } cases[] = {
        {"anchor \"tarvo.inbound\" all label \"Inbound\"", true, "tarvo.inbound", "anchorTemplate"},
        {"scrub-anchor \"com.apple/*\" all fragment reassemble", true, "com.apple", "anchorTemplate"},
        {"dummynet-anchor \"tarvo.bw\" all", true, "tarvo.bw", "anchorTemplate"},
        {"anchor all", true, "", "anchorTemplate"},
        {"anchor \"unterminated all", true, "", "anchorTemplate"},
        {"block out all label \"anchor\"", false, "", "blockedup"},
        {"no dummynet on lo0 all", false, "", "bandwidthTemplate"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const TRVBrowserRule rule(QString::fromLatin1(c.line), QStringLiteral("4"), RuntimeRuleType::pf);
        EXPECT_EQ(rule.isAnchor, c.isAnchor);
        EXPECT_EQ(rule.anchor, QString::fromLatin1(c.anchor));
        EXPECT_EQ(rule.icon, QString::fromLatin1(c.icon));
        EXPECT_EQ(rule.attributedString.text, rule.string);
        EXPECT_EQ(rule.attributedString.fontSize, 11);
        EXPECT_FALSE(rule.attributedString.bold);
        EXPECT_FALSE(rule.attributedString.wordWrap);
        EXPECT_EQ(rule.attributedIndex, PFAttributedText::make(QStringLiteral("4"), TextColour::label, true, false, 12));
    }
    // Each type must survive the way to its raw text and back.
    for (RuntimeRuleType type : {RuntimeRuleType::pf, RuntimeRuleType::nat, RuntimeRuleType::dummynet,
                                 RuntimeRuleType::pipe, RuntimeRuleType::queue})
        EXPECT_EQ(runtimeRuleTypeFromRaw(runtimeRuleTypeRawValue(type)), type);
    // The match is case-sensitive; the known text is "Filtering Rule".
    EXPECT_EQ(runtimeRuleTypeFromRaw(QStringLiteral("Filtering rule")), std::nullopt);
}

TEST_F(RuntimeViews, NavigationWalksTheAnchorTree)
{
    TRVRuntimeBrowser browser;
    ASSERT_EQ(browser.path, QStringLiteral("/"));
    TRVRuntimeData shown;
    int replies = 0;
    QObject::connect(&browser, &TRVRuntimeBrowser::runtimeDataShown, [&](const TRVRuntimeData &data) {
        shown = data;
        ++replies;
    });
    // Returns a copy, because the reply to the next step replaces `shown` while the row is still
    // in use. An ASSERT macro cannot be used in a lambda that returns a value, hence the recorded
    // failure and the empty row.
    auto anchorRow = [&](const QString &name) {
        for (const TRVBrowserRule &rule : shown.rules)
            if (rule.isAnchor && rule.anchor == name)
                return rule;
        ADD_FAILURE() << "no anchor " << name.toStdString();
        return TRVBrowserRule();
    };
    // Runs one action and checks that the browser's path and the process-wide path change at once,
    // before any reply. With `sends` set there must be exactly one request, for the new path, and
    // the step waits for its reply so that the next one sees fresh rows; otherwise there must be
    // no request.
    auto step = [&](const std::function<void()> &action, const char *path, bool sends) {
        SCOPED_TRACE(path);
        helper->clearCalls();
        const int before = replies;
        action();
        EXPECT_EQ(browser.path, QString::fromLatin1(path));
        EXPECT_EQ(runtimeBrowserPath(), browser.path);
        EXPECT_EQ(helper->calls(), sends ? QStringList{"runtime " + browser.path} : QStringList());
        if (sends) {
            EXPECT_TRUE(enginetest::waitUntil([&] { return replies == before + 1; }));
        }
    };
    step([&] { browser.askPFRulesAndTables(); }, "/", true);
    TRVBrowserRule row = anchorRow("tarvo.inbound");
    step([&] { browser.enterAnchor(row); }, "/tarvo.inbound", true);
    row = anchorRow("sub");
    step([&] { browser.enterAnchor(row); }, "/tarvo.inbound/sub", true);
    EXPECT_EQ(ruleTexts(shown, RuntimeRuleType::pf).size(), 1);
    step([&] { browser.clickBack(); }, "/tarvo.inbound", true);
    step([&] { browser.clickBack(); }, "/", true);
    // Going back at the root leaves the path alone and asks for nothing.
    step([&] { browser.clickBack(); }, "/", false);
    row = anchorRow("com.apple");
    step([&] { browser.enterAnchor(row); }, "/com.apple", true);
    // Nothing was loaded under this anchor, so an empty view is a valid result and not an error.
    EXPECT_TRUE(shown.rules.isEmpty());
    step([&] { browser.clickHome(); }, "/", true);

    // Rows that lead nowhere send nothing.
    for (const QString &line : {QStringLiteral("pass in quick on lo0 all"), QStringLiteral("anchor all")}) {
        helper->clearCalls();
        // The first line is no anchor and the second is an anchor without a name; both are
        // refused.
        EXPECT_FALSE(browser.enterAnchor(TRVBrowserRule(line, QStringLiteral("1"), RuntimeRuleType::pf)));
        EXPECT_EQ(browser.path, QStringLiteral("/"));
        EXPECT_TRUE(helper->calls().isEmpty());
    }
}

TEST_F(RuntimeViews, AReplyBecomesTheLastRuntimeDataAndAnErrorKeepsIt)
{
    TRVRuntimeBrowser browser(QVariantMap{{"path", "/tarvo.inbound"}});
    int shown = 0;
    QObject::connect(&browser, &TRVRuntimeBrowser::runtimeDataShown, [&] { ++shown; });
    browser.askPFRulesAndTables();
    ASSERT_TRUE(enginetest::waitUntil([&] { return shown == 1; }));
    ASSERT_TRUE(lastRuntimeData().has_value());
    // The raw reply is kept, not the parsed form. The second request can be compared with it
    // because no packet is injected in between, so the counters in the verbose listings stand
    // still.
    EXPECT_EQ(*lastRuntimeData(), runtimeReply(*helper, QStringLiteral("/tarvo.inbound")));

    const XPCError error{XPCError::ConnectionInterrupted, QStringLiteral("The connection was interrupted.")};
    // From here the helper passes this error to the handler of the proxy and never calls the
    // reply.
    helper->failure = error;
    enginetest::PrintCapture printed;
    browser.askPFRulesAndTables();
    EXPECT_EQ(printed.prints(), QStringList{"XPCService error: " + error.description()});
    // Gives a queued signal the chance to arrive before the count is checked; otherwise a late one
    // would go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(lastRuntimeData().has_value());

    // A later browser shows the last data at once, whatever its path.
    TRVRuntimeBrowser later(QVariantMap{{"path", 42}});
    // A stored path that is not a string falls back to the root.
    EXPECT_EQ(later.path, QStringLiteral("/"));
    TRVRuntimeData data;
    QObject::connect(&later, &TRVRuntimeBrowser::runtimeDataShown, [&](const TRVRuntimeData &d) { data = d; });
    // The signal comes during this call, so `data` can be read right after it. Its tables are
    // those of the inbound anchor although this browser stands at the root.
    EXPECT_TRUE(later.showLastRuntimeData());
    EXPECT_EQ(data.tables, QStringList{"bruteforce"});
}

TEST(LabelCounters, ParseTable)
{
    // The last seven fields are numbers: evaluations, then packets and bytes in total, in and out.
    // What stands before them is the label, so "Port 8080 1 1 1 1 1 1 1" keeps 8080 in its name.
    // Lines with fewer numbers, a negative one or text at the end give no row.
    const struct {
        const char *name;
        const char *output;
        // Rows with the same label are summed at the place of the first: SSH gives 1 + 10 = 11
        // evaluations. Megabytes are millions of bytes to one decimal, so 50000 shows 0.1 and
        // 49999 shows 0. Ten rules of 100000 bytes make 1. A count too big for 64 bits reads as 0
        // and the row stays.
        QStringList rows;   // "label|evals|packets total,in,out|MB total,in,out"
    } cases[] = {
        {"inner blanks", "Secure   Shell 1 2 100 1 60 1 40\n", {"Secure Shell|1|2,1,1|0,0,0"}},
        {"the same label twice", "SSH 1 2 3 4 5 6 7\nWeb 1 1 1 1 1 1 1\nSSH 10 20 30 40 50 60 70\n",
         {"SSH|11|22,44,66|0,0,0", "Web|1|1,1,1|0,0,0"}},
        {"a label with digits", "DHCPv6 3 4 1234567 2 50000 2 49999\nPort 8080 1 1 1 1 1 1 1\n",
         {"DHCPv6|3|4,2,2|1.2,0.1,0", "Port 8080|1|1,1,1|0,0,0"}},
        {"small rules add up", "a 1 1 100000 0 0 1 100000\na 1 1 100000 0 0 1 100000\na 1 1 100000 0 0 1 100000\n"
                               "a 1 1 100000 0 0 1 100000\na 1 1 100000 0 0 1 100000\na 1 1 100000 0 0 1 100000\n"
                               "a 1 1 100000 0 0 1 100000\na 1 1 100000 0 0 1 100000\na 1 1 100000 0 0 1 100000\n"
                               "a 1 1 100000 0 0 1 100000\n",
         {"a|10|10,0,10|1,0,1"}},
        {"lines that are no label lines", "\n1 2 3 4 5 6 7\nx 1 2 3 4 5 6\nx 1 2 3 4 5 6 y\nx 1 2 3 -4 5 6 7\n", {}},
        {"a count beyond 64 bits", "big 99999999999999999999 1 1 1 1 1 1\n", {"big|0|1,1,1|0,0,0"}},
        {"empty output", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList rows;
        for (const TRVLabel &row : parseCounters(QString::fromLatin1(c.output)))
            rows.append(QStringLiteral("%1|%2|%3,%4,%5|%6,%7,%8")
                            .arg(row.labelName)
                            .arg(row.labelEvaluations)
                            .arg(row.labelPacketsTotal)
                            .arg(row.labelPacketsIn)
                            .arg(row.labelPacketsOut)
                            .arg(row.labelBytesTotal())
                            .arg(row.labelBytesIn())
                            .arg(row.labelBytesOut()));
        EXPECT_EQ(rows, c.rows);
    }
    TRVLabel a, b;
    a.labelName = b.labelName = QStringLiteral("SSH");
    b.labelEvaluations = 3;
    // Two labels are equal by name even when their counts differ.
    EXPECT_EQ(a, b);
    EXPECT_EQ(TRVLabel().labelName, QStringLiteral("label"));
    EXPECT_EQ(TRVLabel::fromFields({"a", "1"}), std::nullopt);
}

TEST_F(RuntimeViews, CountersShowTheInjectedPackets)
{
    // Ports 22 and 2222 have separate rules that share the label "SSH", so the first two packets
    // end in one row. The last packet counts inside the inbound anchor.
    const QStringList packets[] = {
        {"-d", "in", "-p", "tcp", "-l", "60000", "192.0.2.5:40000", "10.0.0.1:22"},
        {"-d", "in", "-p", "tcp", "-l", "40000", "192.0.2.6:40001", "10.0.0.1:2222"},
        {"-d", "in", "-p", "udp", "-l", "49999", "192.0.2.7:546", "10.0.0.1:547"},
        {"-d", "in", "-p", "tcp", "-l", "500", "192.0.2.8:40002", "10.0.0.1:80"},
    };
    for (const QStringList &packet : packets)
        ASSERT_TRUE(pf.inject(packet)) << packet.join(' ').toStdString();

    TRVPFCounters counters;
    auto rows = [&] {
        QStringList texts;
        for (const TRVLabel &row : counters.pfLabel)
            texts.append(QStringLiteral("%1 %2 %3 %4").arg(row.labelName).arg(row.labelPacketsIn).arg(row.labelPacketsOut).arg(row.labelBytesIn()));
        return texts;
    };
    counters.updatePFCounters();
    ASSERT_TRUE(enginetest::waitUntil([&] { return counters.pfLabel.size() == 2; }));
    // SSH has 60000 + 40000 = 100000 bytes, shown as 0.1, while the 49999 bytes of DHCPv6 round to
    // 0. The web rule is absent because the root request does not descend into anchors.
    EXPECT_EQ(rows(), (QStringList{"SSH 2 0 0.1", "DHCPv6 1 0 0"}));
    EXPECT_EQ(helper->calls(), QStringList{"counters /"});

    counters.getCountersInbound();
    // The rows are emptied as soon as the anchor changes, so the old anchor's counts are not shown
    // under the new one while the reply is on its way.
    EXPECT_TRUE(counters.pfLabel.isEmpty());
    ASSERT_TRUE(enginetest::waitUntil([&] { return counters.pfLabel.size() == 1; }));
    EXPECT_EQ(rows(), QStringList{"Web Server 1 0 0"});
    EXPECT_EQ(counters.anchor, QStringLiteral("/tarvo.inbound"));
    EXPECT_EQ(helper->calls().last(), QStringLiteral("counters /tarvo.inbound"));
}

TEST_F(RuntimeViews, AnOlderCountersReplyIsDropped)
{
    ASSERT_TRUE(pf.inject({"-d", "in", "-p", "tcp", "-l", "100", "192.0.2.5:40000", "10.0.0.1:22"}));
    ASSERT_TRUE(pf.inject({"-d", "in", "-p", "tcp", "-l", "100", "192.0.2.5:40001", "10.0.0.1:80"}));
    TRVPFCounters counters;
    int changes = 0;
    QObject::connect(&counters, &TRVPFCounters::rowsChanged, [&] { ++changes; });
    // Each case sends a first request for the root and then `second`, with both replies held back.
    // In `order`, 0 is the older reply and 1 the newer, so {1, 0} delivers the newer one first.
    // Whatever the order, only the newer may change the rows.
    const struct {
        const char *name;
        std::function<void()> second;
        std::vector<size_t> order;
        QStringList labels;
        qint64 packets;
    } cases[] = {
        {"another anchor", [&] { counters.getCountersInbound(); }, {1, 0}, {"Web Server"}, 1},
        {"another anchor, old reply last", [&] { counters.getCountersInbound(); }, {0, 1}, {"Web Server"}, 1},
        {"the same anchor twice", [&] { counters.updatePFCounters(); }, {0, 1}, {"SSH", "DHCPv6"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        helper->holdCounters = true;
        counters.updatePFCounters();
        c.second();
        // The helper queues its answer before the request returns, so both are already held here.
        ASSERT_EQ(helper->heldCounters(), 2u);
        helper->holdCounters = false;
        // The requests themselves may have announced a change, for example by emptying the rows,
        // so counting starts only now.
        changes = 0;
        // The replies are delivered from a second thread, so the counters object must cope with a
        // reply that does not arrive on its own thread. After the join both have been handed over,
        // and only event handling is left.
        std::thread replies([&] { helper->releaseCounters(c.order); });
        replies.join();
        ASSERT_TRUE(enginetest::waitUntil([&] { return changes == 1; }));
        // A few more rounds of the event loop, so that an older reply accepted by mistake would
        // show up as a second change.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(changes, 1);
        QStringList labels;
        for (const TRVLabel &row : counters.pfLabel)
            labels.append(row.labelName);
        // DHCPv6 is listed although no packet reached its rule: a label with zero counts still has
        // a row.
        EXPECT_EQ(labels, c.labels);
        ASSERT_FALSE(counters.pfLabel.isEmpty());
        EXPECT_EQ(counters.pfLabel.first().labelPacketsIn, c.packets);
    }
}

TEST(ResetJobs, IntervalsByItem)
{
    // The index picks an interval in seconds, separately for each job: index 2 is 1800, half an
    // hour, for port knocking and 43200, twelve hours, for adaptive services. An index outside 0
    // to 2, here 3 and -1, gives 0.
    const struct {
        int index;
        qint64 knocking, bruteforce;
    } cases[] = {{0, 120, 900}, {1, 600, 3600}, {2, 1800, 43200}, {3, 0, 0}, {-1, 0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(TRVResetJob::portKnocking().seconds(c.index), c.knocking) << c.index;
        EXPECT_EQ(TRVResetJob::adaptiveServices().seconds(c.index), c.bruteforce) << c.index;
    }
}
