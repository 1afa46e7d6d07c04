#include "Workspace.h"

#include "platform/launchd/LaunchdClient.h"
#include "platform/xpc/XPCAuditToken.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString registryFolder()
{
    return sysPath(QStringLiteral("/var/run/applications"));
}

bool validIdentifier(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && !id.startsWith(QLatin1Char('.'));
}

} // namespace

Workspace &Workspace::sharedWorkspace()
{
    static auto *workspace = new Workspace;   // lives as long as the process
    return *workspace;
}

QString Workspace::registrationPath(const QString &bundleIdentifier, pid_t pid) const
{
    return registryFolder() + QStringLiteral("/%1.%2").arg(bundleIdentifier).arg(pid);
}

bool Workspace::registerRunningApplication(const QString &bundleIdentifier)
{
    const QString id = bundleIdentifier.isEmpty() ? Bundle::main().bundleIdentifier() : bundleIdentifier;
    if (!validIdentifier(id)) {
        systemLog(LOG_ERR, QStringLiteral("workspace: cannot register \"%1\" as an application").arg(id));
        return false;
    }
    const auto token = auditTokenForProcess(::getpid());
    if (!token)
        return false;
    const QString folder = registryFolder();
    if (!QDir(folder).exists()) {
        QDir().mkpath(folder);
        // Shared by every user's applications; each removes only its own.
        ::chmod(QFile::encodeName(folder).constData(), 01777);
    }
    const QString path = registrationPath(id, ::getpid());
    QString error;
    if (!writeFileAtomically(path, token->data(), &error, 0644)) {
        systemLog(LOG_ERR, QStringLiteral("workspace: cannot register %1: %2").arg(id, error));
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (!m_registered.isEmpty() && m_registered != path)
        QFile::remove(m_registered);
    static bool exitHookInstalled = false;
    if (!exitHookInstalled) {
        exitHookInstalled = true;
        std::atexit([] { Workspace::sharedWorkspace().unregisterRunningApplication(); });
    }
    m_registered = path;
    return true;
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
    const QString prefix = bundleIdentifier + QLatin1Char('.');
    QDir folder(registryFolder());
    for (const QString &name : folder.entryList(QDir::Files)) {
        if (!name.startsWith(prefix))
            continue;
        bool numeric = false;
        const pid_t pid = name.mid(prefix.size()).toInt(&numeric);
        if (!numeric || pid <= 0)
            continue;
        QFile file(folder.filePath(name));
        const auto token = file.open(QIODevice::ReadOnly) ? XPCAuditToken::fromData(file.read(64)) : std::nullopt;
        // The start time in the record tells a live registrant from a new
        // process that got the same pid.
        if (!token || token->processIdentifier() != pid || !auditTokenIsCurrent(*token)) {
            QFile::remove(file.fileName());   // left by a process that ended
            continue;
        }
        result.append({bundleIdentifier, pid});
    }
    return result;
}

bool Workspace::launchApplicationAtPath(const QString &path, const QStringList &arguments, QString *error)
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
    qint64 pid = 0;
    if (!QProcess::startDetached(executable, arguments, QString(), &pid)) {
        if (error)
            *error = QStringLiteral("cannot start %1").arg(executable);
        return false;
    }
    return true;
}

bool Workspace::openURL(const QUrl &url)
{
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return false;
    return QProcess::startDetached(QStringLiteral("/usr/bin/xdg-open"), {url.toString(QUrl::FullyEncoded)});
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
        queue);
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
