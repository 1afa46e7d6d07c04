// The shell runner against small child programs: every runner returns all
// of a large output, drains a flooded standard error, decodes UTF-8 across
// read boundaries, and gives children a fixed environment and no
// descriptors of the helper's.
#include "helper/core/KPBShell.h"
#include "platform/foundation/TestRoot.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs a small child program, whose path is set at build time, through each runner of KPBShell and
// compares the whole text that comes back. The child's first argument picks what it does, such as
// flooding one of its streams or listing its descriptors or its environment. Other tests use paths
// that cannot be started, and the last one puts recording scripts in place of the system tools
// that flushDNS calls. TestRoot and the environment variables act on the whole process, so they
// are set before the child starts and cleared afterwards.
const QString kChild = QStringLiteral(TARVO_SHELL_CHILD);

// Builds the text expected from the child's large outputs: numbered lines up to at least 400 KiB.
// That is far more than a pipe holds by default, so a runner that waited for the child's exit
// before reading would hang. The numbers show a lost or misplaced piece.
QString lines(char prefix)
{
    QString text;
    for (int i = 0; text.size() < 400 * 1024; ++i)
        text += QLatin1Char(prefix) + QString::number(i) + QLatin1Char('\n');
    return text;
}

// Standard error of this process goes to /dev/null while it lives: the
// runners that leave a child's error stream to the helper pass floods on.
class QuietStandardError {
public:
    // Keeps a copy of the real standard error, without which the destructor could not bring it
    // back.
    QuietStandardError() : m_saved(::dup(2))
    {
        // Close-on-exec applies to this descriptor only. The copy that dup2 makes as number 2 does
        // not have it, so children inherit the quiet stream.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStandardError()
    {
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }

private:
    int m_saved;
};

TEST(KPBShell, EachRunnerReturnsWhatItCaptures)
{
    struct Case {
        const char *mode;
        QString together;   // run
        QString output;     // runReadingOutput, runOutputOnly, runWithError's first
        QString error;      // runWithError's second
    };
    // The two bytes of the accented letter are numbers 1024 and 1025 of the output, one on each
    // side of the first 1024. A runner that decoded each piece by itself would lose the letter
    // there.
    const QString split = QString(1023, QLatin1Char('x')) + QString::fromUtf8("\xc3\xa9") + QStringLiteral("end");
    // In "errflood" the error text comes before "done", so run has to give the two streams in the
    // order the child wrote them, while the other runners give "done" alone as output.
    const Case cases[] = {
        {"big", lines('o'), lines('o'), {}},
        {"errflood", lines('e') + QStringLiteral("done\n"), QStringLiteral("done\n"), lines('e')},
        {"erronly", QStringLiteral("only error\n"), {}, QStringLiteral("only error\n")},
        {"split", split, split, {}},
        {"invalid", {}, {}, {}},
    };
    const KPBShell shell;
    QuietStandardError quiet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const QStringList args{QString::fromLatin1(c.mode)};
        EXPECT_EQ(shell.run(kChild, args), c.together);
        EXPECT_EQ(shell.runReadingOutput(kChild, args), c.output);
        EXPECT_EQ(shell.runOutputOnly(kChild, args), c.output);
        // The only runner here that gives the error stream as a text of its own; run mixes it into
        // the output, and the others leave it out of their result.
        const auto [output, error] = shell.runWithError(kChild, args);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(error, c.error);
        // Takes the program as the first element of the list and returns standard output alone.
        EXPECT_EQ(shell.runAppleScript(QStringList{kChild} + args), c.output);
    }
}

TEST(KPBShell, AProgramThatCannotStartAnswersEmptyText)
{
    const KPBShell shell;
    // Four ways to fail: no such file, a path that is not absolute, a path with ".." in it even
    // though it leads to a real program, and a file that is not a program.
    for (const QString &missing : {QStringLiteral("/nonexistent/program"), QStringLiteral("relative/program"),
                                   QStringLiteral("/usr/../bin/true"), QStringLiteral("/etc/hostname")}) {
        SCOPED_TRACE(missing.toStdString());
        EXPECT_EQ(shell.run(missing, {}), QString());
        EXPECT_EQ(shell.runReadingOutput(missing, {}), QString());
        EXPECT_EQ(shell.runWithError(missing, {}), std::make_pair(QString(), QString()));
        // Unlike the other runners this one answers a word, so its callers can tell a failed start
        // from a program that printed nothing.
        EXPECT_EQ(shell.runAppleScript({missing}), QStringLiteral("ERROR"));
    }
    EXPECT_EQ(shell.runAppleScript({}), QStringLiteral("ERROR"));
    // The command is a program and its arguments, never shell text.
    EXPECT_EQ(shell.runAppleScript({QStringLiteral("/bin/echo"), QStringLiteral("a; echo b")}),
              QStringLiteral("a; echo b\n"));
}

TEST(KPBShell, ChildrenGetAFixedEnvironmentAndNoOtherDescriptors)
{
    TestRoot root;
    qputenv("TARVO_OS_VERSION", "12.1");
    // Stands for whatever else the helper has in its environment; the exact comparison below fails
    // if it reaches the child.
    qputenv("TARVO_SECRET_OF_THE_HELPER", "x");
    // A descriptor without close-on-exec, as a listening socket might be.
    const int open = ::open("/dev/null", O_RDONLY);
    const KPBShell shell;
    // Both children run while the extra descriptor is still open, otherwise the list would prove
    // nothing.
    const QString fds = shell.run(kChild, {QStringLiteral("fds")});
    const QString env = shell.run(kChild, {QStringLiteral("env")});
    ::close(open);
    qunsetenv("TARVO_OS_VERSION");
    qunsetenv("TARVO_SECRET_OF_THE_HELPER");

    EXPECT_EQ(fds, QStringLiteral("0\n1\n2\n"));
    const QString r = root.path();
    // The root's folders come before the system's in PATH, so a tool placed in the test root is
    // found first. Of the variables set above only TARVO_OS_VERSION is passed on.
    EXPECT_EQ(env, QStringLiteral("LANG=C.UTF-8\nLC_ALL=C.UTF-8\nPATH=%1/usr/bin:%1/bin:%1/usr/sbin:%1/sbin:"
                                  "/usr/bin:/bin:/usr/sbin:/sbin\nTARVO_OS_VERSION=12.1\nTARVO_ROOT=%1\n")
                       .arg(r));
}

TEST(KPBShell, FlushDNSRunsTheToolsOfTheReportedVersion)
{
    struct Case {
        const char *version;
        QString record;
    };
    // 10.14 and 10.15 stand on either side of the change that adds dscacheutil. 14.0 has a smaller
    // second number than 10.15 and still counts as later, so the first number has to decide.
    const Case cases[] = {
        {"10.14", QStringLiteral("/usr/bin/killall -HUP mDNSResponder\n")},
        {"10.15", QStringLiteral("/usr/bin/dscacheutil -flushcache\n/usr/bin/killall -HUP mDNSResponder\n")},
        {"14.0", QStringLiteral("/usr/bin/dscacheutil -flushcache\n/usr/bin/killall -HUP mDNSResponder\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // A new root for each case, so the record starts out empty.
        TestRoot root;
        // Tools that record how they were called.
        for (const char *tool : {"dscacheutil", "killall"}) {
            // The script cuts the test root from its own path, so the record shows the path as
            // installed. It appends, so the order of the lines is the order of the calls.
            const QString path = root.writeFile(QStringLiteral("/usr/bin/") + QLatin1String(tool),
                                                "#!/bin/sh\nprintf '%s %s\\n' \"${0#$TARVO_ROOT}\" \"$*\" >> \"$TARVO_ROOT/record\"\n");
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("TARVO_OS_VERSION", c.version);
        flushDNS();
        // killall runs last in either branch.
        QFile record(root.path() + QStringLiteral("/record"));
        QDeadlineTimer deadline(30000);
        QString text;
        // The tools may still be running when flushDNS returns, so the record is read again every
        // 10 ms until the last tool shows up. After 30 seconds the loop gives up, and the
        // comparison below shows what was recorded until then.
        while (!text.contains(QStringLiteral("killall")) && !deadline.hasExpired()) {
            QThread::msleep(10);
            if (record.open(QIODevice::ReadOnly)) {
                text = QString::fromUtf8(record.readAll());
                record.close();
            }
        }
        qunsetenv("TARVO_OS_VERSION");
        EXPECT_EQ(text, c.record);
    }
}

} // namespace
