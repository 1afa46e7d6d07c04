#include "XPCAuditToken.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77   // Linux 6.5; older headers lack the name
#endif

namespace {

QByteArray readProcFile(pid_t pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096);
}

} // namespace

// Field 22 of /proc/<pid>/stat. The command name (field 2) may hold blanks
// and parentheses, so counting starts after its last ')'.
std::optional<quint64> processStartTime(pid_t pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is field 3 (state), so field 22 is fields[19].
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    bool ok = false;
    const quint64 value = fields[19].toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

namespace {

// Which program the process runs: device and inode of its executable, folded
// to 32 bits; 0 when this process may not look (another user's process).
uint32_t executableIdentity(pid_t pid)
{
    struct stat st;
    if (::stat(QByteArray("/proc/" + QByteArray::number(pid) + "/exe").constData(), &st) != 0)
        return 0;
    const quint64 ino = quint64(st.st_ino), dev = quint64(st.st_dev);
    quint64 h = (ino * 0x9E3779B97F4A7C15ULL) ^ (dev * 0xC2B2AE3D27D4EB4FULL);
    h ^= h >> 29;
    return uint32_t(h) ^ uint32_t(h >> 32);
}

// The pid version: the start time, which tells a recycled pid apart, mixed
// with the program, which tells an exec apart (exec keeps the start time).
std::optional<uint32_t> pidVersion(pid_t pid)
{
    const auto start = processStartTime(pid);
    if (!start)
        return std::nullopt;
    return static_cast<uint32_t>(*start) ^ executableIdentity(pid);
}

// The first number after "<key>:" in /proc/<pid>/status (the real id for
// "Uid"/"Gid").
std::optional<uint32_t> statusField(const QByteArray &status, const char *key)
{
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith(key))
            continue;
        const QList<QByteArray> parts = line.mid(qsizetype(strlen(key))).simplified().split(' ');
        bool ok = false;
        const uint32_t value = parts.value(0).toUInt(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

uint32_t procNumber(pid_t pid, const char *name, uint32_t fallback)
{
    bool ok = false;
    const uint32_t value = readProcFile(pid, name).trimmed().toUInt(&ok);
    return ok ? value : fallback;
}

// Fills everything but the effective ids from /proc. nullopt when the
// process does not exist.
std::optional<XPCAuditToken> tokenFromProc(pid_t pid)
{
    const auto version = pidVersion(pid);
    const QByteArray status = readProcFile(pid, "status");
    const auto ruid = statusField(status, "Uid:");
    const auto rgid = statusField(status, "Gid:");
    if (!version || !ruid || !rgid)
        return std::nullopt;
    XPCAuditToken token;
    token.val[XPCAuditToken::AuditUser] = procNumber(pid, "loginuid", UINT32_MAX);
    token.val[XPCAuditToken::RealUser] = *ruid;
    token.val[XPCAuditToken::RealGroup] = *rgid;
    token.val[XPCAuditToken::Pid] = static_cast<uint32_t>(pid);
    token.val[XPCAuditToken::AuditSession] = procNumber(pid, "sessionid", UINT32_MAX);
    token.val[XPCAuditToken::PidVersion] = *version;
    return token;
}

bool pidfdHasExited(int pidfd)
{
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;   // readable once the process has ended
}

} // namespace

QByteArray XPCAuditToken::data() const
{
    QByteArray out(kSize, Qt::Uninitialized);
    std::memcpy(out.data(), val.data(), kSize);
    return out;
}

std::optional<XPCAuditToken> XPCAuditToken::fromData(const QByteArray &data)
{
    if (data.size() != kSize)
        return std::nullopt;
    XPCAuditToken token;
    std::memcpy(token.val.data(), data.constData(), kSize);
    return token;
}

std::optional<XPCAuditToken> auditTokenForSocket(int fd, int *pidfdOut, QString *error)
{
    if (pidfdOut)
        *pidfdOut = -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
        if (error)
            *error = QStringLiteral("no peer credentials: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return std::nullopt;
    }
    // The pidfd pins the identity of the process that connected; without
    // one (older kernels) pidfd_open is the best we have.
    int pidfd = -1;
    len = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0)
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, cred.pid, 0));
    auto token = tokenFromProc(cred.pid);
    // Anything read from /proc after the peer exited may describe a new
    // process with the same pid.
    if (!token || pidfd < 0 || pidfdHasExited(pidfd)) {
        if (pidfd >= 0)
            ::close(pidfd);
        if (error)
            *error = QStringLiteral("peer process %1 has gone").arg(cred.pid);
        return std::nullopt;
    }
    token->val[XPCAuditToken::EffectiveUser] = cred.uid;
    token->val[XPCAuditToken::EffectiveGroup] = cred.gid;
    if (pidfdOut)
        *pidfdOut = pidfd;
    else
        ::close(pidfd);
    return token;
}

std::optional<XPCAuditToken> auditTokenForProcess(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    auto token = tokenFromProc(pid);
    if (!token)
        return std::nullopt;
    const QByteArray status = readProcFile(pid, "status");
    for (const QByteArray &line : status.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 3 && (parts[0] == "Uid:" || parts[0] == "Gid:")) {
            const uint32_t effective = parts[2].toUInt();
            token->val[parts[0] == "Uid:" ? XPCAuditToken::EffectiveUser
                                          : XPCAuditToken::EffectiveGroup] = effective;
        }
    }
    return token;
}

bool auditTokenIsCurrent(const XPCAuditToken &token)
{
    const auto version = pidVersion(token.processIdentifier());
    return version && *version == token.pidVersion();
}

QString executablePathForAuditToken(const XPCAuditToken &token)
{
    if (!auditTokenIsCurrent(token))
        return {};
    const QString path =
        QFileInfo(QStringLiteral("/proc/%1/exe").arg(token.processIdentifier())).symLinkTarget();
    // Checked again: the link may have been read from a successor process.
    return auditTokenIsCurrent(token) ? path : QString();
}

namespace {

XPCSenderCheck::Program programOf(int procFolder)
{
    XPCSenderCheck::Program program;
    struct stat st {};
    if (::fstatat(procFolder, "exe", &st, 0) != 0) {
        program.error = errno;
        return program;
    }
    program.dev = st.st_dev;
    program.ino = st.st_ino;
    return program;
}

// A look that failed for want of rights (another user's process, or one that
// is not dumpable, seen by a service that is not root) can be repeated
// with the same outcome; one that failed because the process ended cannot.
bool processEnded(int error)
{
    return error == ENOENT || error == ESRCH;
}

// Is the address space `pagemap` was opened on still some process's? One
// entry of it (for page 0, never mapped) reads while it is; once the last
// process using it let go of it (an exec, or the end of the process) the
// file reads as empty. Nothing of the process's memory is touched.
enum class AddressSpace { InUse, GivenUp, Unknown };
AddressSpace addressSpaceState(int pagemap)
{
    uint64_t entry = 0;
    ssize_t got;
    do
        got = ::pread(pagemap, &entry, sizeof entry, 0);
    while (got < 0 && errno == EINTR);
    if (got == ssize_t(sizeof entry))
        return AddressSpace::InUse;
    return got == 0 ? AddressSpace::GivenUp : AddressSpace::Unknown;
}

} // namespace

std::unique_ptr<XPCSenderCheck> XPCSenderCheck::forToken(const XPCAuditToken &token, QString *error)
{
    const pid_t pid = token.processIdentifier();
    const QByteArray path = "/proc/" + QByteArray::number(pid);
    const int folder = pid > 0 ? ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (folder < 0) {
        if (error)
            *error = QStringLiteral("peer process %1 has gone").arg(pid);
        return nullptr;
    }
    // Opened before the program is looked at, so the address space it holds
    // is the one of the program the token names (or of a later exec, which
    // the look then sees).
    int addressSpace = ::openat(folder, "pagemap", O_RDONLY | O_CLOEXEC);
    const Program program = programOf(folder);
    // Taken after the folder was opened: a token still current then proves
    // the folder is the token's process, not a successor with its pid.
    if (processEnded(program.error) || !auditTokenIsCurrent(token)) {
        if (addressSpace >= 0)
            ::close(addressSpace);
        ::close(folder);
        if (error)
            *error = QStringLiteral("peer process %1 has gone or runs another program").arg(pid);
        return nullptr;
    }
    // A file that does not read as in use now tells nothing later.
    if (addressSpace >= 0 && addressSpaceState(addressSpace) != AddressSpace::InUse) {
        ::close(addressSpace);
        addressSpace = -1;
    }
    return std::unique_ptr<XPCSenderCheck>(new XPCSenderCheck(pid, folder, addressSpace, program));
}

XPCSenderCheck::~XPCSenderCheck()
{
    if (m_addressSpace >= 0)
        ::close(m_addressSpace);
    ::close(m_procFolder);
}

QString XPCSenderCheck::problem(pid_t sender) const
{
    if (sender != m_pid)
        return sender > 0 ? QStringLiteral("a message from pid %1, not the connection's pid %2").arg(sender).arg(m_pid)
                          : QStringLiteral("a message with no sender identity");
    if (m_addressSpace >= 0) {
        switch (addressSpaceState(m_addressSpace)) {
        case AddressSpace::InUse:
            return {};
        case AddressSpace::GivenUp: {
            const QString problem = programProblem();
            return problem.isEmpty() ? QStringLiteral("pid %1 ran a program again since it connected").arg(m_pid)
                                     : problem;
        }
        case AddressSpace::Unknown:
            break;   // the program file decides
        }
    }
    return programProblem();
}

QString XPCSenderCheck::programProblem() const
{
    const Program now = programOf(m_procFolder);
    if (processEnded(now.error))
        return QStringLiteral("pid %1 ended before its message was read").arg(m_pid);
    if (!(now == m_program))
        return QStringLiteral("pid %1 runs another program since it connected").arg(m_pid);
    return {};
}

bool passCredentials(int fd)
{
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

ssize_t receiveWithSender(int fd, void *buffer, size_t size, int flags, std::optional<ucred> *sender,
                          int *messageFlags)
{
    sender->reset();
    iovec iov{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &msg, flags | MSG_CMSG_CLOEXEC);
    if (messageFlags)
        *messageFlags = msg.msg_flags;
    if (got < 0)
        return got;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            *sender = cred;
        }
    }
    return got;
}

QString namespaceProblem(pid_t pid)
{
    for (const char *kind : {"user", "mnt"}) {
        struct stat own {}, peer {};
        const QByteArray name = QByteArray("/ns/") + kind;
        if (::stat(("/proc/self" + name).constData(), &own) != 0)
            return QStringLiteral("this process's %1 namespace cannot be read").arg(QLatin1String(kind));
        if (::stat(("/proc/" + QByteArray::number(pid) + name).constData(), &peer) != 0) {
            if (errno == EACCES || errno == EPERM)
                continue;
            return QStringLiteral("peer process %1 has gone").arg(pid);
        }
        if (own.st_dev != peer.st_dev || own.st_ino != peer.st_ino)
            return QStringLiteral("pid %1 runs in another %2 namespace").arg(pid).arg(QLatin1String(kind));
    }
    return {};
}
