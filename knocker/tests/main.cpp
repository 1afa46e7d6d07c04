// The knocker's tests run with a QApplication: the view's widgets, and the
// main queue that brings a run's progress and outcome back to the view.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
