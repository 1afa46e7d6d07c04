#include "configurator/engine/panes/TRVHostsFile.h"

#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/process/SerialQueues.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QFile>
#include <thread>

namespace {

const QString kChangeError = QStringLiteral("error adding new record to hostsfile: ");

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

void removeEqual(QList<TRVHostsRecord::Ptr> &list, const TRVHostsRecord &record)
{
    list.removeIf([&](const TRVHostsRecord::Ptr &element) { return element && *element == record; });
}

bool containsEqual(const QList<TRVHostsRecord::Ptr> &list, const TRVHostsRecord &record)
{
    return std::any_of(list.begin(), list.end(), [&](const auto &element) { return element && *element == record; });
}

} // namespace

TRVHostsFile::TRVHostsFile() : path(sysPath(QStringLiteral("/etc/hosts"))) {}

TRVHostsFile::~TRVHostsFile()
{
    cancel();
}

void TRVHostsFile::watchHostsFile()
{
    // The queues live as long as the process.
    std::shared_ptr<DispatchQueue> queue(&hostsFileQueue(), [](DispatchQueue *) {});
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
        self->hosts = parseHostsRecords(text, allHostsRecords());
        if (self->showRecords)
            self->showRecords();
    });
}

std::optional<QString> TRVHostsFile::readForChange() const
{
    QString error;
    std::optional<QString> text = readText(path, &error);
    if (!text)
        systemLog(LOG_ERR, kChangeError + error);
    return text;
}

void TRVHostsFile::send(const QString &text)
{
    if (const auto helper = helperProxyWithErrorHandler(xpcServiceErrorHandler))
        helper->updateHostsfileWithString(text);
}

std::optional<QString> TRVHostsFile::addRecord(const QString &address, const QString &hostname)
{
    // Only what a hosts-file line can hold goes to the file as root: a plain
    // address, and a name without white space or other separators.
    if (!isHostsFileAddress(address))
        return QStringLiteral("invalid IP address");
    if (hostname.isEmpty() || holdsWhiteSpace(hostname))
        return QStringLiteral("hostname cannot be empty and cannot include spaces");
    if (!isHostsFileHostname(hostname))
        return QStringLiteral("invalid hostname");
    const TRVHostsRecord candidate = *TRVHostsRecord::make(address, hostname, QString());
    if (containsEqual(hosts, candidate))
        return QStringLiteral("record already exists");
    if (std::any_of(hosts.begin(), hosts.end(), [&](const auto &r) { return r && r->hostname == hostname; }))
        return QStringLiteral("hostname already in use");
    if (const std::optional<QString> text = readForChange())
        if (const std::optional<QString> changed = appendHostsRecordLine(*text, address, hostname))
            send(*changed);
    return std::nullopt;
}

void TRVHostsFile::removeFromFile(const QList<TRVHostsRecord::Ptr> &records)
{
    if (records.isEmpty())
        return;
    const bool anyLine = std::any_of(records.begin(), records.end(), [](const auto &r) { return !r->hardcoded; });
    const std::optional<QString> text = readForChange();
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
    std::optional<QString> text = readForChange();
    if (!text)
        return;
    for (const TRVHostsRecord::Ptr &record : records)
        if (const auto changed = appendHostsRecordLine(*text, record->address, record->hostname))
            text = changed;
    send(*text);
}

void TRVHostsFile::setRecordStatus(const TRVHostsRecord::Ptr &record)
{
    if (!record)
        return;
    const QString name = record->address + QLatin1Char(' ') + record->hostname;
    if (record->enabled) {
        printLine(QStringLiteral("enable record ") + name);
        removeEqual(allHostsRecords(), *record);
        const std::optional<QString> text = readForChange();
        if (!text)
            return;
        if (const auto changed = appendHostsRecordLine(*text, record->address, record->hostname))
            send(*changed);
        return;
    }
    printLine(QStringLiteral("disable record ") + name);
    record->color = kDisabledHostsRecordColour;
    if (!record->hardcoded)
        allHostsRecords().append(record);
    removeFromFile({record});
}
