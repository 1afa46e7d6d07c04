/*
 * Runs jobs described by property lists: it starts their processes at load, on an interval, at a
 * calendar minute, at a user's login or when a client connects, and it reaps, restarts and stops
 * them. Control requests arrive on XPC connections, are queued to the Launchd object's thread
 * together with the identity of the peer, and are answered through a reply callback. System jobs
 * are kept by label in m_jobs, agents and login items in m_agents, and both kinds share startJob,
 * jobExited and stopJob. A pid of 0 marks a job as not running, and startJob does nothing for any
 * other value.
 */
#include "Launchd.h"

#include "FoldersOfUser.h"
#include "ForkedChild.h"
#include "HelperBlessing.h"
#include "LaunchdProtocol.h"
#include "PasswordChecks.h"
#include "platform/launchd/RunningJobs.h"
#include "platform/auth/AdministratorCheck.h"
#include "platform/auth/ClientGroup.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RootOwnedPath.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserAccounts.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

QString daemonsFolder() { return sysPath(QStringLiteral("/Library/LaunchDaemons")); }
QString agentsFolder() { return sysPath(QStringLiteral("/Library/LaunchAgents")); }
QString disabledFile() { return sysPath(QStringLiteral("/var/db/launchd/disabled.plist")); }
QString loginItemsFile() { return sysPath(QStringLiteral("/var/db/launchd/loginitems.plist")); }
// Service names holding a slash or starting with a dot are refused when a job is read, so the
// result stays inside the socket folder.
QString socketPath(const QString &name) { return sysPath(QStringLiteral("/var/run/xpc/") + name); }

// Falls back to /dev/null when the path is empty or cannot be opened, so a bad log path does not
// keep a job from starting. O_APPEND lets output and errors opened on the same file add to it
// without overwriting each other.
int openOutput(const QString &path)
{
    if (!path.isEmpty()) {
        const QString mapped = sysPath(path);
        QDir().mkpath(QFileInfo(mapped).path());
        const int fd = ::open(QFile::encodeName(mapped).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0)
            return fd;
    }
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// A job record at `path`; the error names the path. Root's launchd takes
// one only from a file that only root can change, as it runs a daemon's
// program (pathOnlyRootChanges), and reads the real path it checked: a
// record a user owns or could replace is refused, whatever job it names.
std::optional<LaunchJob> readJobFile(const QString &path, QString *error)
{
    QString why;
    QString checked = path;
    if (::geteuid() == 0) {
        checked = pathOnlyRootChanges(path, &why);
        if (checked.isEmpty()) {
            *error = why.startsWith(path) ? why : QStringLiteral("%1: %2").arg(path, why);
            // The reason may already begin with the path; then it is passed on as it is, so that
            // the path is not named twice.
            return std::nullopt;
        }
    }
    // Read from the checked path, but on success the job's path is set back to the one asked for,
    // so later messages name the file as the caller did.
    auto spec = LaunchJob::fromFile(checked, &why);
    if (!spec)
        *error = QStringLiteral("%1: %2").arg(path, why.isEmpty() ? QStringLiteral("No such file or directory") : why);
    else
        spec->path = path;
    return spec;
}

// An exit code is kept as it is and a signal becomes its negative: exit(3) gives 3, death by
// SIGKILL (9) gives -9.
int exitStatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return 0;
}

// One control connection: the peer's identity decides what it may do.
class ControlService : public LaunchdControlProtocol {
public:
    // The user is taken from the connection's token, not from any argument of a request, and stays
    // the same for the life of the connection.
    ControlService(Launchd *launchd, const XPCAuditToken &token)
        : m_launchd(launchd), m_token(token), m_caller(token.effectiveUserIdentifier())
    {
    }

    void loadJobAtPath(const QString &path, bool clear, std::function<void(QString)> reply) override
    {
        // The user is captured by value, not through `this`, so the queued work does not need this
        // object, whose connection may have ended by the time it runs.
        onMain([=, caller = m_caller](Launchd *l) { l->loadJob(path, clear, caller, reply); }, reply);
    }
    void unloadJobAtPath(const QString &path, bool mark, std::function<void(QString)> reply) override
    {
        onMain([=, caller = m_caller](Launchd *l) { l->unloadJob(path, mark, caller, reply); }, reply);
    }
    void listJobsWithReply(std::function<void(QVariantList)> reply) override
    {
        // Does not go through onMain because its reply takes a list and not a text; if launchd is
        // gone by then, the answer is an empty list.
        QPointer<Launchd> l = m_launchd;
        QMetaObject::invokeMethod(m_launchd, [l, reply] { reply(l ? l->listJobs() : QVariantList{}); },
                                  Qt::QueuedConnection);
    }
    void userSessionDidStart(uint32_t uid, std::function<void(QString)> reply) override
    {
        onMain([=, caller = m_caller](Launchd *l) { l->userSessionDidStart(uid, caller, reply); }, reply);
    }
    void userSessionDidResignActive(uint32_t uid, std::function<void(QString)> reply) override
    {
        onMain([=, caller = m_caller](Launchd *l) { l->userSessionDidResignActive(uid, caller, reply); }, reply);
    }
    void systemDidWakeWithReply(std::function<void(QString)> reply) override
    {
        // The permission test stands here because Launchd::systemDidWake is not told who the
        // caller is.
        onMain([=, caller = m_caller](Launchd *l) {
            if (caller != 0 && caller != ::geteuid())
                reply(QStringLiteral("Operation not permitted"));
            else
                l->systemDidWake(reply);
        }, reply);
    }
    void setLoginItemWithIdentifier(const QString &identifier, const QString &path, bool enabled,
                                    std::function<void(QString)> reply) override
    {
        onMain([=, caller = m_caller](Launchd *l) { l->setLoginItem(identifier, path, enabled, caller, reply); }, reply);
    }
    void blessHelperWithLabel(const QString &label, const QByteArray &password,
                              std::function<void(QString)> reply) override
    {
        // Each copy launchd makes shares the bytes of the decoded argument:
        // zeroed by blessHelper, or here when the request is never served.
        // The frame they were decoded from belongs to the connection, which
        // frees it without zeroing.
        std::shared_ptr<QByteArray> secret(new QByteArray(password), [](QByteArray *bytes) {
            AdministratorCheck::wipeEveryCopy(*bytes);
            delete bytes;
        });
        // The queued work holds the shared pointer, so the wiping deleter runs once the last copy
        // of that work is destroyed, whether or not it ever ran.
        onMain([=, token = m_token](Launchd *l) { l->blessHelper(label, *secret, token, reply); }, reply);
    }
    void prepareFoldersOfUserWithReply(std::function<void(QString)> reply) override
    {
        onMain([=, caller = m_caller](Launchd *l) { l->prepareFoldersOfUser(caller, reply); }, reply);
    }

private:
    // Moves a request to the thread the Launchd object lives on, the one that uses the job tables.
    // The QPointer is tested when the work runs, not when it is queued, so a request that outlives
    // launchd still gets an answer.
    void onMain(std::function<void(Launchd *)> work, const std::function<void(QString)> &reply)
    {
        QPointer<Launchd> l = m_launchd;
        QMetaObject::invokeMethod(
            m_launchd, [l, work, reply] { l ? work(l) : reply(QStringLiteral("launchd is shutting down")); },
            Qt::QueuedConnection);
    }

    Launchd *m_launchd;
    XPCAuditToken m_token;
    uid_t m_caller;
};

} // namespace

// A job is shared between its table and the callbacks waiting for its exit. Timers and notifiers
// hold it weakly or find it by label, so dropping it from its table lets it go once its process
// has ended.
struct Launchd::Job {
    LaunchJob spec;
    // Also decides how the program is started: startJob requires a root-only program path for jobs
    // that are not agents, and changes user only for agents.
    bool agent = false;
    uid_t uid = 0;             // the user an agent or login item runs as
    pid_t pid = 0;
    // Open while the process runs, -1 otherwise; it turns readable when the process ends, which is
    // what exitNotifier waits for.
    int pidfd = -1;
    int lastExitStatus = 0;
    qint64 startedAt = 0;
    quint64 startTime = 0;     // the kernel's, for the record of running jobs
    // Runs in a row that lasted less than a second; one longer run sets it back to 0.
    int quickExits = 0;
    // The position gives the descriptor number in the child, 3 for the first. launchd keeps these
    // open between runs, so clients can connect and queue while the job is down.
    std::vector<std::pair<QString, int>> sockets;   // Mach service name, listening socket
    std::vector<QSocketNotifier *> socketNotifiers;
    QSocketNotifier *exitNotifier = nullptr;
    QTimer *intervalTimer = nullptr;
    QTimer *killTimer = nullptr;
    // Set before stopJob by whoever removes the job, as it keeps jobExited and the timers from
    // starting the job again.
    bool unloading = false;
    // Run once, by jobExited, after the process has been reaped.
    std::vector<std::function<void()>> onExit;
};

Launchd::Launchd()
    : m_passwordChecks(new PasswordChecks(this)), m_posts(DispatchQueue::create(QStringLiteral("launchd.notifications")))
{
}

// Closes sockets and connections but signals no process; ending the running jobs is the work of
// shutdown.
Launchd::~Launchd()
{
    if (m_listener)
        m_listener->invalidate();
    m_listener.reset();
    for (auto &c : m_clients)
        c->invalidate();
    for (auto &[label, job] : m_jobs)
        releaseServices(*job);
}

// launchd's own user counts as well, so a launchd run without root can be managed by the user who
// started it.
bool Launchd::mayAdminister(uid_t caller) const
{
    return caller == 0 || caller == ::geteuid();
}

// Empty means no objection, otherwise the text is the first problem found. The password is only
// tested for being present here; blessHelper has it checked afterwards.
QString Launchd::blessingProblem(uid_t caller, gid_t callerGroup, const QByteArray &password) const
{
    // The helper's own check of who may change the system: the kernel names
    // the caller's user and its effective group, an installed client
    // program's.
    QString problem = AdministratorCheck::rootOrAdministratorProblem(caller);
    if (problem.isEmpty())
        problem = ClientGroup::peerProblem(caller, callerGroup);
    if (problem.isEmpty() && password.isEmpty())
        problem = QStringLiteral("no administrator's password came with the request");
    return problem;
}

// Compares the folder names without resolving links. Only files directly in the agents folder
// count, not those in folders below it.
bool Launchd::isAgentPath(const QString &path) const
{
    return QFileInfo(path).absolutePath() == QFileInfo(agentsFolder()).absoluteFilePath();
}

// Writes the whole record anew from both tables, so it has to be called after each change of a
// pid, as startJob and jobExited do. The start time stands beside the pid because a pid may be
// used again by another process.
void Launchd::recordRunningJobs() const
{
    std::vector<RunningJobs::Entry> entries;
    const auto add = [&](const Job &job) {
        if (job.pid > 0)
            entries.push_back({job.spec.label, job.pid, job.startTime});
    };
    for (const auto &[label, job] : m_jobs)
        add(*job);
    for (const auto &job : m_agents)
        add(*job);
    if (!RunningJobs::write(entries))
        systemLog(LOG_WARNING, QStringLiteral("launchd: cannot write %1").arg(RunningJobs::recordPath()));
}

// The order matters: leftovers are ended and the shared folders made before any daemon starts, and
// the listener opens at the end. Only a listener that cannot open makes this return false; a bad
// job file is logged and passed over.
bool Launchd::start(QString *error)
{
    // Before any job starts: what a launchd of this root that was killed
    // left running would run beside its successor.
    RunningJobs::endLeftovers(std::chrono::seconds(5));
    QDir().mkpath(sysPath(QStringLiteral("/var/run/xpc")));
    ::chmod(QFile::encodeName(sysPath(QStringLiteral("/var/run/xpc"))).constData(), 0755);
    // What holds each user's own folders (made for that user on request)
    // is root's alone.
    prepareSharedUserFolders();
    // The notification centre's folder is there before the first observer,
    // who may be a user unable to make it.
    if (const QString why = DistributedNotificationCenter::prepareFolder(); !why.isEmpty())
        systemLog(LOG_ERR, QStringLiteral("launchd: notifications: ") + why);
    QDir().mkpath(QFileInfo(disabledFile()).path());
    m_calendarTimer = new QTimer(this);
    m_calendarTimer->setSingleShot(true);
    connect(m_calendarTimer, &QTimer::timeout, this, &Launchd::calendarTick);
    // The first tick needs the event loop and looks through m_jobs when it comes, so it also sees
    // the jobs loaded below.
    scheduleCalendarCheck();

    const QSet<QString> disabled = disabledLabels();
    // Sorted by name, so when two files claim the same label or service, the earlier name gets it
    // and the later file is logged as an error.
    const QStringList files = QDir(daemonsFolder()).entryList({QStringLiteral("*.plist")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QString path = daemonsFolder() + QLatin1Char('/') + file;
        QString why;
        auto spec = readJobFile(path, &why);
        if (!spec) {
            systemLog(LOG_ERR, QStringLiteral("launchd: ") + why);
            continue;
        }
        if (disabled.contains(spec->label))
            continue;
        const QString result = loadSystemJob(*spec);
        if (!result.isEmpty())
            systemLog(LOG_ERR, QStringLiteral("launchd: %1").arg(result));
    }
    // The control socket appears last: whoever waits for it (platform-up)
    // then finds every boot job's service sockets in place.
    m_listener = std::make_unique<XPCListener>(LaunchdControlProtocol::serviceName());
    m_listener->setDelegate(this);
    if (!m_listener->resume()) {
        *error = m_listener->errorString();
        return false;
    }
    return true;
}

bool Launchd::shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &connection)
{
    const XPCAuditToken token = connection->auditToken();
    connection->setExportedInterface(XPCInterface::withProtocol<LaunchdControlProtocol>());
    connection->setExportedObject(std::make_shared<ControlService>(this, token));
    QPointer<Launchd> self = this;
    XPCConnection *raw = connection.get();
    // The raw pointer is only compared, not followed. Capturing the shared pointer in the
    // connection's own handler would make the connection keep itself alive.
    connection->setInvalidationHandler([self, raw] {
        QMetaObject::invokeMethod(self, [self, raw] {
            if (self)
                std::erase_if(self->m_clients, [raw](const auto &c) { return c.get() == raw; });
        }, Qt::QueuedConnection);
    });
    // Queued so that m_clients is changed on launchd's thread. A connection that has already ended
    // is not added, since its removal may have run before this and nothing would take it out
    // later.
    QMetaObject::invokeMethod(this, [self, connection] {
        if (self && !connection->isInvalidated())
            self->m_clients.push_back(connection);
    }, Qt::QueuedConnection);
    // Resumed only now that the exported object and the handler are set, so no request or ending
    // can come before them.
    connection->resume();
    return true;
}

// ---- Disabled marks and login items -------------------------------------

QSet<QString> Launchd::disabledLabels() const
{
    // A label whose value is false counts as not disabled, and a missing or malformed file as an
    // empty set.
    QSet<QString> labels;
    const auto value = PropertyList::readFile(disabledFile());
    if (value && value->typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value->toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it.value().toBool())
                labels.insert(it.key());
    }
    return labels;
}

// Reads the file, changes one label and writes it all back, which keeps the marks of the other
// labels. A failed write is logged but not reported to the caller.
void Launchd::setDisabled(const QString &label, bool disabled)
{
    QVariantMap map;
    const auto value = PropertyList::readFile(disabledFile());
    if (value && value->typeId() == QMetaType::QVariantMap)
        map = value->toMap();
    if (disabled)
        map.insert(label, true);
    else
        map.remove(label);
    QString error;
    if (!PropertyList::writeFile(disabledFile(), map, PropertyList::Format::XML, &error))
        systemLog(LOG_ERR, QStringLiteral("launchd: cannot record the disabled mark of %1: %2").arg(label, error));
}

// Maps a user id written as text to that user's items, each an identifier with its path, such as
// "501" to {identifier: path}.
QVariantMap Launchd::loginItems() const
{
    const auto value = PropertyList::readFile(loginItemsFile());
    return value && value->typeId() == QMetaType::QVariantMap ? value->toMap() : QVariantMap{};
}

// ---- Loading and unloading ----------------------------------------------

std::optional<LaunchJob> Launchd::requestedJob(const QString &path, uid_t caller, QString *error) const
{
    // Tested before the file is touched, so a refused caller's answer does not depend on whether
    // the file exists or what it holds.
    if (!mayAdminister(caller)) {
        *error = QStringLiteral("%1: Operation not permitted").arg(path);
        return std::nullopt;
    }
    return readJobFile(path, error);
}

void Launchd::loadJob(const QString &path, bool clearDisabled, uid_t caller, TextReply reply)
{
    QString why;
    auto spec = requestedJob(path, caller, &why);
    if (!spec)
        return reply(why);
    // Clearing the mark comes before looking at it: a caller who asks for both loads a disabled
    // job, any other gets an error.
    if (clearDisabled)
        setDisabled(spec->label, false);
    else if (disabledLabels().contains(spec->label))
        return reply(QStringLiteral("%1: service is disabled").arg(path));
    if (isAgentPath(path)) {
        // Agents belong to a user's session; they start at the next login.
        return reply(QString());
    }
    reply(loadSystemJob(*spec));
}

// Returns an empty string on success, otherwise the reason with the job's path in front. A label
// can be loaded only once.
QString Launchd::loadSystemJob(LaunchJob spec)
{
    if (m_jobs.count(spec.label))
        return QStringLiteral("%1: service already loaded").arg(spec.path);
    auto job = std::make_shared<Job>();
    job->spec = std::move(spec);
    QString error;
    // Several services may be bound before one fails; releaseServices closes and unlinks those
    // that were.
    if (!bindServices(*job, &error)) {
        releaseServices(*job);
        return QStringLiteral("%1: %2").arg(job->spec.path, error);
    }
    // Has to be in the table before the sockets are armed, as their handler finds the job there by
    // its label.
    m_jobs.emplace(job->spec.label, job);
    armInterval(job);
    // Armed before the start at load, because startJob disarms the sockets once the process runs;
    // in the other order both launchd and the job would watch them.
    armSockets(*job, true);
    if (job->spec.runAtLoad)
        startJob(job, "load");
    return QString();
}

void Launchd::armInterval(const std::shared_ptr<Job> &job)
{
    if (job->spec.startInterval <= 0)
        return;
    job->intervalTimer = new QTimer(this);
    // The timer belongs to launchd and not to the job, so a strong reference in its handler would
    // keep an unloaded job alive.
    std::weak_ptr<Job> weak = job;
    // An interval that comes while the job still runs is skipped.
    connect(job->intervalTimer, &QTimer::timeout, this, [this, weak] {
        if (auto j = weak.lock(); j && j->pid == 0 && !j->unloading)
            startJob(j, "interval");
    });
    job->intervalTimer->start(job->spec.startInterval * 1000);
}

// The file is read again only to learn its label; the job that is stopped is the loaded one, with
// the settings it was loaded with. The file therefore has to be readable still.
void Launchd::unloadJob(const QString &path, bool markDisabled, uid_t caller, TextReply reply)
{
    QString why;
    auto spec = requestedJob(path, caller, &why);
    if (!spec)
        return reply(why);
    if (isAgentPath(path)) {
        if (markDisabled)
            setDisabled(spec->label, true);
        // The same agent may run for several users, so all entries with the label are stopped.
        // They are collected first because the erase below drops the table's references, and the
        // request is answered without waiting for their processes to end.
        std::vector<std::shared_ptr<Job>> stopping;
        for (auto &a : m_agents)
            if (a->spec.label == spec->label)
                stopping.push_back(a);
        std::erase_if(m_agents, [&](const auto &a) { return a->spec.label == spec->label; });
        for (auto &a : stopping) {
            a->unloading = true;
            stopJob(a, [] {});
        }
        return reply(QString());
    }
    auto it = m_jobs.find(spec->label);
    if (it == m_jobs.end())
        return reply(QStringLiteral("Could not find specified service"));
    if (markDisabled)
        setDisabled(spec->label, true);
    // A copy is taken because the erase ends the table's reference, and the job is still needed
    // below.
    auto job = it->second;
    m_jobs.erase(it);
    job->unloading = true;
    if (job->intervalTimer) {
        job->intervalTimer->stop();
        job->intervalTimer->deleteLater();
        job->intervalTimer = nullptr;
    }
    // Closed before the process is asked to stop, so no new client can connect to a service that
    // is going away.
    releaseServices(*job);
    // The answer comes when the process has ended, which may take the job's whole exit time-out,
    // or at once if it was not running.
    stopJob(job, [reply] { reply(QString()); });
}

// Covers system jobs only, not agents. The PID key is left out for a job that is not running, so
// its presence tells the two states apart.
QVariantList Launchd::listJobs() const
{
    QVariantList rows;
    for (const auto &[label, job] : m_jobs) {
        QVariantMap row;
        row.insert(QStringLiteral("Label"), label);
        if (job->pid > 0)
            row.insert(QStringLiteral("PID"), qlonglong(job->pid));
        row.insert(QStringLiteral("LastExitStatus"), qlonglong(job->lastExitStatus));
        rows.append(row);
    }
    return rows;
}

// ---- Mach service sockets -----------------------------------------------

bool Launchd::bindServices(Job &job, QString *error)
{
    for (const QString &name : job.spec.machServices) {
        const QByteArray path = QFile::encodeName(socketPath(name));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Equal is refused too, which leaves room for the closing zero: with the 108 bytes Linux
        // has in sun_path, a path of 107 bytes fits and one of 108 does not. The zeroed structure
        // supplies that zero.
        if (size_t(path.size()) >= sizeof addr.sun_path) {
            *error = QStringLiteral("socket path too long for %1").arg(name);
            return false;
        }
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        // Looked up before the unlink below, which would otherwise take away the socket file of a
        // loaded job. Once no job owns the name, a file still there is a leftover that would make
        // bind fail.
        for (const auto &[label, other] : m_jobs) {
            for (const auto &[otherName, fd] : other->sockets) {
                if (otherName == name) {
                    *error = QStringLiteral("Mach service %1 already belongs to %2").arg(name, label);
                    return false;
                }
            }
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::unlink(path.constData());
        // Connections made before the job starts carry each message's
        // sender from the start, as they will once it accepts.
        passCredentials(fd);
        // Clients can queue here, up to the backlog, before the job has ever run. A descriptor
        // that fails is closed on the spot, as it is not yet in job.sockets, the list
        // releaseServices closes.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
            *error = QStringLiteral("cannot listen for %1: %2").arg(name, QString::fromLocal8Bit(strerror(errno)));
            ::close(fd);
            return false;
        }
        ::chmod(path.constData(), 0666);
        job.sockets.emplace_back(name, fd);
    }
    return true;
}

// Notifiers are deleted before their descriptors are closed, so none is left watching a number
// that may soon belong to something else. Both lists end up empty, so a second call does nothing.
void Launchd::releaseServices(Job &job)
{
    for (QSocketNotifier *n : job.socketNotifiers)
        delete n;
    job.socketNotifiers.clear();
    for (const auto &[name, fd] : job.sockets) {
        ::unlink(QFile::encodeName(socketPath(name)).constData());
        ::close(fd);
    }
    job.sockets.clear();
}

// The notifiers are made at the first call and afterwards only switched on and off. They are on
// while the job is down and off while it runs, when the job accepts its clients itself.
void Launchd::armSockets(Job &job, bool enabled)
{
    if (job.socketNotifiers.empty() && !job.sockets.empty()) {
        for (const auto &[name, fd] : job.sockets) {
            auto *n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            // Qt enables a new notifier at once; the loop at the end sets the state asked for.
            n->setEnabled(false);
            const QString label = job.spec.label;
            // launchd does not accept the connection, so the socket stays readable and the
            // notifier would fire again and again; it is therefore switched off before the start.
            // The label is looked up anew because the job may have been unloaded or replaced.
            connect(n, &QSocketNotifier::activated, this, [this, label] {
                auto it = m_jobs.find(label);
                if (it == m_jobs.end() || it->second->pid != 0)
                    return;
                // A client is waiting: this is the on-demand start.
                armSockets(*it->second, false);
                startJob(it->second, "demand");
            });
            job.socketNotifiers.push_back(n);
        }
    }
    for (QSocketNotifier *n : job.socketNotifiers)
        n->setEnabled(enabled);
}

// ---- Processes ----------------------------------------------------------

void Launchd::startJob(const std::shared_ptr<Job> &job, const char *why)
{
    if (job->pid != 0)
        return;
    const LaunchJob &spec = job->spec;
    QString refusal;
    QString resolved = resolveProgramPath(spec.program, &refusal);
    // A daemon runs as root: its program must be root's alone, and the
    // path checked is the one run.
    if (!resolved.isEmpty() && !job->agent && ::geteuid() == 0)
        resolved = pathOnlyRootChanges(resolved, &refusal);
    if (resolved.isEmpty()) {
        systemLog(LOG_ERR, QStringLiteral("launchd: not starting %1: %2").arg(spec.label, refusal));
        return;
    }
    const QByteArray program = QFile::encodeName(resolved);

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<QByteArray> argStore;
    for (const QString &a : spec.arguments)
        argStore.push_back(a.toLocal8Bit());
    // argv points into the buffers of argStore, so argStore must not change from here until the
    // fork.
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Tells the job which descriptor belongs to which service: services "a.b" and "c.d" give
    // "a.b=3;c.d=4" after the equals sign. The order is the one in which the child places the
    // sockets.
    QByteArray socketsVar = "TARVO_LAUNCHD_SOCKETS=";
    std::vector<int> fds;
    for (size_t i = 0; i < job->sockets.size(); ++i) {
        if (i)
            socketsVar += ';';
        socketsVar += job->sockets[i].first.toUtf8() + '=' + QByteArray::number(int(3 + i));
        fds.push_back(job->sockets[i].second);
    }
    std::vector<QByteArray> envStore;
    // Used when launchd's own environment has no PATH.
    QByteArray path = "/usr/bin:/bin:/usr/sbin:/sbin";
    // PATH and the socket variable are held back from the copy because both are added below with
    // new values; copied as well, they would appear twice.
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "PATH=", 5) == 0)
            path = QByteArray(*e + 5);
        else if (std::strncmp(*e, "TARVO_LAUNCHD_SOCKETS=", 22) != 0)
            envStore.emplace_back(*e);
    }
    // Commands a job names without a path are found among the root's own
    // tools first, as programs named by their path are.
    if (const QByteArray root = QFile::encodeName(systemRoot()); !root.isEmpty())
        path = root + "/usr/bin:" + root + "/bin:" + root + "/usr/sbin:" + root + "/sbin:" + path;
    envStore.push_back("PATH=" + path);
    envStore.push_back(socketsVar);

    bool switchUser = false;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    // The user and group lookups are made before the fork, as getpwuid and getgrouplist are not
    // async-signal-safe.
    if (job->agent && job->uid != ::geteuid()) {
        if (::geteuid() != 0) {
            systemLog(LOG_ERR, QStringLiteral("launchd: cannot start %1 as user %2 without root")
                                   .arg(spec.label).arg(job->uid));
            return;
        }
        passwd *pw = ::getpwuid(job->uid);
        if (!pw) {
            systemLog(LOG_ERR, QStringLiteral("launchd: no user %1 for %2").arg(job->uid).arg(spec.label));
            return;
        }
        switchUser = true;
        gid = pw->pw_gid;
        int count = 64;
        groups.resize(size_t(count));
        // When the user has more groups than fit, the call returns -1 and puts the needed number
        // in count: for 80 groups the list grows from 64 to 80 and is read again. For 3 groups the
        // first call is enough and the list shrinks to 3 below.
        if (::getgrouplist(pw->pw_name, gid, groups.data(), &count) < 0) {
            groups.resize(size_t(count));
            ::getgrouplist(pw->pw_name, gid, groups.data(), &count);
        }
        groups.resize(size_t(count));
        for (auto &e : envStore) {
            if (e.startsWith("HOME="))
                e = QByteArray("HOME=") + pw->pw_dir;
            else if (e.startsWith("USER=") || e.startsWith("LOGNAME="))
                e = e.left(e.indexOf('=') + 1) + pw->pw_name;
        }
    }
    // Collected only after the user's values are in place, as rewriting an entry can move its
    // buffer.
    std::vector<char *> envp;
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const int nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = openOutput(spec.standardOutPath);
    // Without a path of their own, errors go where output goes, through a duplicate, so that both
    // descriptors can be closed separately below.
    const int err = spec.standardErrorPath.isEmpty() ? ::dup(out) : openOutput(spec.standardErrorPath);
    const uid_t uid = job->uid;

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Its setsid makes the child's pid also its process group's number, which stopJob relies
        // on when it signals the negative pid.
        beginForkedChild();
        // Move the sockets out of the way of their final numbers first.
        const int base = 3 + int(fds.size()) + 16;
        // With two sockets base is 21, and F_DUPFD gives the lowest free number from there up, so
        // placing one socket at 3 cannot overwrite the other. dup2 also clears close-on-exec on
        // its target, so the final numbers survive execve while the originals close.
        std::vector<int> moved;
        for (int fd : fds)
            moved.push_back(::fcntl(fd, F_DUPFD, base));
        ::dup2(nullIn, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The sockets stay non-blocking: launchd and the job share them.
        for (size_t i = 0; i < moved.size(); ++i)
            ::dup2(moved[i], int(3 + i));
        // Groups go first and the user last, because after setuid the process no longer has the
        // right to change its groups. A failure ends the child, so the program does not run with
        // root's rights.
        if (switchUser) {
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        }
        [[maybe_unused]] int ignored = ::chdir("/");
        ::execve(program.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(nullIn);
    ::close(out);
    ::close(err);
    if (pid < 0) {
        systemLogf(LOG_ERR, "launchd: cannot start %s: %m", qPrintable(spec.label));
        return;
    }
    job->pid = pid;
    job->startedAt = QDateTime::currentMSecsSinceEpoch();
    // Gives the end of the process to the event loop as a readable descriptor, so no SIGCHLD
    // handler is needed.
    job->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    job->startTime = RunningJobs::processStartTime(pid);
    recordRunningJobs();
    // From now on the job accepts its own clients; this covers the starts that did not come from a
    // waiting client.
    armSockets(*job, false);
    systemLog(LOG_INFO, QStringLiteral("launchd: started %1 (%2), pid %3").arg(spec.label, QLatin1String(why)).arg(pid));
    job->exitNotifier = new QSocketNotifier(job->pidfd, QSocketNotifier::Read, this);
    std::weak_ptr<Job> weak = job;
    connect(job->exitNotifier, &QSocketNotifier::activated, this, [this, weak] {
        if (auto j = weak.lock())
            jobExited(j);
    });
}

// Reaps the process, clears what belonged to that run, tells those who waited, and then decides
// whether to start the job again or wait for clients. pid has to be 0 before the callbacks and the
// restart, since startJob and stopJob both go by it.
void Launchd::jobExited(const std::shared_ptr<Job> &job)
{
    int status = 0;
    // Does not block. Until it succeeds the pid stays reserved for the ended process, so signals
    // sent to it cannot reach an unrelated one.
    if (::waitpid(job->pid, &status, WNOHANG) != job->pid)
        return;
    job->lastExitStatus = exitStatusOf(status);
    job->pid = 0;
    recordRunningJobs();
    // Switched off before its descriptor is closed, and deleted later because this code runs
    // inside the notifier's own signal.
    job->exitNotifier->setEnabled(false);
    job->exitNotifier->deleteLater();
    job->exitNotifier = nullptr;
    ::close(job->pidfd);
    job->pidfd = -1;
    // Cancelled so that the timer of this run cannot send SIGKILL to a later one.
    if (job->killTimer) {
        job->killTimer->stop();
        job->killTimer->deleteLater();
        job->killTimer = nullptr;
    }
    const qint64 ran = QDateTime::currentMSecsSinceEpoch() - job->startedAt;
    // Four runs of 200 ms give 4; a fifth gives 5 and reaches the limit below, while a run of 1000
    // ms or more starts the count again.
    job->quickExits = ran < 1000 ? job->quickExits + 1 : 0;
    // Taken out of the job first, so a callback that adds to onExit does not disturb the loop. A
    // callback may do much: installHelper uses one to load the new job in place of this one.
    auto waiting = std::move(job->onExit);
    job->onExit.clear();
    for (auto &done : waiting)
        done();
    if (job->spec.keepAlive && !job->unloading) {
        // Started again, but not more often than once per throttle interval,
        // so a job that dies at once does not spin.
        const qint64 wait = qMax<qint64>(0, qint64(job->spec.throttleInterval) * 1000 - ran);
        // With a throttle interval of 10 s, a run of 3000 ms leaves a wait of 7000 ms; a run of
        // 12000 ms leaves 0, and the job starts again without a notice once the event loop gets to
        // it.
        if (wait > 0)
            systemLog(LOG_NOTICE, QStringLiteral("launchd: %1 ended; starting it again in %2 ms (throttled)")
                                      .arg(job->spec.label)
                                      .arg(wait));
        std::weak_ptr<Job> weak = job;
        // State is tested again when the timer fires, because during the wait the job may have
        // been unloaded, or started by something else.
        QTimer::singleShot(int(wait), this, [this, weak] {
            if (auto j = weak.lock(); j && !j->unloading && j->pid == 0)
                startJob(j, "keep-alive");
        });
    }
    if (job->unloading || job->sockets.empty())
        return;
    // A service that keeps dying at once while clients wait would be
    // started forever: after a few tries the waiting clients are let go
    // (their connections fail instead of hanging).
    if (job->quickExits >= 5) {
        systemLog(LOG_ERR, QStringLiteral("launchd: %1 keeps exiting at once; dropping waiting clients").arg(job->spec.label));
        for (const auto &[name, fd] : job->sockets) {
            int client;
            // The listening socket does not block, so accept4 fails once the queue is empty and
            // the loop ends.
            while ((client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0)
                ::close(client);
        }
        job->quickExits = 0;
    }
    // A client still waiting makes the socket readable at once, so the job is then started again
    // for it.
    armSockets(*job, true);
}

// Asks the process group to end and kills it after the exit time-out. `done` runs before this
// returns if the job is not running, otherwise from jobExited, so callers have to finish their own
// bookkeeping first.
void Launchd::stopJob(const std::shared_ptr<Job> &job, std::function<void()> done)
{
    if (job->pid == 0) {
        done();
        return;
    }
    // The job may already be out of every table (unload, shutdown); the
    // callback keeps it alive until its process has been reaped.
    job->onExit.push_back([keep = job, done = std::move(done)] { done(); });
    // A stop is already under way: the new callback waits for the same exit, without a second
    // SIGTERM or a longer time-out.
    if (job->killTimer)
        return;
    // The job leads its own process group (setsid at start): its children
    // get the signals too.
    ::kill(-job->pid, SIGTERM);
    job->killTimer = new QTimer(this);
    job->killTimer->setSingleShot(true);
    std::weak_ptr<Job> weak = job;
    connect(job->killTimer, &QTimer::timeout, this, [weak] {
        if (auto j = weak.lock(); j && j->pid > 0)
            ::kill(-j->pid, SIGKILL);
    });
    // The default exit time-out of 20 gives the job 20,000 ms.
    job->killTimer->start(job->spec.exitTimeOut * 1000);
}

// Stops all jobs side by side and calls `done` once, when the last has ended. The jobs are
// collected in a list of their own because both tables are emptied before the processes are gone.
void Launchd::shutdown(std::function<void()> done)
{
    std::vector<std::shared_ptr<Job>> all;
    for (auto &[label, job] : m_jobs)
        all.push_back(job);
    for (auto &a : m_agents)
        all.push_back(a);
    m_agents.clear();
    // The extra one belongs to this function and is given back at the end. stopJob answers at once
    // for a job that is not running, so without it three idle jobs would call `done` before the
    // listener is closed, and with no jobs at all it would never be called.
    auto remaining = std::make_shared<int>(int(all.size()) + 1);
    auto finishOne = [remaining, done] {
        if (--*remaining == 0)
            done();
    };
    for (auto &job : all) {
        job->unloading = true;
        releaseServices(*job);
        stopJob(job, finishOne);
    }
    m_jobs.clear();
    if (m_listener)
        m_listener->invalidate();
    finishOne();
}

// ---- Calendar -----------------------------------------------------------

void Launchd::scheduleCalendarCheck()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Cuts the time to the full minute and adds 60 s: at 10:15:42.300 the next check is at
    // 10:16:00, 17,700 ms away. Computing it anew after each tick keeps small delays from adding
    // up.
    const QDateTime next = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())).addSecs(60);
    m_calendarTimer->start(int(qMax<qint64>(1, now.msecsTo(next))));
}

void Launchd::calendarTick()
{
    const QDateTime now = QDateTime::currentDateTime().addSecs(1);   // the tick may come a little early
    for (auto &[label, job] : m_jobs) {
        // A job still running when its time comes is passed over, and that time is not made up
        // later.
        if (job->pid != 0)
            continue;
        for (const auto &c : job->spec.calendarIntervals) {
            if (c.matches(now)) {
                startJob(job, "calendar");
                // One start is enough, even if several entries name this minute.
                break;
            }
        }
    }
    scheduleCalendarCheck();
}

// ---- Sessions, wake, login items ----------------------------------------

std::shared_ptr<Launchd::Job> Launchd::startAgent(const LaunchJob &spec, uid_t uid)
{
    // A repeated session start gives back the existing entry, so an agent or login item is not run
    // twice for one user. An entry stays here after its process has ended, and is then not started
    // by this either.
    for (auto &a : m_agents)
        if (a->uid == uid && a->spec.label == spec.label)
            return a;   // already in this session
    auto job = std::make_shared<Job>();
    job->spec = spec;
    job->agent = true;
    job->uid = uid;
    m_agents.push_back(job);
    if (spec.runAtLoad)
        startJob(job, "login");
    armInterval(job);
    return job;
}

// A user may announce only their own session; root and launchd's own user may announce anyone's.
// The agents' files are read at each session start, so changes to them take effect at the next
// one.
void Launchd::userSessionDidStart(uid_t uid, uid_t caller, TextReply reply)
{
    if (caller != 0 && caller != uid && !mayAdminister(caller))
        return reply(QStringLiteral("Operation not permitted"));
    const QSet<QString> disabled = disabledLabels();
    const QStringList files = QDir(agentsFolder()).entryList({QStringLiteral("*.plist")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        QString why;
        auto spec = readJobFile(agentsFolder() + QLatin1Char('/') + file, &why);
        if (!spec) {
            systemLog(LOG_ERR, QStringLiteral("launchd: ") + why);
            continue;
        }
        if (!disabled.contains(spec->label))
            startAgent(*spec, uid);
    }
    startLoginItems(uid);
    // Posted after the agents and login items have been gone through; the caller's answer comes
    // from post.
    post(LaunchdNotifications::sessionDidBecomeActive, QVariantMap{{QStringLiteral("uid"), qlonglong(uid)}}, reply);
}

// Only tells observers that the session is no longer active; the user's agents go on running.
void Launchd::userSessionDidResignActive(uid_t uid, uid_t caller, TextReply reply)
{
    if (caller != 0 && caller != uid && !mayAdminister(caller))
        return reply(QStringLiteral("Operation not permitted"));
    post(LaunchdNotifications::sessionDidResignActive, QVariantMap{{QStringLiteral("uid"), qlonglong(uid)}}, reply);
}

void Launchd::systemDidWake(TextReply reply)
{
    post(LaunchdNotifications::didWake, std::nullopt, reply);
}

void Launchd::post(const QString &name, const std::optional<QVariantMap> &userInfo, TextReply reply)
{
    // Answered once posted: a caller that keeps asking waits for its own
    // posts, and what is queued here stays as bounded as its requests.
    m_posts->async([name, userInfo, reply] {
        // Runs on the queue for notifications, so `reply` is called from there too and a slow post
        // does not hold up the job tables.
        DistributedNotificationCenter::defaultCenter().postNotificationName(name, QString(), userInfo);
        reply(QString());
    });
}

void Launchd::prepareFoldersOfUser(uid_t caller, TextReply reply)
{
    // The name of the kernel's user, never one the request could carry.
    reply(makeFoldersOfUser(caller, UserAccounts::userName(caller)));
}

// Changes only the entry of the calling user, whose id comes from the connection, so no one can
// set items for someone else. It records the item for later; startLoginItems starts it at the next
// session start.
void Launchd::setLoginItem(const QString &identifier, const QString &path, bool enabled, uid_t caller,
                           TextReply reply)
{
    if (identifier.isEmpty())
        return reply(QStringLiteral("no identifier"));
    QVariantMap all = loginItems();
    const QString user = QString::number(caller);
    QVariantMap mine = all.value(user).toMap();
    if (enabled) {
        // Checked only when switching on: an item whose program has since been deleted can still
        // be switched off.
        if (!path.startsWith(QLatin1Char('/')) || !QFileInfo::exists(path))
            return reply(QStringLiteral("no login item at %1").arg(path));
        mine.insert(identifier, path);
    } else {
        mine.remove(identifier);
    }
    all.insert(user, mine);
    QString error;
    if (!PropertyList::writeFile(loginItemsFile(), all, PropertyList::Format::XML, &error))
        return reply(error);
    reply(QString());
}

void Launchd::startLoginItems(uid_t uid)
{
    const QVariantMap mine = loginItems().value(QString::number(uid)).toMap();
    for (auto it = mine.begin(); it != mine.end(); ++it) {
        const QString path = it.value().toString();
        // An item may be a plain program or a bundle folder. A folder that is no bundle leaves
        // this empty and is refused by the next test.
        QString executable = path;
        if (QFileInfo(path).isDir()) {
            const auto bundle = Bundle::atPath(path);
            executable = bundle ? bundle->executablePath() : QString();
        }
        if (executable.isEmpty() || !QFileInfo(executable).isExecutable()) {
            systemLog(LOG_ERR, QStringLiteral("launchd: login item %1 has no executable at %2").arg(it.key(), path));
            continue;
        }
        // Filled in by hand and not through fromDictionary; what is not set keeps its default, so
        // the item is not kept alive and has 20 s to end. The identifier serves as the label by
        // which startAgent finds duplicates.
        LaunchJob spec;
        spec.label = it.key();
        spec.program = executable;
        spec.arguments = {executable};
        spec.runAtLoad = true;
        startAgent(spec, uid);
    }
}

// Decides who may install a helper, then leaves the rest to installHelper. Each path either wipes
// the password here or hands it to the password checks, and each outcome sends one answer through
// `reply`, for a user's password only after the check has ended.
void Launchd::blessHelper(const QString &label, QByteArray password, const XPCAuditToken &caller, TextReply reply)
{
    const uid_t uid = caller.effectiveUserIdentifier();
    // Root, and launchd's own user, could write the helper's files
    // themselves: they need prove nothing.
    if (mayAdminister(uid)) {
        AdministratorCheck::wipeEveryCopy(password);
        return installHelper(label, caller, reply);
    }
    // The tests that need no password check come first, so a caller who could not be allowed
    // anyway does not start one.
    if (const QString problem = blessingProblem(uid, caller.effectiveGroupIdentifier(), password); !problem.isEmpty()) {
        AdministratorCheck::wipeEveryCopy(password);
        return refuseBlessing(label, caller, problem, reply);
    }
    // And that user's own password, tested here: the asking program's word
    // that it was given one proves nothing. The answer comes later, and this
    // thread serves everyone else meanwhile.
    QPointer<Launchd> self = this;
    m_passwordChecks->check(uid, std::move(password), [self, label, caller, reply](PasswordChecks::Outcome outcome) {
        // launchd may have been destroyed while the check ran; its members must not be touched
        // then.
        if (!self)
            return reply(QStringLiteral("launchd is shutting down"));
        const uid_t uid = caller.effectiveUserIdentifier();
        QString problem;
        switch (outcome) {
        case PasswordChecks::Outcome::Granted:
            return self->installHelper(label, caller, reply);
        case PasswordChecks::Outcome::NotAdministrator:
            problem = QStringLiteral("the password check did not find user %1 an administrator").arg(uid);
            break;
        case PasswordChecks::Outcome::WrongPassword:
            problem = QStringLiteral("the password of user %1 was not accepted").arg(uid);
            break;
        // This and the time-out use the wording isPasswordNotChecked looks for, so the asking
        // program can tell them from a wrong password.
        case PasswordChecks::Outcome::ServiceError:
            problem = HelperBlessing::passwordNotChecked(uid);
            break;
        case PasswordChecks::Outcome::TimedOut:
            problem = HelperBlessing::passwordNotChecked(
                uid, QStringLiteral(" within %1 s")
                         .arg(std::chrono::duration_cast<std::chrono::seconds>(PasswordChecks::kTimeLimit).count()));
            break;
        case PasswordChecks::Outcome::TooManyPending:
            problem = QStringLiteral("%1 password checks of user %2 are waiting already; ask again once they are "
                                     "answered")
                          .arg(PasswordChecks::kMaxPendingPerUser)
                          .arg(uid);
            break;
        }
        self->refuseBlessing(label, caller, problem, reply);
    });
}

// Common end of the refusals: the log gets the label, user and pid, and the caller gets the
// reason.
void Launchd::refuseBlessing(const QString &label, const XPCAuditToken &caller, const QString &problem,
                             const TextReply &reply)
{
    systemLog(LOG_NOTICE, QStringLiteral("launchd: blessing of %1 for user %2 (pid %3) refused: %4")
                              .arg(label)
                              .arg(caller.effectiveUserIdentifier())
                              .arg(caller.processIdentifier())
                              .arg(problem));
    reply(QStringLiteral("Operation not permitted: ") + problem);
}

// Copies, verifies and installs the helper, then loads its job. What can be refused is refused
// before a helper already loaded is stopped, so a bad request leaves the running one alone.
void Launchd::installHelper(const QString &label, const XPCAuditToken &caller, TextReply reply)
{
    const uid_t uid = caller.effectiveUserIdentifier();
    // Captures by reference, so it may only be used before this function returns; the `install`
    // step below copies what it needs.
    auto refuse = [&](const QString &problem) { refuseBlessing(label, caller, problem, reply); };
    // The label becomes a file name in the bundle, in the tools folder and in the daemons folder,
    // so it must not lead out of them.
    if (label.isEmpty() || label.contains(QLatin1Char('/')) || label.startsWith(QLatin1Char('.')))
        return refuse(QStringLiteral("invalid label \"%1\"").arg(label));

    // The helper is the one the asking program's own bundle carries, copied
    // into root's hands before anything of it is believed.
    QString why;
    const auto application = HelperBlessing::peerApplication(caller, &why);
    if (!application)
        return refuse(why);
    // Kept without the system root, as job lists name paths inside it; sysPath adds the root where
    // a file is really touched.
    const QString installed = QStringLiteral("/Library/PrivilegedHelperTools/") + label;
    const QString carried = application->bundlePath + QStringLiteral("/Contents/Library/LaunchServices/") + label;
    // Shared and not unique because `install` may be stored as a std::function, which needs a
    // copyable callable, and run later.
    std::shared_ptr<HelperBlessing::StagedHelper> staged =
        HelperBlessing::StagedHelper::stage(carried, QFileInfo(sysPath(installed)).path(), label, &why);
    ServiceManagement::Program helper;
    if (staged && !staged->verify(*application, label, &helper, &why))
        staged.reset();   // before the answer: the refusal leaves nothing
    if (!staged)
        return refuse(why);

    // Its job is the helper's own launchd list, run from where it is installed.
    QVariantMap job = helper.launchd;
    // The place the program runs from is set here and not left to the helper's own list. Of the
    // arguments only the first, the program's name, is replaced; the others stay.
    job.insert(QStringLiteral("Label"), label);
    job.insert(QStringLiteral("Program"), installed);
    if (job.contains(QStringLiteral("ProgramArguments"))) {
        QVariantList args = job.value(QStringLiteral("ProgramArguments")).toList();
        if (!args.isEmpty())
            args[0] = installed;
        job.insert(QStringLiteral("ProgramArguments"), args);
    }
    // Parsed only as a test, with the result dropped: a list that could not be loaded is found out
    // before anything is replaced.
    if (!LaunchJob::fromDictionary(job, &why)) {
        staged.reset();
        return refuse(QStringLiteral("the helper's launchd property list is invalid: %1").arg(why));
    }
    systemLog(LOG_NOTICE, QStringLiteral("launchd: blessing %1 from %2 for user %3")
                              .arg(label, application->bundlePath)
                              .arg(uid));
    const QString jobPath = sysPath(QStringLiteral("/Library/LaunchDaemons/") + label + QStringLiteral(".plist"));

    // The program is put in place before the job that names it is written, and the disabled mark
    // is cleared so that the job also loads at the next start. The list is read back through
    // readJobFile, under the same ownership checks as at start. The captured `staged` cleans up
    // its folder when the last copy of this step is destroyed.
    auto install = [=, this] {
        QString error;
        if (!staged->commit(&error))
            return reply(error);
        QDir().mkpath(daemonsFolder());
        if (!PropertyList::writeFile(jobPath, job, PropertyList::Format::XML, &error))
            return reply(QStringLiteral("cannot write the helper's job: %1").arg(error));
        setDisabled(label, false);
        auto spec = readJobFile(jobPath, &error);
        reply(spec ? loadSystemJob(*spec) : error);
    };
    // A helper already loaded is stopped and unloaded first.
    auto it = m_jobs.find(label);
    if (it == m_jobs.end())
        return install();
    auto old = it->second;
    // Taken out of the table and its sockets released before `install` runs, as loadSystemJob
    // refuses a label that is loaded and bindServices a service name that is owned.
    m_jobs.erase(it);
    old->unloading = true;
    if (old->intervalTimer)
        old->intervalTimer->stop();
    releaseServices(*old);
    // Waits for the old process to be reaped, so old and new helper do not run side by side; if
    // none is running, the install happens at once.
    stopJob(old, install);
}
