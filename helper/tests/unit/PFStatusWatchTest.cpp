// The watch on PF's enabled state: the first check tells, later checks tell
// only a change, by the status source of the reported version.
#include "platform/pf/tests/PfTestSupport.h"
#include "helper/services/GQRTimer.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <mutex>

namespace {

// pfctl -si as the status source from 12 on: enabled while "<pfctl>.on"
// exists; each run is logged.
constexpr const char *kPfctl = R"SH(#!/bin/sh
echo "$*" >> "$0.log"
if [ -e "$0.on" ]; then echo "Status: Enabled for 0 days 00:00:01           Debug: Urgent"; else echo "Status: Disabled for 0 days 00:00:01          Debug: Urgent"; fi
)SH";

class PFStatusWatchTest : public PfKernelFixture {
protected:
    void SetUp() override
    {
        PfKernelFixture::SetUp();
        pfctl = root->writeFile(QStringLiteral("/sbin/pfctl"), kPfctl);
        QFile::setPermissions(pfctl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        observer = center.addObserver(
                      QStringLiteral("PFStatusHasChanged"), QString(),
                      [this](const DistributedNotification &n) {
                          std::lock_guard lock(mutex);
                          heard.append(n.userInfo ? n.userInfo->value(QStringLiteral("status")) : QVariant());
                      },
                      queue.get());
        ASSERT_NE(observer, 0u);
    }
    void TearDown() override
    {
        center.removeObserver(observer);
        PfKernelFixture::TearDown();
    }

    void setEnabled(bool on)
    {
        // Both sources agree: the device for 11, pfctl's text for 14.
        const int fd = pfdev_open(O_RDWR);
        ASSERT_GE(fd, 0);
        pfdev_ioctl(fd, on ? DIOCSTART : DIOCSTOP, nullptr);
        pfdev_close(fd);
        if (on)
            root->writeFile(QStringLiteral("/sbin/pfctl.on"), "");
        else
            QFile::remove(pfctl + QStringLiteral(".on"));
    }
    // Waits until `count` notifications arrived and answers them all.
    QVariantList heardAfter(qsizetype count)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            {
                std::lock_guard lock(mutex);
                if (heard.size() >= count)
                    return heard;
            }
            QThread::msleep(10);
        }
        std::lock_guard lock(mutex);
        return heard;
    }
    QStringList pfctlRuns() const
    {
        QFile log(pfctl + QStringLiteral(".log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString pfctl;
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::create(QStringLiteral("observer"));
    DistributedNotificationCenter center;
    quint64 observer = 0;
    std::mutex mutex;
    QVariantList heard;
};

TEST_F(PFStatusWatchTest, TellsTheFirstStateAndEachChangeOnly)
{
    for (const char *version : {"11", "14"}) {
        SCOPED_TRACE(version);
        ReportedOsVersion reported(version);
        {
            std::lock_guard lock(mutex);
            heard.clear();
        }
        QFile::remove(pfctl + QStringLiteral(".log"));
        setEnabled(false);
        GQRTimer timer(4.0, {});
        EXPECT_EQ(GQRTimer::pfStatusPeriod(), std::chrono::milliseconds(QByteArray(version) == "14" ? 4000 : 2000));

        timer.checkPFStatus();                  // the first check tells
        EXPECT_EQ(heardAfter(1), QVariantList{false});
        timer.checkPFStatus();                  // unchanged: nothing
        setEnabled(true);
        timer.checkPFStatus();                  // a change
        setEnabled(false);
        setEnabled(true);
        timer.checkPFStatus();                  // off and on between two checks: nothing
        setEnabled(false);
        timer.checkPFStatus();                  // a change, which also shows nothing came before it
        EXPECT_EQ(heardAfter(3), (QVariantList{false, true, false}));
        EXPECT_EQ(pfctlRuns(), QByteArray(version) == "14" ? QStringList(5, QStringLiteral("-si")) : QStringList());
    }
}

} // namespace
