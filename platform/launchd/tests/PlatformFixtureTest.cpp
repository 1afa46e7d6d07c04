#include "platform/launchd/testing/PlatformFixture.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>

namespace {

class PlatformUp : public PlatformFixture {
protected:
    void prepareRoot() override
    {
        root.makeDir(QStringLiteral("/Library/LaunchDaemons"));
        ASSERT_TRUE(PropertyList::writeFile(sysPath(QStringLiteral("/Library/LaunchDaemons/pfrecordd.plist")),
                                            QVariantMap{{"Label", "tarvoapp.pfrecordd"},
                                                        {"Program", "/bin/true"},
                                                        {"MachServices", QVariantMap{{"tarvoapp.pflogtarvo", true}}}}));
    }
};

TEST_F(PlatformUp, KernelAndLaunchdRunWithTheBootJobsLoaded)
{
    EXPECT_TRUE(QFileInfo(sysPath(QStringLiteral("/dev/pf"))).exists());
    EXPECT_TRUE(QFileInfo(sysPath(QStringLiteral("/var/run/xpc/tarvoapp.pflogtarvo"))).exists());
    QProcess list;
    list.start(launchctlPath(), {QStringLiteral("list")});
    ASSERT_TRUE(list.waitForFinished(10000));
    EXPECT_TRUE(QString::fromUtf8(list.readAllStandardOutput()).contains(QStringLiteral("\ttarvoapp.pfrecordd\n")));
}

// Programs of the root that nothing stops on its own (a detached one, a
// process group of its own) end with the root; one outside it is left alone.
TEST_F(PlatformUp, GoingDownEndsEveryProgramOfTheRoot)
{
    root.makeDir(QStringLiteral("/usr/bin"));
    const QString inside = sysPath(QStringLiteral("/usr/bin/tarvo-idle"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), inside));
    const QString outsideFolder = root.path() + QStringLiteral("-outside");
    QDir().mkpath(outsideFolder);
    const QString outside = outsideFolder + QStringLiteral("/tarvo-idle");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), outside));
    qint64 insidePid = 0, outsidePid = 0;
    ASSERT_TRUE(QProcess::startDetached(inside, {QStringLiteral("300")}, QString(), &insidePid));
    ASSERT_TRUE(QProcess::startDetached(outside, {QStringLiteral("300")}, QString(), &outsidePid));
    const auto running = [](qint64 pid) {
        // A detached child is reaped by nobody here: an ended one stays a zombie.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
    };
    ASSERT_TRUE(running(insidePid));

    ASSERT_TRUE(script(QStringLiteral("platform-down"), nullptr));
    EXPECT_FALSE(running(insidePid));
    EXPECT_TRUE(running(outsidePid));
    ::kill(pid_t(outsidePid), SIGKILL);
    QDir(outsideFolder).removeRecursively();
}

} // namespace
