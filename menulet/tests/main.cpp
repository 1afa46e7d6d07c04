#ifndef TARVO_MENULET_E2E
#include "MenuletTestSupport.h"
#endif

#include <QApplication>
#include <gtest/gtest.h>

// The controller's menu and the windows need an application object; the
// clients deliver on the main queue, which needs its event loop.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
#ifndef TARVO_MENULET_E2E
    // A copy of the single-instance test ends at once and would leave the
    // shared root behind; it posts nothing.
    if (!qEnvironmentVariableIsSet("TARVO_MENULET_COPY"))
        menulettest::NotificationRoot::bindCentre();
#endif
    return RUN_ALL_TESTS();
}
