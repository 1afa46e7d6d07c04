#include "configurator/ui/features/TRVProfilesViewController.h"

#include "model/store/ConfigurationPayload.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/FilePanelPresenter.h"

#include "configurator/engine/tests/ConfigurationTestSupport.h"
#include "model/TRVPipe.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

namespace {

// The privileged helper, in process: writes and removes for real.
class Helper : public PFHelperProtocol {
public:
    void saveTarvoConfigurationWithConf(QByteArray conf, QString path, BoolReply reply) override
    {
        reply(saveConfigurationPayload(conf, path));
    }
    void deleteTarvoCustomProfileWithPath(QString path) override { QFile::remove(path); }
};

} // namespace

class ProfilesViewTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        root = std::make_unique<TestRoot>();
        root->makeDir(kProfilesFolder);
        servicesLibraryPathOverride() = QStringLiteral(TARVO_SERVICES_LIBRARY);
        conftest::buildLoadableModel();
        setHelperProxySource([](HelperErrorHandler) { return std::make_shared<Helper>(); });

        alerts.clear();
        previousAlerts = alertPresenter();
        alertPresenter() = [this](TRVAlert &alert) {
            alerts.append(alert.message);
            return 0;
        };
        previousPanels = filePanelPresenter();

        pane = std::make_shared<TRVProfilesViewController>();
        shownPane().set(pane);
        pane->resize(820, 460);
        pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
    }

    void cleanup()
    {
        shownPane().clear();
        pane.reset();
        alertPresenter() = previousAlerts;
        filePanelPresenter() = previousPanels;
        setHelperProxySource({});
        servicesLibraryPathOverride().clear();
        emptyModelLists();
        root.reset();
    }

    void createdProfileIsListedAndLoads()
    {
        QCOMPARE(pane->tableview->rowCount(), 0);
        QCOMPARE(pane->viewEditor->width(), 0);
        QVERIFY(pane->btn_load->isHidden());

        QTest::mouseClick(pane->btn_add, Qt::LeftButton);
        QCOMPARE(pane->viewEditor->width(), TRVProfilesViewController::kEditorWidth);
        QTest::keyClicks(pane->name, QStringLiteral("Home <b>50%</b>"));
        QTest::keyClicks(pane->descr, QStringLiteral("evenings"));
        QTest::mouseClick(pane->btn_createProfile, Qt::LeftButton);
        QCOMPARE(alerts, QStringList{QStringLiteral("Custom profile 'Home <b>50%</b>' created")});
        QCOMPARE(pane->viewEditor->width(), 0);

        // The save's reply reloads the pane from the main queue.
        QTRY_COMPARE(pane->tableview->rowCount(), 1);
        QCOMPARE(pane->tableview->item(0, 0)->text(), QStringLiteral("Home <b>50%</b>"));
        QCOMPARE(pane->tableview->item(0, 1)->text(), QStringLiteral("evenings"));

        pane->tableview->selectRow(0);
        QVERIFY(pane->btn_load->isVisible());
        QVERIFY(pane->btn_overwrite->isVisible());
        allPipes().clear();
        alerts.clear();
        QTest::mouseClick(pane->btn_load, Qt::LeftButton);
        QCOMPARE(alerts, (QStringList{QStringLiteral("Load profile?"), QStringLiteral("Profile Home <b>50%</b> loaded")}));
        QCOMPARE(allPipes().size(), 1);
    }

    void deleteEmptiesTheRowAndGearMenuExports()
    {
        QTest::mouseClick(pane->btn_add, Qt::LeftButton);
        QTest::keyClicks(pane->name, QStringLiteral("Spare"));
        QTest::mouseClick(pane->btn_createProfile, Qt::LeftButton);
        QTRY_COMPARE(pane->tableview->rowCount(), 1);
        const QString path = pane->profiles().presets.first().path;
        pane->tableview->selectRow(0);
        QTest::mouseClick(pane->btn_delete, Qt::LeftButton);
        QCOMPARE(pane->tableview->rowCount(), 0);
        QVERIFY(!QFile::exists(path));

        QVERIFY(pane->btn_gear->menu()->actions().contains(pane->action_exportToFile));
        const QString exported = root->path() + QStringLiteral("/exported.conf");
        filePanelPresenter() = [&](const TRVFilePanel &) { return std::optional<QString>(exported); };
        pane->action_exportToFile->trigger();
        QVERIFY(QFile::exists(exported));
    }

private:
    std::unique_ptr<TestRoot> root;
    std::shared_ptr<TRVProfilesViewController> pane;
    QStringList alerts;
    AlertPresenter previousAlerts;
    FilePanelPresenter previousPanels;
};

TARVO_QTEST_MAIN(ProfilesViewTest)
#include "ProfilesViewTest.moc"
