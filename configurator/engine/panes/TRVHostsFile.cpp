/*
 * Turns edits of the hosts list into one new text for the whole file and hands that to the helper;
 * nothing here writes the file itself. A change reads the current text through readForChange(),
 * edits it and passes it to send(), which remembers it in m_pending. The watcher's next event
 * leads through hostsFileChanged() and readHostsFile() to show(), where a text equal to m_pending
 * ends the wait. Switched-off records are kept in allHostsRecords(), which is handed to the parser
 * at each read. Watch events arrive on hostsFileQueue(), and show() crosses to the main queue
 * holding only a weak reference.
 */
#include "configurator/engine/panes/TRVHostsFile.h"

#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/process/SerialQueues.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "protocols/client/ServiceRefusal.h"

#include <QFile>
#include <thread>

namespace {

// Log prefix for a failed read ahead of any change, so it also appears when records are deleted or
// switched, not only when one is added.
const QString kChangeError = QStringLiteral("error adding new record to hostsfile: ");
// The file as the user knows it, whatever root the suite runs in.
const QString kHostsPath = QStringLiteral("/etc/hosts");
// These two become the closing words of unreadableProblem(), so they start in lower case and carry
// no full stop.
const QString kNothingAdded = QStringLiteral("nothing was added");
const QString kNothingChanged = QStringLiteral("nothing was changed");

// An empty file is a successful read and gives an empty string; only a failed open gives nullopt.
// `error` is written in that case alone.
std::optional<QString> readText(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

bool holdsWhiteSpace(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Compares by value, so every equal element goes, even one held through another pointer. Null
// elements are skipped and stay. `record` is a reference, so callers keep their own pointer to it
// while the list lets go of its copy.
void removeEqual(QList<TRVHostsRecord::Ptr> &list, const TRVHostsRecord &record)
{
    list.removeIf([&](const TRVHostsRecord::Ptr &element) { return element && *element == record; });
}

bool containsEqual(const QList<TRVHostsRecord::Ptr> &list, const TRVHostsRecord &record)
{
    return std::any_of(list.begin(), list.end(), [&](const auto &element) { return element && *element == record; });
}

} // namespace

// The watch is not started here: weak_from_this() yields nothing until a shared pointer owns the
// object, so watchHostsFile() has to be called after construction.
TRVHostsFile::TRVHostsFile() : path(sysPath(kHostsPath)) {}

TRVHostsFile::~TRVHostsFile()
{
    cancel();
}

void TRVHostsFile::watchHostsFile()
{
    // The queues live as long as the process.
    std::shared_ptr<DispatchQueue> queue(&hostsFileQueue(), [](DispatchQueue *) {});
    // The callback holds a weak reference, so the watcher this object owns does not keep it alive
    // in a cycle. An event that comes after the object is gone does nothing.
    m_watcher.start(path, queue, [owner = weak_from_this()](FileEvents events, bool followed) {
        if (const auto self = owner.lock())
            self->hostsFileChanged(events, followed);
    });
}

void TRVHostsFile::cancel()
{
    m_watcher.cancel();
}

void TRVHostsFile::hostsFileChanged(FileEvents events, bool followedNewFile)
{
    // An in-place write that grows the file comes as write and extend
    // together: any change of the contents or attributes is read.
    if (!(events & (FileEvent::Write | FileEvent::Extend | FileEvent::Attrib)) && !followedNewFile)
        return;
    // This blocks the queue the events arrive on, so the read happens only after the pause, when a
    // writer has had time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadPauseMs));
    readHostsFile();
}

void TRVHostsFile::readHostsFile()
{
    QString error;
    const std::optional<QString> text = readText(path, &error);
    if (!text) {
        printLine(QStringLiteral("Error reading hosts file"));
        return;
    }
    show(*text);
}

// Queues the display from any thread. The text goes out first and the records second, and each
// block looks the owner up again because it may be gone by then.
void TRVHostsFile::show(const QString &text)
{
    const std::weak_ptr<TRVHostsFile> owner = weak_from_this();
    DispatchQueue::main().async([owner, text] {
        if (const auto self = owner.lock(); self && self->showText)
            self->showText(text);
    });
    DispatchQueue::main().async([owner, text] {
        const auto self = owner.lock();
        if (!self)
            return;
        // The switched-off records are taken when this block runs, not when the file was read, so
        // edits made to allHostsRecords() in the meantime are included. With showRecords cleared,
        // the function stops after this line and does not start a new watch for a closed pane.
        self->hosts = parseHostsRecords(text, allHostsRecords());
        if (!self->showRecords)
            return;
        // A file that was missing when the pane opened is watched once it
        // is there, so the list follows it from then on.
        if (!self->isWatching())
            self->watchHostsFile();
        // Only the exact text that was sent counts as success. A read of any other content leaves
        // m_pending set, and the timer in send() goes on waiting.
        if (self->m_pending == text) {
            self->m_pending.reset();
            self->tell(QString());
        }
        self->showRecords();
    });
}

QString TRVHostsFile::unreadableProblem(const QString &error, const QString &outcome)
{
    // The three values are filled in by a single arg() call, so a percent sign inside the system's
    // error text is not taken for a placeholder. With kNothingAdded the sentence ends "(Permission
    // denied): nothing was added."
    return QStringLiteral("The hosts file %1 cannot be read (%2): %3.").arg(kHostsPath, error, outcome);
}

void TRVHostsFile::tell(const QString &problem)
{
    if (showProblem)
        showProblem(problem);
}

// With `problem` given, the words go to the caller alone, as the add sheet shows them itself;
// without it they go to showProblem. The log gets an entry either way.
std::optional<QString> TRVHostsFile::readForChange(const QString &outcome, QString *problem)
{
    QString error;
    std::optional<QString> text = readText(path, &error);
    if (text) {
        // The change comes back through the watcher: a file that was
        // missing until now is watched before it is written.
        if (!isWatching())
            watchHostsFile();
        return text;
    }
    systemLog(LOG_ERR, kChangeError + error);
    const QString words = unreadableProblem(error, outcome);
    if (problem)
        *problem = words;
    else
        tell(words);
    return std::nullopt;
}

void TRVHostsFile::send(const QString &text)
{
    const std::weak_ptr<TRVHostsFile> owner = weak_from_this();
    // The helper's error may arrive on another thread, so the reset and the message move to the
    // main queue. Clearing m_pending also keeps the timer below from reporting the same failure a
    // second time.
    const auto told = [owner](const QString &problem) {
        DispatchQueue::main().async([owner, problem] {
            if (const auto self = owner.lock()) {
                self->m_pending.reset();
                self->tell(problem);
            }
        });
    };
    const auto helper = helperProxyWithErrorHandler([told](const XPCError &error) {
        xpcServiceErrorHandler(error);
        told(ServiceRefusal::plainText(error, QStringLiteral("Tarvo Helper"), QStringLiteral("change the hosts file")) +
             QStringLiteral(": the hosts file was not changed."));
    });
    if (!helper) {
        tell(QStringLiteral("Tarvo Helper is not running or cannot be reached: the hosts file was not changed."));
        return;
    }
    // Takes down the message of an earlier failure, since a new attempt is now under way.
    tell(QString());
    // Set before the request: the file may be written before it returns.
    m_pending = text;
    // Ties the timer to this request. If a second text is sent 4 seconds after the first, the
    // first timer finds the count at 2 instead of 1 and stays silent, and the second text gets its
    // full bound.
    const quint64 turn = ++m_sendCount;
    helper->updateHostsfileWithString(text);
    // The helper does not answer this request: its write shows in the file,
    // and a failed one only in the system log.
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(writeBoundMs), [owner, turn] {
        const auto self = owner.lock();
        if (!self || self->m_sendCount != turn || !self->m_pending)
            return;
        self->m_pending.reset();
        self->tell(QStringLiteral("Tarvo Helper did not write the hosts file %1: it was not changed. The system log "
                                  "says why.")
                       .arg(kHostsPath));
    });
}

std::optional<QString> TRVHostsFile::addRecord(const QString &address, const QString &hostname)
{
    // Only what a hosts-file line can hold goes to the file as root: a plain
    // address, and a name without white space or other separators.
    if (!isHostsFileAddress(address))
        return QStringLiteral("invalid IP address");
    // Comes before the general hostname check so that the usual typing mistakes get the more
    // helpful message.
    if (hostname.isEmpty() || holdsWhiteSpace(hostname))
        return QStringLiteral("hostname cannot be empty and cannot include spaces");
    if (!isHostsFileHostname(hostname))
        return QStringLiteral("invalid hostname");
    const TRVHostsRecord candidate = *TRVHostsRecord::make(address, hostname, QString());
    if (containsEqual(hosts, candidate))
        return QStringLiteral("record already exists");
    if (std::any_of(hosts.begin(), hosts.end(), [&](const auto &r) { return r && r->hostname == hostname; }))
        return QStringLiteral("hostname already in use");
    QString problem;
    const std::optional<QString> text = readForChange(kNothingAdded, &problem);
    if (!text)
        return problem;
    if (const std::optional<QString> changed = appendHostsRecordLine(*text, address, hostname))
        send(*changed);
    return std::nullopt;
}

void TRVHostsFile::removeFromFile(const QList<TRVHostsRecord::Ptr> &records)
{
    if (records.isEmpty())
        return;
    // deleteRecords() and disableRecords() filter hard-coded records out beforehand, so this is
    // false only for a hard-coded row whose box was cleared through setRecordStatus().
    const bool anyLine = std::any_of(records.begin(), records.end(), [](const auto &r) { return !r->hardcoded; });
    const std::optional<QString> text = readForChange(kNothingChanged);
    if (!text)
        return;
    if (!anyLine) {
        // Nothing leaves the file: show it again as it is.
        show(*text);
        return;
    }
    send(removeRecordsFromHostsFile(*text, records));
}

void TRVHostsFile::deleteRecords(const QList<TRVHostsRecord::Ptr> &selection)
{
    // The two kinds live in different places: switched-on records are lines of the file,
    // switched-off ones exist only in allHostsRecords(). With both selected, the re-read after the
    // file change refreshes the list for both.
    QList<TRVHostsRecord::Ptr> inFile, switchedOff;
    for (const TRVHostsRecord::Ptr &record : selection)
        if (!record->hardcoded)
            (record->enabled ? inFile : switchedOff).append(record);
    removeFromFile(inFile);
    for (const TRVHostsRecord::Ptr &record : switchedOff)
        removeEqual(allHostsRecords(), *record);
    // No file event will come for these.
    if (!switchedOff.isEmpty() && inFile.isEmpty())
        readHostsFile();
}

void TRVHostsFile::disableRecords(const QList<TRVHostsRecord::Ptr> &selection)
{
    QList<TRVHostsRecord::Ptr> records;
    for (const TRVHostsRecord::Ptr &record : selection)
        if (record->enabled && !record->hardcoded)
            records.append(record);
    // Each record joins the configuration's list before its line leaves the file, so the re-read
    // that follows still finds it and shows it as switched off.
    for (const TRVHostsRecord::Ptr &record : records) {
        record->enabled = false;
        record->color = kDisabledHostsRecordColour;
        allHostsRecords().append(record);
    }
    removeFromFile(records);
}

void TRVHostsFile::enableRecords(const QList<TRVHostsRecord::Ptr> &selection)
{
    QList<TRVHostsRecord::Ptr> records;
    for (const TRVHostsRecord::Ptr &record : selection)
        if (!record->enabled && !record->hardcoded)
            records.append(record);
    if (records.isEmpty())
        return;
    for (const TRVHostsRecord::Ptr &record : records)
        removeEqual(allHostsRecords(), *record);
    std::optional<QString> text = readForChange(kNothingChanged);
    if (!text)
        return;
    // Every line is added to the same growing text, which is sent once. Separate sends would each
    // carry the whole file built from the same read, and the last would drop the lines of the
    // others.
    for (const TRVHostsRecord::Ptr &record : records)
        if (const auto changed = appendHostsRecordLine(*text, record->address, record->hostname))
            text = changed;
    send(*text);
}

// `enabled` already holds the new state when this is called, so true means the record has just
// been switched on and its line must be added.
void TRVHostsFile::setRecordStatus(const TRVHostsRecord::Ptr &record)
{
    if (!record)
        return;
    const QString name = record->address + QLatin1Char(' ') + record->hostname;
    if (record->enabled) {
        printLine(QStringLiteral("enable record ") + name);
        removeEqual(allHostsRecords(), *record);
        const std::optional<QString> text = readForChange(kNothingChanged);
        if (!text)
            return;
        if (const auto changed = appendHostsRecordLine(*text, record->address, record->hostname))
            send(*changed);
        return;
    }
    printLine(QStringLiteral("disable record ") + name);
    record->color = kDisabledHostsRecordColour;
    // A hard-coded record is not stored as switched off. removeFromFile() then only shows the file
    // again, which redraws the list from its real content.
    if (!record->hardcoded)
        allHostsRecords().append(record);
    removeFromFile({record});
}
