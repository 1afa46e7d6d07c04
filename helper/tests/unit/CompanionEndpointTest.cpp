// The menu-bar companion's service: PF's state as the status poll reads it,
// and the on/off switch that keeps whatever the kernel holds.
#include "platform/pf/tests/PfTestSupport.h"
#include "helper/kernel/GQRPFUtility.h"
#include "helper/core/HelperProcess.h"
#include "helper/services/KernelObjects.h"
#include "helper/services/TVXPFHelper.h"
#include "platform/foundation/SysPath.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// pfctl printing "<pfctl>.text" and logging each run's arguments.
constexpr const char *kStatusPfctl = R"SH(#!/bin/sh
echo "$*" >> "$0.log"
[ -e "$0.text" ] && cat "$0.text"
exit 0
)SH";

// Asks the helper about PF while /sbin/pfctl under the test root is either the script above or a
// link to the real tool. Each test puts one of them in place before its first question, since both
// take the same path.
class CompanionEndpointTest : public PfKernelFixture {
protected:
    void SetUp() override
    {
        PfKernelFixture::SetUp();
        root->makeDir(QStringLiteral("/sbin"));
    }
    void realPfctl() const { ASSERT_TRUE(QFile::link(QStringLiteral(TARVO_PFCTL), sysPath(QStringLiteral("/sbin/pfctl")))); }
    // Returns the script's path because the script keeps its text and its log beside itself, as
    // "$0.text" and "$0.log".
    QString statusPfctl() const
    {
        const QString path = root->writeFile(QStringLiteral("/sbin/pfctl"), kStatusPfctl);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // The reply writes to a local variable, so it has to come before the call returns. No reply
    // fails the test and then counts as false.
    bool enabled()
    {
        std::optional<bool> answer;
        helper.pfIsEnabledWithReply([&](bool on) { answer = on; });
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(false);
    }
    // Talks to the PF device directly, which changes the state without adding a run to the
    // script's log.
    static void switchPf(bool on)
    {
        const int fd = pfdev_open(O_RDWR);
        ASSERT_GE(fd, 0);
        pfdev_ioctl(fd, on ? DIOCSTART : DIOCSTOP, nullptr);
        pfdev_close(fd);
    }

    TVXPFHelper helper;
};

TEST_F(CompanionEndpointTest, FromTwelveOnTheStatusIsPfctlsText)
{
    const QString pfctl = statusPfctl();
    switchPf(true);   // the device says running: only the text counts
    struct Case {
        const char *text;
        bool enabled;
    };
    // With the device running, the last three cases would answer true if it were asked. The
    // lower-case line shows that the match minds case.
    const Case cases[] = {
        {"Status: Enabled for 0 days 00:01:02           Debug: Urgent\n", true},
        {"Status: Disabled for 0 days 00:01:02          Debug: Urgent\n", false},
        {"", false},
        {"status: enabled for 0 days\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        root->writeFile(QStringLiteral("/sbin/pfctl.text"), c.text);
        EXPECT_EQ(enabled(), c.enabled);
    }
    QFile log(pfctl + QStringLiteral(".log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // One run for each question: an answer is not kept for the next.
    EXPECT_EQ(log.readAll(), QByteArray("-si\n-si\n-si\n-si\n"));
}

TEST_F(CompanionEndpointTest, BeforeTwelveTheDeviceAloneAnswers)
{
    ReportedOsVersion reported("11");
    const QString pfctl = statusPfctl();
    // The text says enabled while the device is stopped, so the first answer shows which of them
    // was asked.
    root->writeFile(QStringLiteral("/sbin/pfctl.text"), "Status: Enabled for 0 days 00:01:02\n");
    switchPf(false);
    EXPECT_FALSE(enabled());
    switchPf(true);
    EXPECT_TRUE(enabled());
    EXPECT_FALSE(QFile::exists(pfctl + QStringLiteral(".log")));
}

TEST_F(CompanionEndpointTest, OffAndOnAgainKeepTheRulesAndQuittingLeavesPfAlone)
{
    realPfctl();
    root->writeFile(QStringLiteral("/etc/test.conf"), "pass in quick proto tcp from any to any port 22\n");
    ASSERT_EQ(runPfctl({QStringLiteral("-ef"), QStringLiteral("/etc/test.conf")}).rc, 0);
    const QString loaded = runPfctl({QStringLiteral("-sr")}).out;
    ASSERT_TRUE(loaded.contains(QStringLiteral("port = 22"))) << loaded.toStdString();

    helper.disablePF();
    // pfisActive() reads the other way round from enabled(): 0 while PF runs, 1 once it is off.
    EXPECT_EQ(pfUtility().pfisActive(), 1);
    EXPECT_FALSE(enabled());
    helper.enablePF();
    EXPECT_EQ(pfUtility().pfisActive(), 0);
    EXPECT_TRUE(enabled());
    EXPECT_EQ(runPfctl({QStringLiteral("-sr")}).out, loaded);

    std::optional<int> status;
    // The handler writes to a local variable, so it is cleared again before the test ends.
    setHelperExitHandler([&](int code) { status = code; });
    helper.quitHelperAndDisablePf();
    setHelperExitHandler(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pfUtility().pfisActive(), 0);
    EXPECT_EQ(runPfctl({QStringLiteral("-sr")}).out, loaded);
}

} // namespace
