/*
 * Runs other programs for the helper and returns what they print. Each public method goes through
 * spawn(), which resolves the program, starts it with a small fixed environment and no inherited
 * descriptors, drains its pipes to the end and waits for it to exit. The methods differ in which
 * streams they capture and in how a failed start shows. Calls block until the program is done,
 * with no time limit, so flushDNS() moves its work to a global queue.
 */
#include "KPBShell.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kChunk = 1024;

enum class Capture {
    Together,     // standard output and error on one pipe
    OutputOnly,   // standard output; error stays the helper's
    Separately,   // each on its own pipe
};

struct Outcome {
    bool started = false;
    // The program's exit status; -1 when it did not start or did not exit.
    int exitStatus = -1;
    QByteArray output;
    QByteArray error;
};

QString decoded(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of holding it for a later
    // call. One invalid byte empties the whole text, so callers cannot tell undecodable output
    // from none.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// What every child starts with, and nothing more.
std::vector<QByteArray> childEnvironment()
{
    QByteArray path = "/usr/bin:/bin:/usr/sbin:/sbin";
    // With a private root its folders come first and the system's stay as a fallback: root "/r"
    // gives "/r/usr/bin:/r/bin:/r/usr/sbin:/r/sbin:/usr/bin:...".
    if (const QByteArray root = QFile::encodeName(systemRoot()); !root.isEmpty())
        path = root + "/usr/bin:" + root + "/bin:" + root + "/usr/sbin:" + root + "/sbin:" + path;
    std::vector<QByteArray> env{"PATH=" + path, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    for (const char *name : {"TARVO_ROOT", "TARVO_OS_VERSION"}) {
        if (const char *value = std::getenv(name))
            env.push_back(QByteArray(name) + '=' + value);
    }
    return env;
}

void logRefusal(const QString &launchPath, const QString &reason)
{
    systemLog(LOG_ERR, QStringLiteral("cannot run %1: %2").arg(launchPath, reason));
}

void closeIfOpen(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    // Marking the descriptor closed makes a second call harmless; otherwise it could close an
    // unrelated file that has since been given the same number.
    fd = -1;
}

Outcome spawn(const QString &launchPath, const QStringList &arguments, Capture capture)
{
    Outcome outcome;
    QString refusal;
    const QString program = resolveProgramPath(launchPath, &refusal);
    if (program.isEmpty()) {
        logRefusal(launchPath, refusal);
        return outcome;
    }
    const QByteArray programBytes = QFile::encodeName(program);
    // The program sees the path as the caller wrote it in argv[0], while the resolved path is what
    // gets executed. argv holds only pointers into these arrays, so they must live until
    // posix_spawn returns.
    std::vector<QByteArray> argStore{QFile::encodeName(launchPath)};
    for (const QString &a : arguments)
        argStore.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore = childEnvironment();
    std::vector<char *> envp;
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Close-on-exec is set as the pipes are made, so a program started by another thread at that
    // moment does not keep a write end, which would delay the end of output here.
    if (::pipe2(out, O_CLOEXEC) != 0 || (capture == Capture::Separately && ::pipe2(err, O_CLOEXEC) != 0)) {
        logRefusal(launchPath, QString::fromLocal8Bit(std::strerror(errno)));
        closeIfOpen(out[0]);
        closeIfOpen(out[1]);
        return outcome;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its input gets end of file at once instead of waiting for input that
    // will not come.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (capture == Capture::Together)
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    else if (capture == Capture::Separately)
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Listening sockets, the PF device and every other descriptor stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals are inherited through exec, so both are reset; otherwise the
    // program might not react to a signal the helper blocks or ignores.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, programBytes.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The helper's own write ends must be closed before reading: a pipe reports its end only when
    // no writer is left, and the loop below would otherwise wait forever.
    closeIfOpen(out[1]);
    closeIfOpen(err[1]);
    if (spawned != 0) {
        // posix_spawn returns the error number itself, so errno is not used here.
        logRefusal(launchPath, QString::fromLocal8Bit(std::strerror(spawned)));
        closeIfOpen(out[0]);
        closeIfOpen(err[0]);
        return outcome;
    }
    outcome.started = true;

    // Both streams are drained together so neither can fill and stall the
    // program while the other is read.
    struct Stream {
        int fd;
        QByteArray *into;
    };
    std::vector<Stream> open{{out[0], &outcome.output}};
    if (err[0] >= 0)
        open.push_back({err[0], &outcome.error});
    char buffer[kChunk];
    while (!open.empty()) {
        std::vector<pollfd> fds;
        for (const Stream &s : open)
            fds.push_back({s.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Going backwards keeps the indexes of fds and open in step: erasing entry 1 leaves entry
        // 0 where it was, while going forwards would shift entries not yet visited.
        for (size_t i = fds.size(); i-- > 0;) {
            // A hang-up can arrive with data still in the pipe, so it also leads to a read; the
            // stream is closed only when read returns 0 or fails.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
                continue;
            const ssize_t n = ::read(open[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                open[i].into->append(buffer, n);
            } else if (n == 0 || errno != EINTR) {
                ::close(open[i].fd);
                open.erase(open.begin() + qsizetype(i));
            }
        }
    }
    // Streams are left here only when poll itself failed. The output gathered up to then is kept.
    for (const Stream &s : open)
        ::close(s.fd);
    int status = 0;
    pid_t waited = 0;
    // Waiting also reaps the child, which would otherwise stay as a zombie; an interrupted wait is
    // repeated.
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A program that exits with 3 gives 3; one ended by a signal keeps the initial -1.
    if (waited == pid && WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    return outcome;
}

} // namespace

QString KPBShell::run(const QString &launchPath, const QStringList &arguments) const
{
    // A program that could not be started gives an empty string, just like one that printed
    // nothing; only the log tells them apart.
    return decoded(spawn(launchPath, arguments, Capture::Together).output);
}

QString KPBShell::runReadingOutput(const QString &launchPath, const QStringList &arguments) const
{
    return decoded(spawn(launchPath, arguments, Capture::OutputOnly).output);
}

std::pair<QString, QString> KPBShell::runWithError(const QString &launchPath, const QStringList &arguments,
                                                   int *exitStatus) const
{
    const Outcome outcome = spawn(launchPath, arguments, Capture::Separately);
    if (exitStatus)
        *exitStatus = outcome.exitStatus;
    return {decoded(outcome.output), decoded(outcome.error)};
}

QString KPBShell::runOutputOnly(const QString &launchPath, const QStringList &arguments) const
{
    return decoded(spawn(launchPath, arguments, Capture::OutputOnly).output);
}

QString KPBShell::runAppleScript(const QStringList &command) const
{
    if (command.isEmpty())
        return QStringLiteral("ERROR");
    // The first element is the program and the rest are its arguments, with no shell between.
    // "ERROR" stands for an empty command or a failed start; a program that ran and exited with a
    // failure still returns its output.
    const Outcome outcome = spawn(command.first(), command.mid(1), Capture::OutputOnly);
    return outcome.started ? decoded(outcome.output) : QStringLiteral("ERROR");
}

void KPBShell::runAppleScriptAsAdministrator(const QStringList &command) const
{
    if (!command.isEmpty())
        spawn(command.first(), command.mid(1), Capture::OutputOnly);
}

KPBShell &helperShell()
{
    static KPBShell shell;
    return shell;
}

void flushDNS()
{
    // Both commands sit in one block so that they run in order, the second only after the first
    // has exited. Before 10.15 only the signal to mDNSResponder is sent.
    DispatchQueue::global().async([] {
        if (ProcessInfo::isOperatingSystemAtLeast({10, 15, 0}))
            helperShell().run(QStringLiteral("/usr/bin/dscacheutil"), {QStringLiteral("-flushcache")});
        helperShell().run(QStringLiteral("/usr/bin/killall"), {QStringLiteral("-HUP"), QStringLiteral("mDNSResponder")});
    });
}
