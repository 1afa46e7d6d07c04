/*
 * Builds a small firewall model for the library pane tests and supplies the helpers that watch and
 * feed it. Fixture fills the process-wide model lists and preferences in its constructor and
 * empties them in its destructor, so a test keeps one alive for its whole body and builds its pane
 * after it. ChangeSteps counts change announcements from the moment it is created, which lets a
 * test measure just the edits that follow. FakeResolver stands in for host lookups and answers
 * through the event loop, so a test must let that loop run before it sees an answer.
 */
#pragma once
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/panes/LibraryShared.h"
#include "configurator/engine/tests/ConfigurationTestSupport.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/state/AppNotifications.h"
#include "model/state/NotificationCenter.h"

#include <QHash>
#include <QTimer>


namespace librarytest {

// A loadable model with one container of each kind around one custom
// service ("backup-agent", port 9102) and one group ("office").
struct Fixture {
    TRVService::Ptr service;
    TRVGroup::Ptr group;
    TRVInboundContainer::Ptr inbound;
    TRVInboundContainer::Ptr hidden;
    TRVOutboundContainer::Ptr outbound;
    TRVNATContainer::Ptr nat;
    TRVCustomContainer::Ptr custom;
    TRVInboundContainer::Ptr customPolicy;

    Fixture()
    {
        // The base model has to exist first: the service below is taken from its list, and the
        // rule builders read its preferences.
        conftest::buildLoadableModel();
        FirewallPreferences &prefs = firewallModel().preferences;
        prefs.natEnable = true;
        prefs.natWan = {QStringLiteral("en0")};
        prefs.natLan = {QStringLiteral("en1")};
        service = allServices().first();
        group = TRVGroup::makeNamed(firewallModel(), QStringLiteral("office"));
        // The addresses and containers are set before any rules are built, because buildRules
        // works from what the objects hold at that moment.
        group->addresses = {TVAddress::make(QStringLiteral("10.0.0.0/8"))};
        group->updateImage();
        allGroups().append(group);

        inbound = TRVInboundContainer::make(service, 2);
        inbound->addressesContainers = {group};
        inbound->rules = inbound->buildRules(firewallModel());
        allInboundContainers().append(inbound);
        hidden = TRVInboundContainer::makeHidden(service);
        allHiddenContainers().append(hidden);
        outbound = TRVOutboundContainer::make(service, 1);
        allOutboundContainers().append(outbound);
        nat = TRVNATContainer::makeClients(QStringLiteral("clients"), 1);
        nat->services = {service};
        nat->addressesContainers = {group};
        nat->rules = nat->buildRules(firewallModel());
        allNATContainers().append(nat);

        custom = TRVCustomContainer::make(0);
        custom->name = QStringLiteral("My Rules");
        // tableRule reads the group's table name, so the group must already be made here.
        custom->rules = {tableRule(TargetAnchor::custom)};
        allCustomContainers().append(custom);
        // A second service under the custom policy: its rules are its state.
        auto other = TRVService::makeCustom(firewallModel(), QStringLiteral("ledger"));
        other->ports = {QStringLiteral("7000")};
        allServices().append(other);
        customPolicy = TRVInboundContainer::make(other, 5);
        customPolicy->rules = {tableRule(TargetAnchor::inbound)};
        allInboundContainers().append(customPolicy);
    }
    ~Fixture()
    {
        // The model is shared by the whole process, so whatever stayed in it would show up in the
        // next test.
        emptyModelLists();
        firewallModel().preferences = FirewallPreferences{};
    }

    // Makes a pass rule that names the group's table as both source and target; only the anchor
    // differs between callers.
    TRVRule::Ptr tableRule(TargetAnchor anchor) const
    {
        TRVRule::FilteringFields f;
        f.targetAnchor = anchor;
        f.action = RuleAction::pass;
        f.direction = false;
        f.match.sourceTable = group->tableName;
        f.match.targetTable = group->tableName;
        auto rule = TRVRule::makeFilteringRule(f);
        rule->refreshText();
        return rule;
    }
};

// Counts the process model's announced changes while it lives.
class ChangeSteps {
public:
    // The callback writes to count through this object's address. That is why copying is deleted,
    // and why count is declared before the observer: it is initialised earlier and destroyed
    // later.
    ChangeSteps() : m_observer(firewallModel().modified().observe([this] { ++count; })) {}
    ChangeSteps(const ChangeSteps &) = delete;
    int count = 0;

private:
    ModelChanges::Observer m_observer;
};

// Answers host lookups from a table, later, on the GUI thread, as a real
// lookup does.
class FakeResolver : public HostResolver {
public:
    QHash<QString, QStringList> hosts;
    QStringList asked;
    void lookup(const QString &hostName, QObject *context, Reply reply) override
    {
        asked.append(hostName);
        // The answer is looked up now and carried in the timer's callback, so later edits to hosts
        // do not alter it. A name missing from the table gets an empty list, and no reply comes
        // once the context object is destroyed.
        QTimer::singleShot(0, context, [reply, answer = hosts.value(hostName)] { reply(answer); });
    }
};

inline QStringList texts(const QList<TVAddress::Ptr> &addresses)
{
    QStringList out;
    for (const auto &address : addresses)
        out.append(address->address);
    return out;
}

} // namespace librarytest
