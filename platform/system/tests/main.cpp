#include "platform/foundation/PrivateFolder.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/launchd/LaunchdClient.h"
#include "platform/system/ProgramStart.h"
#include "platform/system/Workspace.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// "--register ID": a second application that stays registered until its
// standard input closes; it prints how many applications of ID it sees,
// and again for each line it reads.
int registerApplication(const char *id)
{
    Workspace &workspace = Workspace::sharedWorkspace();
    if (!workspace.registerRunningApplication(QString::fromUtf8(id)))
        return 1;
    const auto count = [&] {
        return int(workspace.runningApplicationsWithBundleIdentifier(QString::fromUtf8(id)).size());
    };
    std::printf("ready %d\n", count());
    std::fflush(stdout);
    char buffer[16];
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
        if (std::memchr(buffer, '\n', size_t(n))) {
            std::printf("%d\n", count());
            std::fflush(stdout);
        }
    }
    return 0;
}

// "--claim ID": a copy of ID that claims to be the only one and prints
// "only" or "another", then runs until its standard input closes.
int claimOnlyCopy(const char *id)
{
    const bool only = Workspace::sharedWorkspace().claimOnlyCopy(QString::fromUtf8(id));
    std::printf("%s\n", only ? "only" : "another");
    std::fflush(stdout);
    char buffer[16];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

// "--default KEY [VALUE]": sets the user default when a value is given and
// prints what it holds.
int userDefault(int argc, char **argv)
{
    UserDefaults defaults(QStringLiteral("tarvoapp.tests"));
    const QString key = QString::fromUtf8(argv[2]);
    if (argc == 4 && !defaults.setObject(key, QString::fromUtf8(argv[3])))
        return 1;
    std::printf("%s\n", qPrintable(defaults.stringForKey(key)));
    return 0;
}

// "--runtime": prints the runtime folder made when the session has none.
int runtimeFolder()
{
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto folder = userRuntimeFolder();
    if (!folder)
        return 1;
    std::printf("%s\n", qPrintable(*folder));
    return 0;
}

// "--started [lost-tmpdir]": a program's start where the session names no
// runtime folder (with "lost-tmpdir", no temporary folder either, as the
// loader leaves a set-group-ID start); prints the one Qt then uses.
int startedRuntimeFolder(int &argc, char **argv)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    if (argc == 3)
        ::unsetenv("TMPDIR");
    ProgramStart::begin(argc, argv);
    std::printf("%s\n", qPrintable(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)));
    return 0;
}

// "--reopen ID OUT [ARGUMENT…]": an application of its own that notes in
// OUT, a line each, its start and every open while it runs, with the
// arguments; opened with "quit", it ends. Started with "hand-over PATH",
// it opens the application at PATH (its own) with "handed", and ends.
int reopenableApplication(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList given = QCoreApplication::arguments();
    const QString id = given.value(2);
    QFile out(given.value(3));
    if (!out.open(QIODevice::Append))
        return 1;
    const auto note = [&out](const char *what, const QStringList &arguments) {
        out.write(what + (QLatin1Char(' ') + arguments.join(QLatin1Char('|'))).toUtf8() + '\n');
        out.flush();
    };
    Workspace &workspace = Workspace::sharedWorkspace();
    workspace.setReopenHandler([&](const QStringList &arguments) {
        note("reopened", arguments);
        if (arguments == QStringList{QStringLiteral("quit")})
            QCoreApplication::quit();
    });
    if (!workspace.registerRunningApplication(id))
        return 1;
    note("started", given.mid(4));
    if (given.value(4) == QLatin1String("hand-over"))
        return workspace.launchApplicationAtPath(given.value(5), {QStringLiteral("handed")}) ? 0 : 1;
    // Never left behind by a test that failed.
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Its modes stand in for the suite's programs, which ask launchd for
    // their folders.
    askLaunchdForUserFolders();
    if (argc == 3 && std::strcmp(argv[1], "--register") == 0)
        return registerApplication(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--claim") == 0)
        return claimOnlyCopy(argv[2]);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--default") == 0)
        return userDefault(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "--reopen") == 0)
        return reopenableApplication(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--runtime") == 0)
        return runtimeFolder();
    if ((argc == 2 || (argc == 3 && std::strcmp(argv[2], "lost-tmpdir") == 0)) && std::strcmp(argv[1], "--started") == 0)
        return startedRuntimeFolder(argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
