/*
 * Runs one update of the nations database, from the registry downloads to the installed file.
 * startDownloads has the tasks created on the "appendTasks" queue; each finished file comes back
 * to whoisDownloaded, is parsed into m_world and marked in `done`, and the last one triggers
 * buildNationsDatabase, which stages the file and asks the helper to install it. Because tasks are
 * created on one queue and cancelled or counted on another, m_tasks and m_cancelled are guarded by
 * m_tasksLock. Callbacks hold the update weakly, so a late one finds nothing and does nothing.
 */
#include "configurator/engine/clients/TRVNationsDownload.h"

#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/TRVNationsRegistries.h"
#include "configurator/engine/clients/XPCHelper.h"
#include "model/CountryNames.h"
#include "model/TRVNation.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <atomic>

std::shared_ptr<TRVNationsDownload> TRVNationsDownload::make(View *view)
{
    // The constructor is private, so std::make_shared cannot call it. The object must still be
    // owned by a shared_ptr, or weak_from_this() would hand empty pointers to the callbacks.
    return std::shared_ptr<TRVNationsDownload>(new TRVNationsDownload(view));
}

TRVNationsDownload::TRVNationsDownload(View *view)
    : m_view(view), m_appendTasks(DispatchQueue::create(QStringLiteral("appendTasks")))
{
}

TRVNationsDownload::~TRVNationsDownload()
{
    // No download outlives its sheet.
    for (const TRVDownloadTask::Ptr &task : m_tasks)
        task->cancel();
    removeTemporaryFolder();
}

void TRVNationsDownload::removeTemporaryFolder()
{
    // A folder made for this download alone in the shared temporary folder
    // would otherwise stay there, one more at each download.
    if (!m_folderIsTemporary || m_folder.isEmpty())
        return;
    // rmdir removes only an empty folder, so the registry files have to go first.
    deleteDownloads();
    QDir().rmdir(m_folder);
    // With the path forgotten a second call returns at the check above, which lets both the build
    // and the destructor call this.
    m_folder.clear();
    m_folderIsTemporary = false;
}

std::chrono::milliseconds &TRVNationsDownload::outcomeClearDelay()
{
    // Handed out by reference, so a caller can change the delay for later installs.
    static std::chrono::milliseconds delay{3000};
    return delay;
}

void TRVNationsDownload::startDownloads()
{
    QString error;
    // Asking here makes the folder before any task exists; appendTask, on its own queue, then
    // finds m_folder already set and only reads it.
    if (downloadFolder(&error).isEmpty()) {
        // Each registry's row gets its error label. The status line is overwritten each time and
        // ends up naming the last registry.
        for (int i = 0; i < int(nationsRegistries().size()); ++i)
            downloadFailed(i, error);
        return;
    }
    QList<QUrl> addresses;
    for (const NationsRegistry &registry : nationsRegistries())
        addresses.append(nationsRegistryAddress(registry));
    const std::weak_ptr<TRVNationsDownload> weak = weak_from_this();
    // The block holds the queue itself, not the update, so it can go on queueing after the update
    // is destroyed; the queued blocks then fail to lock `weak` and start nothing.
    const std::shared_ptr<DispatchQueue> appendTasks = m_appendTasks;
    DispatchQueue::global().async([weak, appendTasks, addresses] {
        for (int i = 0; i < addresses.size(); ++i) {
            appendTasks->async([weak, url = addresses[i], i] {
                if (const auto self = weak.lock())
                    self->appendTask(url, i);
            });
        }
    });
}

WindowSlot<TRVNationsDownloadHolder> &nationsDownloadSheet()
{
    static WindowSlot<TRVNationsDownloadHolder> slot;
    return slot;
}

void TRVNationsDownload::appendTask(const QUrl &url, int registry)
{
    const QString whois = QString::fromLatin1(nationsRegistries()[size_t(registry)].whois);
    const std::weak_ptr<TRVNationsDownload> weak = weak_from_this();
    // Held from the check until the task is in the list. A cancel therefore comes either before,
    // and nothing starts, or after, and finds the task to stop.
    std::lock_guard lock(m_tasksLock);
    // A cancel empties the list for good: no download starts after it.
    if (m_cancelled)
        return;
    m_tasks.append(TRVDownloadTask::start(
        url, whois, nationsDownloadFile(downloadFolder(), whois),
        [weak, registry](qint64 received, qint64 dataLength) {
            // Tasks are kept in m_tasks, so a strong pointer here would make a cycle and the
            // update would not be destroyed.
            if (const auto self = weak.lock())
                self->progress(registry, received, dataLength);
        },
        [weak](const TRVDownloadNotice &notice) {
            const auto self = weak.lock();
            // Only the sheet the user has open hears of its downloads.
            const auto holder = nationsDownloadSheet().get();
            if (self && holder && holder->nationsDownload() == self)
                self->whoisDownloaded(notice);
        }));
}

void TRVNationsDownload::progress(int registry, qint64 received, qint64 dataLength)
{
    // 512 bytes of 2048 give 0.25; an announced length of -1 or 0 gives -1.0, which the view takes
    // as unknown and which also avoids dividing by zero.
    if (m_view && !isCancelled())
        m_view->setProgress(registry, dataLength > 0 ? double(received) / double(dataLength) : -1.0);
}

bool TRVNationsDownload::isCancelled() const
{
    std::lock_guard lock(m_tasksLock);
    return m_cancelled;
}

QList<TRVDownloadTask::Ptr> TRVNationsDownload::tasks() const
{
    // A copy leaves the lock, so the caller can walk the list while appendTask or cancelUpdate
    // changes the original.
    std::lock_guard lock(m_tasksLock);
    return m_tasks;
}

void TRVNationsDownload::whoisDownloaded(const TRVDownloadNotice &notice)
{
    if (isCancelled() || notice.whois.isEmpty())
        return;
    // In a failure `whois` holds the word "error" and the registry's own name is in `registry`.
    // Its `done` entry is not set, so the other four files alone do not start a build.
    if (notice.whois == QLatin1String("error")) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: error download whois file"));
        if (const std::optional<int> registry = nationsRegistryIndex(notice.registry))
            downloadFailed(*registry, notice.whoiserror);
        return;
    }
    const std::optional<int> registry = nationsRegistryIndex(notice.whois);
    if (!registry)
        return;
    if (m_view)
        m_view->setLabel(*registry, notice.whois);
    // Set before parsing because parseDelegatedFile takes it back when the file is unreadable or
    // refused. Set afterwards, it would hide that failure and the build would run without the
    // registry.
    done[size_t(*registry)] = true;
    parseDelegatedFile(*registry, nationsDownloadFile(downloadFolder(), notice.whois));
    if (std::all_of(done.begin(), done.end(), [](bool d) { return d; })) {
        // Cleared before the build, so another build needs all five registries in again.
        done.fill(false);
        buildNationsDatabase();
    }
}

void TRVNationsDownload::downloadFailed(int registry, const QString &error)
{
    if (!m_view)
        return;
    m_view->setLabel(registry, QStringLiteral("error"));
    m_view->setStatestr(QStringLiteral("Error downloading the %1 file: %2")
                            .arg(QLatin1String(nationsRegistries()[size_t(registry)].name), error));
}

void TRVNationsDownload::parseDelegatedFile(int registry, const QString &path)
{
    // Each failure below resets `done` and returns before m_world is touched, so a refused file
    // adds no records.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        done[size_t(registry)] = false;
        downloadFailed(registry, file.errorString());
        return;
    }
    const QByteArray data = file.readAll();
    // A registry's file that is not whole would drop its countries from the
    // database: the update stops there and the database in place stays.
    if (const QString problem = NationsWorld::delegationFileProblem(data); !problem.isEmpty()) {
        done[size_t(registry)] = false;
        systemLog(LOG_ERR, QStringLiteral("TARVO: %1 is refused: %2").arg(path, problem));
        downloadFailed(registry, problem);
        return;
    }
    // Skipped records do not fail the registry: `done` stays true and the records that could be
    // read are used.
    if (const qsizetype skipped = m_world.parseDelegatedData(data))
        systemLog(LOG_WARNING, QStringLiteral("TARVO: %1 records of %2 have an unreadable address or count and were skipped")
                                   .arg(skipped)
                                   .arg(path));
}

QString TRVNationsDownload::downloadFolder(QString *error)
{
    // The path is kept after the first success. A refusal leaves it empty, so the next call tries
    // again.
    if (m_folder.isEmpty())
        m_folder = nationsDownloadFolder(error, &m_folderIsTemporary).value_or(QString());
    return m_folder;
}

void TRVNationsDownload::deleteDownloads()
{
    if (m_folder.isEmpty())
        return;
    // A file that was not downloaded makes remove() return false, which is ignored, so this also
    // works on a partial set.
    for (const NationsRegistry &registry : nationsRegistries())
        QFile::remove(nationsDownloadFile(m_folder, QString::fromLatin1(registry.whois)));
}

void TRVNationsDownload::buildNationsDatabase()
{
    // Counts builds begun, including those whose write or install fails.
    ++m_builds;
    qsizetype subnets = 0;
    // Each build starts afresh: a country the registries dropped goes.
    QVariantMap database = m_world.database(countryNames(), &subnets);
    // The parsed data is in `database` by now, so the downloads go whether or not the steps below
    // succeed.
    deleteDownloads();
    removeTemporaryFolder();

    // The file is written before anything changes, so a failed write leaves
    // the nations as they were and sends the helper nothing.
    QString error;
    const QByteArray encoded = PropertyList::toBinary(database, &error);
    // An empty encoding counts as a failure too; `error` then holds the reason from whichever step
    // failed.
    if (encoded.isEmpty() || !writeStagedNationsDatabase(encoded, &error)) {
        if (m_view)
            m_view->buildEnded(QStringLiteral("Error saving nations database: ") + error, false);
        return;
    }
    // From here this process uses the new database. The install below concerns only the helper's
    // copy, and its failure does not put the old values back.
    worldCIDR() = database;
    allNations() = nationsFromDatabase(database);
    const QString outcome = QStringLiteral("Downloaded %1 subnets for %2 nations").arg(subnets).arg(allNations().size());
    const std::weak_ptr<TRVNationsDownload> weak = weak_from_this();
    // Told once, on the main queue, whichever queue the helper's answer or
    // its connection's failure comes on.
    const auto told = std::make_shared<std::atomic_bool>(false);
    const auto installEnded = [weak, outcome, told](const QString &problem) {
        // exchange returns the earlier value: the first caller gets false and goes on, and a
        // connection error that follows an answer gets true and stops.
        if (told->exchange(true))
            return;
        const auto tell = [weak, outcome, problem] {
            if (const auto self = weak.lock())
                self->installEnded(outcome, problem);
        };
        // Already on the main thread the view is told at once; from another thread, or without an
        // application object, it is queued.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            tell();
        else
            DispatchQueue::main().async(tell);
    };
    const auto helper = helperProxyWithErrorHandler([installEnded](const XPCError &error) {
        XPCHelper::logHelperXPCError(error);
        installEnded(error.localizedDescription());
    });
    // Should the error handler have reported already, `told` drops this second report.
    if (!helper)
        return installEnded(QStringLiteral("the helper is not available"));
    helper->moveNationsDB();
    // moveNationsDB answers nothing. The helper serves one connection's
    // requests in order: once a later one is answered, the installed file
    // tells whether the database took (a full disk, a refusal keep the old).
    helper->getVersionWithReply([installEnded, encoded](const QString &) {
        // The installed file is compared byte for byte with what was staged. One that cannot be
        // opened or differs counts as not installed; an empty problem text means success.
        QFile installed(sysPath(kInstalledNationsDatabase));
        const bool took = installed.open(QIODevice::ReadOnly) && installed.readAll() == encoded;
        installEnded(took ? QString()
                          : QStringLiteral("the helper could not write %1 (its log says why); the database in "
                                           "place was kept")
                                .arg(kInstalledNationsDatabase));
    });
}

void TRVNationsDownload::installEnded(const QString &outcome, const QString &problem)
{
    if (!m_view)
        return;
    if (!problem.isEmpty()) {
        m_view->buildEnded(QStringLiteral("Error installing nations database: ") + problem, false);
        return;
    }
    m_view->buildEnded(outcome, true);
    const std::weak_ptr<TRVNationsDownload> weak = weak_from_this();
    DispatchQueue::main().asyncAfter(outcomeClearDelay(), [weak] {
        // The view is checked again because the sheet may have been detached during the delay.
        if (const auto self = weak.lock(); self && self->m_view)
            self->m_view->setStatestr(QString());
    });
}

void TRVNationsDownload::cancelUpdate()
{
    QList<TRVDownloadTask::Ptr> cancelled;
    {
        // The list is swapped out under the lock and the tasks are cancelled after it is released,
        // since the mutex is not recursive and a callback run from cancel() would lock it again in
        // isCancelled(). m_cancelled is not set back, so a cancelled update cannot be started
        // again.
        std::lock_guard lock(m_tasksLock);
        m_cancelled = true;
        cancelled.swap(m_tasks);
    }
    for (const TRVDownloadTask::Ptr &task : cancelled)
        task->cancel();
}
