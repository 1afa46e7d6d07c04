#include "platform/launchd/testing/PlatformFixture.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"

#include <QFileInfo>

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

} // namespace
