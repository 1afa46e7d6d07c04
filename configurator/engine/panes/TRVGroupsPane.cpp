/*
 * Runs the group library: it lists the model's groups, edits the selected one and keeps whatever
 * uses a group in step with it. The pane's group list is a copy of the model's list, but its
 * pointers are shared, so an edit of the selected group is an edit of the model. After an edit the
 * pane refreshes its address rows, marks the model as modified and notifies the view, which reads
 * the state again. Renaming or deleting a group also passes through the containers, whose rules
 * are rebuilt or have their table names replaced. Host names are resolved through a callback that
 * may find another group selected.
 */
#include "configurator/engine/panes/TRVGroupsPane.h"

#include "configurator/engine/panes/LibraryShared.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/NameValidators.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/TVValidateIP.h"
#include "model/state/AppNotifications.h"
#include "ui/common/FilePanelPresenter.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>

namespace {

// The longest name a new or cloned group may have.
constexpr int kGroupNameMaxLength = 24;

// Containers for which rulesAreState() holds keep their rules, since rebuilding would overwrite
// them; the others get theirs from the model. The action image is updated in both cases.
template <class Container>
void rebuild(Container &container, const FirewallModel &model)
{
    if (!rulesAreState(container))
        container.rules = container.buildRules(model);
    container.updateActionImage();
}

template <class List>
void rebuildHolding(const List &containers, const TRVGroup::Ptr &group, const FirewallModel &model)
{
    for (const auto &container : containers)
        if (container && container->addressesContainers.contains(group))
            rebuild(*container, model);
}

// Only containers that really held the group are rebuilt; the number of entries removed tells
// which.
template <class List>
void removeFrom(const List &containers, const TRVGroup::Ptr &group, const FirewallModel &model)
{
    for (const auto &container : containers)
        if (container && container->addressesContainers.removeAll(group) > 0)
            rebuild(*container, model);
}

// A rule can name the table as source, as target or both. Its text is refreshed once, and only if
// a name changed; an unset table never matches.
void renameTables(TRVRuleList &rules, const QString &from, const QString &to)
{
    for (const auto &rule : rules) {
        bool renamed = false;
        for (std::optional<QString> *table : {&rule->sourceTable, &rule->targetTable})
            if (*table == from) {
                *table = to;
                renamed = true;
            }
        if (renamed)
            rule->refreshText();
    }
}

} // namespace

TRVGroupsPane::TRVGroupsPane(FirewallModel &model) : m_model(model) {}
TRVGroupsPane::~TRVGroupsPane() = default;

// The name is also used as a PF table name, so it has to be free among the groups and among the
// tables. Passing the group being renamed as except lets it keep its own name.
bool TRVGroupsPane::nameIsFree(const QString &name, const TRVGroup *except) const
{
    const auto named = groupsNamed(m_model.groups, name);
    const bool taken = std::any_of(named.cbegin(), named.cend(), [except](const auto &g) { return g.get() != except; });
    return !taken && !pfTableNameInUse(name, except);
}

// Counts up from 2 and shortens the base so that the suffix fits into 24 characters: a base of 24
// gives its first 22 plus "_2", and from 10 on its first 21 plus "_10". An empty result means no
// free name was found.
QString TRVGroupsPane::cloneName(const QString &base) const
{
    for (int n = 2; n < 100000; ++n) {
        const QString suffix = QLatin1Char('_') + QString::number(n);
        const QString name = base.left(kGroupNameMaxLength - suffix.size()) + suffix;
        if (isValidName(name) && nameIsFree(name, nullptr))
            return name;
    }
    return {};
}

QString TRVGroupsPane::exportText(const TRVGroup &group, const QDateTime &when)
{
    // This part ends with its own line break and join() adds another, so an empty line separates
    // the heading from the first address.
    QStringList parts{QStringLiteral("# exported by tarvo \n# File Date: ")
                      + when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" \n")};
    for (qsizetype i = 0; i < group.addresses.size(); ++i)
        parts.append(group.addresses.text(i));
    return parts.join(QLatin1Char('\n'));
}

// Expects group->tableName to hold the new name already. Custom rules are not generated from the
// group, so their table names are replaced one by one; containers that list the group are rebuilt
// and pick up the new name that way.
void TRVGroupsPane::renameGroupTable(const TRVGroup::Ptr &group, const QString &oldTable)
{
    // With an unchanged table name there is nothing to replace, but the containers holding the
    // group are still rebuilt.
    if (oldTable != group->tableName) {
        for (const auto &custom : m_model.customContainers)
            if (custom)
                renameTables(custom->rules, oldTable, group->tableName);
        for (const auto &inbound : m_model.inboundContainers)
            if (inbound && inbound->inboundPolicy() == InboundPolicy::custom)
                renameTables(inbound->rules, oldTable, group->tableName);
        for (const auto &outbound : m_model.outboundContainers)
            if (outbound && static_cast<OutboundPolicy>(outbound->policy) == OutboundPolicy::custom)
                renameTables(outbound->rules, oldTable, group->tableName);
    }
    rebuildHolding(m_model.inboundContainers, group, m_model);
    rebuildHolding(m_model.hiddenContainers, group, m_model);
    rebuildHolding(m_model.outboundContainers, group, m_model);
    for (const auto &nat : m_model.natContainers)
        if (nat && nat->addressesContainers.contains(group))
            nat->rules = nat->buildRules(m_model);
}

// Lists only drop their reference to the group, whereas containers that lose it also get new
// rules, so that none still names its table.
void TRVGroupsPane::removeGroupFromContainers(const TRVGroup::Ptr &group)
{
    removeFrom(m_model.inboundContainers, group, m_model);
    removeFrom(m_model.hiddenContainers, group, m_model);
    removeFrom(m_model.outboundContainers, group, m_model);
    for (const auto &nat : m_model.natContainers)
        if (nat && nat->addressesContainers.removeAll(group) > 0)
            nat->rules = nat->buildRules(m_model);
    for (const auto &list : m_model.lists)
        if (list)
            list->listedContainers.removeAll(group);
}

void TRVGroupsPane::notify()
{
    if (changed)
        changed();
}

void TRVGroupsPane::changeStep()
{
    m_model.markAsModified();
}

void TRVGroupsPane::viewDidLoad()
{
    addressError.clear();
    reloadGroups();
}

// Row numbers belong to the previous list, so the selection and the editor are dropped with it.
// The address search text is cleared too, while the search mode stays.
void TRVGroupsPane::reloadGroups()
{
    addressSearchText.clear();
    addressSearchNames.reset();
    groups = m_model.groups;
    selectedRows.clear();
    selectedGroup.reset();
    editorOpen = false;
    notify();
}

void TRVGroupsPane::selectionChanged(const QList<int> &rows)
{
    // The rows are stored before the check, so that deleting and cloning see a multiple selection
    // and refuse it.
    selectedRows = rows;
    if (rows.size() != 1 || rows.first() < 0 || rows.first() >= groups.size()) {
        selectedGroup.reset();
        editorOpen = false;
        notify();
        return;
    }
    editorOpen = true;
    selectedGroup = groups.at(rows.first());
    showSelectedGroup();
    deleteEnabled = !selectedGroup->isDefault;
    notify();
}

void TRVGroupsPane::showSelectedGroup()
{
    if (!selectedGroup)
        return;
    nameError.clear();
    addressAlert = false;
    reloadAddresses();
    notify();
}

// Takes a fresh list of the group's entries; the row numbers given to deleteAddresses() and
// copyText() refer to this list. An active IP search is repeated so that its matches include
// entries just added.
void TRVGroupsPane::reloadAddresses()
{
    addresses = selectedGroup ? selectedGroup->addresses.toList() : QList<TVAddress::Ptr>();
    if (addressSearchMode == 1)
        searchAddress(addressSearchText);
}

void TRVGroupsPane::openSheet()
{
    sheetName.clear();
    sheetConfirmEnabled = false;
    sheetOpen = true;
    notify();
}

void TRVGroupsPane::sheetNameChanged(const QString &text)
{
    sheetName = text;
    sheetConfirmEnabled = isValidName(text) && nameIsFree(text, nullptr);
    notify();
}

// The name is checked again, since the button's state dates from the last keystroke. If no group
// can be made the sheet stays open.
void TRVGroupsPane::confirmSheet()
{
    if (!sheetOpen || !isValidName(sheetName) || !nameIsFree(sheetName, nullptr))
        return;
    const TRVGroup::Ptr group = TRVGroup::makeNamed(m_model, sheetName);
    if (!group)
        return;
    sheetOpen = false;
    addAndSelect(group);
    if (showTip)
        showTip(QStringLiteral("DoNotDisplayTipForNewGroupsCreatedInGroupsLibrary"));
    notify();
}

void TRVGroupsPane::cancelSheet()
{
    sheetOpen = false;
    notify();
}

void TRVGroupsPane::rename(const QString &text)
{
    if (!editable())
        return;
    // The first failing test decides the message, and on failure the group keeps its former name.
    // Lengths from 3 to 20 are accepted.
    if (text.size() < 3)
        nameError = QStringLiteral("Warning: name too short");
    else if (text.size() > 20)
        nameError = QStringLiteral("Warning: name too long");
    else if (!isValidName(text))
        nameError = QStringLiteral("Warning: invalid character");
    else if (!nameIsFree(text, selectedGroup.get()))
        nameError = QStringLiteral("Warning: group exists");
    else {
        nameError.clear();
        // Kept before the table name is overwritten, because renameGroupTable() needs the old name
        // to find the rules that use it.
        const QString oldTable = selectedGroup->tableName;
        selectedGroup->name = text;
        selectedGroup->attributedName = selectedGroup->makeAttributedName();
        // The rules and the tables file name the group's table: it follows
        // the name, and everything naming the old table follows it.
        selectedGroup->tableName = text;
        renameGroupTable(selectedGroup, oldTable);
        changeStep();
    }
    notify();
}

void TRVGroupsPane::deleteSelectedGroup()
{
    if (selectedRows.size() != 1 || selectedRows.first() >= groups.size())
        return;
    // The local pointer keeps the group alive: the reload replaces the list it came from, and the
    // containers are searched for it afterwards.
    const TRVGroup::Ptr group = groups.at(selectedRows.first());
    if (!group || group->isDefault)
        return;
    m_model.groups.removeAll(group);
    reloadGroups();
    selectionChanged({});
    // Runs after the group has left the model and before the notice, so observers of
    // "updatedGroups" find containers that no longer refer to it.
    removeGroupFromContainers(group);
    appNotificationCenter().post(QStringLiteral("updatedGroups"));
    changeStep();
}

// Text that reads as an address is added at once; anything else must look like a host name and is
// looked up. A duplicate or unusable text leaves the group unchanged and raises the alert.
void TRVGroupsPane::addAddressText(const QString &text)
{
    if (!editable() || text.isEmpty())
        return;
    addressError.clear();
    const TVAddress::Ptr address = TVAddress::make(text);
    if (address) {
        if (selectedGroup->containsAddress(text)) {
            addressAlert = true;
            addressError = QStringLiteral("address already exists");
            notify();
            return;
        }
        selectedGroup->addresses.append(address);
        addressText.clear();
        selectedGroup->updateImage();
        reloadAddresses();
        addressAlert = false;
        changeStep();
        notify();
        return;
    }
    if (!looksLikeHostName(text.trimmed())) {
        addressAlert = true;
        addressError = QStringLiteral("invalid address or hostname");
        notify();
        return;
    }
    // The selection may change before the reply arrives, so the group is held here. The resolved
    // addresses go to this group, while the alert and the address rows are touched only if it is
    // still selected.
    const TRVGroup::Ptr group = selectedGroup;
    hostResolver().lookup(text.trimmed(), &m_lookups, [this, group, text](const QStringList &resolved) {
        if (resolved.isEmpty()) {
            if (group == selectedGroup) {
                addressAlert = true;
                addressError = QStringLiteral("invalid address or hostname");
            }
            notify();
            return;
        }
        for (const QString &entry : resolved) {
            const TVAddress::Ptr address = TVAddress::make(entry);
            if (!address)
                continue;
            // A duplicate does not end the loop: if one of three resolved addresses is already
            // present, the other two are added and the alert still shows.
            if (group->containsAddress(entry)) {
                if (group == selectedGroup) {
                    addressAlert = true;
                    addressError = QStringLiteral("address already exists");
                }
                continue;
            }
            group->addresses.append(address);
        }
        // The field is cleared only if it still holds the text that was looked up, so something
        // typed in the meantime is not lost.
        if (group == selectedGroup && addressText == text)
            addressText.clear();
        group->updateImage();
        if (group == selectedGroup)
            reloadAddresses();
        changeStep();
        notify();
    });
}

void TRVGroupsPane::deleteAddresses(const QList<int> &rows)
{
    if (!editable() || rows.isEmpty())
        return;
    // The rows are turned into entries before anything is erased. The entries are then matched by
    // pointer, so another entry with the same address in an unselected row stays.
    QList<TVAddress::Ptr> doomed;
    for (int row : rows)
        if (row >= 0 && row < addresses.size())
            doomed.append(addresses.at(row));
    // A group's entries are all typed in (nothing is read into a group).
    QList<TVAddress::Ptr> &entries = selectedGroup->addresses.typed();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&doomed](const TVAddress::Ptr &entry) { return doomed.contains(entry); }),
                  entries.end());
    selectedGroup->updateImage();
    reloadAddresses();
    changeStep();
    notify();
}

void TRVGroupsPane::importFromFile()
{
    if (editable()) {
        TRVFilePanel panel;
        panel.title = corvelString(QStringLiteral("importiplist"));
        if (const std::optional<QString> path = runFilePanel(panel)) {
            QFile file(*path);
            if (file.open(QIODevice::ReadOnly)) {
                QStringDecoder decoder(QStringDecoder::Utf8);
                const QString text = decoder.decode(file.readAll());
                // Known only after decoding. Text that is not valid UTF-8 is rejected as a whole,
                // so no half-read addresses reach the group.
                if (!decoder.hasError()) {
                    selectedGroup->addresses.append(parseAddressLines(text, true).addresses);
                    reloadAddresses();
                }
            }
        }
    }
    changeStep();
    notify();
}

void TRVGroupsPane::exportToFile()
{
    if (!selectedGroup)
        return;
    TRVFilePanel panel;
    panel.title = corvelString(QStringLiteral("save_grp"));
    panel.save = true;
    panel.proposedName = corvelString(QStringLiteral("group")) + QLatin1Char(' ') + selectedGroup->name
                         + QStringLiteral(".txt");
    const std::optional<QString> path = runFilePanel(panel);
    if (!path)
        return;
    QFile file(*path);
    // A file already at that path is replaced. The heading's time comes from clock(), and the text
    // is written as UTF-8.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(exportText(*selectedGroup, clock()).toUtf8());
}

// Default groups can be cloned as well, since isDefault is not tested here. If no name is free or
// no group can be made, nothing changes.
void TRVGroupsPane::cloneSelectedGroup()
{
    if (selectedRows.size() != 1 || selectedRows.first() >= groups.size())
        return;
    const TRVGroup::Ptr source = groups.at(selectedRows.first());
    const QString name = cloneName(source->name);
    const TRVGroup::Ptr clone = name.isEmpty() ? nullptr : TRVGroup::makeNamed(m_model, name);
    if (!clone)
        return;
    clone->addresses = source->addresses;
    clone->updateImage();
    addAndSelect(clone);
    notify();
}

// The group goes to the end of the model's list, and after the reload it is therefore the last
// row. With selectRow set the selection is left to the view; otherwise it is made here directly.
void TRVGroupsPane::addAndSelect(const TRVGroup::Ptr &group)
{
    m_model.groups.append(group);
    reloadGroups();
    const int last = int(groups.size()) - 1;
    if (selectRow)
        selectRow(last);
    else
        selectionChanged({last});
    changeStep();
}

// Follows the order of the rows as given and skips numbers outside the list; the addresses are
// separated by line breaks with none at the end.
QString TRVGroupsPane::copyText(const QList<int> &rows) const
{
    QStringList texts;
    for (int row : rows)
        if (row >= 0 && row < addresses.size())
            texts.append(addresses.at(row)->address);
    return texts.join(QLatin1Char('\n'));
}

void TRVGroupsPane::pasteAddresses(const QString &text)
{
    if (!editable())
        return;
    // The index starts with the group's present addresses, and each accepted one joins it at once,
    // so later lines of the same text are checked against earlier ones too.
    AddressCoverIndex covered(selectedGroup->addresses);
    for (const TVAddress::Ptr &address : parseAddressLines(text, false).addresses) {
        if (covered.covers(*address))
            continue;
        covered.add(*address);
        selectedGroup->addresses.append(address);
    }
    selectedGroup->updateImage();
    reloadAddresses();
    changeStep();
    notify();
}

// Any item other than 1 means mode 0. Switching to 1 runs the search with the text remembered from
// before.
void TRVGroupsPane::setAddressSearchMode(int item)
{
    addressSearchMode = item == 1 ? 1 : 0;
    addressSearchNames.reset();
    if (addressSearchMode == 1)
        searchAddress(addressSearchText);
    notify();
}

// The text is remembered in both modes, so a later switch can use it. Unset names mean that no IP
// search applies, whereas a valid address without a match leaves an empty set.
void TRVGroupsPane::searchAddress(const QString &text)
{
    addressSearchText = text;
    addressSearchNames.reset();
    if (addressSearchMode == 1 && selectedGroup && TVValidateIP::isValidIpAddress(text)) {
        const QStringList matching = selectedGroup->matchingAddresses(text);
        addressSearchNames = QSet<QString>(matching.cbegin(), matching.cend());
    }
    notify();
}

// Drops the earlier result without searching again, as the group search text is not kept here; the
// next searchGroups() call fills it.
void TRVGroupsPane::setGroupSearchMode(int item)
{
    groupSearchMode = item == 1 ? 1 : 0;
    groupSearchNames.reset();
    notify();
}

void TRVGroupsPane::searchGroups(const QString &text)
{
    groupSearchNames.reset();
    const bool ipMode = groupSearchMode == 1;
    // Unusable input, which is an invalid address in IP mode or an empty text otherwise, leaves
    // the result unset instead of reporting no matches.
    if ((ipMode && !TVValidateIP::isValidIpAddress(text)) || (!ipMode && text.isEmpty())) {
        notify();
        return;
    }
    QSet<QString> names;
    for (const auto &group : groups) {
        if (!group)
            continue;
        const bool found = ipMode ? !group->matchingAddresses(text).isEmpty()
                                  : std::any_of(group->addresses.cbegin(), group->addresses.cend(),
                                                [&text](const TVAddress::Ptr &a) { return a->address.contains(text); });
        if (found)
            names.insert(group->name);
    }
    groupSearchNames = names;
    notify();
}

void TRVGroupsPane::showHelp() const
{
    showHelpSection(QStringLiteral("groups"));
}
