#include "configurator/engine/store/EngineModelEffects.h"

#include <QApplication>
#include <gtest/gtest.h>

// The configurator's panes against the real helper: widgets, the main
// queue and the helper's replies need the application object and its loop.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installModelEffects();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
