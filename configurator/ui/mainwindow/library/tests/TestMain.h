#pragma once
#include <QList>
#include <QObject>
#include <QTest>
#include <functional>

// The library tests share one program; each test class registers itself.
namespace librarytest {
using TestRunner = std::function<int(int argc, char **argv)>;
inline QList<TestRunner> &testRunners()
{
    static QList<TestRunner> runners;
    return runners;
}
template <class Test>
struct Registered {
    Registered()
    {
        testRunners().append([](int argc, char **argv) {
            Test test;
            return QTest::qExec(&test, argc, argv);
        });
    }
};
} // namespace librarytest

#define LIBRARY_TEST(Class) static const librarytest::Registered<Class> registered##Class;
