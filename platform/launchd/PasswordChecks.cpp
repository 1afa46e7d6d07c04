#include "PasswordChecks.h"

#include "ForkedChild.h"
#include "platform/auth/AdministratorCheck.h"
#include "platform/foundation/core/Accounts.h"
#include "platform/foundation/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The check process's exit status.
enum CheckStatus { kGranted = 0, kNotAdministrator = 1, kWrongPassword = 2, kServiceError = 3 };

// How long a check process whose checker was ended gets to end by itself.
constexpr std::chrono::milliseconds kGrace{2000};

PasswordChecks::Outcome outcomeOf(int status)
{
    if (!WIFEXITED(status))
        return PasswordChecks::Outcome::ServiceError;
    switch (WEXITSTATUS(status)) {
    case kGranted:
        return PasswordChecks::Outcome::Granted;
    case kNotAdministrator:
        return PasswordChecks::Outcome::NotAdministrator;
    case kWrongPassword:
        return PasswordChecks::Outcome::WrongPassword;
    default:
        return PasswordChecks::Outcome::ServiceError;
    }
}

// The parent of a process by /proc, or -1.
pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // "pid (name) state ppid …": the name may hold anything, ")" too.
    const QByteArray text = stat.read(4096);
    const qsizetype nameEnd = text.lastIndexOf(')');
    const QList<QByteArray> fields = nameEnd < 0 ? QList<QByteArray>() : text.mid(nameEnd + 2).split(' ');
    bool ok = false;
    const int parent = fields.size() > 1 ? fields.at(1).toInt(&ok) : -1;
    return ok ? pid_t(parent) : -1;
}

// Ends the check process's children: the checker PAM started (in a session
// of its own), stopped or not. The check process then hears its checker
// fail, reaps it and ends by itself, so nothing is left for anybody else
// to reap or to find stopped.
void endChildrenOf(pid_t parent)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok || parentOf(pid) != parent)
            continue;
        // Asked again once held: the number cannot pass to another process
        // between the look and the signal.
        const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0)
            continue;
        if (parentOf(pid) == parent)
            ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        ::close(fd);
    }
}

} // namespace

struct PasswordChecks::Check {
    QByteArray password;   // the check's own copy
    Done done;
    pid_t pid = 0;         // 0 once reaped
    int pidfd = -1;
    QSocketNotifier *exitNotifier = nullptr;
    QTimer *timer = nullptr;
    bool overran = false;

    ~Check()
    {
        AdministratorCheck::wipeEveryCopy(password);
        // Later: either may be the sender whose signal ends the check.
        if (exitNotifier) {
            exitNotifier->setEnabled(false);
            exitNotifier->deleteLater();
        }
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        if (pidfd >= 0)
            ::close(pidfd);
    }

    // The first answer counts; the password is gone before anyone hears it.
    void answer(Outcome outcome)
    {
        AdministratorCheck::wipeEveryCopy(password);
        if (!done)
            return;
        Done once = std::move(done);
        done = nullptr;
        once(outcome);
    }
};

PasswordChecks::PasswordChecks(QObject *parent) : QObject(parent) {}

PasswordChecks::~PasswordChecks()
{
    for (auto &[uid, user] : m_users) {
        if (user.running && user.running->pid > 0) {
            endChildrenOf(user.running->pid);
            // The process itself too: just forked, it may not lead its group yet.
            ::kill(-user.running->pid, SIGKILL);
            ::kill(user.running->pid, SIGKILL);
            ::waitpid(user.running->pid, nullptr, 0);
        }
    }
}

void PasswordChecks::check(uid_t uid, QByteArray password, Done done)
{
    // A copy of the check's own, and the bytes it came in (the request's)
    // zeroed at once: a check may wait while its request is long gone.
    auto check = std::make_unique<Check>();
    check->password = QByteArray(password.constData(), password.size());
    AdministratorCheck::wipeEveryCopy(password);
    check->done = std::move(done);
    if (check->password.size() > kMaxPasswordSize)
        return check->answer(Outcome::WrongPassword);
    User &user = m_users[uid];
    if (qsizetype(user.waiting.size()) + (user.running ? 1 : 0) >= kMaxPendingPerUser)
        return check->answer(Outcome::TooManyPending);
    user.waiting.push_back(std::move(check));
    if (!user.running)
        startNext(uid);
}

void PasswordChecks::startNext(uid_t uid)
{
    auto it = m_users.find(uid);
    if (it == m_users.end())
        return;
    User &user = it->second;
    std::vector<std::unique_ptr<Check>> failed;
    while (!user.running && !user.waiting.empty()) {
        std::unique_ptr<Check> next = std::move(user.waiting.front());
        user.waiting.pop_front();
        QString why;
        if (spawn(uid, *next, &why)) {
            user.running = std::move(next);
        } else {
            systemLog(LOG_ERR, QStringLiteral("launchd: cannot check the password of user %1: %2").arg(uid).arg(why));
            failed.push_back(std::move(next));
        }
    }
    if (!user.running)
        m_users.erase(it);
    // Answered once the table is settled: an answer may ask for another check.
    for (auto &check : failed)
        check->answer(Outcome::ServiceError);
}

bool PasswordChecks::spawn(uid_t uid, Check &check, QString *why)
{
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int nullOut = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    QByteArray uidText = QByteArray::number(uid);
    QByteArray name = QByteArrayLiteral("launchd");
    QByteArray option(kCheckArgument);
    std::array<char *, 4> argv{name.data(), option.data(), uidText.data(), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0) {
        beginForkedChild();
        ::dup2(input[0], 0);
        if (nullOut >= 0)
            ::dup2(nullOut, 1);
        // launchd's own program, even if the file was replaced since.
        ::execve("/proc/self/exe", argv.data(), environ);
        ::_exit(127);
    }
    ::close(input[0]);
    if (nullOut >= 0)
        ::close(nullOut);
    if (pid < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(input[1]);
        return false;
    }
    check.pid = pid;
    check.pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    // No more than PIPE_BUF bytes into an empty pipe: one write takes them
    // whole, without waiting for the process to read.
    static_assert(kMaxPasswordSize <= PIPE_BUF);
    ::fcntl(input[1], F_SETFL, O_NONBLOCK);
    const bool handedOver =
        ::write(input[1], check.password.constData(), size_t(check.password.size())) == check.password.size();
    ::close(input[1]);
    AdministratorCheck::wipeEveryCopy(check.password);
    if (check.pidfd < 0 || !handedOver) {
        *why = check.pidfd < 0 ? QStringLiteral("cannot watch the check process")
                               : QStringLiteral("cannot hand the password over");
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        check.pid = 0;
        return false;
    }

    check.exitNotifier = new QSocketNotifier(check.pidfd, QSocketNotifier::Read, this);
    connect(check.exitNotifier, &QSocketNotifier::activated, this, [this, uid] { ended(uid); });
    check.timer = new QTimer(this);
    check.timer->setSingleShot(true);
    connect(check.timer, &QTimer::timeout, this, [this, uid] { overran(uid); });
    check.timer->start(kTimeLimit);
    return true;
}

void PasswordChecks::overran(uid_t uid)
{
    auto it = m_users.find(uid);
    if (it == m_users.end() || !it->second.running || it->second.running->pid == 0)
        return;
    Check &check = *it->second.running;
    if (check.overran) {
        // The check process itself does not end: it goes, with whatever it
        // started since.
        endChildrenOf(check.pid);
        ::kill(-check.pid, SIGKILL);
        return;
    }
    check.overran = true;
    systemLog(LOG_ERR, QStringLiteral("launchd: the password check of user %1 (pid %2) ran past %3 ms; ending it")
                           .arg(uid)
                           .arg(check.pid)
                           .arg(kTimeLimit.count()));
    endChildrenOf(check.pid);
    check.timer->start(kGrace);
    // The user's next check waits for this one's process to end.
    check.answer(Outcome::TimedOut);
}

void PasswordChecks::ended(uid_t uid)
{
    auto it = m_users.find(uid);
    if (it == m_users.end() || !it->second.running)
        return;
    int status = 0;
    if (::waitpid(it->second.running->pid, &status, WNOHANG) != it->second.running->pid)
        return;
    std::unique_ptr<Check> check = std::move(it->second.running);
    check->pid = 0;
    startNext(uid);
    check->answer(outcomeOf(status));   // nothing more after a time-out
}

int PasswordChecks::runCheck(const char *uidText)
{
    const QByteArray text(uidText);
    bool ok = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const uint uid = ok ? text.toUInt(&ok) : 0;
    if (!ok)
        return kServiceError;
    std::optional<std::string> secret = Accounts::readSecret(STDIN_FILENO, size_t(kMaxPasswordSize));
    if (!secret)
        return kWrongPassword;
    QByteArray password(secret->data(), qsizetype(secret->size()));
    explicit_bzero(secret->data(), secret->size());
    switch (AdministratorCheck::authenticateUser(uid_t(uid), password)) {
    case AdministratorCheck::Result::Granted:
        return kGranted;
    case AdministratorCheck::Result::NotAdministrator:
        return kNotAdministrator;
    case AdministratorCheck::Result::WrongPassword:
        return kWrongPassword;
    case AdministratorCheck::Result::ServiceError:
        break;
    }
    return kServiceError;
}
