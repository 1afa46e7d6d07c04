// The watcher's tests run widgets and XPC services in one private root.
#include "platform/foundation/TestRoot.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestRoot root;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
