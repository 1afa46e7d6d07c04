#include <QApplication>
#include <gtest/gtest.h>

// The controller's menu and the windows need an application object; the
// clients deliver on the main queue, which needs its event loop.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
