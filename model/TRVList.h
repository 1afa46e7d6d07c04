#pragma once
#include "TRVAddressesContainer.h"

#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <optional>
#include <utility>

class FirewallModel;
class ListChangeObserver;
class ListFileWatcher;
class ListJobRequests;
class ModelThread;
struct ModelEffects;

// An address container whose entries fill one PF table and whose policy
// decides what the ruleset does with it: a list downloaded from an HTTPS
// address, a local text file, a table filled at run time by other programs,
// or one of the two main lists the user types into.
//
// Lists live in shared pointers (make / fromDictionary): reading entries
// finishes later on the main queue and must find the list still there.
class TRVList : public TRVAddressesContainer, public std::enable_shared_from_this<TRVList> {
public:
    using Ptr = std::shared_ptr<TRVList>;

    // Stored raw values of `type`.
    enum Type : int { RemoteURL = 0, LocalFile = 1, RunTime = 2, MainBlockList = 3, MainPassList = 4 };
    // Stored raw values of `policy`.
    enum Policy : int { UserDefined = 0, BlockAll = 1, PassAll = 2 };
    // `update` of a local file list whose file is watched.
    static constexpr int kWatchFile = 3;

    int type = RemoteURL;
    int policy = UserDefined;
    // Remote lists: 1 updates hourly, anything else daily; local file
    // lists: kWatchFile follows the file's changes.
    int update = 0;
    // The remote address (type 0) or the file (type 1, a file URL).
    std::optional<QUrl> url;
    // Image name of the policy; the display layer loads it.
    QString actionImage;
    bool valid = false;
    bool configured = false;
    bool log = false;
    // Stored references of a main list that name no known group or nation
    // (a damaged or hand-edited file): kept as read, so that saving never
    // drops them, and named in the apply's answer.
    QList<QVariantMap> unresolvedListedContainers;
    // Finds a dotted IPv4 address inside a line; never changed.
    const QString validIpAddressRegex = QStringLiteral(
        "(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)");

    TRVList() = default;

    // A new list of the type with the name and description of its kind; the
    // main lists come valid, with their table and policy. Not added to any
    // model.
    static Ptr make(int type);
    // The stored values every list has, read by the rules fromDictionary
    // keeps; none when "name", "descr", "type", "policy" or "update" is
    // missing or of another kind, or the type is unknown.
    struct Stored {
        QString name;
        QString descr;
        QString tableName;   // empty when missing
        int type = RemoteURL;
        int policy = UserDefined;
        int update = 0;
        std::optional<QUrl> url;
        bool log = false;
    };
    static std::optional<Stored> readStored(const QVariantMap &dictionary);
    // A list from its stored form; nullptr (with a warning in the system
    // log) when "name", "descr", "type", "policy" or "update" is missing or
    // of another kind, or the type is unknown. Remote and file lists read
    // their entries again. Listed groups and nations are looked up in the
    // model it is read into; not added to its lists.
    static Ptr fromDictionary(const QVariantMap &dictionary, const FirewallModel &model);

    virtual void updateTypeImage();
    virtual void updateActionImage();
    // Checks the list among the model it belongs to, sets valid and
    // configured, and answers the message the lists view shows when it
    // fails.
    virtual std::pair<bool, QString> validate(const FirewallModel &model);
    bool isValidList(const FirewallModel &model) { return validate(model).first; }
    // The same check against a given model, changing nothing: the message,
    // or the empty text for a valid list.
    QString validationProblem(const FirewallModel &model) const;
    // What is wrong with a list's PF table name on its own (empty, length,
    // characters); nullptr when nothing is.
    static const char *tableNameProblem(const QString &tableName);

    // A list valid in the model it belongs to, remote or read from a file,
    // reads its entries again; they are emptied first only when the list's
    // source changed or it is not valid, so that a failed read, a damaged
    // file or an answer without an address keeps what the same source gave. The new entries are set
    // on the model's thread (its effects'): at once when called there,
    // otherwise once reading is done.
    virtual void reloadAddresses(const FirewallModel &model);
    // Fetches the address with the effects' session and sets the entries
    // from the answer on their model thread, then tells their list observer
    // (when given) that the list changed. Without a session nothing is
    // fetched; the system log says why.
    virtual void downloadAddresses(const QUrl &address, const ModelEffects &effects);

    // The launchd job that keeps a remote list's table current, through
    // the requests of the model's program (none: the job files alone).
    virtual void installUpdateJob(ListJobRequests *requests);
    virtual void removeUpdateJob(ListJobRequests *requests);
    // Has `watcher` watch the list's file, unless it watches that file for
    // this table already.
    virtual void startFileObserver(ListFileWatcher *watcher);

    virtual QVariantMap toDictionary() const;

    // Another list of the same name; nothing else counts.
    bool isEqual(const TRVAddressesContainer &other) const override;

private:
    // Warns about a text that was not UTF-8 (read as Latin-1).
    void reportEncoding(const QString &source, bool lossy) const;
    void applyEntries(quint64 generation, AddressEntries entries, std::shared_ptr<ListChangeObserver> changes,
                      const std::shared_ptr<ModelThread> &thread, const QString &source, bool keepIfEmpty);
    std::atomic<quint64> m_readGeneration {0};
    // The type and address the entries were last read from.
    QString m_addressesSource;
};

// The first list of the list whose table is the name, or nullptr.
TRVList::Ptr listWithTableName(const QList<TRVList::Ptr> &lists, const QString &tableName);
