#pragma once
// A fixture for tests that cross processes the way the suite does: the
// platform (pf-kernel, then launchd with the root's daemons) is brought up
// by scripts/platform-up in a private root and taken down afterwards. Link
// the test with tarvo_platform_fixture. Job files written into the root
// before SetUp are loaded at the emulated boot; for later ones use
// launchctl.
//
// A test killed before its TearDown (ctest's timeout sends SIGKILL) would
// leave the platform's daemons running: they lead sessions of their own, out
// of reach of whatever ends the test. A guard in a session of its own, no
// child of the test process, holds the read end of a pipe only the test
// process writes to; when the test process ends without telling it that
// TearDown ran, the pipe's end wakes it and it takes the root's platform
// down.
#include "platform/foundation/TestRoot.h"

#include <QFile>
#include <QProcess>
#include <QMap>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

class PlatformDownGuard {
public:
    PlatformDownGuard() = default;
    ~PlatformDownGuard() { dismiss(); }
    PlatformDownGuard(const PlatformDownGuard &) = delete;
    PlatformDownGuard &operator=(const PlatformDownGuard &) = delete;

    // Starts the guard of `root`; false when it could not be started.
    bool arm(const QString &root)
    {
        const QByteArray down = QFile::encodeName(QStringLiteral(TARVO_PLATFORM_SCRIPTS_DIR "/platform-down"));
        const QByteArray rootPath = QFile::encodeName(root);
        // "done" comes from dismiss(); anything else is the pipe's end.
        const char *const argv[] = {"/bin/sh", "-c", "read -r said; [ \"$said\" = done ] || exec \"$0\" \"$1\"",
                                    down.constData(), rootPath.constData(), nullptr};
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        // Its output goes nowhere: ctest waits for every holder of the
        // test's output to close it.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Not a child of the test either: ctest's timeout ends the test's
        // children with it.
        const pid_t pid = null >= 0 ? ::fork() : -1;
        if (pid == 0) {
            ::setsid();
            if (::fork() != 0)
                ::_exit(0);
            if (::dup2(fds[0], STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
                ::_exit(127);
            ::execv(argv[0], const_cast<char *const *>(argv));
            ::_exit(127);
        }
        ::close(fds[0]);
        if (null >= 0)
            ::close(null);
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ::close(fds[1]);
            return false;
        }
        m_pipe = fds[1];
        return true;
    }
    // The platform went down as it should: the guard ends doing nothing.
    void dismiss()
    {
        if (m_pipe >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(m_pipe, "done\n", 5);
            ::close(m_pipe);
            m_pipe = -1;
        }
    }

private:
    int m_pipe = -1;
};

class PlatformFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_guard.arm(root.path()));
        // Boot-time jobs go in before the platform starts.
        prepareRoot();
        QString error;
        ASSERT_TRUE(script(QStringLiteral("platform-up"), &error)) << error.toStdString();
    }
    void TearDown() override
    {
        script(QStringLiteral("platform-down"), nullptr);
        m_guard.dismiss();
    }

    // Called before platform-up: put job files into the root here.
    virtual void prepareRoot() {}

    QString launchctlPath() const { return QStringLiteral(TARVO_PLATFORM_BINARY_DIR "/platform/launchd/launchctl"); }

    bool script(const QString &name, QString *error)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARVO_BUILD_DIR"), QStringLiteral(TARVO_PLATFORM_BINARY_DIR));
        for (auto it = platformEnvironment.cbegin(); it != platformEnvironment.cend(); ++it)
            env.insert(it.key(), it.value());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TARVO_PLATFORM_SCRIPTS_DIR "/") + name, {root.path()});
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            if (error)
                *error = name + QStringLiteral(" did not finish");
            return false;
        }
        if (error)
            *error = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    TestRoot root;
    // Passed to the platform's daemons, and to what launchd starts.
    QMap<QString, QString> platformEnvironment;

private:
    PlatformDownGuard m_guard;
};
