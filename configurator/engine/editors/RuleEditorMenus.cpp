/*
 * Builds the rule editor's pop-up menus as plain entry lists, from the interface names, accounts,
 * model lists and known protocols. Each call reads its source afresh and returns a new list, so a
 * menu already built does not follow later changes. An entry's value is what a choice hands on: a
 * text for interfaces, users, groups, lists and protocols, a shared handle for nations, services,
 * pipes and queues. Accounts pass through localUserEntries before userEntries. addCustomProtocol
 * is the one function here that changes anything: it edits a rule and extends the protocol list
 * that protocolEntries reads.
 */
#include "configurator/engine/editors/RuleEditorMenus.h"

#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"
#include "model/TRVPipe.h"
#include "model/TRVService.h"
#include "model/state/FirewallModel.h"
#include "model/state/Preferences.h"
#include "platform/system/TRVSystemUser.h"

#include <QRegularExpression>

QList<MenuEntry> interfaceEntries(const QString &interfaceNames)
{
    QList<MenuEntry> entries{{MenuEntry::Kind::item, QStringLiteral("All Interfaces"), {}, {}, {}, {}}};
    // Two spaces in a row produce an empty name, which is skipped below: "en0  lo0 en1" gives All
    // Interfaces, en0 and en1.
    for (const QString &name : interfaceNames.split(QLatin1Char(' '))) {
        if (name.isEmpty() || name == QLatin1String("lo0") || name == QLatin1String("pflog0"))
            continue;
        entries << MenuEntry{MenuEntry::Kind::item, name, {}, {}, name, {}};
    }
    return entries;
}

QList<LocalUserEntry> localUserEntries(const QList<std::shared_ptr<TRVSystemUser>> &accounts)
{
    // Root is put in by hand with id 0 and its admin flag left unset, so the list has an entry
    // even when there are no accounts.
    QList<LocalUserEntry> users{{QStringLiteral("root"), QStringLiteral("root"), 0, QStringLiteral("grp_root2"), {}}};
    // Every person account, with the default icon when it has no picture.
    for (const auto &account : accounts)
        if (account)
            users << LocalUserEntry{account->fullName, account->posixName, account->posixID,
                                    account->picturePath.isEmpty() ? QStringLiteral("NSUser") : account->picturePath,
                                    account->isAdmin};
    return users;
}

QList<MenuEntry> userEntries(const QList<LocalUserEntry> &users)
{
    // This first item has no value, which sets it apart from root, whose value is the text "0".
    QList<MenuEntry> entries{{MenuEntry::Kind::item, QStringLiteral("All Local Users"), {}, {}, {}, {}}};
    for (const LocalUserEntry &user : users) {
        const QString id = QString::number(user.posixID);
        entries << MenuEntry{MenuEntry::Kind::item,
                             user.fullName.isEmpty() ? QStringLiteral("Unknown User") : user.fullName,
                             {}, id, id, user.image};
    }
    entries << MenuEntry::separator();
    return entries;
}

bool isOfferedAddressSet(const std::shared_ptr<TRVGroup> &group)
{
    return group && !group->isEveryone;
}

// The three headers appear even when their section is empty. Groups and lists carry a table name
// as text while nations carry a handle, so code reading the value has to tell the two types apart.
QList<MenuEntry> addressSetEntries()
{
    QList<MenuEntry> entries{MenuEntry::header(QStringLiteral("GROUPS"))};
    for (const auto &group : allGroups())
        if (isOfferedAddressSet(group))
            entries << MenuEntry{MenuEntry::Kind::item, group->name, {}, {}, group->tableName, group->image};
    entries << MenuEntry::separator() << MenuEntry::header(QStringLiteral("USER-DEFINED LISTS"));
    for (const auto &list : allLists())
        if (list && list->policy == TRVList::UserDefined)
            entries << MenuEntry{MenuEntry::Kind::item, list->name, {}, {}, list->tableName, list->image};
    entries << MenuEntry::separator() << MenuEntry::header(QStringLiteral("NATIONS"));
    for (const auto &nation : allNations())
        if (nation)
            entries << MenuEntry{MenuEntry::Kind::item, nation->name, {}, nation->isoName,
                                 QVariant::fromValue(nation), nation->image};
    return entries;
}

QList<MenuEntry> serviceEntries()
{
    QList<MenuEntry> entries{MenuEntry::header(QStringLiteral(" SERVICES"))};
    for (const auto &service : allServices())
        if (service)
            entries << MenuEntry{MenuEntry::Kind::item, service->name,
                                 QStringLiteral(" (") + service->ports.join(QLatin1Char(' ')) + QLatin1Char(')'), {},
                                 QVariant::fromValue(service), service->image};
    return entries;
}

// Queues directly follow their pipe and repeat its name in their titles, so queues of the same
// name under different pipes stay distinguishable. A null pipe adds no entry and no separator.
// With at least one pipe the list ends in a separator.
QList<MenuEntry> pipeEntries(const QString &firstTitle)
{
    QList<MenuEntry> entries{{MenuEntry::Kind::item, firstTitle, {}, {}, {}, {}}};
    for (const auto &pipe : allPipes()) {
        if (!pipe)
            continue;
        entries << MenuEntry{MenuEntry::Kind::item, pipe->name() + QLatin1Char(' ') + pipe->info(), {}, {},
                             QVariant::fromValue(pipe), pipe->image};
        for (const auto &queue : pipe->queues)
            if (queue)
                entries << MenuEntry{MenuEntry::Kind::item,
                                     pipe->name() + QLatin1Char(' ') + queue->name() + QLatin1Char(' ') + queue->info(),
                                     {}, {}, QVariant::fromValue(queue), queue->image};
        entries << MenuEntry::separator();
    }
    return entries;
}

QList<MenuEntry> protocolEntries()
{
    QList<MenuEntry> entries;
    for (const QString &protocol : ruleProtocols())
        entries << MenuEntry{MenuEntry::Kind::item, protocol, {}, {}, protocol, {}};
    entries << MenuEntry::separator();
    return entries;
}

bool addCustomProtocol(TRVRule &rule, const QString &typed)
{
    // The plus sign makes an empty text fail, so leaving the field blank does not clear the rule's
    // protocols.
    static const QRegularExpression protocolName(QStringLiteral("^[A-Za-z0-9-]+$"));
    if (!protocolName.match(typed).hasMatch())
        return false;
    const QString lower = typed.toLower();
    // The typed protocol replaces the whole list: a rule for tcp and udp given "GRE" ends up with
    // gre alone.
    rule.protocols = QStringList{lower};
    // The comparison is case-sensitive, so it uses the lower-case form; otherwise "GRE" and "gre"
    // could both be listed.
    if (!ruleProtocols().contains(lower))
        ruleProtocols().append(lower);
    // Comes after the assignment so that the text is rebuilt from the new protocols.
    rule.refreshText();
    return true;
}
