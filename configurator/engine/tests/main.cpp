#include "configurator/engine/store/EngineModelEffects.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// The IPC clients and the notification listener deliver on the main queue,
// which needs an application object and its event loop. The model reaches
// the panes, the file observers and the helper as in the program.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    installModelEffects();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
