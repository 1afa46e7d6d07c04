#include <QCoreApplication>
#include <gtest/gtest.h>

// Loading a configuration talks to the logging daemon's client, which
// delivers on the main queue: it needs an application object.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
