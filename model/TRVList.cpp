/*
 * Creates, checks, fills and stores the address lists behind PF tables. The two main lists keep
 * their entries in the configuration, while lists with a web address or a local file are read
 * again from that source. A reload raises a read counter, compares the source with that of the
 * last read, and then parses the file or starts a download. Both ways end in applyEntries, which
 * uses the counter to drop outdated results and moves the change to the model's thread. Loading a
 * stored list checks its fields first, then either starts such a reload or restores the stored
 * entries and references.
 */
#include "TRVList.h"

#include "DictionaryValues.h"
#include "ListLineParser.h"
#include "NameValidators.h"
#include "TRVGroup.h"
#include "TRVListUpdateJob.h"
#include "TRVNation.h"
#include "URLSession.h"
#include "model/state/FirewallModel.h"
#include "model/state/ModelEffects.h"
#include "platform/foundation/SystemLog.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Holds plain literals, so the table below needs no construction of strings; the users convert
// them to QString when they copy them.
struct TypeInfo {
    const char *name;
    const char *descr;
    const char *image;
};

// The type number is the index, so the rows must stay in the order of the type values, 0 to 4. Any
// other number gives nullptr, which readStored uses to reject a stored list with an unknown type.
const TypeInfo *typeInfo(int type)
{
    static const TypeInfo types[] = {
        {"New List", "Remote URL list", "tarvolist_url"},
        {"New List", "Local File list", "tarvolist_file"},
        {"New List", "This list creates a PF table that should be populated at runtime by external apps or scripts",
         "tarvolist_empty"},
        {"Main Block List",
         "Add IP Addresses, Groups or Nations to this list to always block all inbound and outbound connections "
         "from/to these items.",
         "divacc"},
        {"Main Pass List",
         "Add IP Addresses, Groups or Nations to this list to always pass all inbound and outbound connections "
         "from/to these items.",
         "whitelisticon"},
    };
    return type >= 0 && type < int(std::size(types)) ? &types[type] : nullptr;
}

// Main lists have no source to read from. They skip validation, and their entries are the ones
// that are stored.
bool isMainList(int type)
{
    return type == TRVList::MainBlockList || type == TRVList::MainPassList;
}

} // namespace

// Main lists come out ready for use with fixed table names and policies. The other types start as
// "New List", a name that validationProblem refuses, so they stay invalid until the user renames
// them. An unknown type gets neither name nor description.
TRVList::Ptr TRVList::make(int type)
{
    auto list = std::make_shared<TRVList>();
    list->type = type;
    if (const TypeInfo *info = typeInfo(type)) {
        list->name = QString::fromUtf8(info->name);
        list->descr = QString::fromUtf8(info->descr);
    }
    if (type == MainBlockList || type == MainPassList) {
        list->valid = list->configured = true;
        list->tableName = type == MainBlockList ? QStringLiteral("_blocklist") : QStringLiteral("_passlist");
        list->policy = type == MainBlockList ? BlockAll : PassAll;
        list->update = 0;
    }
    // The derived display values come last, since they are made from the name, type and policy set
    // above.
    list->attributedName = list->makeAttributedName();
    list->updateTypeImage();
    list->updateActionImage();
    return list;
}

void TRVList::updateTypeImage()
{
    if (const TypeInfo *info = typeInfo(type))
        image = QString::fromUtf8(info->image);
}

// An unknown policy number keeps the current image. Such a number can come from the configuration,
// because readStored checks only that the policy fits an int.
void TRVList::updateActionImage()
{
    switch (policy) {
    case UserDefined:
        actionImage = QStringLiteral("NSUser");
        break;
    case BlockAll:
        actionImage = QStringLiteral("action_block");
        break;
    case PassAll:
        actionImage = QStringLiteral("NSStatusAvailable");
        break;
    default:
        break;
    }
}

// Both flags are cleared first and set again only when no problem is found, so a list that has
// become invalid does not keep its old state. The text returned with false is the message for the
// user.
std::pair<bool, QString> TRVList::validate(const FirewallModel &model)
{
    // Returns before the flags are touched; make and fromDictionary have already set valid for
    // these lists.
    if (isMainList(type))
        return {true, QString()};
    valid = configured = false;
    // The message also serves as a code: "File not found" is compared below to end the watch, so
    // its wording must change in both places at once.
    const QString problem = validationProblem(model);
    if (problem.isEmpty()) {
        valid = configured = true;
        return {true, QString()};
    }
    // A list whose file went away is no longer watched.
    if (problem == QLatin1String("File not found") && model.effects.listFiles)
        model.effects.listFiles->stopWatchingListFile(tableName);
    return {false, problem};
}

// Accepts 3 to 20 characters, both ends included. The result points to a string literal, so it
// stays valid and needs no freeing; nullptr means the name is acceptable. The empty name is tested
// first to get its own message instead of "too short".
const char *TRVList::tableNameProblem(const QString &tableName)
{
    if (tableName.isEmpty())
        return "Please enter PF table name";
    if (tableName.size() < 3)
        return "PF table name too short";
    if (tableName.size() > 20)
        return "PF table name too long";
    if (!isValidName(tableName))
        return "PF table name: invalid char";
    return nullptr;
}

// The checks run from the name over the table name to the source, and the first one that fails
// gives the message. An empty string means there is no problem.
QString TRVList::validationProblem(const FirewallModel &model) const
{
    if (isMainList(type))
        return QString();
    const auto fail = [](const char *message) { return QString::fromUtf8(message); };

    if (name == QLatin1String("New List"))
        return fail("Please change list name");
    // When the model already holds this list, the count includes the list itself, so one match is
    // no clash and two mean that another list has the same name.
    const auto sameName = std::count_if(model.lists.cbegin(), model.lists.cend(),
                                        [this](const Ptr &list) { return list && list->name == name; });
    if (sameName >= 2)
        return fail("List name: already in use");
    if (const char *problem = tableNameProblem(tableName))
        return fail(problem);
    // A clash with either the name or the table name of a group is refused.
    const bool groupTable = std::any_of(model.groups.cbegin(), model.groups.cend(), [this](const TRVGroup::Ptr &g) {
        return g && (g->name == tableName || g->tableName == tableName);
    });
    if (groupTable)
        return fail("PF table name: already in use");

    // Only the two types with a source are checked here; a list filled by outside programs needs
    // no address.
    if (type == RemoteURL) {
        if (!url)
            return fail("Please enter http URL");
        // The address reaches a root shell script, so it must be a plain
        // https URL and nothing else.
        if (!isSafeListURL(*url))
            return fail("Invalid URL");
    } else if (type == LocalFile) {
        if (!url)
            return fail("Please enter file path");
        if (!QFileInfo::exists(url->toLocalFile()))
            return fail("File not found");
    }
    return QString();
}

// Starts a new read and makes earlier ones outdated. A local file is read before this returns,
// while a download only begins here and delivers its entries later.
void TRVList::reloadAddresses(const FirewallModel &model)
{
    // Raised before any check, so an answer still on its way from an earlier call is dropped even
    // if the list has become invalid since.
    const quint64 generation = ++m_readGeneration;
    // A read that fails, or finds no address in a damaged file, keeps what
    // the same source gave last (the tables file would otherwise lose the
    // table); another source's addresses never stay.
    const bool valid = isValidList(model);
    // Type and full address together identify the source. An invalid list gets an empty one, so
    // the next valid read differs from it and starts with no addresses.
    const QString source = valid ? QString::number(type) + QLatin1Char(' ') + url->toString(QUrl::FullyEncoded) : QString();
    if (!valid || source != m_addressesSource)
        addresses.clear();
    m_addressesSource = source;
    if (!valid)
        return;
    if (type == LocalFile) {
        printLine(QStringLiteral("getlistFromURL ") + url->toString(QUrl::FullyEncoded));
        const QString path = url->toLocalFile();
        bool cut = false;
        bool lossy = false;
        // No value means the file could not be read; a value without entries means it was read and
        // holds no address. The two cases are treated differently below.
        std::optional<ListParseResult> parsed = readListEntries(path, &cut, &lossy);
        if (!parsed) {
            // The file is opened again only to learn the reason for the log. If it opens this
            // time, the failure is reported as a read error.
            QFile file(path);
            systemLog(LOG_ERR, QStringLiteral("ERROR: list file %1 could not be read (%2); the list keeps its %3 addresses")
                                   .arg(path, file.open(QIODevice::ReadOnly) ? QStringLiteral("read error") : file.errorString())
                                   .arg(addresses.size()));
            return;
        }
        // A cut file is still used: the entries found in its beginning replace the old ones.
        if (cut) {
            systemLog(LOG_WARNING, QStringLiteral("WARNING: list file %1 is larger than %2 MB; only its beginning was read")
                                       .arg(path)
                                       .arg(kMaxListBytes / (1024 * 1024)));
        }
        reportEncoding(path, lossy);
        // A file the user emptied of addresses empties the list; a damaged
        // one (read again only then) keeps what it gave before.
        bool damaged = false;
        // The second read happens only when no entry was found. If the file cannot be read now, it
        // counts as damaged too, and the old addresses stay.
        if (parsed->entries.isEmpty()) {
            bool readCut = false;
            const std::optional<ListFileBytes> bytes = readListFile(path, &readCut);
            damaged = !bytes || isDamagedListText(bytes->bytes());
        }
        // No observer is passed, so a local read does not call listChanged. The damaged flag
        // becomes keepIfEmpty: an intact file without addresses empties the list, a damaged one
        // does not.
        applyEntries(generation, std::move(parsed->entries), nullptr, model.effects.modelThread, path, damaged);
    } else if (type == RemoteURL) {
        downloadAddresses(*url, model.effects);
    }
}

void TRVList::downloadAddresses(const QUrl &address, const ModelEffects &effects)
{
    printLine(QStringLiteral("getlistFromURL ") + address.toString(QUrl::FullyEncoded));
    if (!effects.listSession) {
        systemLog(LOG_ERR, QStringLiteral("ERROR list %1 not downloaded: this program gives its lists no download session")
                               .arg(address.toString(QUrl::FullyEncoded)));
        return;
    }
    // The counter is read here and not raised, because reloadAddresses has just done that for this
    // read.
    const quint64 generation = m_readGeneration.load();
    // The answer may arrive after the list is gone, so the callback holds only a weak pointer to
    // it and its own copies of the observer and thread pointers. The list must be owned by a
    // shared pointer, otherwise the weak one is empty and the answer is ignored.
    const std::weak_ptr<TRVList> weak = weak_from_this();
    const std::shared_ptr<ListChangeObserver> changes = effects.listChanges;
    const std::shared_ptr<ModelThread> thread = effects.modelThread;
    effects.listSession->dataTask(address, kMaxListBytes, [weak, generation, address, changes, thread](const URLSession::Response &response) {
        if (response.error) {
            printLine(QStringLiteral("ERROR ") + *response.error);
            return;
        }
        const QString source = address.toString(QUrl::FullyEncoded);
        // The body of an error answer is a message from the server, not the list, and must not be
        // parsed as one.
        if (response.statusCode < 200 || response.statusCode > 299) {
            systemLog(LOG_ERR, QStringLiteral("ERROR list %1 not downloaded: the server answered with status %2; the list keeps its addresses")
                                   .arg(source)
                                   .arg(response.statusCode));
            return;
        }
        // From here on the shared pointer keeps the list alive until the callback ends.
        const Ptr list = weak.lock();
        if (!list)
            return;
        // An answer whose end the server did not mark may have been cut
        // anywhere: a last line without its line break could be an address
        // cut short ("192.0.2.123" read as 192.0.2.1), so it is left out.
        QByteArray data = response.data;
        if (!response.lengthConfirmed && !data.isEmpty() && !data.endsWith('\n') && !data.endsWith('\r')) {
            // Cuts just after the last line break of either kind. In "abc", line feed, "de" the
            // break is at index 3, so 4 bytes remain. Without any break both searches give -1 and
            // nothing remains; the empty result then leaves the old addresses in place.
            data.truncate(qMax(data.lastIndexOf('\n'), data.lastIndexOf('\r')) + 1);
            systemLog(LOG_WARNING, QStringLiteral("WARNING: list %1 ended inside a line and the server did not say where "
                                                  "it ends; its last line was left out")
                                       .arg(source));
        }
        bool lossy = false;
        ListParseResult parsed = parseListData(data, &lossy);
        list->reportEncoding(source, lossy);
        // As the update job does: an answer without an address changes nothing.
        list->applyEntries(generation, std::move(parsed.entries), changes, thread, source, true);
    });
}

void TRVList::reportEncoding(const QString &source, bool lossy) const
{
    // Lines without an address are dropped without a word (lists come with
    // headers and comments); a text read in another encoding is worth one.
    if (lossy)
        systemLog(LOG_WARNING, QStringLiteral("WARNING: list %1 is not UTF-8 text; it was read as Latin-1").arg(source));
}

// Replaces the addresses at once on the model's thread, or when no thread is given; from another
// thread it posts the change and returns before it is made.
void TRVList::applyEntries(quint64 generation, AddressEntries entries, std::shared_ptr<ListChangeObserver> changes,
                           const std::shared_ptr<ModelThread> &thread, const QString &source, bool keepIfEmpty)
{
    // Only the model's thread writes the entries; a reading that a newer
    // one has overtaken is dropped, so two quick reloads never add up.
    const auto apply = [this, generation, changes, source, keepIfEmpty](AddressEntries &&found) {
        // Compared when the change is made, not when it is queued. If a read numbered 1 is still
        // waiting when a reload raises the counter to 2, its entries are dropped here.
        if (m_readGeneration.load() != generation)
            return;
        // Damaged (zeroed, another format) or an empty answer: what was
        // read before stays.
        if (found.isEmpty() && keepIfEmpty) {
            if (!addresses.isEmpty())
                systemLog(LOG_ERR, QStringLiteral("ERROR: list %1 holds no address; the list keeps its %2 addresses")
                                       .arg(source)
                                       .arg(addresses.size()));
            return;
        }
        // The whole set is exchanged, never added to. The observer is told afterwards, so it finds
        // the new entries, and it is not told when a result was dropped.
        addresses = std::move(found);
        if (changes)
            changes->listChanged();
    };
    if (!thread || thread->isCurrent()) {
        apply(std::move(entries));
        return;
    }
    // The posted task captures a plain this through apply, which is valid only while the list
    // lives. Locking the weak pointer first keeps it alive during the call, or skips the call when
    // the list is gone.
    const std::weak_ptr<TRVList> weak = weak_from_this();
    thread->post([weak, apply, entries = std::move(entries)]() mutable {
        if (const Ptr list = weak.lock())
            apply(std::move(entries));
    });
}

// The watch is registered under the table name, the same key validate uses to end it.
void TRVList::startFileObserver(ListFileWatcher *watcher)
{
    if (url && watcher)
        watcher->watchListFile(tableName, url->toLocalFile());
}

QVariantMap TRVList::toDictionary() const
{
    QVariantMap d {
        {QStringLiteral("tarvoClassName"), QStringLiteral("TRVList")},
        {QStringLiteral("name"), name},
        {QStringLiteral("descr"), descr},
        {QStringLiteral("tableName"), tableName},
        {QStringLiteral("type"), qlonglong(type)},
        {QStringLiteral("policy"), qlonglong(policy)},
        {QStringLiteral("update"), qlonglong(update)},
        {QStringLiteral("url"), url ? QVariant(*url) : DictionaryValues::nullValue()},
        {QStringLiteral("log"), log},
    };
    // Only main lists store their addresses; the others are filled from their source after
    // loading, so their addresses are left out here.
    if (isMainList(type)) {
        QStringList texts;
        texts.reserve(addresses.size());
        for (qsizetype i = 0; i < addresses.size(); ++i)
            texts << addresses.text(i);
        d.insert(QStringLiteral("addrs"), DictionaryValues::textArray(texts));
        QVariantList listed;
        for (const TRVAddressesContainer::Ptr &container : listedContainers) {
            // A group is written as its whole dictionary, though fromDictionary uses only its
            // class and name to find it in the model. A nation needs just its ISO code. A null
            // entry fails both casts and is not written.
            if (const auto group = std::dynamic_pointer_cast<TRVGroup>(container))
                listed.append(group->toDictionary());
            else if (const auto nation = std::dynamic_pointer_cast<TRVNation>(container))
                listed.append(QVariantMap {{QStringLiteral("_NATION_ISO_CODE_"), nation->isoName},
                                           {QStringLiteral("tarvoClassName"), QStringLiteral("TRVNation")}});
        }
        // References that found no group or nation are written back unchanged, so saving does not
        // lose them.
        for (const QVariantMap &unresolved : unresolvedListedContainers)
            listed.append(unresolved);
        d.insert(QStringLiteral("listedContainers"), listed);
    }
    return d;
}

// Name, description, type, policy and update must all be present, or nothing is returned. Table
// name, address and log may be absent: they become an empty name, no address and false.
std::optional<TRVList::Stored> TRVList::readStored(const QVariantMap &d)
{
    using namespace DictionaryValues;
    const std::optional<QString> storedName = text(d, QStringLiteral("name"));
    const std::optional<QString> descr = text(d, QStringLiteral("descr"));
    const std::optional<qlonglong> type = integer(d, QStringLiteral("type"));
    const std::optional<qlonglong> policy = integer(d, QStringLiteral("policy"));
    const std::optional<qlonglong> update = integer(d, QStringLiteral("update"));
    // The numbers are stored with 64 bits, and the cast to int and back shows whether one fits. A
    // policy of 4294967296 would become 0, differ from the original and be rejected.
    if (!storedName || !descr || !type || !policy || !update || !typeInfo(int(*type))
        || *policy != qlonglong(int(*policy)) || *update != qlonglong(int(*update)))
        return std::nullopt;
    Stored stored;
    stored.name = *storedName;
    stored.descr = *descr;
    stored.tableName = text(d, QStringLiteral("tableName")).value_or(QString());
    stored.type = int(*type);
    stored.policy = int(*policy);
    stored.update = int(*update);
    const QVariant storedURL = d.value(QStringLiteral("url"));
    // Only a value stored as a URL is taken; an address stored as text leaves the list without
    // one.
    if (storedURL.metaType().id() == QMetaType::QUrl)
        stored.url = storedURL.toUrl();
    stored.log = boolean(d, QStringLiteral("log")).value_or(false);
    return stored;
}

TRVList::Ptr TRVList::fromDictionary(const QVariantMap &d, const FirewallModel &model)
{
    using namespace DictionaryValues;
    const std::optional<Stored> stored = readStored(d);
    if (!stored) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: a stored address list is damaged and was left out"));
        return nullptr;
    }
    auto list = std::make_shared<TRVList>();
    list->name = stored->name;
    // These two stored names are replaced while reading, so the next save writes the new ones.
    if (list->name == QLatin1String("Main Black List"))
        list->name = QStringLiteral("Main Block List");
    else if (list->name == QLatin1String("Main White List"))
        list->name = QStringLiteral("Main Pass List");
    list->descr = stored->descr;
    list->tableName = stored->tableName;
    list->type = stored->type;
    list->policy = stored->policy;
    list->update = stored->update;
    list->url = stored->url;
    list->log = stored->log;
    list->attributedName = list->makeAttributedName();

    list->updateTypeImage();
    list->updateActionImage();
    // Comes after the stored fields are copied, because the check judges the list by them.
    list->configured = list->isValidList(model);

    if (!isMainList(list->type)) {
        // The dictionary holds no addresses for these types. A downloaded list is therefore
        // returned before its entries have arrived.
        list->reloadAddresses(model);
        if (list->type == LocalFile && list->update == kWatchFile)
            list->startFileObserver(model.effects.listFiles.get());
        return list;
    }
    list->valid = true;
    if (const std::optional<QStringList> texts = textList(d, QStringLiteral("addrs"))) {
        for (const QString &entryText : *texts) {
            // A text that gives no address is left out, and the remaining entries are still read.
            if (TVAddress::Ptr entry = TVAddress::make(entryText))
                list->addresses.append(entry);
        }
    }
    const QVariant listed = d.value(QStringLiteral("listedContainers"));
    if (listed.metaType().id() == QMetaType::QVariantList) {
        const QVariantList elements = listed.toList();
        // A list holding anything but dictionaries is not a list of dictionaries.
        const bool allDictionaries = std::all_of(elements.begin(), elements.end(), [](const QVariant &element) {
            return element.metaType().id() == QMetaType::QVariantMap;
        });
        for (const QVariant &element : allDictionaries ? elements : QVariantList()) {
            const QVariantMap reference = element.toMap();
            // A reference without a class name matches neither comparison below and ends up among
            // the unresolved ones.
            const std::optional<QString> className = text(reference, QStringLiteral("tarvoClassName"));
            if (className == QLatin1String("TRVGroup")) {
                const std::optional<QString> groupName = text(reference, QStringLiteral("name"));
                // When several groups have the name, the first one is taken.
                const QList<TRVGroup::Ptr> groups =
                    groupName ? groupsNamed(model.groups, *groupName) : QList<TRVGroup::Ptr>();
                if (!groups.isEmpty())
                    list->listedContainers.append(groups.first());
                else
                    list->unresolvedListedContainers.append(reference);
            } else if (className == QLatin1String("TRVNation")) {
                const std::optional<QString> iso = text(reference, QStringLiteral("_NATION_ISO_CODE_"));
                const auto &nations = model.nations;
                // A missing code gives the end of the list, the same as a code no nation has, so
                // both lead to an unresolved reference.
                const auto found = !iso ? nations.end()
                                        : std::find_if(nations.begin(), nations.end(), [&](const TRVNation::Ptr &nation) {
                                              return nation && nation->isoName == *iso;
                                          });
                if (found != nations.end())
                    list->listedContainers.append(*found);
                else
                    list->unresolvedListedContainers.append(reference);
            } else {
                // An unknown kind of entry is kept as it is, so that the next save writes it back.
                list->unresolvedListedContainers.append(reference);
            }
        }
    }
    return list;
}

// Lists are equal by name alone, whatever their type or addresses. Another kind of container with
// the same name is not equal, because the cast fails.
bool TRVList::isEqual(const TRVAddressesContainer &other) const
{
    const auto *list = dynamic_cast<const TRVList *>(&other);
    return list && list->name == name;
}

// Null entries are skipped and the first match is returned; nullptr means that no list has this
// table name.
TRVList::Ptr listWithTableName(const QList<TRVList::Ptr> &lists, const QString &tableName)
{
    for (const TRVList::Ptr &list : lists) {
        if (list && list->tableName == tableName)
            return list;
    }
    return nullptr;
}
