#include "HandoffChild.h"

#include "configurator/engine/store/EngineModelEffects.h"
#include "platform/launchd/LaunchdClient.h"

#include "platform/foundation/testing/LeakCheckWhenDumpable.h"

#include <QApplication>
#include <cstring>
#include <gtest/gtest.h>

// The configurator's panes against the real helper: widgets, the main
// queue and the helper's replies need the application object and its loop.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installModelEffects();
    // As every program's start: launchd makes the user's folders (the
    // notification centre's among them).
    askLaunchdForUserFolders();
    if (argc == 4 && std::strcmp(argv[1], kHandoffChildArgument) == 0)
        return runHandoffChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], kFirstConfiguratorArgument) == 0)
        return runFirstConfigurator(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], kPostHandoffArgument) == 0)
        return runHandoffPoster(QString::fromLocal8Bit(argv[2]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
