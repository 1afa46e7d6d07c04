// The hosts-file pane end to end in a private root: an in-process helper
// writes the file in place as the real one does, so the watcher brings every
// change back. Each case starts from the same file and switched-off record.
#include "configurator/ui/panes/TRVHostsFileViewController.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/process/SerialQueues.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace {

const QString kFixture = QStringLiteral("##\n# Host Database\n##\n127.0.0.1\tlocalhost\n255.255.255.255\tbroadcasthost\n"
                                        "::1\tlocalhost\n10.0.0.5 nas\n10.0.0.5 nas\n");

// Writes what it is sent into the file in place, keeping the file's identity.
class HostsHelper : public PFHelperProtocol {
public:
    QStringList sent;
    void updateHostsfileWithString(QString hosts) override
    {
        sent.append(hosts);
        QFile file(sysPath(QStringLiteral("/etc/hosts")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(hosts.toUtf8());
    }
};

// "address hostname", with " (off)" for a switched-off record.
QStringList shown(TRVHostsFileViewController &pane)
{
    QStringList rows;
    for (const auto &record : pane.shownRecords())
        rows.append(record->address + ' ' + record->hostname + (record->enabled ? "" : " (off)"));
    return rows;
}

void select(TRVHostsFileViewController &pane, const QList<int> &rows)
{
    pane.outlineview->clearSelection();
    for (int row : rows)
        pane.outlineview->selectionModel()->select(pane.hostsTreeController->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

TRVHostsRecord::Ptr switchedOffRecord()
{
    return TRVHostsRecord::fromDictionary(
        {{QStringLiteral("address"), QStringLiteral("10.9.9.9")}, {QStringLiteral("hostname"), QStringLiteral("oldbox")}});
}

const QStringList kShownAtStart{"127.0.0.1 localhost", "255.255.255.255 broadcasthost", "::1 localhost",
                                "10.0.0.5 nas",        "10.0.0.5 nas",                  "10.9.9.9 oldbox (off)"};

} // namespace

class HostsFilePaneTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestRoot> root;
    std::shared_ptr<HostsHelper> helper;

    void writeFixture()
    {
        QFile file(sysPath(QStringLiteral("/etc/hosts")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(kFixture.toUtf8());
    }

private slots:
    void init()
    {
        root = std::make_unique<TestRoot>();
        root->makeDir(QStringLiteral("/etc"));
        writeFixture();
        allHostsRecords() = {switchedOffRecord()};
        userDefaults().setObject(QStringLiteral("DoNotDisplayTipForHostsFile"), true);
        helper = std::make_shared<HostsHelper>();
        setHelperProxySource([this](HelperErrorHandler) { return helper; });
    }
    void cleanup()
    {
        // A watcher's read already under way when its pane went would print
        // its error into the next test once this root is gone.
        hostsFileQueue().sync([] {});
        setHelperProxySource({});
        allHostsRecords().clear();
        root.reset();
    }

    void changesGoWholeToTheHelperAndComeBackThroughTheWatcher()
    {
        const struct {
            const char *what;
            std::function<void(TRVHostsFileViewController &)> action;
            std::optional<QString> sent;
            QStringList after;
        } cases[] = {
            {"add to a file ending in a line break",
             [](TRVHostsFileViewController &pane) {
                 pane.clickAddNewRecord();
                 pane.field_address->setText("10.1.2.3");
                 pane.field_hostname->setText("printer");
                 pane.btn_addrecord->click();
                 QVERIFY(!pane.addWindow->isVisible());
             },
             kFixture + "\n10.1.2.3 printer",
             {"127.0.0.1 localhost", "255.255.255.255 broadcasthost", "::1 localhost", "10.0.0.5 nas", "10.0.0.5 nas",
              "10.1.2.3 printer", "10.9.9.9 oldbox (off)"}},
            {"disable two equal records: both lines go, both rows dimmed at the end",
             [](TRVHostsFileViewController &pane) {
                 select(pane, {3, 4});
                 pane.btn_disable->click();
             },
             QString(kFixture).remove("10.0.0.5 nas\n10.0.0.5 nas\n"),
             {"127.0.0.1 localhost", "255.255.255.255 broadcasthost", "::1 localhost", "10.9.9.9 oldbox (off)",
              "10.0.0.5 nas (off)", "10.0.0.5 nas (off)"}},
            {"enable a switched-off record: appended",
             [](TRVHostsFileViewController &pane) {
                 select(pane, {5});
                 pane.btn_enable->click();
             },
             kFixture + "\n10.9.9.9 oldbox",
             {"127.0.0.1 localhost", "255.255.255.255 broadcasthost", "::1 localhost", "10.0.0.5 nas", "10.0.0.5 nas",
              "10.9.9.9 oldbox"}},
            {"the check box of a switched-off record switches it on",
             [](TRVHostsFileViewController &pane) { pane.hostsTreeController->item(5)->setCheckState(Qt::Checked); },
             kFixture + "\n10.9.9.9 oldbox",
             {"127.0.0.1 localhost", "255.255.255.255 broadcasthost", "::1 localhost", "10.0.0.5 nas", "10.0.0.5 nas",
              "10.9.9.9 oldbox"}},
            {"delete switched-off records only: at once, nothing sent",
             [](TRVHostsFileViewController &pane) {
                 select(pane, {5});
                 pane.btn_del->click();
             },
             std::nullopt, QStringList(kShownAtStart.mid(0, 5))},
            {"localhost switched off: nothing sent, ticked again",
             [](TRVHostsFileViewController &pane) { pane.hostsTreeController->item(0)->setCheckState(Qt::Unchecked); },
             std::nullopt, kShownAtStart},
        };
        for (const auto &c : cases) {
            writeFixture();
            allHostsRecords() = {switchedOffRecord()};
            helper->sent.clear();
            TRVHostsFileViewController pane;
            QVERIFY2(enginetest::waitUntil([&] { return shown(pane) == kShownAtStart; }), c.what);
            QVERIFY2(pane.hostsFile().isWatching(), c.what);
            QCOMPARE(pane.textview->toPlainText(), kFixture);
            const QList<TRVHostsRecord::Ptr> before = pane.shownRecords();
            c.action(pane);
            QCOMPARE(helper->sent, c.sent ? QStringList{*c.sent} : QStringList{});
            // The list follows the written file (or changes at once).
            QVERIFY2(enginetest::waitUntil([&] { return shown(pane) == c.after && pane.shownRecords() != before; }),
                     qPrintable(QString::fromLatin1(c.what) + ": " + shown(pane).join(", ")));
            QCOMPARE(pane.textview->toPlainText(), c.sent.value_or(kFixture));
            if (QByteArray(c.what).startsWith("localhost"))
                QCOMPARE(pane.hostsTreeController->item(0)->checkState(), Qt::Checked);
        }
    }

    void theAddSheetRefusesWhatTheFileCannotHold()
    {
        const struct {
            const char *address;
            const char *hostname;
            const char *message;
        } cases[] = {
            {"10.1.2.300", "box", "invalid IP address"},
            {"10.0.0.0/8", "box", "invalid IP address"},
            {"10.1.2.3", "", "hostname cannot be empty and cannot include spaces"},
            {"10.1.2.3", "a b", "hostname cannot be empty and cannot include spaces"},
            {"10.1.2.3", "a\tb", "hostname cannot be empty and cannot include spaces"},
            {"10.1.2.3", "a\nb", "hostname cannot be empty and cannot include spaces"},
            {"10.1.2.3", "#box", "invalid hostname"},
            {"10.1.2.3", "localhost", "hostname already in use"},
            {"10.9.9.9", "oldbox", "record already exists"},
        };
        TRVHostsFileViewController pane;
        QVERIFY(enginetest::waitUntil([&] { return shown(pane) == kShownAtStart; }));
        for (const auto &c : cases)
            QCOMPARE(pane.hostsFile().addRecord(QString::fromLatin1(c.address), QString::fromLatin1(c.hostname)),
                     std::optional<QString>(QString::fromLatin1(c.message)));
        // The sheet shows the refusal and stays open.
        pane.show();
        pane.clickAddNewRecord();
        pane.field_address->setText(QStringLiteral("10.1.2.3"));
        pane.field_hostname->setText(QStringLiteral("localhost"));
        pane.btn_addrecord->click();
        QCOMPARE(pane.field_error->text(), QStringLiteral("hostname already in use"));
        QVERIFY(pane.addWindow->isVisible());
        pane.btn_cancel->click();
        QVERIFY(!pane.addWindow->isVisible());
        QVERIFY(helper->sent.isEmpty());
    }

    void missingFileOrNoHelperChangeNothing()
    {
        {
            enginetest::PrintCapture prints;
            QFile::remove(sysPath(QStringLiteral("/etc/hosts")));
            TRVHostsFileViewController pane;
            QCoreApplication::processEvents();
            QVERIFY(!pane.hostsFile().isWatching());
            QCOMPARE(pane.hostsTreeController->rowCount(), 0);
            QCOMPARE(prints.prints(), QStringList{"Error reading hosts file"});
        }
        writeFixture();
        setHelperProxySource([](HelperErrorHandler) { return std::shared_ptr<PFHelperProtocol>(); });
        TRVHostsFileViewController pane;
        QVERIFY(enginetest::waitUntil([&] { return shown(pane) == kShownAtStart; }));
        pane.clickAddNewRecord();
        pane.field_address->setText(QStringLiteral("10.1.2.3"));
        pane.field_hostname->setText(QStringLiteral("printer"));
        pane.btn_addrecord->click();
        QVERIFY(!pane.addWindow->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(shown(pane), kShownAtStart);
        QCOMPARE(QFile(sysPath(QStringLiteral("/etc/hosts"))).size(), kFixture.toUtf8().size());
    }

    void theRawTextTabHidesDelete()
    {
        TRVHostsFileViewController pane;
        pane.show();
        pane.tabview->setCurrentIndex(1);
        QVERIFY(pane.btn_del->isHidden());
        pane.tabview->setCurrentIndex(0);
        QVERIFY(!pane.btn_del->isHidden());
    }
};

TARVO_QTEST_MAIN(HostsFilePaneTest)
#include "HostsFilePaneTest.moc"
