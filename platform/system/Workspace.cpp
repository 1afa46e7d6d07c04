#include "Workspace.h"

#include "platform/auth/ClientGroup.h"
#include "platform/launchd/LaunchdClient.h"
#include "platform/xpc/XPCAuditToken.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DirectoryEntries.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ErrorText.h"
#include "platform/foundation/PrivateFolder.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SecureStart.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserFolders.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Starts a program that outlives this one, as a grandchild so that no child
// is left to reap, with this process's working folder and standard output.
// The group a set-group-ID program borrowed stays behind: an application or
// browser the user chose would otherwise run holding it. 0 once the program
// runs, else the errno that stopped it.
int startDetached(const QString &program, const QStringList &arguments,
                  const std::optional<QProcessEnvironment> &environment = std::nullopt)
{
    // Everything the children need is made before the fork: after it they
    // only make system calls.
    std::vector<QByteArray> argStore{QFile::encodeName(program)};
    for (const QString &a : arguments)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    std::vector<char *> envp;
    if (environment) {
        for (const QString &entry : environment->toStringList())
            envStore.push_back(entry.toLocal8Bit());
        for (QByteArray &e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    char **const env = environment ? envp.data() : environ;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const int nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (nullIn >= 0)
            ::dup2(nullIn, STDIN_FILENO);
        int failure = EPERM;
        if (SecureStart::dropBorrowedGroup()) {
            ::execve(argv[0], argv.data(), env);
            failure = errno;
        }
        [[maybe_unused]] const ssize_t written = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (nullIn >= 0)
        ::close(nullIn);
    if (child < 0) {
        ::close(report[0]);
        return forkError;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The report's end closes at the exec; a failure is written first.
    int failure = 0;
    ssize_t got;
    do
        got = ::read(report[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return EAGAIN;
    return got == sizeof failure ? failure : 0;
}


// An application opened again while it runs is told so, with the
// arguments of that open: the notification's object is its identifier, its
// user information the process addressed and the arguments.
const QString kReopenApplication = QStringLiteral("tarvoapp.workspace.reopenApplication");
const QString kReopenProcess = QStringLiteral("pid");
const QString kReopenArguments = QStringLiteral("arguments");
// What the application says once it heard and believed an open: its check
// of the opener's code needs the opener still running, so the opener waits
// for this before it may end. Its user information names the opener.
const QString kReopenHeard = QStringLiteral("tarvoapp.workspace.reopenApplicationHeard");
// How long an opener waits for it: a loaded machine's running application
// answers within a second or two.
constexpr auto kReopenHeardWait = std::chrono::seconds(10);

const QString kRecordPid = QStringLiteral("pid");
const QString kRecordStartTime = QStringLiteral("startTime");
const QString kRecordExecutable = QStringLiteral("executable");

// This user's records, in a folder shared by every user.
QString userFolderOfRecords()
{
    return sysPath(userRecordsFolderPath(::geteuid()));
}

QString registryFolder()
{
    return QFileInfo(userFolderOfRecords()).path();
}

bool validIdentifier(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && !id.startsWith(QLatin1Char('.'));
}

// The shared folder may hold anyone's folder but must not let anyone move
// another's away: a real folder of root's or this user's, sticky when
// others may write it.
bool sharedFolderIsSound(const QString &folder)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 0022) == 0 || (st.st_mode & S_ISVTX);
}

// This user's folder of records, opened without following links; -1 when
// there is none or it is not this user's alone.
int openUserFolder()
{
    const QString shared = registryFolder();
    if (!sharedFolderIsSound(shared))
        return -1;
    const QByteArray path = QFile::encodeName(userFolderOfRecords());
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The command name the kernel keeps for the process (its program's file
// name, cut to 15 bytes), readable even where its executable is not.
QByteArray commandName(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    const QByteArray stat = file.open(QIODevice::ReadOnly) ? file.read(1024) : QByteArray();
    const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
    return open >= 0 && close > open ? stat.mid(open + 1, close - open - 1) : QByteArray();
}

// Does the live process run the program its record names? Its executable
// where this process may look. The kernel hides it from any process but
// root for a non-dumpable process (the suite's set-group-ID programs), and
// from a set-group-ID process for every process of its user; what it still
// tells of such a process, its effective group, is the proof: only an exec
// of one of the suite's client programs gives the client group, which no
// user belongs to. The command name, the program's file name cut to 15
// bytes, then says which of them it is; on its own it proves nothing, as
// any program may be given any name.
bool runsProgram(const XPCAuditToken &token, const QString &executable)
{
    const pid_t pid = token.processIdentifier();
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char target[4096];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    if (n >= 0)
        return n < ssize_t(sizeof target) && QFile::decodeName(QByteArray(target, int(n))) == executable;
    if (errno != EACCES && errno != EPERM)
        return false;
    const std::optional<gid_t> clientGroup = ClientGroup::identifier();
    if (!clientGroup || *clientGroup == 0 || token.effectiveGroupIdentifier() != *clientGroup)
        return false;
    const QByteArray name = QFile::encodeName(QFileInfo(executable).fileName()).left(15);
    return !name.isEmpty() && commandName(pid) == name;
}

enum class RecordState { Counts, Ended, Refused };

// A record counts while the process it names runs: the same start time
// (a pid given to a new process has another), this user's, running the
// program that wrote the record.
RecordState checkRecord(int folder, const QByteArray &name, pid_t pid, quint64 *startTime)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return RecordState::Refused;
    struct stat st {};
    QByteArray data;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size <= 4096) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly))
            data = file.read(4096);
    }
    ::close(fd);
    const auto value = PropertyList::parse(data);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return RecordState::Refused;
    const QVariantMap record = value->toMap();
    const QString executable = record.value(kRecordExecutable).toString();
    if (record.value(kRecordPid).toLongLong() != pid || executable.isEmpty())
        return RecordState::Refused;
    const auto started = processStartTime(pid);
    if (!started || qulonglong(record.value(kRecordStartTime).toULongLong()) != *started)
        return RecordState::Ended;
    const auto token = auditTokenForProcess(pid);
    if (!token || token->realUserIdentifier() != ::getuid() || !runsProgram(*token, executable))
        return RecordState::Refused;
    // Checked again: all of the above may have been read from a successor.
    if (processStartTime(pid) != started)
        return RecordState::Ended;
    *startTime = *started;
    return RecordState::Counts;
}

} // namespace

Workspace &Workspace::sharedWorkspace()
{
    static auto *workspace = new Workspace;   // lives as long as the process
    return *workspace;
}

QString Workspace::registrationPath(const QString &bundleIdentifier, pid_t pid) const
{
    return userFolderOfRecords() + QStringLiteral("/%1.%2").arg(bundleIdentifier).arg(pid);
}

bool Workspace::registerRunningApplication(const QString &bundleIdentifier)
{
    const QString id = bundleIdentifier.isEmpty() ? Bundle::main().bundleIdentifier() : bundleIdentifier;
    if (!validIdentifier(id)) {
        systemLog(LOG_ERR, QStringLiteral("workspace: cannot register \"%1\" as an application").arg(id));
        return false;
    }
    const pid_t pid = ::getpid();
    const auto started = processStartTime(pid);
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!started || executable.isEmpty())
        return false;
    // Listening before the record is written: whoever finds the record may
    // open the application again at once.
    observeReopen(id);
    QString error;
    if (!userFolder(userFolderOfRecords(), &error) || !sharedFolderIsSound(registryFolder())) {
        systemLog(LOG_ERR, QStringLiteral("workspace: cannot register %1: no folder of this user's in %2 %3")
                               .arg(id, registryFolder(), error));
        return false;
    }
    const QVariantMap record{{kRecordPid, qlonglong(pid)},
                             {kRecordStartTime, qulonglong(*started)},
                             {kRecordExecutable, executable}};
    const QString path = registrationPath(id, pid);
    if (!writeFileAtomically(path, PropertyList::toBinary(record), &error, 0600)) {
        systemLog(LOG_ERR, QStringLiteral("workspace: cannot register %1: %2").arg(id, error));
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (!m_registered.isEmpty() && m_registered != path)
        QFile::remove(m_registered);
    static bool exitHookInstalled = false;
    if (!exitHookInstalled) {
        exitHookInstalled = true;
        ProcessEnd::atEnd([] { Workspace::sharedWorkspace().unregisterRunningApplication(); });
    }
    m_registered = path;
    return true;
}

void Workspace::observeReopen(const QString &bundleIdentifier)
{
    std::lock_guard lock(m_mutex);
    if (m_reopenIdentifier == bundleIdentifier)
        return;
    DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
    if (m_reopenObserver)
        center.removeObserver(m_reopenObserver);
    m_reopenIdentifier = bundleIdentifier;
    // Only the suite's own programs open the suite's applications. Heard
    // off the main queue, so that the opener is answered at once whatever
    // the main thread is doing; carried out on it.
    m_reopenObserver = center.addObserver(
        kReopenApplication, bundleIdentifier,
        [this, bundleIdentifier](const DistributedNotification &n) {
            if (!n.userInfo || n.userInfo->value(kReopenProcess).toLongLong() != qlonglong(::getpid()))
                return;
            DistributedNotificationCenter::defaultCenter().postNotificationName(
                kReopenHeard, bundleIdentifier, QVariantMap{{kReopenProcess, qlonglong(n.senderProcessIdentifier)}});
            const QStringList arguments = n.userInfo->value(kReopenArguments).toStringList();
            DispatchQueue::main().async([this, arguments] {
                std::function<void(const QStringList &)> handler;
                {
                    std::lock_guard lock(m_mutex);
                    handler = m_reopenHandler;
                }
                if (handler)
                    handler(arguments);
                else
                    activateIgnoringOtherApps(true);
            });
        },
        &DispatchQueue::global(), DistributedNotificationCenter::Senders::Suite);
    if (!m_reopenObserver) {
        m_reopenIdentifier.clear();
        systemLog(LOG_ERR, QStringLiteral("workspace: %1 cannot hear that it is opened again").arg(bundleIdentifier));
    }
}

void Workspace::setReopenHandler(std::function<void(const QStringList &arguments)> handler)
{
    std::lock_guard lock(m_mutex);
    m_reopenHandler = std::move(handler);
}

void Workspace::unregisterRunningApplication()
{
    std::lock_guard lock(m_mutex);
    if (!m_registered.isEmpty())
        QFile::remove(m_registered);
    m_registered.clear();
}

QList<Workspace::RunningApplication>
Workspace::runningApplicationsWithBundleIdentifier(const QString &bundleIdentifier) const
{
    QList<RunningApplication> result;
    if (!validIdentifier(bundleIdentifier))
        return result;
    // Only this user's own records are read: nobody else can write them.
    const int folder = openUserFolder();
    if (folder < 0)
        return result;
    const QByteArray prefix = QFile::encodeName(bundleIdentifier) + '.';
    for (const QByteArray &name : directoryEntries(folder)) {
        if (!name.startsWith(prefix))
            continue;
        bool numeric = false;
        const pid_t pid = name.mid(prefix.size()).toInt(&numeric);
        if (!numeric || pid <= 0)
            continue;
        quint64 started = 0;
        switch (checkRecord(folder, name, pid, &started)) {
        case RecordState::Counts:
            result.append({bundleIdentifier, pid, started});
            break;
        case RecordState::Ended:
            ::unlinkat(folder, name.constData(), 0);   // left by a process that ended
            break;
        case RecordState::Refused:
            break;
        }
    }
    ::close(folder);
    return result;
}

bool Workspace::earlierCopyRuns(const QString &bundleIdentifier) const
{
    const pid_t self = ::getpid();
    const auto started = processStartTime(self);
    for (const RunningApplication &app : runningApplicationsWithBundleIdentifier(bundleIdentifier)) {
        if (app.processIdentifier == self)
            continue;
        if (!started || app.startTime < *started || (app.startTime == *started && app.processIdentifier < self))
            return true;
    }
    return false;
}

namespace {

// The process holding the lock of the program's one copy, named, when it
// is no copy of this program; empty when it is one, or none can be told.
QString otherHolderOf(const QString &lockPath)
{
    const std::optional<pid_t> pid = PrivateFileLock::holder(lockPath);
    if (!pid || *pid == ::getpid())
        return {};
    const auto token = auditTokenForProcess(*pid);
    if (!token)
        return {};
    if (token->realUserIdentifier() == ::getuid() &&
        runsProgram(*token, QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()))
        return {};
    const QByteArray name = commandName(*pid);
    return QStringLiteral("%1 (process %2)")
        .arg(name.isEmpty() ? QStringLiteral("a program") : QString::fromLocal8Bit(name))
        .arg(*pid);
}

// Tells the running copy `target` of application `id` that it is opened
// again with `arguments`, and waits until it says it heard: this process
// may end as soon as it returns. Empty once heard, else why not.
QString reopen(const QString &id, pid_t target, const QStringList &arguments)
{
    struct Heard {
        std::mutex mutex;
        std::condition_variable said;
        bool heard = false;
    };
    const auto heard = std::make_shared<Heard>();
    DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
    // Only the process the record names can answer, whose pid the kernel
    // vouches for; its code is not looked at, which would keep a thread of
    // this process at work while it ends.
    const quint64 observer = center.addObserver(
        kReopenHeard, id,
        [heard, target](const DistributedNotification &n) {
            if (n.senderProcessIdentifier != target || !n.userInfo
                || n.userInfo->value(kReopenProcess).toLongLong() != qlonglong(::getpid()))
                return;
            std::lock_guard lock(heard->mutex);
            heard->heard = true;
            heard->said.notify_all();
        },
        &DispatchQueue::global(), DistributedNotificationCenter::Senders::Anyone);
    QString problem;
    if (!center.postNotificationName(kReopenApplication, id,
                                     QVariantMap{{kReopenProcess, qlonglong(target)}, {kReopenArguments, arguments}})) {
        problem = QStringLiteral("cannot tell the running %1 to come forward").arg(id);
    } else {
        std::unique_lock lock(heard->mutex);
        if (!heard->said.wait_for(lock, kReopenHeardWait, [&] { return heard->heard; }))
            problem = QStringLiteral("the running %1 (process %2) did not answer within %3 s")
                          .arg(id)
                          .arg(target)
                          .arg(std::chrono::seconds(kReopenHeardWait).count());
    }
    center.removeObserver(observer);
    return problem;
}

} // namespace

bool Workspace::claimOnlyCopy(const QString &bundleIdentifier, QString *heldByOther)
{
    QString error;
    if (validIdentifier(bundleIdentifier) && userFolder(userFolderOfRecords(), &error) &&
        sharedFolderIsSound(registryFolder())) {
        const QString path = userFolderOfRecords() + QLatin1Char('/') + bundleIdentifier + QStringLiteral(".lock");
        {
            std::lock_guard guard(m_mutex);
            if (m_onlyCopy && m_onlyCopyPath == path)
                return true;   // claimed before: a second lock of this process's would be refused
        }
        auto lock = std::make_shared<PrivateFileLock>(path, 0);
        if (lock->heldByAnother()) {
            if (heldByOther)
                *heldByOther = otherHolderOf(path);
            return false;
        }
        if (lock->held()) {
            std::lock_guard guard(m_mutex);
            m_onlyCopy = std::move(lock);
            m_onlyCopyPath = path;
            return true;
        }
        error = lock->error();
    }
    systemLog(LOG_WARNING, QStringLiteral("workspace: deciding whether %1 runs already without its lock (%2)")
                               .arg(bundleIdentifier, error));
    return !earlierCopyRuns(bundleIdentifier);
}

bool Workspace::launchApplicationAtPath(const QString &path, const QStringList &arguments, QString *error,
                                        const std::optional<QProcessEnvironment> &environment)
{
    QString executable = path;
    if (QFileInfo(path).isDir()) {
        const auto bundle = Bundle::atPath(path);
        executable = bundle ? bundle->executablePath() : QString();
    }
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable()) {
        if (error)
            *error = QStringLiteral("%1 is not an application").arg(path);
        return false;
    }
    // One copy per user in this root: the running one comes forward. A
    // copy that opens its own application (a second start handing its
    // arguments to the first) is not the one told.
    if (const QString id = Bundle::forExecutable(executable).bundleIdentifier(); validIdentifier(id)) {
        QList<RunningApplication> running = runningApplicationsWithBundleIdentifier(id);
        running.removeIf([](const RunningApplication &app) { return app.processIdentifier == ::getpid(); });
        if (!running.isEmpty()) {
            const QString problem = reopen(id, running.first().processIdentifier, arguments);
            setError(error, problem);
            return problem.isEmpty();
        }
    }
    if (const int failure = startDetached(executable, arguments, environment)) {
        setError(error, QStringLiteral("cannot start %1: %2").arg(executable, QString::fromLocal8Bit(std::strerror(failure))));
        return false;
    }
    return true;
}

bool Workspace::openURL(const QUrl &url)
{
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return false;
    return startDetached(QStringLiteral("/usr/bin/xdg-open"), {url.toString(QUrl::FullyEncoded)}) == 0;
}

void Workspace::setActivationHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_activationHandler = std::move(handler);
}

void Workspace::activateIgnoringOtherApps(bool)
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_activationHandler;
    }
    if (handler)
        DispatchQueue::main().async(std::move(handler));
}

void Workspace::setProcessTypeHandler(std::function<void(bool)> handler)
{
    std::lock_guard lock(m_mutex);
    m_processTypeHandler = std::move(handler);
}

ProcessApplicationTransformState Workspace::processType() const
{
    std::lock_guard lock(m_mutex);
    return m_processType;
}

int32_t TransformProcessType(const ProcessSerialNumber *psn, ProcessApplicationTransformState state)
{
    constexpr int32_t paramErr = -50;
    if (!psn || psn->highLongOfPSN != 0 || psn->lowLongOfPSN != kCurrentProcess)
        return paramErr;
    if (state != kProcessTransformToForegroundApplication && state != kProcessTransformToBackgroundApplication
        && state != kProcessTransformToUIElementApplication)
        return paramErr;
    Workspace &ws = Workspace::sharedWorkspace();
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(ws.m_mutex);
        ws.m_processType = state;
        handler = ws.m_processTypeHandler;
    }
    if (handler) {
        const bool shows = state == kProcessTransformToForegroundApplication;
        DispatchQueue::main().async([handler, shows] { handler(shows); });
    }
    return 0;
}

quint64 Workspace::addObserver(const QString &name, std::function<void()> callback, DispatchQueue *queue)
{
    const uid_t me = ::getuid();
    return DistributedNotificationCenter::defaultCenter().addObserver(
        name, QString(),
        [callback = std::move(callback), me](const DistributedNotification &n) {
            // Only launchd (root, or the user running the platform) speaks for the machine.
            if (n.senderUserIdentifier != 0 && n.senderUserIdentifier != me)
                return;
            // Session notifications name the user whose session changed.
            const QVariant uid = n.userInfo ? n.userInfo->value(QStringLiteral("uid")) : QVariant();
            if (uid.isValid() && uid.toLongLong() != qlonglong(me))
                return;
            callback();
        },
        queue, DistributedNotificationCenter::Senders::Anyone);
}

void Workspace::removeObserver(quint64 token)
{
    DistributedNotificationCenter::defaultCenter().removeObserver(token);
}

QString Workspace::notifySystemDidWake()
{
    return askLaunchd([](LaunchdControlProtocol &l, std::function<void(QString)> r) { l.systemDidWakeWithReply(r); });
}

QString Workspace::notifyUserSessionDidStart(uid_t uid)
{
    return askLaunchd([uid](LaunchdControlProtocol &l, std::function<void(QString)> r) {
        l.userSessionDidStart(uint32_t(uid), r);
    });
}

QString Workspace::notifyUserSessionDidResignActive(uid_t uid)
{
    return askLaunchd([uid](LaunchdControlProtocol &l, std::function<void(QString)> r) {
        l.userSessionDidResignActive(uint32_t(uid), r);
    });
}
