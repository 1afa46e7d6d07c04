#pragma once
#include "configurator/engine/editors/RuleEditorDefaults.h"
#include "configurator/engine/editors/RuleEditorMenus.h"
#include "configurator/engine/process/WindowSlot.h"

#include "model/TRVRule.h"

#include <QList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class FirewallModel;

class TRVContainer;
class TRVNATContainer;
class TRVServiceContainer;

// The steps the controls panes of the container editor share.

// Reloads the container editor's rules pane (editorRulesPane()) when there
// is one.
void reloadRulesPane();
// The change step: the rules pane is reloaded, then the model is marked
// modified.
void commitChange(FirewallModel &model);
// Deletes the rules pane's selected rules from the container; the model is
// marked modified only when a rule actually left it. Answers whether one did.
bool deleteRuleAndNotify(FirewallModel &model, TRVContainer &container);
// The rule editor's add: the rule goes to the end of the container, the
// rules pane shows it and the editor closes. Without a container only the
// mark is made.
void appendRuleAndClose(FirewallModel &model, TRVContainer *container, TRVRule::Ptr rule);
// A rule dragged within the rules pane: the container takes the new order
// (the pane reloads itself). Answers whether it could be moved.
bool moveRule(FirewallModel &model, TRVContainer &container, int from, int dropRow);

// The rule editor's window as the controls close it.
class TRVRuleEditorWindowSeam {
public:
    virtual ~TRVRuleEditorWindowSeam() = default;
    virtual void closeEditorWindow() = 0;
};
// The open rule editor window, while it is open (at most one is). The
// window holds itself while open; closing it empties the slot.
WindowSlot<TRVRuleEditorWindowSeam> &ruleEditorWindow();
// Closes the open rule editor window, if any.
void closeRuleEditor();
// Opens the rule editor window on a new rule of the container, closing an
// open one first. The windows install how (the engine makes none); until
// then nothing opens.
using RuleEditorOpener = std::function<void(RuleEditorKind kind, std::shared_ptr<TRVContainer> container)>;
RuleEditorOpener &ruleEditorOpener();
void openRuleEditorWindow(RuleEditorKind kind, std::shared_ptr<TRVContainer> container);

// The rules a rebuild gives a container. Under the policy whose rules are
// the user's own (inbound 5, outbound 2, NAT clients 3) the builders make
// none, so the container keeps what it holds: a rebuild for another reason
// (counting traffic, a group added elsewhere) must not wipe the user's work.
// The model is the one the container belongs to.
TRVRuleList rebuiltRules(TRVServiceContainer &container, const FirewallModel &model);
TRVRuleList rebuiltRules(const TRVNATContainer &container, const FirewallModel &model);
// Sets the rebuilt rules and the row's action image.
void rebuildServiceContainer(TRVServiceContainer &container, const FirewallModel &model);

// The pipe menus: "Unlimited Bandwidth", then each pipe and its queues.
QList<MenuEntry> pipesMenuEntries();
// The item of a stored pipe value: a positive value is the pipe of that
// number, a negative one the queue of the negated number; 0 matches nothing.
std::optional<int> pipeMenuItem(const QList<MenuEntry> &entries, qlonglong value);
// What choosing an item stores: nothing without a pipe, the pipe's number,
// or the negated number of a queue; 0 when the number is not a whole number.
std::optional<qlonglong> pipeValue(const QVariant &itemValue);

// The interface names of the blank-separated list that a menu offers:
// empty pieces and the names given are left out.
QStringList offeredInterfaces(const QString &interfaceNames, const QStringList &leftOut);
