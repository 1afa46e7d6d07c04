// The runtime rules browser and the label counters against the real helper
// under launchd: a ruleset with an anchor, tables and labelled rules is
// loaded, and what the views show is what the helper's pfctl printed.
#include "ConfiguratorHelperFixture.h"

#include "configurator/engine/Globals.h"
#include "configurator/engine/TRVPFCounters.h"
#include "configurator/engine/TRVRuntimeBrowser.h"

namespace {

const char kMainRules[] = "table <trusted> { 10.1.0.1 10.1.0.2 } persist\n"
                          "anchor \"tarvo.inbound\" all\n"
                          "load anchor \"tarvo.inbound\" from \"/etc/test/inbound.conf\"\n"
                          "pass in quick on lo0 all\n"
                          "pass in proto tcp from any to any port 22 label \"SSH\"\n"
                          "pass out all flags any\n";
const char kInboundRules[] = "table <bruteforce> { 192.0.2.9 } persist\n"
                             "pass in proto tcp from any to any port 80 label \"Web Server\"\n";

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

    static QStringList ruleTexts(const TRVRuntimeData &data)
    {
        QStringList texts;
        for (const TRVBrowserRule &rule : data.rules)
            texts.append(rule.string);
        return texts;
    }
};

TEST_F(RuntimeBrowserEndToEndTest, TheBrowserWalksIntoAnAnchorAndTheCountersReadALabel)
{
    TRVRuntimeBrowser browser;
    TRVRuntimeData shown;
    int replies = 0;
    QObject::connect(&browser, &TRVRuntimeBrowser::runtimeDataShown, [&](const TRVRuntimeData &data) {
        shown = data;
        ++replies;
    });
    QString shownTable;
    QStringList addresses;
    QObject::connect(&browser, &TRVRuntimeBrowser::tableContentShown,
                     [&](const QString &table, const QStringList &lines, bool) {
                         shownTable = table;
                         addresses.clear();
                         for (const QString &line : lines)
                             if (!line.trimmed().isEmpty())
                                 addresses.append(line.trimmed());
                     });

    // The root: the anchor's call among the filter rules, and the root's table.
    browser.askPFRulesAndTables();
    ASSERT_TRUE(runUntil([&] { return replies == 1; }));
    EXPECT_EQ(shown.tables, QStringList{"trusted"});
    const TRVBrowserRule *anchor = nullptr;
    for (const TRVBrowserRule &rule : shown.rules)
        if (rule.isAnchor && rule.anchor == QLatin1String("tarvo.inbound"))
            anchor = &rule;
    ASSERT_NE(anchor, nullptr) << ruleTexts(shown).join(u'\n').toStdString();
    EXPECT_EQ(ruleTexts(shown).filter(QStringLiteral("label \"SSH\"")).size(), 1)
        << ruleTexts(shown).join(u'\n').toStdString();
    EXPECT_TRUE(lastRuntimeData().has_value());

    browser.askTableContent(QStringLiteral("trusted"));
    ASSERT_TRUE(runUntil([&] { return shownTable == QLatin1String("trusted"); }));
    EXPECT_EQ(addresses, (QStringList{"10.1.0.1", "10.1.0.2"}));

    // Entering the anchor shows its own rule and table, and that table's address.
    ASSERT_TRUE(browser.enterAnchor(*anchor));
    EXPECT_EQ(browser.path, QStringLiteral("/tarvo.inbound"));
    EXPECT_EQ(runtimeBrowserPath(), browser.path);
    ASSERT_TRUE(runUntil([&] { return replies == 2; }));
    ASSERT_EQ(shown.rules.size(), 1) << ruleTexts(shown).join(u'\n').toStdString();
    EXPECT_TRUE(shown.rules.first().string.contains(QStringLiteral("port = 80")))
        << shown.rules.first().string.toStdString();
    EXPECT_FALSE(shown.rules.first().isAnchor);
    EXPECT_EQ(shown.tables, QStringList{"bruteforce"});
    browser.askTableContent(QStringLiteral("bruteforce"));
    ASSERT_TRUE(runUntil([&] { return shownTable == QLatin1String("bruteforce"); }));
    EXPECT_EQ(addresses, QStringList{"192.0.2.9"});

    // Back at the root the same rows come again.
    browser.clickBack();
    EXPECT_EQ(browser.path, QStringLiteral("/"));
    ASSERT_TRUE(runUntil([&] { return replies == 3; }));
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
