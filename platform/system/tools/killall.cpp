// killall: signals processes by name.
//   killall [-SIGNAL] NAME...
// SIGNAL is a name ("HUP", "SIGHUP") or a number; TERM by default. A name
// matches the file name of a process's executable.
//
// Only processes whose executable lies inside the private root named by
// TARVO_ROOT are signalled: the host's killall names processes machine-wide,
// so in a root it would reach another root's programs. Without a private
// root nothing is signalled. Exit status 0 when a process was signalled, 1
// when none matched, 64 for bad usage.
#include "platform/foundation/SysPath.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

struct SignalName {
    const char *name;
    int number;
};
const SignalName kSignals[] = {{"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL},
                               {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"TERM", SIGTERM}, {"STOP", SIGSTOP},
                               {"CONT", SIGCONT}, {"ALRM", SIGALRM}};

int signalNumber(const QString &text)
{
    bool numeric = false;
    const int n = text.toInt(&numeric);
    if (numeric)
        return n > 0 && n < NSIG ? n : -1;
    QString name = text.toUpper();
    if (name.startsWith(QLatin1String("SIG")))
        name = name.mid(3);
    for (const SignalName &s : kSignals)
        if (name == QLatin1String(s.name))
            return s.number;
    return -1;
}

// The executable of a process, without the kernel's mark of a replaced file.
QString executableOf(const QString &pid)
{
    QString target = QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget();
    if (target.endsWith(QLatin1String(" (deleted)")))
        target.chop(10);
    return target;
}

} // namespace

int main(int argc, char **argv)
{
    int signal = SIGTERM;
    int first = 1;
    if (argc > 1 && argv[1][0] == '-') {
        signal = signalNumber(QString::fromLocal8Bit(argv[1] + 1));
        first = 2;
    }
    if (signal < 0 || first >= argc) {
        std::fprintf(stderr, "usage: killall [-SIGNAL] NAME...\n");
        return 64;
    }
    const QString root = systemRoot();
    if (root.isEmpty()) {
        std::fprintf(stderr, "killall: no private root (TARVO_ROOT) to confine the names to\n");
        return 1;
    }
    QStringList names;
    for (int i = first; i < argc; ++i)
        names.append(QString::fromLocal8Bit(argv[i]));

    const pid_t self = ::getpid();
    bool signalled = false;
    const QString inside = root + QLatin1Char('/');
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid || pid == self)
            continue;
        const QString executable = executableOf(entry);
        if (!executable.startsWith(inside) || !names.contains(QFileInfo(executable).fileName()))
            continue;
        if (::kill(pid, signal) == 0)
            signalled = true;
        else
            std::fprintf(stderr, "killall: %d: %s\n", int(pid), std::strerror(errno));
    }
    if (!signalled) {
        std::fprintf(stderr, "No matching processes were found\n");
        return 1;
    }
    return 0;
}
