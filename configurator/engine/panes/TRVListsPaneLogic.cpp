/*
 * Holds the state a lists view draws and turns user actions into changes of the firewall model's
 * lists. A method changes the model or the public fields, then notify() tells the view to draw
 * from those fields. selectedList is the pivot: selectionChanged() sets it, showSelectedList()
 * builds the editor from it, and the editing methods do nothing without it. `lists` and
 * `containers` are snapshots that rows index into, so they are rebuilt after the model changes.
 * Edits end in changeStep(), which an import with host names delays until the lookups are
 * answered.
 */
#include "configurator/engine/panes/TRVListsPaneLogic.h"

#include "configurator/engine/panes/LibraryShared.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/NameValidators.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVListUpdateJob.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/state/ModelEffects.h"
#include "ui/common/FilePanelPresenter.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringDecoder>
#include <algorithm>

namespace {

// Takes the list out of the containers' addresses. removeAll() returns how many entries went, so a
// container that did not hold the list keeps its rules and image untouched.
template <class List>
void dropList(const List &containers, const TRVList::Ptr &list, const FirewallModel &model)
{
    for (const auto &container : containers)
        if (container && container->addressesContainers.removeAll(list) > 0) {
            // Where rulesAreState() holds, the container's rules are left as they are; otherwise
            // they are built again, after the removal, so that they no longer come from the
            // deleted list.
            if (!rulesAreState(*container))
                container->rules = container->buildRules(model);
            container->updateActionImage();
        }
}

// Maps the type of a new list to the key of its tip. A type without an entry reads as an empty key
// through value().
const QHash<int, QString> &newListTips()
{
    static const QHash<int, QString> tips{
        {TRVList::RemoteURL, QStringLiteral("DoNotShowTipForNewURLList")},
        {TRVList::LocalFile, QStringLiteral("DoNotShowTipForNewFileList")},
        {TRVList::RunTime, QStringLiteral("DoNotShowTipForNewEmptyTableList")},
    };
    return tips;
}

} // namespace

// Keeps a reference to the model, which must therefore outlive this object.
TRVListsPaneLogic::TRVListsPaneLogic(FirewallModel &model) : m_model(model) {}
TRVListsPaneLogic::~TRVListsPaneLogic() = default;

// The first failing check decides the message: name, then table name, then path. confirmSheet()
// relies on the same checks, so a rule added here holds for both the sheet's button and the
// creation itself.
std::pair<bool, QString> TRVListsPaneLogic::validateNewList(const QString &name, const QString &tableName, int type,
                                                            const QString &path) const
{
    auto fail = [](const char *message) { return std::make_pair(false, QString::fromLatin1(message)); };
    // "New List" is the name of a list not yet named; the list's own check
    // refuses it later, so the sheet does too.
    if (name.isEmpty() || name == QLatin1String("New List"))
        return fail("Please change list name");
    if (std::any_of(m_model.lists.cbegin(), m_model.lists.cend(), [&name](const auto &l) { return l && l->name == name; }))
        return fail("List name: already in use");
    // The answer is a null pointer when the table name has no problem, so the message doubles as
    // the test.
    if (const char *problem = TRVList::tableNameProblem(tableName))
        return fail(problem);
    // Two lists, or a list and a group or a generated table, must never
    // fill one PF table.
    if (pfTableNameInUse(tableName))
        return fail("PF table name: already in use");
    // A run-time list matches neither branch, because it has no path to check.
    if (type == TRVList::RemoteURL) {
        if (path.isEmpty())
            return fail("Please enter http URL");
        // The address reaches a script run as root.
        if (!path.startsWith(QLatin1String("https://")) || !isSafeListURL(QUrl(path, QUrl::StrictMode)))
            return fail("Invalid URL");
    } else if (type == TRVList::LocalFile) {
        if (path.isEmpty())
            return fail("Please enter file path");
        if (!QFileInfo::exists(path))
            return fail("File not found");
    }
    return {true, QString()};
}

void TRVListsPaneLogic::removeListFromContainers(const TRVList::Ptr &list)
{
    dropList(m_model.inboundContainers, list, m_model);
    dropList(m_model.hiddenContainers, list, m_model);
    dropList(m_model.outboundContainers, list, m_model);
    // NAT containers get their own loop: their rules are rebuilt in every case where the list was
    // removed, and there is no action image to update.
    for (const auto &nat : m_model.natContainers)
        if (nat && nat->addressesContainers.removeAll(list) > 0)
            nat->rules = nat->buildRules(m_model);
}

void TRVListsPaneLogic::notify()
{
    if (changed)
        changed();
}

void TRVListsPaneLogic::changeStep()
{
    m_model.markAsModified();
}

bool TRVListsPaneLogic::isMainList() const
{
    // Without a selection this is false, so callers that go on only when it is true may use
    // selectedList without a null test of their own.
    return selectedList && (selectedList->type == TRVList::MainBlockList || selectedList->type == TRVList::MainPassList);
}

void TRVListsPaneLogic::viewDidLoad()
{
    reloadLists();
}

void TRVListsPaneLogic::reloadLists()
{
    // Rows index this copy and not the model's list. The selection is dropped with it, since an
    // old row number may now mean another list.
    lists = m_model.lists;
    selectedRows.clear();
    selectedList.reset();
    editorOpen = false;
    notify();
}

void TRVListsPaneLogic::selectionChanged(const QList<int> &rows)
{
    selectedRows = rows;
    // No row, several rows or a row outside the snapshot all close the editor; it edits exactly
    // one list.
    if (rows.size() != 1 || rows.first() < 0 || rows.first() >= lists.size()) {
        addresses.clear();
        deleteEnabled = false;
        selectedList.reset();
        editorOpen = false;
        notify();
        return;
    }
    selectedList = lists.at(rows.first());
    // The two main lists cannot be deleted; deleteSelectedList() tests this again.
    deleteEnabled = !isMainList();
    editorOpen = true;
    showSelectedList();
}

void TRVListsPaneLogic::showSelectedList()
{
    if (!selectedList)
        return;
    // The editor is filled in a fresh value, so whatever a list type does not set below falls back
    // to hidden or disabled and nothing is left over from the list shown before.
    const TRVList &list = *selectedList;
    Editor e;
    e.name = list.name;
    e.descr = list.descr;
    e.image = list.image;
    e.log = list.log;
    e.logEnabled = list.policy != 0;
    e.policy = list.policy;
    e.policyEnabled = !isMainList();
    e.tableName = list.tableName;
    e.count = QString::number(list.addresses.size()) + QStringLiteral(" addresses");
    switch (list.type) {
    case TRVList::RemoteURL:
    case TRVList::LocalFile: {
        const bool remote = list.type == TRVList::RemoteURL;
        e.pathShown = true;
        e.pathLabel = remote ? QStringLiteral("URL:") : QStringLiteral("File path:");
        if (list.url)
            e.path = remote ? list.url->toString(QUrl::FullyEncoded) : list.url->toLocalFile();
        e.update = list.update;
        e.updateEnabled = true;
        e.updateShown = true;
        // A remote list hides update item 3 and a local file hides items 1 and 2; item 0, which
        // stops updating, stays for both.
        e.hiddenUpdateItems = remote ? QSet<int>{3} : QSet<int>{1, 2};
        e.countShown = true;
        e.addressesShown = true;
        e.readShown = true;
        e.tab = 0;
        addresses = list.addresses;
        break;
    }
    // The update mode of a run-time list is shown but fixed: updateEnabled stays false, and
    // setUpdate() refuses this type.
    case TRVList::RunTime:
        e.update = TRVList::kWatchFile;
        e.updateShown = true;
        e.tab = 0;
        addresses = list.addresses;
        break;
    default:
        // The main lists: their contents are typed in by hand.
        e.update = 0;
        e.hiddenUpdateItems = {};
        e.countShown = true;
        e.tab = 1;
        break;
    }
    // Must come before reloadListedContainers(), which writes editor.count and notifies; a later
    // assignment would overwrite the count, and the view would first draw the old editor.
    editor = e;
    if (isMainList()) {
        reloadListedContainers();
        if (showTip)
            showTip(list.type == TRVList::MainBlockList ? QStringLiteral("DoNotShowTipForMainBlackList")
                                                        : QStringLiteral("DoNotShowTipForMainWhiteList"));
    }
    // Fills in status and readEnabled, which the new editor value does not have yet, and sends the
    // notice.
    updateListStatus();
}

void TRVListsPaneLogic::updateListStatus()
{
    if (!selectedList)
        return;
    // Reading is enabled only for a valid list; the message of an invalid one becomes the status
    // text.
    const auto [valid, message] = selectedList->validate(m_model);
    editor.status = valid ? QString() : message;
    editor.readEnabled = valid;
    notify();
}

void TRVListsPaneLogic::reloadAddresses()
{
    // Callers may be on any queue; the table changes on the main one.
    QMetaObject::invokeMethod(&m_context, [this] {
        // Runs later in the thread of m_context, even when called from there, so it uses the list
        // selected by then. A main list gives an empty table, as its contents are shown through
        // `containers`. If m_context is destroyed first, Qt drops the call.
        addresses = selectedList && !isMainList() ? selectedList->addresses : AddressEntries();
        if (selectedList)
            editor.count = QString::number(selectedList->addresses.size()) + QStringLiteral(" addresses");
        notify();
    }, Qt::QueuedConnection);
}

void TRVListsPaneLogic::reloadListedContainers()
{
    containers.clear();
    if (!selectedList)
        return;
    containers.reserve(selectedList->listedContainers.size() + selectedList->addresses.size());
    // Groups come first and addresses after them: two groups and three addresses give rows 0 to 1
    // and 2 to 4. Null groups are skipped, so a row number is not an index into listedContainers.
    for (const auto &container : selectedList->listedContainers)
        if (container)
            containers.append({container->name, container->image, false, container, nullptr});
    for (const auto &address : selectedList->addresses)
        containers.append({address->address, QString(), true, nullptr, address});
    editor.count = QString::number(selectedList->addresses.size()) + QStringLiteral(" addresses");
    notify();
}

void TRVListsPaneLogic::openSheet()
{
    sheetName.clear();
    sheetTableName.clear();
    sheetType = TRVList::RemoteURL;
    sheetPath.clear();
    sheetPathShown = true;
    sheetBrowseShown = false;
    sheetPlaceholder = QStringLiteral("https://");
    // At the start the error text serves as a prompt; the first field or type change replaces it
    // with the result of the check.
    sheetError = QStringLiteral("Please enter a unique name for this custom list");
    sheetConfirmEnabled = false;
    sheetOpen = true;
    notify();
}

void TRVListsPaneLogic::setNewListType(int type)
{
    sheetType = type;
    // A URL is of no use as a file path or the other way round, so changing the type empties the
    // path.
    sheetPath.clear();
    sheetPathShown = type != TRVList::RunTime;
    sheetBrowseShown = type == TRVList::LocalFile;
    sheetPlaceholder = type == TRVList::LocalFile ? QStringLiteral("/path/to/file.txt") : QStringLiteral("https://");
    revalidateSheet();
}

void TRVListsPaneLogic::sheetFieldsChanged(const QString &name, const QString &tableName, const QString &path)
{
    sheetName = name;
    sheetTableName = tableName;
    sheetPath = path;
    revalidateSheet();
}

void TRVListsPaneLogic::revalidateSheet()
{
    // Checks all stored fields together, because a change of one can leave another as the first
    // problem. The message is empty when the sheet may be confirmed.
    const auto [ok, message] = validateNewList(sheetName, sheetTableName, sheetType, sheetPath);
    sheetConfirmEnabled = ok;
    sheetError = message;
    notify();
}

void TRVListsPaneLogic::browseForFile()
{
    TRVFilePanel panel;
    panel.title = QStringLiteral("Choose a txt file");
    // A cancelled panel gives no value, and the path typed so far stays.
    if (const std::optional<QString> path = runFilePanel(panel)) {
        sheetPath = QFileInfo(*path).absoluteFilePath();
        revalidateSheet();
    }
}

void TRVListsPaneLogic::confirmSheet()
{
    // Checked again on confirming, since the names may have been taken after the last field
    // change. The type range is tested too, before the type is used to make a list.
    if (!sheetOpen || sheetType < 0 || sheetType > TRVList::RunTime
        || !validateNewList(sheetName, sheetTableName, sheetType, sheetPath).first)
        return;
    const TRVList::Ptr list = TRVList::make(sheetType);
    list->name = sheetName;
    list->tableName = sheetTableName;
    if (sheetType == TRVList::LocalFile)
        list->url = QUrl::fromLocalFile(QFileInfo(sheetPath).absoluteFilePath());
    else if (sheetType == TRVList::RemoteURL) {
        // Parsed in the same strict mode as in validateNewList(), so the stored URL is the one
        // that was checked.
        const QUrl url(sheetPath, QUrl::StrictMode);
        if (url.isValid())
            list->url = url;
    }
    sheetOpen = false;
    m_model.lists.append(list);
    list->reloadAddresses(m_model);
    reloadLists();
    // The new list was appended, so it has the last row: with three lists before, the size is now
    // 4 and the row 3. Selecting has to follow reloadLists(), which clears the selection.
    const int last = int(lists.size()) - 1;
    // With a view attached the selection goes through it; without one the logic selects the row
    // itself.
    if (selectRow)
        selectRow(last);
    else
        selectionChanged({last});
    if (showTip)
        showTip(newListTips().value(list->type));
    notify();
}

void TRVListsPaneLogic::cancelSheet()
{
    sheetOpen = false;
    notify();
}

void TRVListsPaneLogic::deleteSelectedList()
{
    if (selectedRows.size() != 1 || !selectedList || isMainList())
        return;
    // A pointer of its own, because reloadLists() resets selectedList while the list is still
    // needed for cleaning up the containers.
    const TRVList::Ptr list = selectedList;
    const ModelEffects &effects = m_model.effects;
    // The update job or file watch is stopped first, so it does not go on for a list that has left
    // the model.
    if (list->type == TRVList::RemoteURL)
        list->removeUpdateJob(effects.listJobs.get());
    else if (list->type == TRVList::LocalFile && effects.listFiles)
        effects.listFiles->stopWatchingListFile(list->tableName);
    m_model.lists.removeAll(list);
    reloadLists();
    // reloadLists() leaves the address table and the delete button as they were; the empty
    // selection clears both.
    selectionChanged({});
    // The list has left the model by now, so the rules rebuilt here are made from a model without
    // it.
    removeListFromContainers(list);
    changeStep();
}

void TRVListsPaneLogic::setPolicy(int item)
{
    if (!selectedList || isMainList() || item < 0 || item > TRVList::PassAll)
        return;
    selectedList->policy = item;
    // A user-defined policy has no logging: the flag is cleared here, and setLog() refuses to set
    // it again.
    if (item == TRVList::UserDefined)
        selectedList->log = false;
    selectedList->updateActionImage();
    // Only the fields a policy can change are patched; the rest of the editor stays as shown.
    editor.policy = item;
    editor.logEnabled = item != 0;
    editor.log = selectedList->log;
    changeStep();
    notify();
}

void TRVListsPaneLogic::setLog(bool on)
{
    if (!selectedList || selectedList->policy == TRVList::UserDefined)
        return;
    selectedList->log = on;
    editor.log = on;
    changeStep();
    notify();
}

void TRVListsPaneLogic::setUpdate(int item)
{
    if (!selectedList || item < 0 || item > TRVList::kWatchFile)
        return;
    TRVList &list = *selectedList;
    if (list.type != TRVList::RemoteURL && list.type != TRVList::LocalFile)
        return;
    // The mode is stored first, as the calls that start a job or a watch are not given it as an
    // argument.
    list.update = item;
    const ModelEffects &effects = m_model.effects;
    // Item 0 ends automatic updating: a remote list loses its job, a local file its watch. Any
    // other item installs the job or starts the watch instead.
    if (item == 0) {
        if (list.type == TRVList::RemoteURL)
            list.removeUpdateJob(effects.listJobs.get());
        else if (effects.listFiles)
            effects.listFiles->stopWatchingListFile(list.tableName);
    } else if (list.type == TRVList::RemoteURL) {
        list.installUpdateJob(effects.listJobs.get());
    } else {
        list.startFileObserver(effects.listFiles.get());
    }
    list.reloadAddresses(m_model);
    showSelectedList();
    changeStep();
}

void TRVListsPaneLogic::readList()
{
    if (!selectedList)
        return;
    // The list reads its source first; the pane's own reloadAddresses() then queues the refresh of
    // table and count.
    selectedList->reloadAddresses(m_model);
    reloadAddresses();
    changeStep();
}

void TRVListsPaneLogic::addListedContainer(const TRVAddressesContainer::Ptr &container)
{
    if (!container || !isMainList())
        return;
    // Compared by isEqual() and not by pointer, so a second object for the same group or nation is
    // refused as well.
    const auto &listed = selectedList->listedContainers;
    if (std::any_of(listed.cbegin(), listed.cend(),
                    [&container](const auto &other) { return other && other->isEqual(*container); }))
        return;
    selectedList->listedContainers.append(container);
    reloadListedContainers();
    changeStep();
}

bool TRVListsPaneLogic::addAddress(const QString &text)
{
    if (!isMainList() || text.isEmpty())
        return false;
    // Surrounding blanks are cut off before parsing. Text that gives no address leaves the list
    // unchanged, and the false result lets the field keep it.
    const TVAddress::Ptr address = TVAddress::make(text.trimmed());
    if (!address)
        return false;
    selectedList->addresses.append(address);
    reloadListedContainers();
    changeStep();
    return true;
}

void TRVListsPaneLogic::importFromFile()
{
    if (!isMainList())
        return;
    TRVFilePanel panel;
    panel.title = corvelString(QStringLiteral("importiplist"));
    const std::optional<QString> path = runFilePanel(panel);
    if (!path)
        return;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A file that is not valid UTF-8 is refused as a whole, before anything is added to the list.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return;
    const AddressLines lines = parseAddressLines(text, true);
    // The lookups hold on to this list, since another one may be selected when the answers arrive.
    const TRVList::Ptr list = selectedList;
    list->addresses.append(lines.addresses);
    if (lines.hostNames.isEmpty()) {
        reloadListedContainers();
        changeStep();
        return;
    }
    reloadListedContainers();
    // Raised by the full number before the first lookup starts, so an early answer cannot bring it
    // to zero too soon. Three host names count 3, 2, 1, 0 and give one change step. It is added
    // to, not set, because an earlier import may still be waiting.
    m_pendingLookups += int(lines.hostNames.size());
    for (const QString &host : lines.hostNames)
        hostResolver().lookup(host, &m_context, [this, list](const QStringList &resolved) {
            for (const QString &entry : resolved)
                if (const TVAddress::Ptr address = TVAddress::make(entry))
                    list->addresses.append(address);
            // The change step follows the last answer.
            if (--m_pendingLookups == 0) {
                // The addresses join the list they were imported into in either case; the rows are
                // rebuilt only if that list is still shown.
                if (list == selectedList)
                    reloadListedContainers();
                changeStep();
            }
        });
}

void TRVListsPaneLogic::pasteAddresses(const QString &text)
{
    if (!isMainList() || text.isEmpty())
        return;
    // Only the parsed addresses are taken, so pasting starts no host lookups.
    selectedList->addresses.append(parseAddressLines(text, false).addresses);
    reloadListedContainers();
    changeStep();
}

QString TRVListsPaneLogic::copyText(const QList<int> &rows) const
{
    QStringList texts;
    // Rows of a main list index `containers`, where groups and nations are skipped; rows of other
    // lists index `addresses`. Rows out of range add nothing, so an empty result means there is
    // nothing to copy.
    for (int row : rows) {
        if (isMainList()) {
            if (row >= 0 && row < containers.size() && containers.at(row).isIPAddress)
                texts.append(containers.at(row).label);
        } else if (row >= 0 && row < addresses.size()) {
            texts.append(addresses.text(row));
        }
    }
    return texts.join(QLatin1Char('\n'));
}

void TRVListsPaneLogic::deleteMainListItems(const QList<int> &rows)
{
    if (!isMainList() || rows.isEmpty())
        return;
    TRVList &list = *selectedList;
    // The rows index `containers`, which is not touched until the loop ends, so the row numbers
    // stay right while entries leave the list itself.
    for (int row : rows) {
        if (row < 0 || row >= containers.size())
            continue;
        const TRVListedContainer &item = containers.at(row);
        if (item.isIPAddress) {
            list.addresses.removeOne(item.address);   // this very entry
        } else {
            // item.container is not null here, because reloadListedContainers() leaves out null
            // groups.
            const auto found = std::find_if(list.listedContainers.begin(), list.listedContainers.end(),
                                            [&item](const auto &c) { return c && c->isEqual(*item.container); });
            if (found != list.listedContainers.end())
                list.listedContainers.erase(found);
        }
    }
    reloadListedContainers();
    changeStep();
}

void TRVListsPaneLogic::showHelp() const
{
    showHelpSection(QStringLiteral("lists"));
}
