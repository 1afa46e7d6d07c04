#include "platform/launchd/LaunchdClient.h"
#include "platform/xpc/tests/TestServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

// "--serve NAME": a service that launchd starts on demand; it checks in
// the socket launchd passed and serves until told to quit or terminated.
static int serve(const char *name)
{
    TestServer server;
    XPCListener listener(QString::fromUtf8(name));
    listener.setDelegate(&server);
    if (!listener.resume() || !listener.isCheckedIn()) {
        std::fprintf(stderr, "not started by launchd: %s\n", qPrintable(listener.errorString()));
        return 2;
    }
    for (;;)
        ::pause();
}

// "--bless LABEL EXECUTABLE": asks launchd, as whoever runs it, to install
// EXECUTABLE as the privileged helper LABEL; prints launchd's answer.
static int bless(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString label = QString::fromUtf8(argv[2]);
    const QString executable = QString::fromUtf8(argv[3]);
    const QString answer = askLaunchd([&](LaunchdControlProtocol &launchd, std::function<void(QString)> reply) {
        launchd.blessHelperWithLabel(label, executable, QVariantMap{{QStringLiteral("Label"), label}},
                                     std::move(reply));
    });
    std::fputs(answer.isEmpty() ? "installed" : qPrintable(answer), stdout);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--bless") == 0)
        return bless(argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
