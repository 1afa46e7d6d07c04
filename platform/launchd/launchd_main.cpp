// launchd: loads the system's jobs at start, starts them on demand and on
// schedule, and answers launchctl. SIGTERM stops every job, then launchd.
#include "Launchd.h"
#include "PasswordChecks.h"
#include "platform/foundation/SysPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    // A password test launchd started (see PasswordChecks).
    if (argc == 3 && std::strcmp(argv[1], PasswordChecks::kCheckArgument) == 0)
        return PasswordChecks::runCheck(argv[2]);
    // Blocked before any thread exists, so only the signalfd sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    Launchd launchd;
    QString error;
    if (!launchd.start(&error)) {
        std::fprintf(stderr, "launchd: %s\n", qPrintable(error));
        return 1;
    }
    const QString pidFile = sysPath(QStringLiteral("/var/run/launchd.pid"));
    QDir().mkpath(QFileInfo(pidFile).path());
    QFile file(pidFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::number(::getpid()) + '\n');
    file.close();

    const int sfd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    QSocketNotifier notifier(sfd, QSocketNotifier::Read);
    bool stopping = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info;
        [[maybe_unused]] ssize_t n = ::read(sfd, &info, sizeof info);
        if (stopping)
            return;
        stopping = true;
        launchd.shutdown([&app] { app.quit(); });
    });
    const int rc = app.exec();
    QFile::remove(pidFile);
    return rc;
}
