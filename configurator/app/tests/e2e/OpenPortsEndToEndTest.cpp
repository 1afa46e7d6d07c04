// The open-ports view fed by the monitor's polls of the real helper: a port
// this process listens on shows with this program and pid, and leaves once a
// service for it is managed.
#include "ConfiguratorHelperFixture.h"
#include "helper/testing/LoopbackListener.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/TRVOpenPortsMonitor.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "configurator/ui/monitor/TRVOpenPortsMonitorViewController.h"
#include "model/TRVInboundContainer.h"
#include "ui/common/TRVTableView.h"

#include <QFileInfo>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include <mutex>

#include <unistd.h>

namespace {

class OpenPortsEndToEndTest : public ConfiguratorHelperTest {
protected:
    void TearDown() override
    {
        openPortsMonitor().stop();
        if (auto *tip = TipService::currentTipPopover())
            tip->hide();
        view.reset();
        appNotificationCenter().removeObserver(observer);
        ConfiguratorHelperTest::TearDown();
    }

    // The row of the port in the ports table, -1 when not listed.
    int rowOf(const QString &port) const
    {
        for (int row = 0; row < view->openportsModel->rowCount(); ++row) {
            if (view->openportsModel->item(row, 0)->text() == port)
                return row;
        }
        return -1;
    }
    void click(TRVTableView *table, const QModelIndex &index)
    {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
    }

    std::unique_ptr<TRVOpenPortsMonitorViewController> view;
    NotificationCenter::Token observer = 0;
};

TEST_F(OpenPortsEndToEndTest, AListeningPortIsListedWithItsProgramUntilAServiceForItIsManaged)
{
    const helpertest::LoopbackListener listener;
    ASSERT_NE(listener.port, 0);
    const QString port = QString::number(listener.port);
    // The library offers one service for exactly this port.
    const TRVService::Ptr service = TRVService::make(QStringLiteral("listener-under-test"), {port}, std::nullopt,
                                                     std::nullopt, std::nullopt, false);
    allServices().append(service);

    // The monitor's notices as the helper answered (before the view's
    // filter). They come on the helper's reply thread, and one may still be
    // on its way when the test ends.
    struct Notices {
        std::mutex mutex;
        int count = 0;
        QVariantMap last;
    };
    const auto notices = std::make_shared<Notices>();
    observer = appNotificationCenter().addObserver(kOpenPorts, [notices](const NotificationCenter::Notification &n) {
        std::lock_guard lock(notices->mutex);
        ++notices->count;
        notices->last = n.userInfo;
    });
    const auto noticesSoFar = [notices] {
        std::lock_guard lock(notices->mutex);
        return notices->count;
    };
    view = std::make_unique<TRVOpenPortsMonitorViewController>();
    view->resize(720, 640);
    view->show();
    openPortsMonitor().start();

    ASSERT_TRUE(runUntil([&] { return rowOf(port) >= 0; })) << "port " << listener.port << " never listed";
    const int row = rowOf(port);
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    EXPECT_EQ(view->openportsModel->item(row, 2)->text(), QFileInfo(executable).fileName());
    EXPECT_EQ(view->openportsModel->item(row, 3)->text(), QStringLiteral("(%1)").arg(::getpid()));
    const TRVOpenPort &record = view->pane().openports.at(row);
    EXPECT_EQ(record.port, port);
    EXPECT_EQ(record.path, executable);

    click(view->openportsTableView, view->openportsModel->index(row, 0));
    ASSERT_EQ(view->servicesModel->rowCount(), 1);
    click(view->servicesTableView, view->servicesModel->index(0, 0));
    ASSERT_TRUE(view->btn_manageService->isEnabled());
    QTest::mouseClick(view->btn_manageService, Qt::LeftButton);
    ASSERT_EQ(allInboundContainers().size(), 1);
    EXPECT_EQ(allInboundContainers().list().first()->service, service);

    // Still listening and still reported, but covered now: the next polls
    // leave it out.
    const int before = noticesSoFar();
    ASSERT_TRUE(runUntil([&] { return noticesSoFar() > before + 1; }));
    ASSERT_TRUE(runUntil([&] { return rowOf(port) < 0; }));
    std::lock_guard lock(notices->mutex);
    EXPECT_TRUE(notices->last.contains(port));
}

} // namespace
