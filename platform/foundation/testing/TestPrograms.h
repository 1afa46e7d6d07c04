// Several test programs in one executable, so their sources compile in
// batches and link once. Each program registers its entry under its name;
// the executable's first argument picks the one to run (TestProgramsMain.cpp)
// and every ctest case still runs one program in a process of its own.
#pragma once

namespace testprograms {

using Entry = int (*)(int argc, char **argv);

// Registers a program before main() runs; a second program of the same name
// stops the executable at once.
bool add(const char *name, Entry entry);

} // namespace testprograms

// A program's entry: TARVO_TEST_PROGRAM(Name) { ...body of main... }
#define TARVO_TEST_PROGRAM(Name)                                                                                       \
    static int Name##Program(int argc, char **argv);                                                                   \
    [[maybe_unused]] static const bool Name##Registered = testprograms::add(#Name, Name##Program);                     \
    static int Name##Program(int argc, char **argv)

// QTEST_MAIN's program under the test class's name: a widgets application
// at 96 dpi running the class's test functions.
#define TARVO_QTEST_MAIN(TestObject)                                                                                   \
    TARVO_TEST_PROGRAM(TestObject)                                                                                     \
    {                                                                                                                  \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
