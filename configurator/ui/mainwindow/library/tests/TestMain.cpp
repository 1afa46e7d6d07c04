/*
 * Runs each registered test class in turn and returns how many failed.
 */
#include "TestMain.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (const auto &run : librarytest::testRunners())
        failed += run(argc, argv) != 0;
    return failed;
}
