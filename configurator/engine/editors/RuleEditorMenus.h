#pragma once
#include "model/TRVRule.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class TRVGroup;
class TRVSystemUser;

// What the rule editor's pop-up menus list, as plain entries the widgets
// turn into items. A value is what choosing the item writes into the rule:
// a text (group name, list table name, user id) or a handle to a nation,
// service or pipe.
struct MenuEntry {
    enum class Kind { item, header, separator };
    Kind kind = Kind::item;
    QString title;
    // Shown after the title in a lighter colour (the service's ports).
    QString secondary;
    QString toolTip;
    QVariant value;
    QString image;

    static MenuEntry header(const QString &title) { return {Kind::header, title, {}, {}, {}, {}}; }
    static MenuEntry separator() { return {Kind::separator, {}, {}, {}, {}, {}}; }
};

// "All Interfaces", then each name of the blank-separated list but "lo0",
// "pflog0" and empty names.
QList<MenuEntry> interfaceEntries(const QString &interfaceNames);

// The users a rule can name: root first, then every person account.
struct LocalUserEntry {
    QString fullName;
    QString posixName;
    qlonglong posixID = 0;
    QString image;   // image name or picture path
    std::optional<bool> admin;
};
QList<LocalUserEntry> localUserEntries(const QList<std::shared_ptr<TRVSystemUser>> &accounts);
// "All Local Users" and one item per user (value and tooltip its id).
QList<MenuEntry> userEntries(const QList<LocalUserEntry> &users);

// Groups but Everyone, user-defined lists, nations. Groups and lists stand
// for their PF table names: a group's name may be one PF refuses.
QList<MenuEntry> addressSetEntries();
bool isOfferedAddressSet(const std::shared_ptr<TRVGroup> &group);
// Every service with its ports after the name.
QList<MenuEntry> serviceEntries();
// The first title, then each pipe, its queues and a separator.
QList<MenuEntry> pipeEntries(const QString &firstTitle);
// ruleProtocols(), a separator and the custom-protocol field (not listed).
QList<MenuEntry> protocolEntries();

// A protocol typed by the user: a name or number (letters, digits, "-").
// Valid, the rule's protocols become [it in lower case], ruleProtocols()
// gains it once and the rule's text is refreshed; invalid, nothing changes.
bool addCustomProtocol(TRVRule &rule, const QString &typed);
