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

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace {

// Holds what the cases need: comment lines, tabs as well as spaces between the fields, two equal
// records, and a line break at the very end.
const QString kFixture = QStringLiteral("##\n# Host Database\n##\n127.0.0.1\tlocalhost\n255.255.255.255\tbroadcasthost\n"
                                        "::1\tlocalhost\n10.0.0.5 nas\n10.0.0.5 nas\n");

// Writes what it is sent into the file in place, keeping the file's identity.
class HostsHelper : public PFHelperProtocol {
public:
    // Every text received, in order and complete, so a test can check both what was sent and how
    // often.
    QStringList sent;
    void updateHostsfileWithString(QString hosts) override
    {
        sent.append(hosts);
        QFile file(sysPath(QStringLiteral("/etc/hosts")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(hosts.toUtf8());
    }
};

// A helper whose write fails: it writes nothing, and says so only in its log.
class NotWritingHelper : public PFHelperProtocol {
public:
    // Accepting the text and leaving the file alone means that no change ever reaches the watcher,
    // which is the situation the pane has to notice by itself.
    void updateHostsfileWithString(QString) override {}
};

// "address hostname", with " (off)" for a switched-off record.
QStringList shown(TRVHostsFileViewController &pane)
{
    QStringList rows;
    for (const auto &record : pane.shownRecords())
        rows.append(record->address + ' ' + record->hostname + (record->enabled ? "" : " (off)"));
    return rows;
}

// Replaces the selection by the given rows. The Rows flag extends each index of column 0 to the
// full row, as a click on it would.
void select(TRVHostsFileViewController &pane, const QList<int> &rows)
{
    pane.outlineview->clearSelection();
    for (int row : rows)
        pane.outlineview->selectionModel()->select(pane.hostsTreeController->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// A dictionary with just an address and a hostname yields a switched-off record, which the list
// shows with " (off)".
TRVHostsRecord::Ptr switchedOffRecord()
{
    return TRVHostsRecord::fromDictionary(
        {{QStringLiteral("address"), QStringLiteral("10.9.9.9")}, {QStringLiteral("hostname"), QStringLiteral("oldbox")}});
}

// The records of the file in file order, then the switched-off one. The row numbers in the tests
// refer to this list: 0 is localhost, 3 and 4 are the equal nas records, 5 is oldbox.
const QStringList kShownAtStart{"127.0.0.1 localhost", "255.255.255.255 broadcasthost", "::1 localhost",
                                "10.0.0.5 nas",        "10.0.0.5 nas",                  "10.9.9.9 oldbox (off)"};

} // namespace

class HostsFilePaneTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestRoot> root;
    std::shared_ptr<HostsHelper> helper;

    // A failing QVERIFY leaves only this function, and the caller goes on, though the test is
    // marked as failed.
    void writeFixture()
    {
        QFile file(sysPath(QStringLiteral("/etc/hosts")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(kFixture.toUtf8());
    }

private slots:
    void init()
    {
        // The root comes first because sysPath leads into it: both the directory and the fixture
        // are written there and not in the real system.
        root = std::make_unique<TestRoot>();
        root->makeDir(QStringLiteral("/etc"));
        writeFixture();
        allHostsRecords() = {switchedOffRecord()};
        userDefaults().setObject(QStringLiteral("DoNotDisplayTipForHostsFile"), true);
        helper = std::make_shared<HostsHelper>();
        // The source asks for the member at each call, so the pane writes through the same helper
        // object whose `sent` list the tests read.
        setHelperProxySource([this](HelperErrorHandler) { return helper; });
    }
    void cleanup()
    {
        // A watcher's read already under way when its pane went would print
        // its error into the next test once this root is gone.
        hostsFileQueue().sync([] {});
        setHelperProxySource({});
        allHostsRecords().clear();
        // The root goes last, when nothing is left that could still read from it.
        root.reset();
    }

    void changesGoWholeToTheHelperAndComeBackThroughTheWatcher()
    {
        // For each case, the action, the full text the helper must receive (nullopt if it must not
        // be called) and the rows expected afterwards.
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
                 // Rows 3 and 4 are equal, so both must go in a single write. They leave the file
                 // and return as switched-off records after oldbox, still two of them.
                 select(pane, {3, 4});
                 pane.btn_disable->click();
             },
             QString(kFixture).remove("10.0.0.5 nas\n10.0.0.5 nas\n"),
             {"127.0.0.1 localhost", "255.255.255.255 broadcasthost", "::1 localhost", "10.9.9.9 oldbox (off)",
              "10.0.0.5 nas (off)", "10.0.0.5 nas (off)"}},
            {"enable a switched-off record: appended",
             [](TRVHostsFileViewController &pane) {
                 // Enabling writes the record at the end of the file. It keeps row 5, but is now
                 // one of the file's records.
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
                 // A switched-off record is not in the file, so deleting it changes only the kept
                 // records and needs no helper.
                 select(pane, {5});
                 pane.btn_del->click();
             },
             std::nullopt, QStringList(kShownAtStart.mid(0, 5))},
            {"localhost switched off: nothing sent, ticked again",
             [](TRVHostsFileViewController &pane) { pane.hostsTreeController->item(0)->setCheckState(Qt::Unchecked); },
             std::nullopt, kShownAtStart},
        };
        for (const auto &c : cases) {
            // Every case alters the file, the kept records or both, so all of it is set back
            // before the next pane is made.
            writeFixture();
            allHostsRecords() = {switchedOffRecord()};
            helper->sent.clear();
            TRVHostsFileViewController pane;
            // The file is read on another queue, so the rows appear some time after the
            // constructor returns.
            QVERIFY2(enginetest::waitUntil([&] { return shown(pane) == kShownAtStart; }), c.what);
            QVERIFY2(pane.hostsFile().isWatching(), c.what);
            QCOMPARE(pane.textview->toPlainText(), kFixture);
            // Kept to tell a list built anew from the old one. For localhost the rows read the
            // same before and after, so comparing the texts alone would succeed before the pane
            // had reacted.
            const QList<TRVHostsRecord::Ptr> before = pane.shownRecords();
            c.action(pane);
            // Checked straight after the action: the text goes to the helper at once, in one call,
            // and only the list has to be waited for.
            QCOMPARE(helper->sent, c.sent ? QStringList{*c.sent} : QStringList{});
            // The list follows the written file (or changes at once).
            QVERIFY2(enginetest::waitUntil([&] { return shown(pane) == c.after && pane.shownRecords() != before; }),
                     qPrintable(QString::fromLatin1(c.what) + ": " + shown(pane).join(", ")));
            // The raw text shows the file as it is now: the text sent, or the fixture where
            // nothing was written.
            QCOMPARE(pane.textview->toPlainText(), c.sent.value_or(kFixture));
            // The case took the tick away by hand, and the rebuilt list has to bring it back,
            // because localhost cannot be switched off.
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
        // addRecord returns the message when it refuses, so an optional holding exactly that text
        // is expected.
        for (const auto &c : cases)
            QCOMPARE(pane.hostsFile().addRecord(QString::fromLatin1(c.address), QString::fromLatin1(c.hostname)),
                     std::optional<QString>(QString::fromLatin1(c.message)));
        // The sheet shows the refusal and stays open.
        pane.show();
        pane.clickAddNewRecord();
        pane.field_address->setText(QStringLiteral("10.1.2.3"));
        pane.field_hostname->setText(QStringLiteral("localhost"));
        // The same refusal once more through the sheet, to see that the message reaches its error
        // field.
        pane.btn_addrecord->click();
        QCOMPARE(pane.field_error->text(), QStringLiteral("hostname already in use"));
        QVERIFY(pane.addWindow->isVisible());
        pane.btn_cancel->click();
        QVERIFY(!pane.addWindow->isVisible());
        // None of the refused records, entered directly or through the sheet, got as far as the
        // helper.
        QVERIFY(helper->sent.isEmpty());
    }

    void aChangeThatIsNotMadeIsToldInWords()
    {
        // The file cannot be read: the sheet says so and stays open.
        {
            // Removed before the pane is made, so its very first read fails. Then not even the
            // switched-off record kept from init is listed: the row count is 0.
            QFile::remove(sysPath(QStringLiteral("/etc/hosts")));
            TRVHostsFileViewController pane;
            QCoreApplication::processEvents();
            QVERIFY(!pane.hostsFile().isWatching());
            QCOMPARE(pane.hostsTreeController->rowCount(), 0);
            pane.show();
            pane.clickAddNewRecord();
            pane.field_address->setText(QStringLiteral("192.0.2.55"));
            pane.field_hostname->setText(QStringLiteral("printer"));
            pane.btn_addrecord->click();
            // The message carries the system's reason, and the sheet stays open so that what was
            // typed is not lost.
            QCOMPARE(pane.field_error->text(), QStringLiteral("The hosts file /etc/hosts cannot be read (No such file "
                                                              "or directory): nothing was added."));
            QVERIFY(pane.addWindow->isVisible());
            pane.btn_cancel->click();
            QVERIFY(helper->sent.isEmpty());

            // Once the file is there, the next try adds, and the list shows the
            // file from then on without opening the pane again.
            writeFixture();
            pane.clickAddNewRecord();
            pane.field_address->setText(QStringLiteral("192.0.2.55"));
            pane.field_hostname->setText(QStringLiteral("printer"));
            pane.btn_addrecord->click();
            QVERIFY(!pane.addWindow->isVisible());
            // The list was empty until now, so finding the new record shows that the pane took up
            // the file after a failed start. The first five rows then confirm that the rest of the
            // file came with it.
            QVERIFY(enginetest::waitUntil([&] { return shown(pane).contains("192.0.2.55 printer"); }));
            QCOMPARE(shown(pane).mid(0, 5), kShownAtStart.mid(0, 5));
            QVERIFY(pane.hostsFile().isWatching());
            QVERIFY(pane.label_problem->isHidden());
        }

        // The helper cannot be reached, or does not write the file.
        const struct {
            const char *what;
            HelperProxySource source;
            QString told;
        } cases[] = {
            {"no helper", [](HelperErrorHandler) { return std::shared_ptr<PFHelperProtocol>(); },
             QStringLiteral("Tarvo Helper is not running or cannot be reached: the hosts file was not changed.")},
            {"a write that fails", [](HelperErrorHandler) { return std::make_shared<NotWritingHelper>(); },
             QStringLiteral("Tarvo Helper did not write the hosts file /etc/hosts: it was not changed. The system "
                            "log says why.")},
        };
        for (const auto &c : cases) {
            writeFixture();
            setHelperProxySource(c.source);
            TRVHostsFileViewController pane;
            // Set before the add, so that the test does not wait long for a write that never
            // comes.
            pane.hostsFile().writeBoundMs = 300;
            QVERIFY2(enginetest::waitUntil([&] { return shown(pane) == kShownAtStart; }), c.what);
            pane.clickAddNewRecord();
            pane.field_address->setText(QStringLiteral("10.1.2.3"));
            pane.field_hostname->setText(QStringLiteral("printer"));
            pane.btn_addrecord->click();
            // The record itself was acceptable, so the sheet closes. The failure belongs to the
            // write and is told in the pane, some time later, instead of in the sheet.
            QVERIFY2(!pane.addWindow->isVisible(), c.what);
            QVERIFY2(enginetest::waitUntil([&] { return pane.label_problem->text() == c.told; }),
                     qPrintable(QString::fromLatin1(c.what) + ": " + pane.label_problem->text()));
            // Neither the list nor the file may look as if the record had been added; the size is
            // enough to notice an appended line.
            QCOMPARE(shown(pane), kShownAtStart);
            QCOMPARE(QFile(sysPath(QStringLiteral("/etc/hosts"))).size(), kFixture.toUtf8().size());
        }
    }

    // As a person does it, in a root the install made: the keyboard alone,
    // the sheet empty with the keyboard in Address at every opening.
    void newRecordByKeysInAnInstalledRoot()
    {
        // A second root, made while the one from init still exists. From here on the pane reads
        // and writes the hosts file below this one.
        TestRoot installed;
        QProcess install;
        // Runs the project's install script for the "hosts" component alone, with this root as the
        // prefix, so the test starts from the file as it is installed and not from the fixture.
        install.start(QStringLiteral(TARVO_CMAKE),
                      {QStringLiteral("-DCMAKE_INSTALL_COMPONENT=hosts"),
                       QStringLiteral("-DCMAKE_INSTALL_PREFIX=") + installed.path(), QStringLiteral("-P"),
                       QStringLiteral(TARVO_SYSTEM_INSTALL_SCRIPT)});
        QVERIFY(install.waitForFinished(60000));
        QCOMPARE(install.exitCode(), 0);
        // Drops the switched-off record that init put there, so the list holds nothing but the
        // records of the installed file.
        allHostsRecords().clear();
        TRVHostsFileViewController pane;
        const QStringList installedRecords{"127.0.0.1 localhost", "255.255.255.255 broadcasthost", "::1 localhost"};
        QVERIFY(enginetest::waitUntil([&] { return shown(pane) == installedRecords; }));
        pane.show();
        pane.activateWindow();
        // Key events need a focused widget, and only an active window has one.
        QVERIFY(QTest::qWaitForWindowActive(&pane));

        // Types one record and submits it. A failing check inside the lambda leaves just the
        // lambda, not the test.
        const auto typeRecord = [&](const QString &address, const QString &hostname) {
            pane.btn_add->setFocus();
            // Space presses the focused button, so the sheet is opened without the mouse.
            QTest::keyClick(pane.btn_add, Qt::Key_Space);
            QVERIFY(pane.addWindow->isVisible());
            // Given the keyboard as a window manager (or, bare, the program)
            // gives it; offscreen nobody does.
            pane.addWindow->activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(pane.addWindow));
            // Address must have the keyboard and all fields must be empty at each opening. The
            // second call proves it after a refused record, which left its text and message
            // behind.
            QCOMPARE(QApplication::focusWidget(), pane.field_address);
            QVERIFY(pane.field_address->text().isEmpty());
            QVERIFY(pane.field_hostname->text().isEmpty());
            QVERIFY(pane.field_error->text().isEmpty());
            QTest::keyClicks(pane.field_address, address);
            QTest::keyClick(pane.field_address, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), pane.field_hostname);
            QTest::keyClicks(pane.field_hostname, hostname);
            // Return in the hostname field submits the record without going to the button first.
            QTest::keyClick(pane.field_hostname, Qt::Key_Return);
        };
        // A refused record leaves the keyboard elsewhere; Escape closes.
        typeRecord(QStringLiteral("192.0.2.55"), QStringLiteral("localhost"));
        QCOMPARE(pane.field_error->text(), QStringLiteral("hostname already in use"));
        // Tab moves the keyboard away from where the refusal left it, so that Escape has to work
        // from another widget of the sheet too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(enginetest::waitUntil([&] { return !pane.addWindow->isVisible(); }));
        typeRecord(QStringLiteral("192.0.2.56"), QStringLiteral("printer"));
        QVERIFY(enginetest::waitUntil([&] { return !pane.addWindow->isVisible(); }));
        // Two records were typed and one arrived: the refused one was never sent.
        QCOMPARE(helper->sent.size(), 1);
        QVERIFY(enginetest::waitUntil([&] { return shown(pane) == installedRecords + QStringList{"192.0.2.56 printer"}; }));
        QVERIFY(pane.label_problem->isHidden());
        // Opened by its full path below the installed root, so the check does not depend on how
        // the pane finds the file.
        QFile file(installed.path() + QStringLiteral("/etc/hosts"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().endsWith("\n192.0.2.56 printer"));
        pane.close();
        // The watcher's last read, before this root goes.
        hostsFileQueue().sync([] {});
    }

    void theRawTextTabHidesDelete()
    {
        TRVHostsFileViewController pane;
        pane.show();
        // Deleting works on selected rows, and the raw text has none, so the button goes with page
        // 1 and must come back with page 0.
        pane.tabview->setCurrentIndex(1);
        QVERIFY(pane.btn_del->isHidden());
        pane.tabview->setCurrentIndex(0);
        QVERIFY(!pane.btn_del->isHidden());
    }
};

TARVO_QTEST_MAIN(HostsFilePaneTest)
#include "HostsFilePaneTest.moc"
