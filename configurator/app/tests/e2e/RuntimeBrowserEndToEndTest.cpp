// The runtime rules browser and the label counters against the real helper
// under launchd: a ruleset with an anchor, tables and labelled rules, and the
// factory configuration applied as the program applies it, are loaded, and
// what the views show is what the helper's pfctl printed.
#include "ConfiguratorHelperFixture.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/panes/TRVPFCounters.h"
#include "configurator/engine/panes/TRVRuntimeBrowser.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/process/ViewSeams.h"
#include "platform/foundation/DispatchQueue.h"

#include <QRegularExpression>
#include <atomic>

namespace {

const char kMainRules[] = "table <trusted> { 10.1.0.1 10.1.0.2 } persist\n"
                          "anchor \"tarvo.inbound\" all\n"
                          "load anchor \"tarvo.inbound\" from \"/etc/test/inbound.conf\"\n"
                          "pass in quick on lo0 all\n"
                          "pass in proto tcp from any to any port 22 label \"SSH\"\n"
                          "pass out all flags any\n";
const char kInboundRules[] = "table <bruteforce> { 192.0.2.9 } persist\n"
                             "pass in proto tcp from any to any port 80 label \"Web Server\"\n";

// What one browser showed last: its rules and tables, and the addresses of
// the table it read last, without blanks around.
class ShownByBrowser : public QObject {
public:
    explicit ShownByBrowser(TRVRuntimeBrowser &browser)
    {
        connect(&browser, &TRVRuntimeBrowser::runtimeDataShown, this, [this](const TRVRuntimeData &shown) {
            data = shown;
            ++replies;
        });
        connect(&browser, &TRVRuntimeBrowser::tableContentShown, this,
                [this](const QString &shownTable, const TRVTableLines &lines, bool) {
                    table = shownTable;
                    addresses.clear();
                    for (const QString &line : lines.toStringList())
                        if (!line.trimmed().isEmpty())
                            addresses.append(line.trimmed());
                });
    }

    QStringList ruleTexts() const
    {
        QStringList texts;
        for (const TRVBrowserRule &rule : data.rules)
            texts.append(rule.string.trimmed());
        return texts;
    }

    TRVRuntimeData data;
    int replies = 0;
    QString table;
    QStringList addresses;
};

class RuntimeBrowserEndToEndTest : public ConfiguratorHelperTest {
protected:
    void SetUp() override
    {
        ConfiguratorHelperTest::SetUp();
        if (HasFatalFailure())
            return;
        root.writeFile(QStringLiteral("/etc/test/pf.conf"), kMainRules);
        root.writeFile(QStringLiteral("/etc/test/inbound.conf"), kInboundRules);
        QString output;
        ASSERT_EQ(runTool(QStringLiteral(TARVO_PFCTL), {"-e", "-f", "/etc/test/pf.conf"}, &output), 0)
            << output.toStdString();
    }
};

TEST_F(RuntimeBrowserEndToEndTest, TheBrowserWalksIntoAnAnchorAndTheCountersReadALabel)
{
    TRVRuntimeBrowser browser;
    const ShownByBrowser seen(browser);
    const TRVRuntimeData &shown = seen.data;
    const QStringList &addresses = seen.addresses;

    // The root: the anchor's call among the filter rules, and the root's table.
    browser.askPFRulesAndTables();
    ASSERT_TRUE(runUntil([&] { return seen.replies == 1; }));
    EXPECT_EQ(shown.tables, QStringList{"trusted"});
    const TRVBrowserRule *anchor = nullptr;
    for (const TRVBrowserRule &rule : shown.rules)
        if (rule.isAnchor && rule.anchor == QLatin1String("tarvo.inbound"))
            anchor = &rule;
    ASSERT_NE(anchor, nullptr) << seen.ruleTexts().join(u'\n').toStdString();
    EXPECT_EQ(seen.ruleTexts().filter(QStringLiteral("label \"SSH\"")).size(), 1)
        << seen.ruleTexts().join(u'\n').toStdString();
    EXPECT_TRUE(lastRuntimeData().has_value());

    browser.askTableContent(QStringLiteral("trusted"));
    ASSERT_TRUE(runUntil([&] { return seen.table == QLatin1String("trusted"); }));
    EXPECT_EQ(addresses, (QStringList{"10.1.0.1", "10.1.0.2"}));

    // Entering the anchor shows its own rule and table, and that table's address.
    ASSERT_TRUE(browser.enterAnchor(*anchor));
    EXPECT_EQ(browser.path, QStringLiteral("/tarvo.inbound"));
    EXPECT_EQ(runtimeBrowserPath(), browser.path);
    ASSERT_TRUE(runUntil([&] { return seen.replies == 2; }));
    ASSERT_EQ(shown.rules.size(), 1) << seen.ruleTexts().join(u'\n').toStdString();
    EXPECT_TRUE(shown.rules.first().string.contains(QStringLiteral("port = 80")))
        << shown.rules.first().string.toStdString();
    EXPECT_FALSE(shown.rules.first().isAnchor);
    EXPECT_EQ(shown.tables, QStringList{"bruteforce"});
    browser.askTableContent(QStringLiteral("bruteforce"));
    ASSERT_TRUE(runUntil([&] { return seen.table == QLatin1String("bruteforce"); }));
    EXPECT_EQ(addresses, QStringList{"192.0.2.9"});

    // Back at the root the same rows come again.
    browser.clickBack();
    EXPECT_EQ(browser.path, QStringLiteral("/"));
    ASSERT_TRUE(runUntil([&] { return seen.replies == 3; }));
    EXPECT_EQ(shown.tables, QStringList{"trusted"});

    // One SSH packet of 60,000 bytes counts on the SSH label of the main ruleset.
    ASSERT_EQ(runTool(QStringLiteral(PF_INJECT_BIN), {"-i", "en0", "-d", "in", "-p", "tcp", "-f", "S", "-l", "60000",
                                                      "192.0.2.5:40000", "198.51.100.2:22"}),
              0);
    TRVPFCounters counters;
    counters.updatePFCounters();
    ASSERT_TRUE(runUntil([&] { return !counters.pfLabel.isEmpty(); }));
    ASSERT_EQ(counters.pfLabel.size(), 1);
    const TRVLabel &ssh = counters.pfLabel.first();
    EXPECT_EQ(ssh.labelName, QStringLiteral("SSH"));
    EXPECT_EQ(ssh.labelPacketsIn, 1);
    EXPECT_EQ(ssh.labelPacketsOut, 0);
    EXPECT_EQ(ssh.labelBytesIn(), 0.1f);

    // The inbound anchor's label, not yet matched.
    counters.getCountersInbound();
    ASSERT_TRUE(runUntil([&] { return !counters.pfLabel.isEmpty(); }));
    ASSERT_EQ(counters.pfLabel.size(), 1);
    EXPECT_EQ(counters.pfLabel.first().labelName, QStringLiteral("Web Server"));
    EXPECT_EQ(counters.pfLabel.first().labelPacketsTotal, 0);
}

} // namespace

namespace {

// The factory configuration the program carries, sent to the real helper as
// the control strip's apply sends it: the browser and the counters then show
// what pfctl says that ruleset holds.
class FactoryRulesetEndToEndTest : public ConfiguratorHelperTest {
protected:
    void SetUp() override
    {
        ConfiguratorHelperTest::SetUp();
        if (HasFatalFailure())
            return;
        // The system's own anchor, which every generated ruleset loads.
        root.writeFile(QStringLiteral("/etc/pf.anchors/com.apple"), {});
        const std::optional<QString> error = loadCarriedConfiguration(applicationResources());
        ASSERT_FALSE(error) << error->toStdString();

        // The outcome may come on any thread; it is read on this one.
        const auto outcome = std::make_shared<std::optional<ApplyOutcome>>();
        rulesLogic().applyRuleset([outcome](const ApplyOutcome &answer) {
            DispatchQueue::main().async([outcome, answer] { *outcome = answer; });
        });
        ASSERT_TRUE(runUntil([&] { return outcome->has_value(); }));
        ASSERT_TRUE((*outcome)->loaded()) << (*outcome)->errorText.toStdString();
    }
    void TearDown() override
    {
        servicesLibraryPathOverride().clear();
        ConfiguratorHelperTest::TearDown();
    }

    // Its NAT, dummynet and filter rules in the browser's order.
    static QStringList pfctlRules(const QString &path)
    {
        return pfctlLines({"-sn", "-a", path}) + pfctlLines({"-sd", "-a", path}) + pfctlLines({"-sr", "-a", path});
    }
    // The labels its rules carry, each once.
    static QStringList pfctlLabels(const QString &path)
    {
        QStringList labels;
        static const QRegularExpression label(QStringLiteral("label \"([^\"]*)\""));
        for (const QString &rule : pfctlRules(path))
            if (const QRegularExpressionMatch match = label.match(rule); match.hasMatch())
                if (!labels.contains(match.captured(1)))
                    labels.append(match.captured(1));
        labels.sort();
        return labels;
    }

    // The counters' labels of one anchor, once its read was answered.
    QStringList counterLabels(TRVPFCounters &counters, const std::function<void()> &read)
    {
        int changes = 0;
        const auto connection = QObject::connect(&counters, &TRVPFCounters::rowsChanged, [&] { ++changes; });
        read();
        // The first change is the emptying, the second the reply.
        EXPECT_TRUE(runUntil([&] { return changes >= 2; }));
        QObject::disconnect(connection);
        QStringList labels;
        for (const TRVLabel &row : counters.pfLabel)
            labels.append(row.labelName);
        labels.sort();
        return labels;
    }
};

TEST_F(FactoryRulesetEndToEndTest, TheBrowserAndTheCountersShowWhatPfLoaded)
{
    TRVRuntimeBrowser browser;
    const ShownByBrowser seen(browser);
    const TRVRuntimeData &shown = seen.data;

    // The root: every rule pfctl lists there, in its order, and its tables.
    browser.askPFRulesAndTables();
    ASSERT_TRUE(runUntil([&] { return seen.replies == 1; }));
    const QStringList rootRules = pfctlRules(QStringLiteral("/"));
    ASSERT_FALSE(rootRules.isEmpty());
    EXPECT_EQ(seen.ruleTexts().join(u'\n'), rootRules.join(u'\n'));
    EXPECT_EQ(shown.tables.join(u'\n'), pfctlLines({"-sT", "-a", "/"}).join(u'\n'));
    const TRVBrowserRule *inbound = nullptr;
    for (const TRVBrowserRule &rule : shown.rules)
        if (rule.isAnchor && rule.anchor == QLatin1String("tarvo.inbound"))
            inbound = &rule;
    ASSERT_NE(inbound, nullptr) << rootRules.join(u'\n').toStdString();

    // The inbound anchor, entered from its rule.
    ASSERT_TRUE(browser.enterAnchor(*inbound));
    EXPECT_EQ(browser.path, QStringLiteral("/tarvo.inbound"));
    ASSERT_TRUE(runUntil([&] { return seen.replies == 2; }));
    const QStringList inboundRules = pfctlRules(QStringLiteral("/tarvo.inbound"));
    ASSERT_FALSE(inboundRules.isEmpty());
    EXPECT_EQ(seen.ruleTexts().join(u'\n'), inboundRules.join(u'\n'));
    EXPECT_EQ(shown.tables.join(u'\n'), pfctlLines({"-sT", "-a", "/tarvo.inbound"}).join(u'\n'));
    // A client the brute-force watch caught, listed in its table.
    ASSERT_TRUE(shown.tables.contains(QStringLiteral("bruteforce")));
    pfctlLines({"-a", "tarvo.inbound", "-t", "bruteforce", "-T", "add", "192.0.2.9"});
    browser.askTableContent(QStringLiteral("bruteforce"));
    ASSERT_TRUE(runUntil([&] { return seen.table == QLatin1String("bruteforce"); }));
    EXPECT_EQ(seen.addresses.join(u' '),
              pfctlLines({"-a", "tarvo.inbound", "-t", "bruteforce", "-T", "show"}).join(u' '));
    EXPECT_EQ(seen.addresses, QStringList{"192.0.2.9"});

    // The counters of the main ruleset, once a packet went through it: one
    // row per label its rules carry, and the packet's passage counted on the
    // inbound anchor's call.
    ASSERT_EQ(runTool(QStringLiteral(PF_INJECT_BIN), {"-i", "en0", "-d", "in", "-p", "tcp", "-f", "S",
                                                      "192.0.2.5:40000", "198.51.100.2:22"}),
              0);
    TRVPFCounters counters;
    const QStringList mainLabels = pfctlLabels(QStringLiteral("/"));
    ASSERT_FALSE(mainLabels.isEmpty());
    EXPECT_EQ(counterLabels(counters, [&] { counters.updatePFCounters(); }).join(u'|'), mainLabels.join(u'|'));
    const auto inboundRow = std::find_if(counters.pfLabel.cbegin(), counters.pfLabel.cend(),
                                         [](const TRVLabel &row) { return row.labelName == QLatin1String("Inbound"); });
    ASSERT_NE(inboundRow, counters.pfLabel.cend());
    EXPECT_GE(inboundRow->labelEvaluations, 1);
    // The inbound anchor's own labels (the factory rules there carry none).
    EXPECT_EQ(counterLabels(counters, [&] { counters.getCountersInbound(); }).join(u'|'),
              pfctlLabels(QStringLiteral("/tarvo.inbound")).join(u'|'));
}

} // namespace
