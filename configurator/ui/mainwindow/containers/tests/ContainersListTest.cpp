// The containers lists of the rule sections: rows, selection, adding,
// deleting, reordering, the NAT switch and the unmanaged open ports row.
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/TRVOpenPortsMonitor.h"
#include "configurator/engine/editors/ContainerEditorPanes.h"
#include "configurator/engine/editors/ContainerEditorPlan.h"
#include "configurator/ui/editors/RowDrag.h"
#include "configurator/ui/editors/TRVContainerEditorViewController.h"
#include "configurator/ui/mainwindow/containers/TRVMainContainersListController.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/state/AppNotifications.h"
#include "model/state/Preferences.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/PaneHost.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSplitter>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <thread>

using testhelpers::PrintCapture;
using testhelpers::waitUntil;

namespace {

// Builds a library service that varies only in name and ports; the protocol is tcp for every one
// and the remaining arguments are fixed.
TRVService::Ptr service(const QString &name, const QStringList &ports)
{
    return TRVService::make(name, ports, QStringList{"tcp"}, std::nullopt, std::nullopt, false);
}

// Reduces rows to their names in order, so that one QCOMPARE covers count, order and content
// together and a failure prints readable names.
QStringList names(const QList<std::shared_ptr<TRVContainer>> &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out.append(row->name);
    return out;
}

// The same for the model's own lists, which are ObservedList and not QList. It works for any
// element type that points to something with a name.
template <class T>
QStringList names(const ObservedList<T> &list)
{
    QStringList out;
    for (const auto &row : list)
        out.append(row->name);
    return out;
}

// Posts the notice from a second thread and waits for that thread to end. The post has then been
// made, but the pane may take it up later on the main thread, so callers wait with waitUntil
// before they look at the rows.
void postPortsFromAnotherThread(const QVariantMap &ports)
{
    std::thread poster([ports] { appNotificationCenter().post(kOpenPorts, {}, ports); });
    poster.join();
}

// Builds the payload of an open ports notice: the port number is the key, the value a program path
// and a process id in brackets. The value is the same for each port, so the cases differ only in
// their keys.
QVariantMap ports(const QStringList &numbers)
{
    QVariantMap map;
    for (const QString &n : numbers)
        map.insert(n, QStringList{"/usr/sbin/daemon", "(42)"});
    return map;
}

} // namespace

// The lists, preferences and monitor under test are shared by the whole program. init() therefore
// refills the lists before each test, and a test that changes other shared state puts it back
// itself. Tests read the posts counter only as zero or above zero, so the number of notices one
// edit causes is left open.
class ContainersListTest : public QObject {
    Q_OBJECT
    int posts = 0;
    // The registration that feeds posts. initTestCase() makes it and cleanupTestCase() drops it
    // while the object its lambda captures still exists.
    ModelChanges::Observer observer;
    TRVService::Ptr ssh, web, vnc, noPorts;

    // A pane as the main window shows it.
    std::unique_ptr<TRVMainContainersListController> pane(ContainersListType kind)
    {
        // The pane is shown and not just built, because isVisible() of a child widget is true only
        // while its window is shown, and the tests check the buttons that way. The caller owns the
        // pane; it goes at the end of the caller's scope.
        auto made = std::make_unique<TRVMainContainersListController>(kind);
        made->resize(1000, 640);
        made->show();
        return made;
    }

private slots:
    void initTestCase()
    {
        observer = firewallModel().modified().observe([this] { ++posts; });
        // The tips stay away from the tests' panes.
        for (const char *key : {"DoNotDisplayTipForBaseRules", "DoNotDisplayTipForInboundRules",
                                "DoNotDisplayTipForOutboundRules", "DoNotDisplayTipForCustomRules"})
            userDefaults().setObject(QString::fromLatin1(key), true);
    }
    void cleanupTestCase() { observer = {}; }

    void init()
    {
        // The row numbers in the tests rest on this set. Inbound shows the policy at 0, SSH at 1,
        // HTTP at 2 and the unmanaged row at 3; outbound shows its policy at 0 and HTTP at 1. VNC
        // is in the library but unused, and Bonjour has no ports to offer.
        ssh = service("SSH", {"22"});
        web = service("HTTP", {"80", "443"});
        vnc = service("VNC", {"5900", "5901-5903"});
        noPorts = service("Bonjour", {});
        allServices() = {ssh, web, vnc, noPorts};
        allInboundContainers() = {TRVInboundContainer::make(ssh, 0), TRVInboundContainer::make(web, 1)};
        allHiddenContainers().clear();
        allOutboundContainers() = {TRVOutboundContainer::make(web, 0)};
        allCustomContainers().clear();
        auto options = std::make_shared<TRVBaseRuleContainer>();
        options->name = QStringLiteral("PF Options");
        auto anchors = std::make_shared<TRVBaseRuleContainer>();
        anchors->name = QStringLiteral("System Anchors");
        allBaseRuleContainers() = {options, anchors};
        // natConfiguration() is not made anew here, so rules changed by one test are still there
        // in the next unless that test rebuilds them.
        allNATContainers() = {natConfiguration()};
        // Assigning the lists above can leave notices waiting in the event queue. They are
        // delivered first and the counter is cleared after, or a test that expects zero posts
        // could count them.
        QCoreApplication::processEvents();
        posts = 0;
    }
    void cleanup()
    {
        // An inbound pane leaves the shared monitor running, so it is stopped between tests.
        // Asking for DeferredDelete events by type then destroys widgets that were given to
        // deleteLater() now, not at some point during the next test.
        openPortsMonitor().stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void rowsAndControlsPerKind()
    {
        using K = ContainersListType;
        // Without a text the unmanaged row has its default name, and with no hidden containers the
        // heading is left out too.
        QCOMPARE(names(containersListRows(K::inbound, std::nullopt, std::nullopt)),
                 (QStringList{"Main Inbound Policy", "SSH", "HTTP", "Unmanaged Open Ports"}));
        // One hidden container brings in two rows, the heading and the container itself. The given
        // text becomes the name of the unmanaged row, the given image its action image.
        allHiddenContainers() = {TRVInboundContainer::makeHidden(vnc)};
        const auto inbound = containersListRows(K::inbound, QStringLiteral("2 open ports are unmanaged"),
                                                QStringLiteral("NSCaution"));
        QCOMPARE(names(inbound), (QStringList{"Main Inbound Policy", "SSH", "HTTP", "2 open ports are unmanaged",
                                              "Hidden Services:", "VNC"}));
        QCOMPARE(inbound.at(3)->actionImage, QStringLiteral("NSCaution"));
        QVERIFY(inbound.at(0)->isPolicy && inbound.at(3)->isUnmanagedOperPorts && inbound.at(4)->isHiddenTitle);
        // The fixed rows are new at every reload.
        QVERIFY(containersListRows(K::inbound, {}, {}).first() != inbound.first());
        // VNC is still hidden at this point, yet the outbound list shows neither a heading nor an
        // unmanaged row: those belong to the inbound kind.
        QCOMPARE(names(containersListRows(K::outbound, {}, {})), (QStringList{"Main Outbound Policy", "HTTP"}));
        QCOMPARE(names(containersListRows(K::baserules, {}, {})), (QStringList{"PF Options", "System Anchors"}));
        allNATContainers().append(TRVNATContainer::makeClients());
        // The NAT, option and custom lists have no fixed rows of their own. Their row 0 is the
        // first container of the model list, and an empty custom list gives no rows at all.
        QCOMPARE(names(containersListRows(K::nat, {}, {})), (QStringList{"NAT Configuration", "NAT Clients"}));
        QVERIFY(containersListRows(K::custom, {}, {}).isEmpty());

        // The five flags follow the order of the visibility checks below: add menu, add button,
        // delete button, NAT switch, custom menu. For nat, {false, true, true, true, false} thus
        // means the three buttons and neither menu.
        struct Case {
            K kind;
            const char *title;
            ContainersListControls controls;
        } cases[] = {
            {K::baserules, "Option Rules", {false, false, false, false, false}},
            {K::inbound, "Inbound Rules", {true, false, true, false, false}},
            {K::outbound, "Outbound Rules", {true, false, true, false, false}},
            {K::custom, "Custom Rules", {false, false, true, false, true}},
            {K::nat, "NAT", {false, true, true, true, false}},
        };
        for (const Case &c : cases) {
            QCOMPARE(containersListTitle(c.kind), QString::fromLatin1(c.title));
            QCOMPARE(containersListControls(c.kind), c.controls);
            auto shown = pane(c.kind);
            QCOMPARE(shown->viewTitle->text(), QString::fromLatin1(c.title));
            QCOMPARE(shown->popup_Add->isVisible(), c.controls.popupAdd);
            QCOMPARE(shown->btn_Add->isVisible(), c.controls.btnAdd);
            QCOMPARE(shown->btn_Delete->isVisible(), c.controls.btnDelete);
            QCOMPARE(shown->btn_nat->isVisible(), c.controls.btnNAT);
            QCOMPARE(shown->popup_custom->isVisible(), c.controls.popupCustom);
        }
    }

    void selectionOpensTheEditor()
    {
        allHiddenContainers() = {TRVInboundContainer::makeHidden(vnc)};
        auto inbound = pane(ContainersListType::inbound);
        QVERIFY(QTest::qWaitForWindowExposed(inbound.get()));
        // Policy, SSH, HTTP, unmanaged, heading, VNC.
        struct Case {
            // An editor opens for exactly one selected row, and not for the heading at row 4.
            // Delete follows another rule: it needs a row that can go, so {1, 2} enables it
            // without an editor, while the policy at 0 opens an editor but cannot be deleted.
            QList<int> rows;
            bool deleteEnabled;
            std::optional<QString> controls;  // none: no editor
            const char *line;
        } cases[] = {
            {{}, false, std::nullopt, nullptr},
            {{1, 2}, true, std::nullopt, nullptr},
            {{4}, false, std::nullopt, nullptr},
            {{0}, false, ContainerPanes::inboundPolicy, "selected container Main Inbound Policy (type 2)"},
            {{3}, false, ContainerPanes::openPorts, "selected container Unmanaged Open Ports (type 2)"},
            {{1}, true, ContainerPanes::inboundControls, "selected container SSH (type 2)"},
            {{5}, true, ContainerPanes::inboundControls, "selected container VNC (type 2)"},
        };
        // The cases run on one pane, in order. From the policy case on, each selection finds the
        // editor of the case before still open and has to replace it.
        for (const Case &c : cases) {
            // A capture for each case, so that only the line printed by this selection is counted.
            PrintCapture capture;
            inbound->selectRows(c.rows);
            QCOMPARE(inbound->btn_Delete->isEnabled(), c.deleteEnabled);
            auto *editor = inbound->editor();
            // No editor also means that its side of the splitter has no width and that no
            // selection line was printed.
            if (!c.controls) {
                QVERIFY(!editor);
                QCOMPARE(inbound->splitview->sizes().last(), 0);
                QVERIFY(capture.prints().filter("selected container").isEmpty());
                continue;
            }
            QVERIFY(editor);
            QCOMPARE(editor->plan().controls, c.controls);
            QCOMPARE(editor->container(), inbound->list().containers.at(c.rows.first()));
            QCOMPARE(inbound->viewEditor->subview(), editor);
            QCOMPARE(inbound->dividerPosition(), TRVMainContainersListController::kListWidth);
            // The monitor the inbound pane started may print its own lines.
            QCOMPARE(capture.prints().filter("selected container"), QStringList{QString::fromLatin1(c.line)});
        }
        // A reload closes the editor until the next selection.
        inbound->reloadContainers();
        QVERIFY(!inbound->editor());
        QCOMPARE(inbound->splitview->sizes().last(), 0);

        // Selects the row by what it is and not by a number, which works after the reload above
        // made the fixed rows anew.
        inbound->selectUnmanagedOpenPorts();
        QVERIFY(inbound->list().selectedContainer && inbound->list().selectedContainer->isUnmanagedOperPorts);
    }

    void everyActionImageOfARowIsDrawn()
    {
        // Each policy's action image has a picture: the rows show one for
        // every inbound and outbound policy and every custom kind.
        QStringList images;
        // The ranges are written out here, so an added policy or custom kind is covered only once
        // its loop is widened. updateActionImage() is called after make() so that the image
        // checked is the one for the policy just given.
        for (int policy = 0; policy <= 5; ++policy) {
            auto inbound = TRVInboundContainer::make(ssh, policy);
            inbound->updateActionImage();
            images << inbound->actionImage;
        }
        for (int policy = 0; policy <= 2; ++policy) {
            auto outbound = TRVOutboundContainer::make(web, policy);
            outbound->updateActionImage();
            images << outbound->actionImage;
        }
        for (int subtype = 1; subtype <= 3; ++subtype)
            images << TRVCustomContainer::make(subtype)->actionImage;
        for (const QString &image : images)
            QVERIFY2(ImageCatalog::contains(image), qPrintable(image));
    }

    void aRowShowsTheEditOfItsContainerAtOnce()
    {
        // An edit in the open container's panes ends by marking the model
        // modified; the rows are then drawn again, so the new action image
        // shows.
        auto inbound = pane(ContainersListType::inbound);
        // The spy starts after the pane has filled its rows, so it records only redraws that come
        // later.
        QSignalSpy redrawn(inbound->containersModel, &QAbstractItemModel::dataChanged);
        // Inside this test ssh is the inbound container and hides the member of that name, which
        // is the service.
        const auto ssh = std::static_pointer_cast<TRVInboundContainer>(allInboundContainers().list().first());
        // The list holds the same shared objects as the model, which is why the container can be
        // looked up by pointer and why an edit to it reaches the row without a reload.
        const int row = int(inbound->list().containers.indexOf(ssh));
        QVERIFY(row >= 0);
        ssh->changePolicy(InboundPolicy::passListed);
        ssh->updateActionImage();
        firewallModel().markAsModified();
        // The redraw may come through the event loop, hence the wait. The first two arguments of
        // dataChanged are the top left and bottom right index, and the row has to lie between
        // them: for row 1 a signal for rows 0 to 3 counts, one for rows 2 to 3 does not.
        QTRY_VERIFY(std::any_of(redrawn.cbegin(), redrawn.cend(), [row](const QList<QVariant> &range) {
            return range.at(0).toModelIndex().row() <= row && range.at(1).toModelIndex().row() >= row;
        }));
    }

    void addMenuIgnoresTheClickThatOpenedIt()
    {
        // A long menu opens over the "+": the release of the click that
        // opened it lands on an item and must not add that service. A click on
        // the item adds it.
        allInboundContainers() = {};
        allHiddenContainers() = {};
        auto inbound = pane(ContainersListType::inbound);
        QMenu *menu = inbound->popup_AddMenu;
        // popup() returns at once, unlike exec(), so the test can send the mouse events itself.
        menu->popup(QPoint(200, 200));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // The items follow the order of the service library, where HTTP is second.
        QAction *http = menu->actions().at(1);
        QVERIFY(http->isEnabled());
        const QPoint onHttp = menu->actionGeometry(http).center();
        // A release without a press in the menu is what arrives when the button went down on the
        // "+". The menu has to stay open and add nothing.
        QTest::mouseRelease(menu, Qt::LeftButton, {}, onHttp);
        QVERIFY(allInboundContainers().isEmpty());
        QVERIFY(menu->isVisible());
        // mouseClick() sends a press and a release, so this time both land on the item.
        QTest::mouseClick(menu, Qt::LeftButton, {}, onHttp);
        QCOMPARE(names(allInboundContainers()), QStringList{QStringLiteral("HTTP")});
        QVERIFY(!menu->isVisible());
    }

    void addMenuTallerThanTheScreenFitsAndScrollsToItsLastService()
    {
        // A library of more services than the screen has rows for: the menu
        // the "+" opens lies on the screen, its arrow at the foot in sight,
        // the pointer there scrolls it, and the keys reach its last service, shown inside it, which
        // Return adds.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QList<TRVService::Ptr> library;
        // Reckons 20 pixels to an item and fills twice the screen height. On a screen 800 high it
        // stops at 80 services, since 80 * 20 is no longer below 1600. Each has its own name and
        // port, so none counts as already used.
        for (int i = 0; library.size() * 20 < screen.height() * 2; ++i)
            library << service(QStringLiteral("Service %1").arg(i), {QString::number(2000 + i)});
        allServices() = library;
        allInboundContainers() = {};
        allHiddenContainers() = {};
        auto inbound = pane(ContainersListType::inbound);
        inbound->move(screen.topLeft());
        QMenu *menu = inbound->popup_AddMenu;
        // Filled in while the menu is open and compared after it has closed, because the checks on
        // the screen area run outside the timer's lambda.
        QRect shownAt;
        QRect lastShownAt;
        // Queued before the click, since the click does not return until the menu closes. The
        // lambda runs inside the menu's own event loop. A check that fails in it leaves only the
        // lambda, and the guard then hides the menu so that the click can return.
        QTimer::singleShot(0, menu, [&] {
            // Closed whatever happens, or the click below would wait for ever.
            const auto closed = qScopeGuard([menu] { menu->hide(); });
            QTRY_VERIFY(menu->isVisible());
            shownAt = menu->geometry();
            // Nothing lies over the arrow at its foot.
            QCOMPARE(menu->childAt(QPoint(menu->width() / 2, menu->height() - 3)), nullptr);
            const int firstTop = menu->actionGeometry(menu->actions().constFirst()).top();
            // Two pixels above the lower edge the pointer is on the arrow. Scrolling down moves
            // the items up, so the top of the first item becomes smaller than it was.
            QTest::mouseMove(menu, QPoint(menu->width() / 2, menu->height() - 2));
            QTRY_VERIFY(menu->actionGeometry(menu->actions().constFirst()).top() < firstTop);
            QTest::keyClick(menu, Qt::Key_End);
            QTRY_COMPARE(menu->activeAction(), menu->actions().constLast());
            // Given in the menu's own coordinates. That is why it is compared below with a
            // rectangle of the menu's size at the origin and not with the screen position.
            lastShownAt = menu->actionGeometry(menu->activeAction());
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // Opens the menu the way a user does and comes back only when the lambda above has pressed
        // Return or the guard has hidden the menu.
        QTest::mouseClick(inbound->popup_Add, Qt::LeftButton);
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY2(screen.contains(shownAt), qPrintable(QStringLiteral("the menu at %1,%2 %3x%4")
                                                          .arg(shownAt.x())
                                                          .arg(shownAt.y())
                                                          .arg(shownAt.width())
                                                          .arg(shownAt.height())));
        QVERIFY(QRect(QPoint(), shownAt.size()).contains(lastShownAt));
        QCOMPARE(names(allInboundContainers()), QStringList{library.last()->name});
    }

    void addMenuOffersUnusedServicesWithPorts()
    {
        // One service for each reason to be disabled: SSH has a visible container, VNC a hidden
        // one and Bonjour no ports. Disabled services stay in the menu, so there are still four
        // items.
        allHiddenContainers() = {TRVInboundContainer::makeHidden(vnc)};
        allInboundContainers() = {TRVInboundContainer::make(ssh, 0)};
        auto inbound = pane(ContainersListType::inbound);
        inbound->rebuildAddServiceMenu();
        const QList<QAction *> items = inbound->popup_AddMenu->actions();
        QCOMPARE(items.size(), 4);
        QCOMPARE(items.at(1)->text(), QStringLiteral("HTTP (80 443)"));
        QCOMPARE(items.at(2)->text(), QStringLiteral("VNC (5900 5901-5903)"));
        // SSH is used, VNC is hidden, Bonjour has no ports.
        QCOMPARE((QList<bool>{items[0]->isEnabled(), items[1]->isEnabled(), items[2]->isEnabled(),
                              items[3]->isEnabled()}),
                 (QList<bool>{false, true, false, false}));
        const auto entries = inbound->list().addServiceMenu();
        // The length of "HTTP" without its ports: in "HTTP (80 443)" the first 4 characters are
        // the name.
        QCOMPARE(entries.at(1).nameLength, 4);

        // Choosing HTTP adds it before the unmanaged row; the reload closes
        // the open editor.
        inbound->selectRows({1});
        QVERIFY(inbound->editor());
        items.at(1)->trigger();
        QVERIFY(!inbound->editor());
        QVERIFY(!inbound->btn_Delete->isEnabled());
        QCOMPARE(names(allInboundContainers()), (QStringList{"SSH", "HTTP"}));
        // Only the first four rows are compared; the heading and the hidden VNC come after them.
        QCOMPARE(names(inbound->list().containers).mid(0, 4),
                 (QStringList{"Main Inbound Policy", "SSH", "HTTP", "Unmanaged Open Ports"}));
        QVERIFY(posts > 0);

        // A second container for a used service (visible or hidden) is refused.
        posts = 0;
        // A refusal changes nothing and posts nothing. The third call passes a new object with the
        // same name and ports as SSH, so a service counts as used even when it is not the same
        // object.
        QVERIFY(!inbound->list().addServiceContainer(ssh));
        QVERIFY(!inbound->list().addServiceContainer(vnc));
        QVERIFY(!inbound->list().addServiceContainer(service("SSH", {"22"})));
        QCOMPARE(names(allInboundContainers()), (QStringList{"SSH", "HTTP"}));
        QCOMPARE(posts, 0);

        // Use is judged within each direction: SSH has an inbound container but is still free for
        // outbound, where HTTP is the one refused.
        auto outbound = pane(ContainersListType::outbound);
        QVERIFY(outbound->list().addServiceContainer(ssh));
        QVERIFY(!outbound->list().addServiceContainer(web));
        QCOMPARE(names(allOutboundContainers()), (QStringList{"HTTP", "SSH"}));
        // Other kinds add no service containers.
        auto custom = pane(ContainersListType::custom);
        QVERIFY(custom->list().addServiceMenu().isEmpty());
        QVERIFY(!custom->list().addServiceContainer(vnc));
    }

    void addingCustomAndNATContainers()
    {
        auto custom = pane(ContainersListType::custom);
        const QList<QAction *> items = custom->popup_customMenu->actions();
        QCOMPARE(items.size(), 4);
        // Each item once, then the first again: unlike services, custom containers of one kind may
        // occur more than once.
        for (QAction *item : items)
            item->trigger();
        items.at(0)->trigger();
        QCOMPARE(names(allCustomContainers()),
                 (QStringList{"Custom Filtering Rules", "Custom Dummynet Rules", "Custom Redirection Rules",
                              "Custom Option Rules", "Custom Filtering Rules"}));
        // The names alone would not show that an item made the right kind of container, so the
        // subtypes are compared as well, in the order of the menu.
        QList<CustomRuleSubtype> subtypes;
        for (const auto &c : allCustomContainers())
            subtypes.append(c->subtype());
        QCOMPARE(subtypes, (QList<CustomRuleSubtype>{CustomRuleSubtype::filtering, CustomRuleSubtype::dummynet,
                                                     CustomRuleSubtype::redirection, CustomRuleSubtype::option,
                                                     CustomRuleSubtype::filtering}));
        QVERIFY(posts > 0);
        // 0 and 5 lie outside the range the list accepts; both are refused and the count stays at
        // the five added above.
        QVERIFY(!custom->list().addCustomContainer(0));
        QVERIFY(!custom->list().addCustomContainer(5));
        QCOMPARE(allCustomContainers().size(), 5);

        // NAT clients: named "NAT Clients", every NAT container rebuilt.
        const bool wasOn = prefNATEnable();
        const QStringList wan = prefNATWan(), lan = prefNATLan();
        prefNATEnable() = true;
        prefNATWan() = {QStringLiteral("en0")};
        prefNATLan() = {QStringLiteral("en1")};
        // The rules are emptied by hand, so that finding some after the click proves that adding a
        // NAT container also rebuilt the one already there.
        natConfiguration()->rules.clear();
        auto nat = pane(ContainersListType::nat);
        QVERIFY(nat->btn_nat->isChecked());
        posts = 0;
        nat->btn_Add->click();
        QCOMPARE(names(allNATContainers()), (QStringList{"NAT Configuration", "NAT Clients"}));
        QCOMPARE(names(nat->list().containers), (QStringList{"NAT Configuration", "NAT Clients"}));
        QVERIFY(!natConfiguration()->rules.isEmpty());
        QVERIFY(posts > 0);

        // The switch turns NAT off and every NAT container loses its rules.
        posts = 0;
        nat->btn_nat->click();
        QVERIFY(!prefNATEnable());
        QVERIFY(natConfiguration()->rules.isEmpty());
        QVERIFY(posts > 0);
        prefNATEnable() = wasOn;
        prefNATWan() = wan;
        prefNATLan() = lan;
        // After the preferences, because the rules are built from them: rebuilt earlier, they
        // would still reflect the switch turned off.
        natConfiguration()->rules = natConfiguration()->buildRules(firewallModel());
    }

    void deletingKeepsFixedRows()
    {
        // SSH has a visible and a hidden container here. Rows with equal names must be told apart
        // by their position, not by name or service.
        auto vncHidden = TRVInboundContainer::makeHidden(vnc);
        auto sshHidden = TRVInboundContainer::makeHidden(ssh);
        allHiddenContainers() = {vncHidden, sshHidden};
        auto inbound = pane(ContainersListType::inbound);
        // Policy, SSH, HTTP, unmanaged, heading, VNC, SSH (hidden).
        posts = 0;
        // Fixed rows only: the policy, the unmanaged row and the heading. Nothing goes and nothing
        // is posted.
        inbound->selectRows({0, 3, 4});
        inbound->btn_Delete->click();
        QCOMPARE(names(allInboundContainers()), (QStringList{"SSH", "HTTP"}));
        QCOMPARE(allHiddenContainers().size(), 2);
        QCOMPARE(posts, 0);

        // A mixed selection: rows 0 and 3 are passed over, HTTP at 2 and the hidden VNC at 5 go,
        // each from its own model list. The numbers count rows as they stood before the deletion;
        // with HTTP gone VNC would be at 4, and 5 would mean the hidden SSH.
        inbound->selectRows({0, 2, 3, 5});
        inbound->btn_Delete->click();
        QCOMPARE(names(allInboundContainers()), QStringList{"SSH"});
        QCOMPARE(allHiddenContainers().list(), QList<TRVInboundContainer::Ptr>{sshHidden});
        QVERIFY(posts > 0);
        // The heading stays, because the hidden SSH is still below it.
        QCOMPARE(names(inbound->list().containers),
                 (QStringList{"Main Inbound Policy", "SSH", "Unmanaged Open Ports", "Hidden Services:", "SSH"}));
        QVERIFY(!inbound->editor());

        auto outbound = pane(ContainersListType::outbound);
        outbound->selectRows({0, 1});
        outbound->btn_Delete->click();
        QVERIFY(allOutboundContainers().isEmpty());
        QCOMPARE(names(outbound->list().containers), QStringList{"Main Outbound Policy"});

        allCustomContainers() = {TRVCustomContainer::make(0), TRVCustomContainer::make(3)};
        auto custom = pane(ContainersListType::custom);
        // Custom lists have no policy row, so row 1 is the second container and not the first.
        custom->selectRows({1});
        custom->btn_Delete->click();
        QCOMPARE(names(allCustomContainers()), QStringList{"Custom Filtering Rules"});

        auto office = TRVNATContainer::makeClients(QStringLiteral("Office"));
        allNATContainers() = {natConfiguration(), office, TRVNATContainer::makeClients()};
        auto nat = pane(ContainersListType::nat);
        posts = 0;
        // NAT differs from inbound, where fixed rows are passed over and the others go: here a
        // selection of rows 0 and 2 deletes nothing, not even row 2. Row 2 by itself is deleted.
        nat->selectRows({0, 2});
        nat->btn_Delete->click();
        QCOMPARE(allNATContainers().size(), 3);
        QCOMPARE(posts, 0);
        nat->selectRows({2});
        nat->btn_Delete->click();
        QCOMPARE(names(allNATContainers()), (QStringList{"NAT Configuration", "Office"}));
        QVERIFY(posts > 0);

        // Option rules are never deleted.
        auto base = pane(ContainersListType::baserules);
        // Called on the list directly, since this kind shows no Delete button.
        base->list().deleteSelectedContainers({0, 1});
        QCOMPARE(allBaseRuleContainers().size(), 2);
    }

    void draggingReordersOwnRowsOnly()
    {
        auto c = [](const char *name) {
            auto made = TRVCustomContainer::make(0);
            made->name = QString::fromLatin1(name);
            return made;
        };
        // dropRow names the gap above that row, counted before the move. C from 2 to 5 lands above
        // F, which is index 4 once C is taken out; F from 5 to 2 lands above C at index 2. A
        // dropRow of 6 is past the last row and means the end.
        struct Case {
            int from;
            int dropRow;
            QStringList order;
        } cases[] = {
            {2, 5, {"A", "B", "D", "E", "C", "F"}},
            {5, 2, {"A", "B", "F", "C", "D", "E"}},
            {1, 6, {"A", "C", "D", "E", "F", "B"}},
        };
        for (const Case &k : cases) {
            allCustomContainers() = {c("A"), c("B"), c("C"), c("D"), c("E"), c("F")};
            auto custom = pane(ContainersListType::custom);
            posts = 0;
            // The drag data names the model and the row it came from; a drop is accepted only if
            // both, and the type, fit the list it lands on.
            std::unique_ptr<QMimeData> data(makeRowDragData(kContainerRowMimeType, custom->containersModel, k.from));
            QVERIFY(custom->containersModel->dropMimeData(data.get(), Qt::MoveAction, k.dropRow, 0, {}));
            QCOMPARE(names(allCustomContainers()), k.order);
            QVERIFY(posts > 0);
        }

        // What can be picked up: never row 0 or several rows, never the last
        // inbound row, nothing of the option rules.
        auto custom = pane(ContainersListType::custom);
        // Row 0 cannot be picked up even here, where it is an ordinary container and no policy
        // row.
        QCOMPARE(custom->list().startContainerDrag({0}), std::nullopt);
        QCOMPARE(custom->list().startContainerDrag({1, 2}), std::nullopt);
        QCOMPARE(custom->list().startContainerDrag({3}), std::optional<int>(3));
        custom->selectRows({3});
        // The same through the model: what mimeData() writes for row 3, draggedRow() reads back as
        // 3 when given the same type and model.
        std::unique_ptr<QMimeData> picked(custom->containersModel->mimeData({custom->containersModel->index(3, 0)}));
        QCOMPARE(draggedRow(picked.get(), kContainerRowMimeType, custom->containersModel), std::optional<int>(3));
        auto inbound = pane(ContainersListType::inbound);
        // With no hidden services the last row is the unmanaged one. The list refuses the drag and
        // the model does not flag the row as draggable, so the view will not start one.
        const int last = int(inbound->list().containers.size()) - 1;
        QCOMPARE(inbound->list().startContainerDrag({last}), std::nullopt);
        QVERIFY(!(inbound->containersModel->flags(inbound->containersModel->index(last, 0)) & Qt::ItemIsDragEnabled));
        QCOMPARE(inbound->list().startContainerDrag({1}), std::optional<int>(1));
        auto base = pane(ContainersListType::baserules);
        QCOMPARE(base->list().startContainerDrag({1}), std::nullopt);

        // An inbound service dropped above the policy row becomes the first.
        std::unique_ptr<QMimeData> http(makeRowDragData(kContainerRowMimeType, inbound->containersModel, 2));
        QVERIFY(inbound->containersModel->dropMimeData(http.get(), Qt::MoveAction, 0, 0, {}));
        QCOMPARE(names(allInboundContainers()), (QStringList{"HTTP", "SSH"}));

        // Foreign text, another pane's row, a rule row, a vanished row and a
        // NAT or option-rules drop move nothing and post nothing.
        allNATContainers() = {natConfiguration(), TRVNATContainer::makeClients()};
        auto nat = pane(ContainersListType::nat);
        const QStringList before = names(allCustomContainers());
        posts = 0;
        // Each of the four has one thing wrong: the text is a valid row number in the wrong
        // format, the next comes from another model, the third has the type of rule rows, and row
        // 40 does not exist in a list of six.
        QMimeData text;
        text.setText(QStringLiteral("2"));
        std::unique_ptr<QMimeData> otherPane(makeRowDragData(kContainerRowMimeType, inbound->containersModel, 2));
        std::unique_ptr<QMimeData> ruleRow(makeRowDragData(kRuleRowMimeType, custom->containersModel, 2));
        std::unique_ptr<QMimeData> gone(makeRowDragData(kContainerRowMimeType, custom->containersModel, 40));
        for (const QMimeData *data : QList<const QMimeData *>{&text, otherPane.get(), ruleRow.get(), gone.get()})
            QVERIFY(!custom->containersModel->dropMimeData(data, Qt::MoveAction, 1, 0, {}));
        QCOMPARE(names(allCustomContainers()), before);
        std::unique_ptr<QMimeData> natRow(makeRowDragData(kContainerRowMimeType, nat->containersModel, 1));
        // Both calls are checked: a view asks canDropMimeData() while dragging, but dropMimeData()
        // can be called without it and has to refuse on its own.
        QVERIFY(!nat->containersModel->canDropMimeData(natRow.get(), Qt::MoveAction, 0, 0, {}));
        QVERIFY(!nat->containersModel->dropMimeData(natRow.get(), Qt::MoveAction, 0, 0, {}));
        QCOMPARE(names(nat->list().containers), (QStringList{"NAT Configuration", "NAT Clients"}));
        std::unique_ptr<QMimeData> baseRow(makeRowDragData(kContainerRowMimeType, base->containersModel, 1));
        QVERIFY(!base->containersModel->dropMimeData(baseRow.get(), Qt::MoveAction, 0, 0, {}));
        QCOMPARE(names(containersListRows(ContainersListType::baserules, {}, {})),
                 (QStringList{"PF Options", "System Anchors"}));
        QCOMPARE(posts, 0);
    }

    void unmanagedRowCountsUncoveredPorts()
    {
        // Begun before the pane is made, because the observer line is printed while the pane comes
        // up.
        PrintCapture capture;
        auto inbound = pane(ContainersListType::inbound);
        QVERIFY(capture.prints().contains("add 'openPorts' observer to TRVMainContainersListController"));
        QVERIFY(openPortsMonitor().isActive);
        const int row = inbound->list().unmanagedRow();
        QCOMPARE(row, 3);
        // The count is the posted ports less those the inbound services cover. 22 belongs to SSH
        // and 443 to HTTP, so {22, 443} leaves none, {22, 631} leaves one and takes the singular
        // text, and the five ports of the last case leave four.
        struct Case {
            QStringList ports;
            const char *name;
            const char *image;
        } cases[] = {
            // 22 and 443 are managed services' ports.
            {{"22", "443"}, "All open ports are managed", ""},
            {{"22", "631"}, "An open port is unmanaged", "NSCaution"},
            {{"22", "631", "5353", "8080", "9000"}, "4 open ports are unmanaged", "NSCaution"},
        };
        for (const Case &c : cases) {
            postPortsFromAnotherThread(ports(c.ports));
            // The row is looked up again at each try and not kept, so the check also holds if the
            // notice puts a new object in its place.
            QVERIFY(waitUntil([&] { return inbound->list().containers.at(row)->name == QLatin1String(c.name); }));
            QCOMPARE(inbound->list().containers.at(row)->actionImage, QString::fromLatin1(c.image));
            QCOMPARE(inbound->containersModel->data(inbound->containersModel->index(row, 0), Qt::DisplayRole).toString(),
                     QString::fromLatin1(c.name));
        }
        // The text and icon survive a reload.
        inbound->reloadContainers();
        QCOMPARE(inbound->list().containers.at(row)->name, QStringLiteral("4 open ports are unmanaged"));
        QCOMPARE(inbound->list().containers.at(row)->actionImage, QStringLiteral("NSCaution"));

        // Another kind ignores the notices.
        auto outbound = pane(ContainersListType::outbound);
        const QStringList outboundRows = names(outbound->list().containers);
        // The inbound row changes from 4 ports to one, which is the sign that the notice was
        // delivered. Without that wait, unchanged outbound rows would prove nothing.
        postPortsFromAnotherThread(ports({"631"}));
        QVERIFY(waitUntil([&] { return inbound->list().containers.at(row)->name == "An open port is unmanaged"; }));
        QCOMPARE(names(outbound->list().containers), outboundRows);

        // Leaving any containers pane stops the monitor the inbound one started.
        capture.clear();
        QVERIFY(openPortsMonitor().isActive);
        // Hiding the outbound pane stops the monitor although the inbound pane is still shown.
        // Hiding the inbound one afterwards finds it stopped, so the line is printed once in all.
        outbound->hide();
        QVERIFY(!openPortsMonitor().isActive);
        QCOMPARE(capture.prints().filter("Stopping open ports monitor"), QStringList{"Stopping open ports monitor"});
        inbound->hide();
        QCOMPARE(capture.prints().filter("Stopping open ports monitor").size(), 1);
        QVERIFY(capture.prints().contains("remove 'openPorts' observer from TRVMainContainersListController"));
    }

    // Two lists at once (a pane being replaced, a second window): each keeps
    // the editor it opened and that editor's panes, whatever the other opens
    // or closes; the slots follow the editor opened last.
    void twoListsKeepTheirOwnEditors()
    {
        const QStringList kinds{ContainerPanes::inboundControls, ContainerPanes::outboundControls};
        // Gives both kinds of controls a plain label as their pane, whatever the container. The
        // registry is shared by the program, so the guard registers empty makers at the end, also
        // when a check fails and leaves the test early.
        for (const QString &kind : kinds)
            registerContainerEditorPane(kind, [](const std::shared_ptr<TRVContainer> &) {
                return std::shared_ptr<QObject>(makeRegistered<QLabel>(QStringLiteral("controls")));
            });
        const auto unregister = qScopeGuard([&kinds] {
            for (const QString &kind : kinds)
                registerContainerEditorPane(kind, {});
        });
        // Real clicks and not selectRows(), so that the table's own handling of the control key
        // takes part. They go to the viewport because visualRect() is in its coordinates.
        const auto clickRow = [](TRVMainContainersListController &list, int row, Qt::KeyboardModifiers modifiers) {
            QWidget *rows = list.containersTableView->viewport();
            const QRect cell = list.containersTableView->visualRect(list.containersModel->index(row, 0));
            QTest::mouseClick(rows, Qt::LeftButton, modifiers, cell.center());
        };
        const auto deleteLeftOvers = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
        auto inbound = pane(ContainersListType::inbound);
        auto outbound = pane(ContainersListType::outbound);
        QVERIFY(QTest::qWaitForWindowExposed(inbound.get()));
        QVERIFY(QTest::qWaitForWindowExposed(outbound.get()));

        clickRow(*inbound, 1, {});  // SSH
        QVERIFY(inbound->editor());
        QCOMPARE(inbound->editor()->container(), inbound->list().containers.at(1));
        // QPointer turns null when its widget is destroyed, so a pane deleted by the other list
        // shows as a failed check and not as a dangling pointer.
        const QPointer<QWidget> editor = inbound->editor();
        const QPointer<QWidget> controls = inbound->editor()->viewControls->subview();
        const QPointer<QWidget> rules = inbound->editor()->viewRules->subview();
        QVERIFY(controls && rules);
        QCOMPARE(editorControlsPane().as<QWidget>().get(), controls.data());
        QCOMPARE(editorRulesPane().as<QWidget>().get(), rules.data());
        // Pending deletions are carried out first; otherwise a pane already given up would still
        // look alive. Then the widgets must be the same objects, in the same places, and visible.
        const auto firstStillShown = [&] {
            deleteLeftOvers();
            QVERIFY(editor && controls && rules);
            QCOMPARE(inbound->viewEditor->subview(), editor.data());
            QCOMPARE(inbound->editor()->viewControls->subview(), controls.data());
            QCOMPARE(inbound->editor()->viewRules->subview(), rules.data());
            QVERIFY(controls->isVisible() && rules->isVisible());
        };

        clickRow(*outbound, 1, {});  // HTTP
        QVERIFY(outbound->editor());
        firstStillShown();
        // Opening the second editor moved both slots to its panes, while the first editor keeps
        // its own on screen.
        QCOMPARE(editorRulesPane().as<QWidget>().get(), outbound->editor()->viewRules->subview());
        QCOMPARE(editorControlsPane().as<QWidget>().get(), outbound->editor()->viewControls->subview());

        // A control-click takes the row out of the selection: the second editor closes.
        clickRow(*outbound, 1, Qt::ControlModifier);
        QVERIFY(!outbound->editor());
        firstStillShown();
        // Closing the editor opened last empties the slots; they do not fall back to the first
        // editor, although that one is still open.
        QVERIFY(editorRulesPane().empty() && editorControlsPane().empty());

        clickRow(*outbound, 1, {});
        // The third way for an editor to go: the whole pane is destroyed with its editor open.
        outbound.reset();
        firstStillShown();
    }

    void editedNameIsShownInTheList()
    {
        allCustomContainers() = {TRVCustomContainer::make(0)};
        auto custom = pane(ContainersListType::custom);
        custom->selectRows({0});
        auto *editor = custom->editor();
        QVERIFY(editor);
        // Created after the selection, so that only the renaming can fill it.
        QSignalSpy changed(custom->containersModel, &QAbstractItemModel::dataChanged);
        posts = 0;
        // setText() does not emit editingFinished, so the step that takes over the name is called
        // by hand.
        editor->name->setText(QStringLiteral("Web filters"));
        editor->editContainerName();
        QVERIFY(!changed.isEmpty());
        QCOMPARE(custom->containersModel->data(custom->containersModel->index(0, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("Web filters"));
        QVERIFY(posts > 0);
    }
};

// QApplication comes first because the tests create widgets. Locals are destroyed in reverse
// order, so the test object goes before the root and the application. The result of qExec() is the
// number of failed tests, zero for success.
TARVO_TEST_PROGRAM(ContainersListTest)
{
    QApplication app(argc, argv);
    TestRoot root;
    ContainersListTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ContainersListTest.moc"
