/*
 * Places a sample helper in front of the current helper source, so the runtime views get fixed
 * rules, tables and counters through their usual asynchronous calls. The views ask the helper, the
 * sample answers the paths it knows and passes other rule and table reads on, and settleUntil()
 * pumps events until the rows are there. The source must be in place before the first view is
 * built. The former source and the browser path are put back at the end, after the views' scopes
 * have closed.
 */
#include "configurator/app/screenshots/RuntimeScreenshots.h"
#include "ui/common/PaneHost.h"

#include "configurator/ui/monitor/TRVBrowserViewController.h"
#include "configurator/ui/monitor/TRVPFAuthorizationViewController.h"
#include "configurator/ui/monitor/TRVPFCountersViewController.h"
#include "configurator/ui/monitor/TRVSearchWindowController.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "platform/foundation/UserDefaults.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QListView>
#include <QStringListModel>
#include <QTableView>

namespace {

// pfctl's verbose listing of these rules: each rule with its statistics.
QString verboseRules(const QStringList &rules)
{
    QString text;
    // The figures grow with the index so that rows differ: rule 0 gets 120 evaluations, 0 packets
    // and 0 bytes, rule 2 gets 194, 36 and 2800. arg() fills the lowest marker left in the text,
    // so a rule must not itself contain a percent sign followed by a digit.
    for (int i = 0; i < rules.size(); ++i)
        text += QStringLiteral("@%1 %2\n  [ Evaluations: %3          Packets: %4          Bytes: %5            States: 0     ]\n"
                               "  [ Inserted: uid 0 pid 412 State Creations: 0     ]\n")
                    .arg(i)
                    .arg(rules[i])
                    .arg(120 + 37 * i)
                    .arg(18 * i)
                    .arg(1400 * i);
    return text;
}

// Packs the reply as four maps in a fixed order: nat, dummynet, filter, tables. The maps carry no
// name for their part, so the position alone tells them apart. Table names go one to a line with a
// closing newline, and an empty list gives an empty string.
QVariantList runtimeData(const QStringList &nat, const QStringList &dummynet, const QStringList &filter,
                         const QStringList &tables)
{
    QVariantList reply;
    for (const QString &out : {verboseRules(nat), verboseRules(dummynet), verboseRules(filter),
                               tables.isEmpty() ? QString() : tables.join('\n') + '\n'})
        reply.append(QVariantMap{{QStringLiteral("stdOut"), out}});
    return reply;
}

// Answers the runtime views; everything else goes to the helper before it.
class RuntimeSampleHelper : public PFHelperProtocol {
public:
    // The next helper may be null, as happens when no source was set before; the forwarding
    // methods test for it.
    explicit RuntimeSampleHelper(std::shared_ptr<PFHelperProtocol> next) : m_next(std::move(next)) {}

    void getPfRuntimeDataWithPath(QString path, ArrayReply reply) override
    {
        // Rule order matters to the browser pictures, which select rows by number. Counted through
        // nat, dummynet and filter, the two nat rules are 0 and 1, dummynet is 2, the scrub rule
        // 3, and the inbound anchor comes out as 8.
        if (path == QStringLiteral("/"))
            return reply(runtimeData(
                {"nat-anchor \"tarvo.nat\" all", "rdr-anchor \"tarvo.rdr\" all"}, {"dummynet-anchor \"tarvo.bw\" all"},
                {"scrub-anchor \"com.apple/*\" all fragment reassemble", "anchor \"tarvo.options\" all label \"Options Rules\"",
                 "anchor \"tarvo.whitelists\" all", "anchor \"tarvo.blacklists\" all", "anchor \"tarvo.knocking\" all",
                 "anchor \"tarvo.inbound\" all label \"Inbound\"", "anchor \"tarvo.outbound\" all label \"Outbound\"",
                 "anchor \"tarvo.custom\" all", "pass in quick on lo0 all flags S/SA keep state",
                 "block drop in quick from <blocklist> to any label \"Main Block List\"",
                 "pass out quick to <passlist> flags S/SA keep state label \"Main Pass List\"",
                 "anchor \"com.apple/*\" all"},
                {"all-local-nets", "blocklist", "passlist"}));
        // Holds one table against the root's three, which lets the caller recognise by the row
        // count that the browser has moved to this anchor.
        if (path == QStringLiteral("/tarvo.inbound"))
            return reply(runtimeData(
                {}, {},
                {"block drop in log all label \"Main Inbound Policy\"",
                 "pass in quick proto tcp from any to any port = 22 flags S/SA keep state (source-track rule, "
                 "max-src-conn 10, max-src-conn-rate 5/10, overload <bruteforce> flush global) label \"SSH\"",
                 "pass in quick proto udp from any to any port = 5353 keep state label \"mDNS\"",
                 "pass in quick inet6 proto udp from any to any port = 546 keep state label \"DHCPv6\"",
                 "block drop in quick from <bruteforce> to any label \"Brute force\""},
                {"bruteforce"}));
        if (m_next)
            m_next->getPfRuntimeDataWithPath(path, reply);
    }
    void getPfTableContentWithPath(QString path, QString table, TextReply reply) override
    {
        if (path == QStringLiteral("/tarvo.inbound") && table == QStringLiteral("bruteforce"))
            return reply(QStringLiteral("   192.0.2.77\n   198.51.100.23\n   203.0.113.5\n   2001:db8::4a\n"));
        // Answers for any table at the root: the local networks have three entries, and the others
        // come back empty.
        if (path == QStringLiteral("/"))
            return reply(table == QStringLiteral("all-local-nets") ? QStringLiteral("   10.0.0.0/8\n   172.16.0.0/12\n   192.168.0.0/16\n")
                                                                 : QString());
        if (m_next)
            m_next->getPfTableContentWithPath(path, table, reply);
    }
    // Ignores the anchor and does not ask the next helper. Each line is a label, which may contain
    // spaces, followed by seven figures: evaluations, packets, bytes, then packets and bytes in
    // and out. The totals are the sums of both directions, as in the Inbound line, where 2900 +
    // 220 = 3120 packets; keep that when changing a figure.
    void readPFCountersWithAnchor(QString, ArrayReply reply) override
    {
        reply({QStringLiteral("Options Rules 4512 9020 1843222 4510 921611 4510 921611\n"
                              "Inbound 1988 3120 2456789 2900 2200000 220 256789\n"
                              "Outbound 10240 52011 98222018 25000 71002233 27011 27219785\n"
                              "Main Block List 311 311 18660 311 18660 0 0\n"
                              "Main Pass List 55 410 160512 200 120001 210 40511\n")});
    }

private:
    std::shared_ptr<PFHelperProtocol> m_next;
};

// Waits at most three seconds for the condition while events are processed, and returns either
// way.
void settleUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(3000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

void renderRuntimeScreenshots(const std::function<void(QWidget *, const QString &)> &save)
{
    const HelperProxySource before = helperProxySource();
    // Each request for a proxy wraps a fresh helper from the former source, which also receives
    // the error handler. The lambda holds its own copy of that source, so replacing the global one
    // does not make it call itself.
    setHelperProxySource([before](HelperErrorHandler handler) {
        return std::make_shared<RuntimeSampleHelper>(before ? before(std::move(handler)) : nullptr);
    });
    userDefaults().setObject(QStringLiteral("DoNotDisplayTipForRuntimeRulesBrowser"), true);
    const QString savedPath = runtimeBrowserPath();
    {
        TRVBrowserViewController browser(QVariantMap{{QStringLiteral("path"), QStringLiteral("/")}});
        browser.resize(paneStartSize());
        browser.show();
        settleUntil([&] { return browser.runtimeRulesArrayController->rowCount() > 0; });
        browser.rulesTableView->selectRow(5);
        save(&browser, QStringLiteral("runtime-browser-root"));

        // Row 8 is the inbound anchor of the root sample; the double click opens it. The wait is
        // for exactly one table, since the root listing has three and a test for any rows could
        // pass before the new reply.
        browser.rulesTableView->selectRow(8);
        browser.doubleClickRulesTable();
        settleUntil([&] { return browser.runtimeTablesArrayController->rowCount() == 1; });
        browser.tablesTableView->setCurrentIndex(browser.runtimeTablesArrayController->index(0));
        // The sample table has four addresses, so more than one row means its content has arrived.
        settleUntil([&] { return browser.tableContentArrayController->rowCount() > 1; });
        save(&browser, QStringLiteral("runtime-browser-anchor-table"));
    }
    {
        TRVPFCountersViewController counters;
        counters.resize(paneStartSize());
        counters.show();
        settleUntil([&] { return counters.pfLabelArrayController->rowCount() > 0; });
        save(&counters, QStringLiteral("pf-counters"));
    }
    {
        TRVPFAuthorizationViewController pane;
        pane.resize(paneStartSize());
        pane.show();
        // Both client tables must have entries. If one stays empty, the picture is taken when the
        // three seconds are over.
        settleUntil([&] {
            return !pane.authorizations->tables->authorized->list.isEmpty()
                && !pane.authorizations->tables->bruteforce->list.isEmpty();
        });
        pane.popup_resetas->setCurrentIndex(1);
        save(&pane, QStringLiteral("pf-authorizations"));
        pane.hide();
    }
    {
        const auto window = TRVSearchWindowController::open(QStringLiteral("ssh"));
        save(window.get(), QStringLiteral("search-window"));
        window->close();
    }
    // Browsing into the anchor goes through this shared path, so the value saved before the first
    // browser is written back.
    runtimeBrowserPath() = savedPath;
    setHelperProxySource(before);
}
