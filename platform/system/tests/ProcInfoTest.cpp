#include "ProcInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// A fixture /proc: numbered folders with exe links, and other entries.
class ProcFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        link(12, "/usr/libexec/tool (deleted)");
        link(3, "/bin/a");
        QDir(dir.path()).mkpath(QStringLiteral("7"));   // a process whose path cannot be read
        QDir(dir.path()).mkpath(QStringLiteral("self"));
        QFile(dir.path() + QStringLiteral("/123abc")).open(QIODevice::WriteOnly);
        setProcRoot(dir.path());
    }
    void TearDown() override { setProcRoot(QString()); }

    void link(int pid, const std::string &target)
    {
        const QString folder = dir.path() + QLatin1Char('/') + QString::number(pid);
        QDir().mkpath(folder);
        ASSERT_EQ(::symlink(target.c_str(), (folder + QStringLiteral("/exe")).toLocal8Bit().constData()), 0);
    }
    static QString path(int pid, uint32_t size = PROC_PIDPATHINFO_MAXSIZE)
    {
        std::vector<char> buf(size + 1, '#');
        const int n = proc_pidpath(pid, buf.data(), size);
        return n > 0 ? QString::fromLocal8Bit(buf.data(), n) : QStringLiteral("<%1>").arg(errno == ENOMEM ? "small" : "none");
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ProcFixture, ListsNumberedEntriesInOrder)
{
    EXPECT_EQ(proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0), int(3 * sizeof(pid_t)));
    std::vector<pid_t> pids(8, -1);
    EXPECT_EQ(proc_listpids(PROC_ALL_PIDS, 0, pids.data(), int(pids.size() * sizeof(pid_t))), int(3 * sizeof(pid_t)));
    EXPECT_EQ(std::vector<pid_t>(pids.begin(), pids.begin() + 3), (std::vector<pid_t>{3, 7, 12}));
    // A small buffer gets whole entries only.
    EXPECT_EQ(proc_listpids(PROC_ALL_PIDS, 0, pids.data(), int(2 * sizeof(pid_t) + 1)), int(2 * sizeof(pid_t)));
    EXPECT_EQ(proc_listpids(2, 0, nullptr, 0), -1);
    setProcRoot(dir.path() + QStringLiteral("/missing"));
    EXPECT_EQ(proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0), -1);
}

TEST_F(ProcFixture, PathsOfProcesses)
{
    EXPECT_EQ(path(3), QStringLiteral("/bin/a"));
    EXPECT_EQ(path(12), QStringLiteral("/usr/libexec/tool"));
    EXPECT_EQ(path(7), QStringLiteral("<none>"));
    EXPECT_EQ(path(99), QStringLiteral("<none>"));
    EXPECT_EQ(path(3, 6), QStringLiteral("<small>"));
    EXPECT_EQ(path(3, 7), QStringLiteral("/bin/a"));
}

TEST(ProcInfo, ThisProcessIsListedWithItsExecutable)
{
    const int need = proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
    ASSERT_GT(need, 0);
    std::vector<pid_t> pids(size_t(need) / sizeof(pid_t) + 64);
    const int got = proc_listpids(PROC_ALL_PIDS, 0, pids.data(), int(pids.size() * sizeof(pid_t)));
    pids.resize(size_t(got) / sizeof(pid_t));
    EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
    char buf[PROC_PIDPATHINFO_MAXSIZE];
    const int n = proc_pidpath(getpid(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    char self[PROC_PIDPATHINFO_MAXSIZE];
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self);
    EXPECT_EQ(std::string(buf, size_t(n)), std::string(self, size_t(len)));
}
