#include "platform/system/Workspace.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

// "--register ID": a second application that stays registered until its
// standard input closes.
int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--register") == 0) {
        if (!Workspace::sharedWorkspace().registerRunningApplication(QString::fromUtf8(argv[2])))
            return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        char buffer[16];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
