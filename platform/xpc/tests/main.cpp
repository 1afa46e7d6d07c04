#include "TestServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

// The same program serves as the second process of the cross-process tests:
// "--serve NAME [refuse]" listens on NAME until its standard input closes.
static int serve(const char *name, bool refuse)
{
    TestServer server(refuse);
    XPCListener listener(QString::fromUtf8(name));
    listener.setDelegate(&server);
    if (!listener.resume()) {
        std::fprintf(stderr, "%s\n", qPrintable(listener.errorString()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    listener.invalidate();
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argv[2], argc >= 4 && std::strcmp(argv[3], "refuse") == 0);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
