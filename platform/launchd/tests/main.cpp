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

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argv[2]);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
