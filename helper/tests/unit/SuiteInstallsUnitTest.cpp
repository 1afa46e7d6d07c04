// The previous major version's items, with recording launchctl and killall
// in a private root: which runs happen for which items.
#include "RecordedRuns.h"
#include "helper/services/SuiteInstalls.h"
#include "platform/foundation/TestRoot.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

constexpr const char *kRecordingTool = R"SH(#!/bin/sh
for a in "$@"; do printf '%s|' "$a"; done >> "$0.log"
echo >> "$0.log"
)SH";

class PreviousVersionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *tool : {"/bin/launchctl", "/usr/bin/killall"}) {
            const QString path = root.writeFile(QString::fromLatin1(tool), kRecordingTool);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    QList<QStringList> runs(const char *tool) const
    {
        return takeRecordedRuns(root.path() + QLatin1String(tool) + QStringLiteral(".log"));
    }
    TestRoot root;
};

TEST_F(PreviousVersionTest, OnlyPresentJobsAreUnloadedAndTheDaemonAlwaysStops)
{
    suiteinstalls::uninstallPreviousVersion();
    EXPECT_TRUE(runs("/bin/launchctl").isEmpty());
    EXPECT_EQ(runs("/usr/bin/killall"), QList<QStringList>{{"pfrecordd"}});

    // The old script alone: removed, with no launchctl run for it.
    const QString script = root.writeFile(QStringLiteral("/etc/tarvo.sh"), "#!/bin/sh\n");
    suiteinstalls::uninstallPreviousVersion();
    EXPECT_FALSE(QFileInfo::exists(script));
    EXPECT_TRUE(runs("/bin/launchctl").isEmpty());
    EXPECT_EQ(runs("/usr/bin/killall"), QList<QStringList>{{"pfrecordd"}});

    // Two old jobs, in the order of the previous version's table.
    const QString adaptive = root.writeFile(QStringLiteral("/Library/LaunchDaemons/tarvoapp.updateadaptive.plist"), "x");
    const QString rules = root.writeFile(QStringLiteral("/Library/LaunchDaemons/tarvoapp.tarvofirewallrules.plist"), "x");
    suiteinstalls::uninstallPreviousVersion();
    EXPECT_EQ(runs("/bin/launchctl"), (QList<QStringList>{{"unload", "-w", rules}, {"unload", "-w", adaptive}}));
    EXPECT_FALSE(QFileInfo::exists(adaptive));
    EXPECT_FALSE(QFileInfo::exists(rules));
}

} // namespace
