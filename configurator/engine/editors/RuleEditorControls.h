#pragma once
#include "configurator/engine/editors/RuleEditorDefaults.h"
#include "configurator/engine/editors/RuleEditorMenus.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class TRVGroup;

// "no dummynet" -> "NoDummynet": the words of the text, each capitalised,
// joined with nothing between them. The action pop-up is titled this way.
QString camelCaseJoined(const QString &text);

// The menus of one setup of the controls, as the builders made them.
struct RuleEditorMenuContents {
    QList<MenuEntry> interfaces;
    // Ends with a separator; the typed-user item follows it in the menu.
    QList<MenuEntry> users;
    QList<MenuEntry> addressSets;
    QList<MenuEntry> services;
    QList<MenuEntry> pipes;
    // Ends with a separator; the custom-protocol item follows it in the menu.
    QList<MenuEntry> protocols;
};
// Every menu as the configuration and the machine stand now.
RuleEditorMenuContents currentMenuContents();

// The fixed items of the controls tab, in order, and what each writes.
namespace RuleEditorItems {
// One per rule type, in raw-value order.
QStringList ruleTypeTitles();
// The action values of a rule type (filtering, dummynet, rdr); empty for
// the others. The pop-up's titles are camelCaseJoined of these.
QStringList actionValues(RuleType type);
QStringList versionTitles();
QStringList directionTitles();
QStringList flagsTitles();
QStringList statesTitles();
QStringList addressKindTitles();
QStringList portKindTitles();
} // namespace RuleEditorItems

// What one pop-up shows. A selection of nullopt keeps the pop-up's own, a
// visibility of nullopt leaves it as it is: the rule says nothing about it.
struct PopupState {
    std::optional<int> selected;
    std::optional<bool> visible;
    bool enabled = true;
    QList<int> hiddenItems;
};

struct FieldState {
    std::optional<QString> text;
    std::optional<bool> visible;
};

// The source or the destination.
enum class RuleEndpoint { source, destination };

struct EndpointState {
    bool negated = false;
    std::optional<bool> notVisible;
    // any, address set, typed address
    PopupState kind;
    PopupState addressSets;
    FieldState address;
    // The port kind pop-up and its label.
    PopupState portKind;
    std::optional<bool> portServiceVisible;
    FieldState ports;
};

// Every control of the controls tab drawn from one rule.
struct RuleEditorViewState {
    int ruleTypeIndex = 0;
    QStringList actionTitles;
    PopupState action;
    PopupState dummynet;
    bool quick = false;
    bool log = false;
    bool quickAndLogVisible = true;
    PopupState version;
    PopupState direction;
    PopupState interface;
    PopupState protocol;
    // The flags pop-up and its label.
    PopupState flags;
    // The states pop-up and its label.
    PopupState states;
    EndpointState source;
    EndpointState destination;
    // The arguments field and its label.
    FieldState args;
    // "UID <n>" for a user no account has, inserted before the separator.
    std::optional<MenuEntry> insertedUser;
    // Over the user entries with the inserted item.
    PopupState user;
    bool redirectionVisible = false;
    QString redirectAddress;
    QString redirectPorts;
    // Why the rule cannot be written yet; shown beside the fields, and the
    // rule cannot be added while there is one.
    QString problem;
};

// The controls for the rule in an editor of the rule type and kind of
// container, over the menus as built, then the container's restrictions
// (inbound and outbound rules keep their service's direction, protocols and
// destination ports).
RuleEditorViewState viewState(const TRVRule &rule, RuleType ruleType, RuleEditorType editorType,
                              const RuleEditorMenuContents &menus);

// The user menu's entries with the inserted "UID" item in its place.
QList<MenuEntry> userMenuEntries(const RuleEditorViewState &state, const RuleEditorMenuContents &menus);

// The group the address-set kind starts from: the first the address-set
// menu offers. None when no group but Everyone exists.
std::optional<QString> firstOfferedGroupTable(const QList<std::shared_ptr<TRVGroup>> &groups);

// What each control does to the rule. Each answers whether the refresh step
// runs; a text field holding a control character changes nothing.
namespace RuleEdits {
bool setAction(TRVRule &rule, RuleType ruleType, int index);
bool setQuick(TRVRule &rule, bool on);
bool setLog(TRVRule &rule, bool on);
bool setVersion(TRVRule &rule, int index);
bool setDirection(TRVRule &rule, int index);
bool setInterface(TRVRule &rule, int index, const QString &title);
bool setProtocol(TRVRule &rule, int index, const QString &title);
bool setFlags(TRVRule &rule, int index, const QString &title);
bool setStates(TRVRule &rule, int index);
bool setNot(TRVRule &rule, RuleEndpoint end, bool on);
bool setAddressKind(TRVRule &rule, RuleEndpoint end, int index, const QList<std::shared_ptr<TRVGroup>> &groups);
// A group name or list table (text) or a nation.
bool setAddressSet(TRVRule &rule, RuleEndpoint end, const QVariant &value);
bool setAddress(TRVRule &rule, RuleEndpoint end, const QString &text);
bool setPortKind(TRVRule &rule, RuleEndpoint end, int index);
// A service; anything else changes nothing.
bool setPortService(TRVRule &rule, RuleEndpoint end, const QVariant &value);
bool setArgs(TRVRule &rule, const QString &text);
// A user id text; none clears the user.
bool setUser(TRVRule &rule, const QVariant &value);
// The typed user; an empty field changes nothing and skips the refresh.
bool setUserUID(TRVRule &rule, const QString &text);
// A pipe or a queue; anything else changes nothing.
bool setDummynet(TRVRule &rule, const QVariant &value);
bool setRdrAddress(TRVRule &rule, const QString &text);
// Refused (nothing changes) when PF would not take the ports: see
// redirectPortsProblem.
bool setRdrPorts(TRVRule &rule, const QString &text);
} // namespace RuleEdits
