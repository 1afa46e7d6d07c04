/*
 * Tests the groups library in two layers: most tests drive TRVGroupsPane directly, and the last
 * ones send mouse and key input to a real TRVMainGroupsViewController. Tests that need a firewall
 * model build a Fixture first, change the shared group and list collections, and only then load a
 * pane or view and select a row, because the pane works on its own groups list. The host resolver
 * and the file panel presenter are global, so they are replaced around each test and put back
 * afterwards. Results are read from the pane's public state, the model, the rendered ruleset or
 * the widgets.
 */
#include "LibraryFixture.h"
#include "TestMain.h"
#include "configurator/engine/panes/LibraryShared.h"
#include "configurator/ui/mainwindow/library/LibraryWidgets.h"
#include "configurator/engine/panes/TRVGroupsPane.h"
#include "configurator/ui/mainwindow/library/TRVMainGroupsViewController.h"
#include "model/RulesetRenderer.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/FilePanelPresenter.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/tests/RowClicks.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

using namespace librarytest;

namespace {

// Drags the splitter's divider with the mouse, `by` pixels across.
void dragDivider(QSplitter *splitter, int by)
{
    // QSplitter keeps handle 0 hidden; handle 1 is the one between the first and the second
    // widget.
    QSplitterHandle *handle = splitter->handle(1);
    const QPoint start(handle->width() / 2, handle->height() / 2);
    // sendEvent delivers before it returns, so the event can live on the stack. The global point
    // is worked out at each send, because the handle itself may have moved since the last one.
    const auto send = [handle](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, handle->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // Qt reports a move with no button as its cause and the held buttons apart. The release is the
    // reverse: the left button caused it and none is held any more.
    send(QEvent::MouseMove, start + QPoint(by, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPoint(by, 0), Qt::LeftButton, Qt::NoButton);
}

int rowOf(const TRVGroupsPane &pane, const TRVGroup::Ptr &group)
{
    // Gives -1 for a group the pane has not loaded. The row counts in the pane's own order, not in
    // the order a sorted table shows, and is stale once the pane's groups change.
    return int(pane.groups.indexOf(group));
}

QString fileEndingWith(const RulesetFiles &files, const QString &name)
{
    // Matches the end of the key, so callers need not know the directory in front. A name with no
    // match gives an empty string, which makes a check for expected text fail.
    for (auto it = files.files.cbegin(); it != files.files.cend(); ++it)
        if (it.key().endsWith(name))
            return it.value();
    return {};
}

} // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each run. A slot
// with a partner ending in _data runs once for each row that the partner adds.
class GroupsPaneTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Set before any pane or view exists. They stay set after the test, as cleanup does not
        // touch them.
        for (const char *key : {"DoNotDisplayTipForGroupsLibrary", "DoNotDisplayTipForNewGroupsCreatedInGroupsLibrary"})
            userDefaults().setObject(QString::fromLatin1(key), true);
        // A new resolver for each test, so hosts and asked carry nothing over from the test
        // before.
        resolver = std::make_shared<FakeResolver>();
        setHostResolver(resolver);
        previousPanels = filePanelPresenter();
    }
    void cleanup()
    {
        setHostResolver(nullptr);
        // The presenter that exportAndImport installs refers to that test's local variables, so it
        // must not stay in place after the test. This also runs when a check has failed and left
        // the test early.
        filePanelPresenter() = previousPanels;
    }

    void names()
    {
        Fixture model;
        auto list = TRVList::make(TRVList::RunTime);
        list->name = QStringLiteral("feeds");
        list->tableName = QStringLiteral("feeds");
        allLists().append(list);
        auto other = TRVGroup::makeNamed(firewallModel(), QStringLiteral("servers"));
        allGroups().append(other);
        TRVGroupsPane pane;
        pane.viewDidLoad();

        // The cases sit on the edges of the rule: 24 characters pass and 25 fail, "pk7" with three
        // fails and "pk07" with four passes. "_abc" is long enough, so its refusal comes from the
        // leading underscore. "lab-net" has to stay last, because confirmSheet below uses the name
        // that the loop leaves in the sheet.
        const struct {
            QString name;
            bool enabled;
        } sheet[] = {
            {QString(24, QLatin1Char('a')), true},
            {QString(25, QLatin1Char('a')), false},
            {"ab", false},
            {"_abc", false},
            {"servers", false},
            {"feeds", false},          // a list's table
            {"bruteforce", false},     // tables the generator writes
            {"authorized_ips", false},
            {"pk7", false},
            {"pk07", true},
            {"lab-net", true},
        };
        pane.openSheet();
        for (const auto &entry : sheet) {
            pane.sheetNameChanged(entry.name);
            QVERIFY2(pane.sheetConfirmEnabled == entry.enabled, qPrintable(entry.name));
        }
        // Built after the setup, so that the one step expected below is the one confirmSheet
        // makes.
        ChangeSteps steps;
        pane.confirmSheet();
        QCOMPARE(allGroups().last()->name, QStringLiteral("lab-net"));
        QCOMPARE(pane.selectedGroup, allGroups().last());
        QCOMPARE(steps.count, 1);

        pane.selectionChanged({rowOf(pane, model.group)});
        // Renaming has its own upper limit: 21 characters are too long here, though the sheet
        // takes 24. Length is reported ahead of bad characters: "_x" is called too short, and only
        // the longer "_xyz" is called invalid. A list's table name gives the same message as a
        // group's name.
        const struct {
            QString name;
            QString error;
        } renames[] = {
            {"ab", "Warning: name too short"},
            {QString(21, QLatin1Char('a')), "Warning: name too long"},
            {"_x", "Warning: name too short"},
            {"_xyz", "Warning: invalid character"},
            {"servers", "Warning: group exists"},
            {"NatLanInterfaces", "Warning: group exists"},
            {"feeds", "Warning: group exists"},
            {"office", ""},   // its own name
            {"branch", ""},
        };
        for (const auto &rename : renames) {
            pane.rename(rename.name);
            QVERIFY2(pane.nameError == rename.error, qPrintable(rename.name));
        }
        QCOMPARE(model.group->name, QStringLiteral("branch"));
        // The table name has to follow the name, since the generated rules refer to the group by
        // its table.
        QCOMPARE(model.group->tableName, QStringLiteral("branch"));
    }

    void addingAddresses()
    {
        Fixture model;
        // Both hosts share 2001:db8::5, so the second lookup brings one address the group already
        // holds and one new one.
        resolver->hosts.insert(QStringLiteral("mail.example.org"),
                               {QStringLiteral("172.20.0.9"), QStringLiteral("2001:db8::5")});
        resolver->hosts.insert(QStringLiteral("www.example.org"),
                               {QStringLiteral("192.0.2.7"), QStringLiteral("2001:db8::5")});
        // Emptied so that the sizes and positions checked below count only what this test adds.
        model.group->addresses.clear();
        TRVGroupsPane pane;
        pane.viewDidLoad();
        pane.selectionChanged({rowOf(pane, model.group)});

        const struct {
            QString text;
            QString error;
        } typed[] = {
            {"10.1.2.3", ""},
            {"10.0.0.0/8", ""},   // a block over a held address is added
            {"10.1.2.3", "address already exists"},
            {"10.0.0.0/16", "address already exists"},
            {"not an address!", "invalid address or hostname"},
        };
        for (const auto &entry : typed) {
            // Set as if it had been typed, to show that adding clears the text on success and
            // leaves it after an error, where the user can correct it.
            pane.addressText = entry.text;
            pane.addAddressText(entry.text);
            QVERIFY2(pane.addressError == entry.error, qPrintable(entry.text));
            QCOMPARE(pane.addressAlert, !entry.error.isEmpty());
            QCOMPARE(pane.addressText.isEmpty(), entry.error.isEmpty());
        }
        QCOMPARE(texts(model.group->addresses), QStringList({"10.1.2.3", "10.0.0.0/8"}));
        QCOMPARE(resolver->asked, QStringList());   // garbage is never looked up

        // A host: every address it has, the held one refused.
        pane.addAddressText(QStringLiteral("mail.example.org"));
        // The answer may arrive after the call has returned, so QTRY_COMPARE keeps the event loop
        // running until the size fits or the wait ends. Two typed entries and two looked-up
        // addresses make four.
        QTRY_COMPARE(texts(model.group->addresses).size(), 4);
        QCOMPARE(texts(model.group->addresses).last(), QStringLiteral("2001:db8::5"));
        QVERIFY(pane.addressError.isEmpty());
        pane.addAddressText(QStringLiteral("www.example.org"));
        QTRY_COMPARE(texts(model.group->addresses).size(), 5);
        QCOMPARE(texts(model.group->addresses).last(), QStringLiteral("192.0.2.7"));
        QCOMPARE(pane.addressError, QStringLiteral("address already exists"));
        pane.addAddressText(QStringLiteral("nowhere.example.org"));
        QTRY_COMPARE(pane.addressError, QStringLiteral("invalid address or hostname"));

        // Paste: any line end, blanks around, duplicates inside the text.
        ChangeSteps steps;
        pane.pasteAddresses(QStringLiteral("172.16.0.1 \r\n172.16.0.1\r192.0.2.7\n\n  fd00::/8\nbogus"));
        QCOMPARE(texts(model.group->addresses).mid(5), QStringList({"172.16.0.1", "fd00::/8"}));
        QCOMPARE(steps.count, 1);
        QCOMPARE(pane.copyText({0, 1}), QStringLiteral("10.1.2.3\n10.0.0.0/8"));
        pane.deleteAddresses({0});
        QCOMPARE(texts(model.group->addresses).first(), QStringLiteral("10.0.0.0/8"));
    }

    // The index answers as containsAddress does, for entries added one by one.
    void coverIndexMatchesContainment()
    {
        // A fixed seed repeats the same sequence on each run with the same C library, so a failure
        // can be reproduced.
        std::srand(7);
        TRVGroup group;
        AddressCoverIndex index;
        auto random = [](int bound) { return std::rand() % bound; };
        // The ranges are small on purpose: 4 x 8 x 16 gives 512 IPv4 addresses and 4 x 8 gives 32
        // IPv6 ones, so 3000 rounds bring many repeats and overlaps. About one entry in three is a
        // block, with a prefix from 8 to 30 for IPv4 and from 16 to 115 for IPv6.
        for (int i = 0; i < 3000; ++i) {
            QString text;
            if (random(2)) {
                text = QStringLiteral("10.%1.%2.%3").arg(random(4)).arg(random(8)).arg(random(16));
                if (random(3) == 0)
                    text += QStringLiteral("/%1").arg(8 + random(23));
            } else {
                text = QStringLiteral("2001:db8:%1::%2").arg(random(4)).arg(random(8));
                if (random(3) == 0)
                    text += QStringLiteral("/%1").arg(16 + random(100));
            }
            const TVAddress::Ptr entry = TVAddress::make(text);
            if (!entry)
                continue;
            // Both are asked before either gets the entry; asked afterwards, they would find the
            // entry itself. The entry is then added to both even when it was covered, so the two
            // stay in step.
            QCOMPARE(index.covers(*entry), group.containsAddress(text));
            group.addresses.append(entry);
            index.add(*entry);
        }
    }

    void clones()
    {
        Fixture model;
        // Takes the first free suffix, so the clone of "office" has to move on to "office_3".
        allGroups().append(TRVGroup::makeNamed(firewallModel(), QStringLiteral("office_2")));
        TRVGroupsPane pane;
        pane.viewDidLoad();
        pane.selectionChanged({rowOf(pane, model.group)});
        pane.cloneSelectedGroup();
        const TRVGroup::Ptr clone = allGroups().last();
        QCOMPARE(clone->name, QStringLiteral("office_3"));
        QCOMPARE(clone->tableName, QStringLiteral("office_3"));
        QCOMPARE(clone->addresses, model.group->addresses);
        QVERIFY(!clone->isDefault);
        QCOMPARE(pane.selectedGroup, clone);

        // The suffix must fit within 24 characters, the most the sheet accepts. The 23 letters are
        // cut to 22 and "_2" brings the name to 24. When that is taken too, the number rises and
        // the cut stays the same.
        const QString longName = QStringLiteral("abcdefghijklmnopqrstuvw");   // 23
        QCOMPARE(TRVGroupsPane().cloneName(longName), QStringLiteral("abcdefghijklmnopqrstuv_2"));
        allGroups().append(TRVGroup::makeNamed(firewallModel(), QStringLiteral("abcdefghijklmnopqrstuv_2")));
        QCOMPARE(TRVGroupsPane().cloneName(longName), QStringLiteral("abcdefghijklmnopqrstuv_3"));
        QCOMPARE(TRVGroupsPane().cloneName(QStringLiteral("pk")), QStringLiteral("pk_2"));
    }

    void exportAndImport()
    {
        Fixture model;
        model.group->addresses = {TVAddress::make(QStringLiteral("1.2.3.4")), TVAddress::make(QStringLiteral("::1"))};
        // A fixed time, also given to the pane's clock below, so the date line can be compared
        // exactly.
        const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
        QCOMPARE(TRVGroupsPane::exportText(*model.group, when),
                 QStringLiteral("# exported by tarvo \n# File Date: 2026-03-04 05:06:07 \n\n1.2.3.4\n::1"));
        // With no addresses the text ends after the date line; the empty line belongs to the
        // address part.
        TRVGroup empty;
        QCOMPARE(TRVGroupsPane::exportText(empty, when),
                 QStringLiteral("# exported by tarvo \n# File Date: 2026-03-04 05:06:07 \n"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("group.txt"));
        QList<TRVFilePanel> panels;
        // Stands in for the file dialog: it records what the pane asked for and answers at once.
        // Saving and opening get the same path, so the import below reads the file that the export
        // wrote.
        filePanelPresenter() = [&](const TRVFilePanel &panel) -> std::optional<QString> {
            panels.append(panel);
            return path;
        };
        TRVGroupsPane pane;
        pane.clock = [when] { return when; };
        pane.viewDidLoad();
        pane.selectionChanged({rowOf(pane, model.group)});
        pane.exportToFile();
        QCOMPARE(panels.last().proposedName, QStringLiteral("Group office.txt"));
        QVERIFY(panels.last().save);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read without text mode, so the line ends are compared byte for byte as well.
        QCOMPARE(file.readAll(), QByteArray("# exported by tarvo \n# File Date: 2026-03-04 05:06:07 \n\n1.2.3.4\n::1"));
        file.close();

        auto target = TRVGroupsPane().cloneName(QStringLiteral("copy"));
        allGroups().append(TRVGroup::makeNamed(firewallModel(), target));
        // The group was added behind the pane's back after viewDidLoad, so the pane must reload
        // before its last row can be selected.
        pane.reloadGroups();
        pane.selectionChanged({int(pane.groups.size()) - 1});
        pane.importFromFile();
        // The exported header lines start with # and give no entries, so the file comes back as
        // the two addresses alone.
        QCOMPARE(texts(allGroups().last()->addresses), QStringList({"1.2.3.4", "::1"}));

        // Comments are cut, not the lines that hold them; bad text is skipped.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("10.0.0.1 # office\r\n  10.0.0.2  \r// old\rnonsense\n10.0.0.3// tail\n");
        file.close();
        // Emptied so that the addresses compared below can only come from this second import.
        allGroups().last()->addresses.clear();
        pane.importFromFile();
        QCOMPARE(texts(allGroups().last()->addresses), QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    }

    // Rename and delete reach every container and the generated files.
    void renameAndDeleteReachTheRuleset()
    {
        Fixture model;
        const TRVList::Ptr blockList = listWithTableName(allLists(), QStringLiteral("_blocklist"));
        QVERIFY(blockList);
        // Adds two more holders to those the fixture sets up, so that the delete below has a list
        // and several policies to clear.
        blockList->listedContainers = {model.group};
        auto hiddenHolder = model.hidden;
        hiddenHolder->addressesContainers = {model.group};
        TRVGroupsPane pane;
        pane.viewDidLoad();
        pane.selectionChanged({rowOf(pane, model.group)});
        pane.rename(QStringLiteral("branch"));

        // The rendered text is a snapshot of the model, so it is made anew after the delete
        // further down.
        RulesetFiles files = renderRuleset(firewallModel());
        const QString tables = fileEndingWith(files, QStringLiteral("tarvo.tables"));
        QVERIFY2(tables.contains(QStringLiteral("table <branch>")), qPrintable(tables));
        QVERIFY(!tables.contains(QStringLiteral("<office>")));
        for (const char *anchor : {"tarvo.inbound", "tarvo.custom", "tarvo.natclients"}) {
            const QString text = fileEndingWith(files, QString::fromLatin1(anchor));
            QVERIFY2(text.contains(QStringLiteral("<branch>")), anchor);
            QVERIFY2(!text.contains(QStringLiteral("<office>")), anchor);
        }
        // The custom rule keeps its text as a string, so the rename has to rewrite the name inside
        // that text too.
        QVERIFY(model.customPolicy->rules.first()->string.contains(QStringLiteral("<branch>")));

        ChangeSteps steps;
        int updatedGroups = 0;
        // Counts the notifications sent by the delete; the rename is already done by now.
        const auto token = appNotificationCenter().addObserver(
            QStringLiteral("updatedGroups"), [&](const NotificationCenter::Notification &) { ++updatedGroups; });
        pane.selectionChanged({rowOf(pane, model.group)});
        pane.deleteSelectedGroup();
        // Removed before the checks, because a failed check returns at once and would leave an
        // observer that writes to a dead local variable.
        appNotificationCenter().removeObserver(token);
        QCOMPARE(updatedGroups, 1);
        // Asks for at least one step and not for an exact number, unlike the single step of a
        // paste.
        QVERIFY(steps.count > 0);
        QVERIFY(model.inbound->addressesContainers.isEmpty());
        QVERIFY(model.hidden->addressesContainers.isEmpty());
        QVERIFY(model.nat->addressesContainers.isEmpty());
        QVERIFY(blockList->listedContainers.isEmpty());
        files = renderRuleset(firewallModel());
        // Looks at the rules themselves as well as at the rendered files, so a reference left in
        // either place is caught.
        for (const auto &rule : model.inbound->rules)
            QVERIFY(!rule->pfText().contains(QStringLiteral("<branch>")));
        QVERIFY(!fileEndingWith(files, QStringLiteral("tarvo.natclients")).contains(QStringLiteral("<branch>")));
        QVERIFY(!fileEndingWith(files, QStringLiteral("tarvo.tables")).contains(QStringLiteral("<branch>")));
    }

    void searches()
    {
        Fixture model;
        auto lan = TRVGroup::makeNamed(firewallModel(), QStringLiteral("lan"));
        lan->addresses = {TVAddress::make(QStringLiteral("192.168.1.0/24")), TVAddress::make(QStringLiteral("192.168.7.7"))};
        allGroups().append(lan);
        TRVGroupsPane pane;
        pane.viewDidLoad();
        const struct {
            int mode;
            QString text;
            std::optional<QSet<QString>> names;
        } groupSearches[] = {
            {0, "192.168", QSet<QString>{"lan"}},
            {0, "10.", QSet<QString>{"office"}},
            {0, "172.", QSet<QString>{}},
            {0, "", std::nullopt},
            {1, "192.168.1.5", QSet<QString>{"lan"}},
            {1, "10.200.0.1", QSet<QString>{"office"}},
            {1, "8.8.8.8", QSet<QString>{}},
            {1, "192.168", std::nullopt},   // not an address: every group
        };
        for (const auto &search : groupSearches) {
            pane.setGroupSearchMode(search.mode);
            pane.searchGroups(search.text);
            QVERIFY2(pane.groupSearchNames == search.names, qPrintable(search.text));
        }

        pane.selectionChanged({rowOf(pane, lan)});
        pane.setAddressSearchMode(1);
        const struct {
            QString text;
            std::optional<QSet<QString>> names;
        } addressSearches[] = {
            {"192.168.1.9", QSet<QString>{"192.168.1.0/24"}},
            {"192.168.7.7", QSet<QString>{"192.168.7.7"}},
            {"10.0.0.1", QSet<QString>{}},
            {"192.168", std::nullopt},
        };
        for (const auto &search : addressSearches) {
            pane.searchAddress(search.text);
            QVERIFY2(pane.addressSearchNames == search.names, qPrintable(search.text));
        }
        // In text mode the pane only keeps the text and leaves the set of names unset. The rows
        // are then filtered by the text, as the widgets test shows.
        pane.setAddressSearchMode(0);
        pane.searchAddress(QStringLiteral("7.7"));
        QCOMPARE(pane.addressSearchNames, std::nullopt);
        QCOMPARE(pane.addressSearchText, QStringLiteral("7.7"));
    }

    void defaultGroupIsReadOnly()
    {
        Fixture model;
        auto builtIn = TRVGroup::make(firewallModel(), QStringLiteral("all-local-nets"), QStringList{QStringLiteral("10.0.0.0/8")}, true,
                                      std::nullopt);
        allGroups().append(builtIn);
        TRVGroupsPane pane;
        pane.viewDidLoad();
        pane.selectionChanged({rowOf(pane, builtIn)});
        QVERIFY(!pane.editable());
        QVERIFY(!pane.deleteEnabled);
        QVERIFY(!pane.addressRowsSelectable());
        QVERIFY(!pane.pasteShown(true));
        // These calls go straight to the pane, past the disabled controls, so the pane itself has
        // to refuse each one.
        pane.rename(QStringLiteral("renamed"));
        pane.addAddressText(QStringLiteral("1.1.1.1"));
        pane.pasteAddresses(QStringLiteral("2.2.2.2"));
        pane.deleteAddresses({0});
        pane.deleteSelectedGroup();
        QCOMPARE(builtIn->name, QStringLiteral("all-local-nets"));
        QCOMPARE(texts(builtIn->addresses), QStringList{QStringLiteral("10.0.0.0/8")});
        QVERIFY(allGroups().contains(builtIn));
        // Cloning changes nothing in the group itself, so it stays allowed.
        pane.cloneSelectedGroup();
        QCOMPARE(allGroups().last()->name, QStringLiteral("all-local-nets_2"));
    }

    // "Clone Group" from a right-click clones the group under the pointer,
    // the top one too.
    void rightClickClonesTheGroupUnderThePointer_data()
    {
        QTest::addColumn<int>("row");   // from the top; -1: the last
        QTest::newRow("top") << 0;
        QTest::newRow("second") << 1;
        QTest::newRow("last") << -1;
    }

    void rightClickClonesTheGroupUnderThePointer()
    {
        QFETCH(int, row);
        Fixture model;
        // Two more groups besides the fixture's own, so that top, second and last are three
        // different rows.
        for (const char *name : {"branch", "lab"}) {
            auto group = TRVGroup::makeNamed(firewallModel(), QString::fromLatin1(name));
            group->addresses = {TVAddress::make(QStringLiteral("192.0.2.0/24"))};
            allGroups().append(group);
        }
        TRVMainGroupsViewController view;
        view.resize(900, 500);
        view.show();
        // The click goes to a row's place on screen, so the window must be shown and laid out
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *proxy = qobject_cast<QSortFilterProxyModel *>(view.groupsTableView->model());
        QVERIFY(proxy->rowCount() >= 3);
        // The number of rows is known only here, after the view has loaded. QFETCH made row a
        // local copy, so it can be changed.
        if (row < 0)
            row = proxy->rowCount() - 1;
        // The table shows proxy rows, while the pane's groups are in source order, so the row is
        // mapped back. The name is read before the click, because the new clone may shift the
        // rows.
        const QString clicked = view.pane().groups.at(proxy->mapToSource(proxy->index(row, 0)).row())->name;
        QMenu *menu = rowclicks::rightClickRow(view.groupsTableView, row);
        QCOMPARE(menu, view.contextualMenu);
        rowclicks::clickMenuItem(menu, view.item_cloneGroup);
        QCOMPARE(allGroups().last()->name, clicked + QStringLiteral("_2"));
    }

    void widgets()
    {
        Fixture model;
        TRVMainGroupsViewController view;
        view.resize(900, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *proxy = qobject_cast<QSortFilterProxyModel *>(view.groupsTableView->model());
        selectSourceRow(view.groupsTableView, proxy, rowOf(view.pane(), model.group));
        QCOMPARE(view.pane().selectedGroup, model.group);
        // The last size is the editor's; selecting a group opens it at its normal width.
        QCOMPARE(view.splitview->sizes().last(), TRVMainGroupsViewController::kEditorWidth);
        QCOMPARE(view.name->text(), QStringLiteral("office"));

        // The open editor's divider, dragged either way by the mouse, lands
        // at the width minus 360.
        for (const int by : {-300, 200}) {
            // Opposite drags of different lengths must end at one width, so the distance of the
            // drag plays no part.
            dragDivider(view.splitview, by);
            QCOMPARE(view.splitview->sizes().last(), TRVMainGroupsViewController::kDraggedEditorWidth);
        }
        // Closed, it has no divider to drag.
        view.groupsTableView->clearSelection();
        QCOMPARE(view.splitview->sizes().last(), 0);
        // Events can still be sent to the handle of a closed editor, and they must not open it.
        dragDivider(view.splitview, -300);
        QCOMPARE(view.splitview->sizes().last(), 0);
        selectSourceRow(view.groupsTableView, proxy, rowOf(view.pane(), model.group));
        // Opening again starts from the normal width; the dragged width is not remembered.
        QCOMPARE(view.splitview->sizes().last(), TRVMainGroupsViewController::kEditorWidth);

        QTest::keyClicks(view.address, QStringLiteral("192.0.2.1"));
        view.addAddress->click();
        QCOMPARE(texts(model.group->addresses).last(), QStringLiteral("192.0.2.1"));
        QVERIFY(view.address->text().isEmpty());
        QTest::keyClicks(view.address, QStringLiteral("10.1.1.1"));
        view.addAddress->click();
        QCOMPARE(view.field_error->text(), QStringLiteral("address already exists"));
        QCOMPARE(view.address->text(), QStringLiteral("10.1.1.1"));

        // Context menus: clone, copy and paste.
        QMenu *menu = view.groupsTableView->menuForPosition(
            view.groupsTableView->visualRect(proxy->mapFromSource(proxy->sourceModel()->index(0, 0))).center());
        // Emitted by hand, so whatever listens for the menu opening runs without a popup that
        // would wait for input.
        emit menu->aboutToShow();
        QVERIFY(view.item_cloneGroup->isEnabled());
        view.addressesTableView->selectAll();
        view.item_copy->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("10.0.0.0/8\n192.0.2.1"));
        // Two lines with a line end after the last one, which must not count as a third entry: two
        // held plus two pasted make four.
        QApplication::clipboard()->setText(QStringLiteral("198.51.100.1\r\n198.51.100.2\r\n"));
        emit view.addrsContextualMenu->aboutToShow();
        QVERIFY(view.item_paste->isVisible());
        view.item_paste->trigger();
        QCOMPARE(model.group->addresses.size(), 4);

        // The address search in text mode filters while typing.
        QTest::keyClicks(view.complexSearchField, QStringLiteral("198.51"));
        // Only the two pasted addresses contain "198.51".
        QCOMPARE(view.addressesTableView->model()->rowCount(), 2);

        // The sheet follows the name check.
        view.btn_Add->click();
        QTRY_VERIFY(view.addWindow->isVisible());
        QVERIFY(!view.addWindow->btn_confirm->isEnabled());
        // This name is taken, so the button stays off. The next keys extend the same text to
        // "office-2", which is free.
        QTest::keyClicks(view.field_newgroupname, QStringLiteral("office"));
        QVERIFY(!view.addWindow->btn_confirm->isEnabled());
        QTest::keyClicks(view.field_newgroupname, QStringLiteral("-2"));
        QVERIFY(view.addWindow->btn_confirm->isEnabled());
        view.addWindow->btn_confirm->click();
        QTRY_VERIFY(!view.addWindow->isVisible());
        // The new group is selected after the sheet closes, so the editor already shows its name.
        QCOMPARE(view.name->text(), QStringLiteral("office-2"));

        // The drop view takes exactly one existing image file.
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("g.png"));
        // Writes a real PNG, so the accepted case has both the file name and the content of an
        // image.
        QImage(8, 8, QImage::Format_ARGB32).save(picture);
        const QString text = dir.filePath(QStringLiteral("t.txt"));
        // Opening for writing creates an empty file, and the temporary QFile closes it at the end
        // of the statement.
        QFile(text).open(QIODevice::WriteOnly);
        // Each refused case breaks one condition: two files, a file that is no image, a directory
        // and a path that does not exist.
        const struct {
            QList<QUrl> urls;
            bool accepted;
        } drops[] = {
            {{QUrl::fromLocalFile(picture)}, true},
            {{QUrl::fromLocalFile(picture), QUrl::fromLocalFile(picture)}, false},
            {{QUrl::fromLocalFile(text)}, false},
            {{QUrl::fromLocalFile(dir.path())}, false},
            {{QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.png")))}, false},
        };
        for (const auto &drop : drops) {
            QMimeData data;
            data.setUrls(drop.urls);
            QCOMPARE(TRVGroupImageDragAndDropView::performDragOperation(&data), drop.accepted);
        }
    }

private:
    // Shared with the global resolver setting, so a test can add hosts and read what was asked
    // while the pane uses the same object.
    std::shared_ptr<FakeResolver> resolver;
    FilePanelPresenter previousPanels;
};

// The moc include after this is needed because the Q_OBJECT class is defined in a .cpp file and
// not in a header.
LIBRARY_TEST(GroupsPaneTest)
#include "GroupsPaneTest.moc"
