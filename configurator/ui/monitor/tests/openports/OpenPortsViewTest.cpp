/*
 * Drives the open ports pane through its own widgets and checks what reaches the tables, the
 * containers and the shared defaults. A test posts a port answer from a second thread, waits until
 * the main queue has handled it, clicks rows or buttons and reads the models back. The service and
 * container lists and the shown pane are process-wide, so init() fills them before it builds the
 * view and cleanup() empties them again.
 */
#include "configurator/ui/monitor/TRVOpenPortsMonitorViewController.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "model/TRVInboundContainer.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

using enginetest::PrintCapture;
using enginetest::waitUntil;

namespace {

TRVService::Ptr service(const QString &name, const QStringList &ports)
{
    return TRVService::make(name, ports, std::nullopt, std::nullopt, std::nullopt, false);
}

// The value an answer holds for one port: path first, then process id, both as text. An entry with
// fewer elements is skipped, as port 9 shows below.
QVariantList program(const QString &path, const QString &pid)
{
    return {path, pid};
}

// Stands in for the inbound containers list as the shown pane.
class ContainersList : public QObject, public TRVMainContainersListSeam {
public:
    void selectUnmanagedOpenPorts() override {}
    void reloadContainers() override { ++reloads; }
    int reloads = 0;
};

} // namespace

class OpenPortsViewTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // HOME changes before the view exists, so whatever looks it up from here on finds an empty
        // directory instead of the user's own.
        savedHome = qgetenv("HOME");
        home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", QFile::encodeName(home->path()));
        // The order matters, since tests address these by position: ssh as first(), web as [2],
        // http-alt as last().
        for (const auto &s : {service("ssh", {"22"}), service("any", {"1:65535"}), service("web", {"8000:9000"}),
                              service("http-alt", {"8080"})})
            allServices().append(s);
        allInboundContainers().append(TRVInboundContainer::make(allServices().first()));
        list = std::make_shared<ContainersList>();
        shownPane().set(list);
        // Counting begins after the lists are filled, so tests see the changes made from here on
        // and not those of init().
        needsUpdate = 0;
        observer = firewallModel().modified().observe([this] { ++needsUpdate; });
        view = makeView();
    }

    void cleanup()
    {
        if (auto *tip = TipService::currentTipPopover())
            tip->hide();
        // The view goes before the observer, the shown pane and the lists, so nothing it may still
        // do meets a half-emptied model.
        view.reset();
        observer = {};
        shownPane().clear();
        emptyModelLists();
        qputenv("HOME", savedHome);
        home.reset();
    }

    void listsUnmanagedPortsAndRebuildsOnlyOnChange()
    {
        QVERIFY(view->progr->isVisible());
        const QVariantMap answer{{"22", program("/usr/sbin/sshd", "1")},
                                 {"631", program("/usr/sbin/cupsd", "123")},
                                 {"80", program("/usr/sbin/httpd", "77")},
                                 {"8080", program("/opt/app/bin/java", "5")},
                                 {"9", QVariantList{"/bin/damaged"}}};
        post(answer);
        // 22 is managed and 9 damaged; by number, not by text.
        QCOMPARE(column(0), (QStringList{"80", "631", "8080"}));
        // The name is the last part of the path and the process id stands in brackets:
        // /usr/sbin/httpd with 77 gives httpd and (77).
        QCOMPARE(column(2), (QStringList{"httpd", "cupsd", "java"}));
        QCOMPARE(column(3), (QStringList{"(77)", "(123)", "(5)"}));
        QVERIFY(!view->progr->isVisible());
        QCOMPARE(view->splitview->sizes().value(1), 0);

        selectPort(1);
        QCOMPARE(view->splitview->sizes().value(1), TRVOpenPortsMonitorViewController::kLowerPaneHeight);
        QCOMPARE(view->portTitle->text(), QStringLiteral("Port 631"));

        // The same filtered content again: no rebuild, the selection stays.
        const QStandardItem *first = view->openportsModel->item(0);
        QVariantMap again = answer;
        // Port 22 was filtered out before, so dropping it changes the answer but not the rows left
        // after filtering.
        again.remove("22");
        post(again);
        // Compares addresses, not texts: a rebuild would put new items into the model even if they
        // read the same.
        QCOMPARE(view->openportsModel->item(0), first);
        QCOMPARE(selectedPortRows(), QList<int>{1});

        // Port 80 becomes managed: it leaves at the next notice, and the
        // selected port keeps its selection.
        allInboundContainers().append(TRVInboundContainer::make(service("http", {"80"})));
        // The answer equals the first one; what changed is the containers, so the filter has to
        // run again on each notice. Port 631 moves from row 1 to row 0, which means the selection
        // follows the port and not the row number.
        post(answer);
        QCOMPARE(column(0), (QStringList{"631", "8080"}));
        QCOMPARE(selectedPortRows(), QList<int>{0});
        QCOMPARE(view->portTitle->text(), QStringLiteral("Port 631"));

        // The selected port itself becomes managed: the lower pane closes.
        allInboundContainers().append(TRVInboundContainer::make(service("ipp", {"631"})));
        post(answer);
        QCOMPARE(column(0), QStringList{"8080"});
        QVERIFY(selectedPortRows().isEmpty());
        QCOMPARE(view->splitview->sizes().value(1), 0);
    }

    // Port 8080 lies in 1:65535, in 8000:9000 and in 8080 itself, yet two services are offered.
    // The test manages one, tries the same again, then tries one that is hidden.
    void offersMatchingServicesAndManagesOne()
    {
        portNames().insert("8080", "http-alt");
        post({{"8080", program("/opt/app/bin/java", "5")}});
        selectPort(0);
        // The name is needed while the port is posted and selected. It goes before the checks
        // below, because a failed one leaves the function and the entry would stay in the shared
        // map.
        portNames().remove("8080");
        // The exact entry first; the service for any port is not offered.
        QCOMPARE(serviceNames(), (QStringList{"http-alt", "web"}));
        QCOMPARE(allServices().last()->score, 1.5);
        auto *tip = TipService::currentTipPopover();
        QVERIFY(tip && tip->isVisible());
        QVERIFY(tip->text.startsWith(QStringLiteral(
            "The table below list all Tarvo services that include port 8080.\nSelect a service and click 'Manage Service'")));

        QVERIFY(!view->btn_manageService->isEnabled());
        selectService(0);
        QVERIFY(view->btn_manageService->isEnabled());
        const qsizetype before = allInboundContainers().size();
        QTest::mouseClick(view->btn_manageService, Qt::LeftButton);
        // One click adds one container for the very service object in the list, sends one change
        // notice, reloads the shown pane once and closes the lower pane.
        QCOMPARE(allInboundContainers().size(), before + 1);
        QCOMPARE(allInboundContainers().list().last()->service, allServices().last());
        QCOMPARE(needsUpdate, 1);
        QCOMPARE(list->reloads, 1);
        QCOMPARE(view->splitview->sizes().value(1), 0);

        // Managed already: nothing is added or posted; the list still reloads.
        QTest::mouseClick(view->btn_manageService, Qt::LeftButton);
        QCOMPARE(allInboundContainers().size(), before + 1);
        QCOMPARE(needsUpdate, 1);
        QCOMPARE(list->reloads, 2);

        // A hidden service counts as managed too.
        allHiddenContainers().append(TRVInboundContainer::makeHidden(allServices()[2]));
        // Set back after the append, so the check below counts what the click causes. Row 1 is
        // web, the service just hidden.
        needsUpdate = 0;
        selectService(1);
        QTest::mouseClick(view->btn_manageService, Qt::LeftButton);
        QCOMPARE(allInboundContainers().size(), before + 1);
        QCOMPARE(needsUpdate, 0);
    }

    // Of the services only the one for any port covers 5000, so the list is empty and a new
    // service is the way to manage it.
    void createsACustomServiceForThePort()
    {
        post({{"5000", program("/usr/bin/python3", "42")}});
        selectPort(0);
        QVERIFY(serviceNames().isEmpty());
        QTest::mouseClick(view->btn_createNewService, Qt::LeftButton);
        QVERIFY(view->addWindow->isVisible());
        QCOMPARE(view->wintitle->text(), QStringLiteral("Create new Custom Service for port 5000"));

        // Two letters are too few and three enough; ssh is taken and blanks are refused. The last
        // entry is valid on purpose, since the steps below go on with my-app still in the field.
        const struct {
            const char *name;
            bool enabled;
        } names[] = {{"ab", false}, {"abc", true}, {"ssh", false}, {"  ", false}, {"my-app", true}};
        for (const auto &n : names) {
            view->field_newservicename->clear();
            QTest::keyClicks(view->field_newservicename, QString::fromLatin1(n.name));
            QVERIFY2(view->btn_confirmAddService->isEnabled() == n.enabled, n.name);
        }
        view->popup_protocol->setCurrentIndex(1);

        // Taken meanwhile: the sheet stays open and nothing changes.
        allServices().append(service("my-app", {"1"}));
        // my-app was free when it was typed and is taken by the time of the click. The count
        // includes the rival service just added, so an equal count afterwards means the click
        // added none.
        const qsizetype services = allServices().size();
        QTest::mouseClick(view->btn_confirmAddService, Qt::LeftButton);
        QVERIFY(view->addWindow->isVisible());
        QCOMPARE(allServices().size(), services);
        QCOMPARE(needsUpdate, 0);

        QTest::keyClicks(view->field_newservicename, QStringLiteral("2"));
        QTest::mouseClick(view->btn_confirmAddService, Qt::LeftButton);
        QVERIFY(!view->addWindow->isVisible());
        const TRVService::Ptr made = allServices().last();
        QCOMPARE(made->name, QStringLiteral("my-app2"));
        QCOMPARE(made->ports, QStringList{"5000"});
        QCOMPARE(made->proto, (QStringList{"tcp", "udp"}));
        QVERIFY(made->isCustom);
        QCOMPARE(allInboundContainers().list().last()->service, made);
        QCOMPARE(list->reloads, 1);
        // Once by the list, once more for the new service.
        QCOMPARE(needsUpdate, 2);

        // Cancel leaves everything as it was; item 0 means tcp alone.
        QTest::mouseClick(view->btn_createNewService, Qt::LeftButton);
        QTest::keyClicks(view->field_newservicename, QStringLiteral("other"));
        QTest::mouseClick(view->btn_cancelAddService, Qt::LeftButton);
        QVERIFY(!view->addWindow->isVisible());
        QCOMPARE(allServices().last(), made);
        QTest::mouseClick(view->btn_createNewService, Qt::LeftButton);
        view->popup_protocol->setCurrentIndex(0);
        QTest::keyClicks(view->field_newservicename, QStringLiteral("tcp-only"));
        QTest::mouseClick(view->btn_confirmAddService, Qt::LeftButton);
        QCOMPARE(allServices().last()->proto, QStringList{"tcp"});
    }

    // Plain toBool() would also be true for 1 and for the text YES; the pane wants a stored Bool
    // that is true.
    void notificationsSwitchReadsOnlyABoolTrue()
    {
        const struct {
            QVariant stored;
            bool on;
        } cases[] = {{QVariant(), false}, {true, true}, {false, false}, {1, false}, {QStringLiteral("YES"), false}};
        for (const auto &c : cases) {
            UserDefaults shared(QStringLiteral("tarvoapp.shared"));
            if (c.stored.isValid())
                shared.setObject(QStringLiteral("portsNotifications"), c.stored);
            else
                shared.removeObject(QStringLiteral("portsNotifications"));
            view = makeView();
            QVERIFY2(view->btn_notifications->isChecked() == c.on, qPrintable(c.stored.toString()));
        }
        // The text read as off; switching writes the Bool.
        view->btn_notifications->click();
        const QVariant stored = UserDefaults(QStringLiteral("tarvoapp.shared")).object(QStringLiteral("portsNotifications"));
        // The type is checked along with the value: a stored 1 would convert to true here but read
        // as off in the next view.
        QCOMPARE(stored.typeId(), int(QMetaType::Bool));
        QCOMPARE(stored.toBool(), true);
        view->btn_notifications->click();
        QCOMPARE(UserDefaults(QStringLiteral("tarvoapp.shared")).object(QStringLiteral("portsNotifications")), QVariant(false));
    }

    // The pane listens from its constructor until it is hidden. An answer posted later leaves it
    // in its first state: no rows, still spinning, nothing remembered.
    void listensFromConstructionUntilHidden()
    {
        PrintCapture capture;
        view = makeView();
        QVERIFY(capture.prints().contains(QStringLiteral("add 'openPorts' observer to TRVOpenPortsMonitorViewController")));
        view->hide();
        QVERIFY(capture.prints().contains(QStringLiteral("remove 'openPorts' observer from TRVOpenPortsMonitorViewController")));
        post({{"631", program("/usr/sbin/cupsd", "123")}});
        QCOMPARE(view->openportsModel->rowCount(), 0);
        QVERIFY(view->pane().spinning);
        QVERIFY(view->pane().latestPortsinfo.isEmpty());
    }

private:
    // Destroys the old view before building the new one; without the reset, 'view = makeView()'
    // would keep both alive and listening until the assignment. A failed wait is just logged,
    // because QVERIFY returns without a value and can't stand in a function that must return one.
    std::unique_ptr<TRVOpenPortsMonitorViewController> makeView()
    {
        view.reset();
        auto made = std::make_unique<TRVOpenPortsMonitorViewController>();
        made->resize(820, 620);
        made->show();
        if (!QTest::qWaitForWindowExposed(made.get()))
            qWarning("view not exposed");
        return made;
    }

    // Posts as the monitor does, from another thread, and waits until the
    // main queue has handled it.
    void post(const QVariantMap &answer)
    {
        // join() makes sure the post has ended, so work it queued for the main queue stands ahead
        // of the marker below. Once the marker has run, that work is done.
        std::thread poster([answer] { appNotificationCenter().post(kOpenPorts, {}, answer); });
        poster.join();
        bool handled = false;
        DispatchQueue::main().async([&handled] { handled = true; });
        QVERIFY(waitUntil([&] { return handled; }));
    }

    QStringList column(int c) const
    {
        QStringList texts;
        for (int row = 0; row < view->openportsModel->rowCount(); ++row)
            texts.append(view->openportsModel->item(row, c)->text());
        return texts;
    }

    QStringList serviceNames() const
    {
        QStringList names;
        for (int row = 0; row < view->servicesModel->rowCount(); ++row)
            names.append(view->servicesModel->item(row, 0)->text());
        return names;
    }

    QList<int> selectedPortRows() const
    {
        QList<int> rows;
        for (const QModelIndex &index : view->openportsTableView->selectionModel()->selectedRows())
            rows.append(index.row());
        return rows;
    }

    void selectPort(int row)
    {
        // visualRect() is in the viewport's coordinates, so the click goes to the viewport and not
        // to the table itself.
        QTest::mouseClick(view->openportsTableView->viewport(), Qt::LeftButton, {},
                          view->openportsTableView->visualRect(view->openportsModel->index(row, 0)).center());
    }

    void selectService(int row)
    {
        QTest::mouseClick(view->servicesTableView->viewport(), Qt::LeftButton, {},
                          view->servicesTableView->visualRect(view->servicesModel->index(row, 0)).center());
    }

    QByteArray savedHome;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<TRVOpenPortsMonitorViewController> view;
    std::shared_ptr<ContainersList> list;
    ModelChanges::Observer observer;
    // Change notices since init(), or since a test last set it back to 0.
    int needsUpdate = 0;
};

TARVO_QTEST_MAIN(OpenPortsViewTest)
#include "OpenPortsViewTest.moc"
