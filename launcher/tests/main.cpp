#include <QCoreApplication>
#include <gtest/gtest.h>

// The notification centre delivers on the main queue, which needs an
// application object and its event loop.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
