// The nations pane and the download sheet. The sheet runs end to end over
// HTTPS on the loopback: a server with a certificate made for the test
// serves the registry fixture files and holds each answer until the test
// releases it; an in-process helper stands in for the privileged one.
#include "configurator/ui/panes/TRVNAtionsDownloadViewController.h"
#include "configurator/ui/panes/TRVNationsViewController.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/TRVNationsRegistries.h"
#include "platform/foundation/TestHelpers.h"
#include "model/tests/LocalServer.h"

#include <QScopeGuard>
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/PaneHost.h"
#include "ui/common/TRVSheetHost.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using testhelpers::waitUntil;

namespace {

// The path is built into the binary through TARVO_ENGINE_TEST_DATA and ends in a slash, so file
// names are appended to it directly.
const QString kFixtures = QStringLiteral(TARVO_ENGINE_TEST_DATA "/nations/");

// Gives an empty array when the file cannot be opened. A missing fixture is then served as an
// empty body and shows up later as wrong labels or counts, not as an error here.
QByteArray fixture(const QString &whois)
{
    QFile file(kFixtures + QStringLiteral("delegated-%1-extended-latest").arg(whois));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The main window as far as the sheet goes.
class SheetWindow : public QObject, public TRVSheetHost {
public:
    // The dialog owns the host as its Qt parent, so destroying this object also destroys the host
    // and the widgets parented below it. sheetGoesWithItsWindow depends on that.
    QDialog dialog;
    PaneHost *host = new PaneHost(&dialog);
    // The two counters are the only effect of beginSheet and endSheet. The dialog is neither shown
    // nor closed, so tests read from the counts whether the sheet asked to open or close.
    int begun = 0;
    int ended = 0;
    QDialog *sheetWindow(Sheet) override { return &dialog; }
    QWidget *sheetContentHost(Sheet) override { return host; }
    void beginSheet(Sheet) override { ++begun; }
    void endSheet(Sheet) override { ++ended; }
};

// Installs the staged database as the helper does, and answers the request
// that follows the move.
class NationsHelper : public PFHelperProtocol {
public:
    int moves = 0;
    // Counts the request before copying, so moves tells how often the helper was asked, not how
    // often the copy worked. The old file has to be removed first because QFile::copy refuses to
    // overwrite an existing one.
    void moveNationsDB() override
    {
        ++moves;
        const QString installed = sysPath(kInstalledNationsDatabase);
        QDir().mkpath(QFileInfo(installed).absolutePath());
        QFile::remove(installed);
        QFile::copy(stagedNationsDatabasePath(), installed);
    }
    // Replies before returning, so the request that follows the move completes without another
    // turn of the event loop.
    void getVersionWithReply(TextReply reply) override { reply(QStringLiteral("2.0")); }
};

// Keeps the order of the list, so comparing the result with a literal list checks the sorting as
// well as the contents.
QStringList names(const QList<TRVNation::Ptr> &nations)
{
    QStringList made;
    for (const auto &nation : nations)
        made.append(nation->name);
    return made;
}

} // namespace

// Qt Test calls init before and cleanup after each test function, and both work on state shared by
// the process: the nation list, the world table, the main window, the helper source and the server
// settings. A typical test starts a server with fixtureServer, shows the pane, opens the sheet by
// a click and then steers the downloads by releasing held answers. The server has to come before
// the sheet, since the sheet begins downloading from the configured addresses as it opens.
class NationsPaneTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestRoot> root;
    // Replaced in init for each test, so moves starts from zero.
    std::shared_ptr<NationsHelper> helper;
    // The outcome line clears soon, so that a test can wait for it.
    testhelpers::ScopedValue<std::chrono::milliseconds> clearDelay{TRVNationsDownload::outcomeClearDelay(),
                                                                   std::chrono::milliseconds(100)};
    std::shared_ptr<SheetWindow> main;
    // What the main window would keep while it shows it.
    std::shared_ptr<TRVNationsViewController> shown;
    QTemporaryDir certificateFolder;
    QTemporaryDir home;
    QByteArray savedHome;
    std::optional<TestCertificate> certificate;

    // Serves the fixtures under their registries' paths and points each registry's setting at this
    // one server, where the path alone tells them apart. The caller must keep the returned server
    // alive while downloads run. A test that wants a different address for a registry calls
    // setServer after this, or it would be overwritten.
    std::unique_ptr<LocalServer> fixtureServer()
    {
        auto server = std::make_unique<LocalServer>(certificate->server());
        for (const NationsRegistry &registry : nationsRegistries())
            server->routes[registry.path] = fixture(QString::fromLatin1(registry.whois));
        for (const NationsRegistry &registry : nationsRegistries())
            setServer(registry, server->url("", "https").toString());
        return server;
    }
    static void setServer(const NationsRegistry &registry, const QString &address)
    {
        userDefaults().setObject(QString::fromLatin1(registry.serverSetting), address);
    }
    // The pane as the main window shows it, filled.
    std::shared_ptr<TRVNationsViewController> showPane()
    {
        // The member keeps the pane alive after the test's own pointer has gone, until cleanup
        // clears shownPane() and resets it.
        shown = makeRegistered<TRVNationsViewController>();
        shownPane().set(shown);
        auto pane = shown;
        pane->resize(800, 500);
        pane->show();
        // The list is filled some time after show(), so rows must not be touched before the sizes
        // agree.
        waitUntil([&] { return pane->nations.size() == allNations().size(); });
        return pane;
    }
    // Clicks the real button, so the pane's own wiring is tested too. The result is null when no
    // sheet was put into the main window or when the content is of another type, which is why
    // callers verify it first.
    std::shared_ptr<TRVNAtionsDownloadViewController> openSheet(TRVNationsViewController &pane)
    {
        QTest::mouseClick(pane.btn_update, Qt::LeftButton);
        return std::dynamic_pointer_cast<TRVNAtionsDownloadViewController>(
            main->sheetContent(TRVSheetHost::Sheet::nationsUpdate));
    }
    // The texts are in the order of nationsRegistries(): afrinic, arin, ripe, apnic, lacnic. A
    // label is empty until its registry has finished, then shows the registry's name or "error".
    QStringList labels(const TRVNAtionsDownloadViewController &sheet)
    {
        QStringList texts;
        for (int i = 0; i < 5; ++i)
            texts.append(sheet.label(i)->text());
        return texts;
    }
    QStringList downloadsLeft()
    {
        return QDir(nationsDownloadFolder().value_or(QString())).entryList({"delegated-*"}, QDir::Files);
    }

private slots:
    void initTestCase()
    {
        // The registries' server settings go to preferences under HOME: a
        // home of this run's own keeps other programs' settings out.
        savedHome = qgetenv("HOME");
        // Has to happen before the first setting is written, and cleanupTestCase puts the saved
        // value back.
        qputenv("HOME", QFile::encodeName(home.path()));
        certificate = TestCertificate::make(certificateFolder.path());
        if (!QSslSocket::supportsSsl() || !certificate)
            QSKIP("no TLS backend or no openssl to make a certificate");
        // Trusted by this process only.
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        // Adding the certificate to the default configuration lets the normal verification
        // succeed, so the tests need not switch it off. It has to be done before the first
        // connection, which takes its settings from the default.
        trusted.addCaCertificate(certificate->certificate);
        QSslConfiguration::setDefaultConfiguration(trusted);
    }
    void cleanupTestCase() { qputenv("HOME", savedHome); }
    // Builds the same starting point for each test: a new root, three known nations, an empty
    // world table, a counting helper and a main window.
    void init()
    {
        root = std::make_unique<TestRoot>();
        root->makeDir(QStringLiteral("/tmp"));
        // The nations are given out of name order on purpose of the list check:
        // oneSelectedNationOpensTheDetail expects France, Germany, United States.
        allNations() = nationsFromDatabase({{"us", QStringList{"3.0.0.0/8"}},
                                            {"de", QStringList{"10.0.0.0/23", "10.0.2.0/24"}},
                                            {"fr", QStringList{"2.0.0.0/12"}}});
        worldCIDR().clear();
        helper = std::make_shared<NationsHelper>();
        // The lambda reads the member when it is called, so it hands out the current test's
        // helper. It holds a bare this, and cleanup replaces it with an empty source.
        setHelperProxySource([this](HelperErrorHandler) { return helper; });
        main = std::make_shared<SheetWindow>();
        mainWindow().set(main);
    }
    // Runs after a failed check too, so it cannot assume that the test closed its sheet. Downloads
    // are cancelled first, while the sheet can still be found, and the root goes last, after the
    // objects that may use paths below it.
    void cleanup()
    {
        if (auto sheet = nationsDownloadSheet().as<TRVNAtionsDownloadViewController>())
            sheet->nationsDownload()->cancelUpdate();
        shownPane().clear();
        shown.reset();
        closeMainWindow();
        main.reset();
        setHelperProxySource({});
        // The settings name the port of a server that ended with the test, so a later test that
        // starts none must not find them.
        for (const NationsRegistry &registry : nationsRegistries())
            userDefaults().removeObject(QString::fromLatin1(registry.serverSetting));
        allNations().clear();
        worldCIDR().clear();
        root.reset();
    }

    void oneSelectedNationOpensTheDetail()
    {
        const auto pane = showPane();
        QCOMPARE(names(pane->nations), QStringList({"France", "Germany", "United States"}));
        const int width = pane->splitview->width();
        // A divider at the full width means that the detail is closed.
        QCOMPARE(pane->dividerPosition(), width);

        struct Step {
            QList<int> rows;
            bool open;
        };
        // Exactly one selected row opens the detail; two rows or none close it. The last step
        // repeats the first to show that it opens again after closing, and leaves Germany selected
        // for the checks below.
        for (const Step &step : {Step{{1}, true}, Step{{0, 2}, false}, Step{{}, false}, Step{{1}, true}}) {
            // The rows are added one at a time, so {0, 2} passes through a single selected row.
            // The detail opens for row 0 and has to close again when row 2 joins it.
            pane->tableview->clearSelection();
            for (int row : step.rows)
                pane->tableview->selectionModel()->select(pane->nationsArrayController->index(row, 0),
                                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
            QCOMPARE(pane->detailIsOpen(), step.open);
            // The open detail is 200 wide: in a splitter 800 wide, the divider stands at 600.
            QCOMPARE(pane->dividerPosition(), step.open ? width - 200 : width);
        }
        QCOMPARE(pane->nationname->text(), QStringLiteral("Germany"));
        QCOMPARE(pane->addresses, QStringList({"10.0.0.0/23", "10.0.2.0/24"}));
        QCOMPARE(pane->addressesArrayController->rowCount(), 2);

        // The divider goes back when dragged, and the detail keeps its width.
        pane->splitview->moveSplitter(width / 3, 1);
        QCOMPARE(pane->dividerPosition(), width - 200);
        pane->resize(1000, 500);
        // The splitter gets its new size when the layout runs, so the check is retried. The extra
        // width goes to the table, not to the detail.
        QTRY_COMPARE(pane->splitview->sizes().value(1), 200);

        // Leaving the pane empties its list.
        pane->hide();
        QVERIFY(pane->nations.isEmpty());
    }

    // The detail shows the flag of the nation's code (Germany's black, red
    // and gold bands); a code the system has no drawing of leaves it empty.
    void theDetailShowsTheNationsFlag()
    {
        // Sorted by name, Asia Pacific is row 0 and Germany row 1, which the row numbers below
        // rely on.
        allNations() = nationsFromDatabase({{"de", QStringList{"10.0.0.0/23"}}, {"ap", QStringList{"10.0.4.0/24"}}});
        const auto pane = showPane();
        QCOMPARE(names(pane->nations), QStringList({"Asia Pacific", "Germany"}));
        pane->tableview->selectRow(1);
        const QImage flag = pane->flag->pixmap().toImage();
        QVERIFY(!flag.isNull());
        const int x = flag.width() / 2;
        // Samples the middle of each third, away from the edges where colours blend: in a flag 60
        // high, the rows 10, 30 and 50. The limits are loose, so the exact shades of the drawing
        // do not matter.
        const QColor black = flag.pixelColor(x, flag.height() / 6), red = flag.pixelColor(x, flag.height() / 2),
                     gold = flag.pixelColor(x, flag.height() * 5 / 6);
        QVERIFY2(black.lightness() < 40, qPrintable(black.name()));
        QVERIFY2(red.red() > 180 && red.green() < 60 && red.blue() < 60, qPrintable(red.name()));
        QVERIFY2(gold.red() > 200 && gold.green() > 150 && gold.blue() < 80, qPrintable(gold.name()));
        // Going from Germany to a nation without a drawing checks that the old flag is removed and
        // not just left in place.
        pane->tableview->selectRow(0);
        QCOMPARE(pane->nationname->text(), QStringLiteral("Asia Pacific"));
        QVERIFY(pane->flag->pixmap().isNull());
    }

    void updateWithoutTheMainWindowDoesNothing()
    {
        const auto pane = showPane();
        // The test still holds main after this, so its sheet content can be examined although the
        // application no longer has a main window.
        closeMainWindow();
        pane->clickUpdateNationsDatabase();
        QVERIFY(nationsDownloadSheet().empty());
        QVERIFY(!main->sheetContent(TRVSheetHost::Sheet::nationsUpdate));
    }

    // The download sheet is the window's that shows it: its downloads are
    // heard while that window lives and the sheet goes with it.
    void sheetGoesWithItsWindow()
    {
        const auto server = fixtureServer();
        // Held answers keep the five downloads running while the window goes away.
        server->hold = true;
        const auto pane = showPane();
        // The shared pointer from openSheet ends with this statement, so the test does not keep
        // the sheet alive itself. The QPointer turns null when the sheet is destroyed.
        QPointer<TRVNAtionsDownloadViewController> sheet = openSheet(*pane).get();
        QVERIFY(sheet);
        QCOMPARE(nationsDownloadSheet().as<TRVNAtionsDownloadViewController>().get(), sheet.data());
        QVERIFY(waitUntil([&] { return server->heldPaths().size() == 5; }));
        // Taken now because the sheet will be gone when the downloads are cancelled at the end.
        // cleanup cannot do it, as it finds them through the sheet.
        const auto download = sheet->nationsDownload();
        closeMainWindow();
        main.reset();
        // Objects given to deleteLater() are normally deleted by the event loop, which does not
        // run between these lines, so the deletions are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!sheet);
        QVERIFY(nationsDownloadSheet().empty());
        download->cancelUpdate();
    }

    void sheetDownloadsBuildsAndInstalls_data()
    {
        // The numbers are indexes into nationsRegistries(), in the order in which the answers are
        // released.
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("registry order") << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("LACNIC first, AFRINIC last") << QList<int>{4, 2, 3, 1, 0};
    }
    void sheetDownloadsBuildsAndInstalls()
    {
        QFETCH(QList<int>, order);
        const auto server = fixtureServer();
        server->hold = true;
        const auto pane = showPane();
        const QList<TRVNation::Ptr> before = allNations();
        const auto sheet = openSheet(*pane);
        QVERIFY(sheet);
        QCOMPARE(main->begun, 1);
        QCOMPARE(main->host->subview(), static_cast<QWidget *>(sheet.get()));
        // All five requests are out before any answer.
        QVERIFY(waitUntil([&] { return server->heldPaths().size() == 5; }));

        // One entry per registry, filled in as each is released. An entry is set by registry
        // index, not by position in the order, so {4, 2, ...} first fills the last label.
        QStringList expected(5, QString());
        for (int registry : order) {
            // Checked before each release, the last included, so the database is not built while
            // an answer is still outstanding.
            QCOMPARE(sheet->nationsDownload()->builds(), 0);
            QVERIFY(server->release(nationsRegistries()[size_t(registry)].path));
            expected[registry] = QString::fromLatin1(nationsRegistries()[size_t(registry)].whois);
            // Waiting for the label before releasing the next answer fixes the order of
            // completion, which the "us" list below depends on.
            QVERIFY2(waitUntil([&] { return labels(*sheet) == expected; }), qPrintable(labels(*sheet).join(',')));
        }
        QVERIFY(waitUntil([&] { return !sheet->statestr->text().isEmpty(); }));
        // Read directly after the wait, because the outcome line clears itself soon afterwards.
        QCOMPARE(sheet->statestr->text(), QStringLiteral("Downloaded 21 subnets for 10 nations"));
        QCOMPARE(sheet->nationsDownload()->builds(), 1);
        QCOMPARE(sheet->dltabview->currentIndex(), 1);
        QCOMPARE(helper->moves, 1);
        QCOMPARE(allNations().size(), 10);
        QVERIFY(allNations() != before);
        // The open pane lists the new nations as the download ends, in its
        // table too, without being shown again.
        QCOMPARE(pane->nations, allNations());
        QCOMPARE(pane->nationsArrayController->rowCount(), 10);
        QStringList rows;
        for (int row = 0; row < pane->nationsArrayController->rowCount(); ++row)
            rows << pane->nationsArrayController->item(row, 0)->text();
        QCOMPARE(rows, names(allNations()));
        // A nation only the new database has opens its blocks.
        const int added = int(rows.indexOf(QStringLiteral("Brazil")));
        QVERIFY2(added >= 0, qPrintable(rows.join(',')));
        // visualRect() is in viewport coordinates, so the click has to go to the viewport and not
        // to the table itself.
        QTest::mouseClick(pane->tableview->viewport(), Qt::LeftButton, {},
                          pane->tableview->visualRect(pane->nationsArrayController->index(added, 0)).center());
        QCOMPARE(pane->nationname->text(), QStringLiteral("Brazil"));
        QVERIFY(!pane->addresses.isEmpty());
        QCOMPARE(pane->btn_update->text(), QStringLiteral("Update Nations Database"));
        QVERIFY(pane->btn_update->isEnabled());
        QCOMPARE(main->ended, 1);
        QVERIFY(downloadsLeft().isEmpty());

        // The staged file is ours alone and holds the database.
        struct stat st {};
        const QByteArray staged = QFile::encodeName(stagedNationsDatabasePath());
        // lstat does not follow symbolic links, so a link at this path would fail the regular file
        // check instead of passing for its target.
        QCOMPARE(::lstat(staged.constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        // The mask also covers the set-user-ID, set-group-ID and sticky bits, so any of those
        // would fail the comparison too.
        QCOMPARE(int(st.st_mode & 07777), 0644);
        QCOMPARE(int(st.st_nlink), 1);
        const auto database = PropertyList::readFile(stagedNationsDatabasePath());
        QVERIFY(database);
        if (order.first() == 0) {
            const auto expectedDatabase = PropertyList::readFile(kFixtures + "worldCIDR-expected.plist");
            QCOMPARE(database->toMap(), expectedDatabase->toMap());
        } else {
            // By completion order: LACNIC's US blocks come before ARIN's.
            QCOMPARE(database->toMap().value("us").toStringList(),
                     QStringList({"10.0.0.1/32", "10.0.0.2/31", "3.0.0.0/8", "10.0.0.1/32", "10.0.0.2/31"}));
        }

        QVERIFY(waitUntil([&] { return sheet->statestr->text().isEmpty(); }));
    }

    void aFailedRegistryOrWriteLeavesTheDatabase_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("outcome");
        // Tells the two kinds of failure apart. A download error marks the RIPE label and prevents
        // the build; a failure to save comes after five good downloads and one build.
        QTest::addColumn<bool>("downloadError");
        QTest::newRow("404") << "404" << "Error downloading the RIPE NCC file: the server answered with status 404" << true;
        QTest::newRow("not UTF-8") << "utf8" << "Error downloading the RIPE NCC file: the file is not UTF-8 text" << true;
        QTest::newRow("refused") << "refused" << "Error downloading the RIPE NCC file: Connection refused" << true;
        QTest::newRow("staged path taken") << "staged" << "Error saving nations database: File exists" << false;
        QTest::newRow("stalls halfway") << "stalls"
                                        << "Error downloading the RIPE NCC file: The server sent nothing for 2 seconds; "
                                           "the download was stopped."
                                        << true;
    }
    void aFailedRegistryOrWriteLeavesTheDatabase()
    {
        QFETCH(QString, failure);
        QFETCH(QString, outcome);
        QFETCH(bool, downloadError);
        const auto server = fixtureServer();
        // Index 2 is RIPE. Only this registry is disturbed, and the other four are expected to
        // finish normally.
        const NationsRegistry &ripe = nationsRegistries()[2];
        if (failure == "404") {
            server->routes.erase(ripe.path);
        } else if (failure == "utf8") {
            // The bytes ff and fe cannot occur in UTF-8, so one bad line at the end has to reject
            // a file that is otherwise good.
            server->routes[ripe.path] = fixture("ripe") + "ripencc|FR|ipv4|9.0.0.0|256|2010|allocated|\xff\xfe\n";
        } else if (failure == "refused") {
            // Listening on port 0 lets the system choose a free port. Once the socket is closed
            // nothing listens there, and a connection is refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            const quint16 port = closed.serverPort();
            closed.close();
            setServer(ripe, QStringLiteral("https://127.0.0.1:%1").arg(port));
        } else if (failure == "stalls") {
            const QByteArray half = fixture("ripe").left(fixture("ripe").size() / 2);
            // The header promises 100000 bytes but only half of the fixture follows, so the client
            // keeps waiting for the rest until its stall timeout ends the download.
            server->rawRoutes[ripe.path] = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + half;
            server->stalls.append(ripe.path);
            // Long enough that the registries that do answer never stall on a
            // loaded machine.
            urlSession()->setStallTimeout(std::chrono::milliseconds(2000));
        } else {
            // Creates a folder at the path of the staged file itself, so the file cannot be
            // created there.
            QVERIFY(QDir().mkpath(stagedNationsDatabasePath()));
        }
        // The session is shared with the other tests, and a failed check returns early. The guard
        // restores the timeout on either way out.
        const auto stallAgain = qScopeGuard([] { urlSession()->setStallTimeout(URLSession::kDefaultStallTimeout); });
        testhelpers::PrintCapture captured;
        const auto pane = showPane();
        const QList<TRVNation::Ptr> before = allNations();
        const auto sheet = openSheet(*pane);
        QVERIFY(sheet);
        QVERIFY2(waitUntil([&] { return sheet->statestr->text() == outcome; }), qPrintable(sheet->statestr->text()));

        const QStringList expectedLabels{"afrinic", "arin", downloadError ? "error" : "ripe", "apnic", "lacnic"};
        QVERIFY(waitUntil([&] { return labels(*sheet) == expectedLabels; }));
        QCOMPARE(captured.logs().contains("TARVO: error download whois file"), downloadError);
        QCOMPARE(sheet->nationsDownload()->builds(), downloadError ? 0 : 1);
        QCOMPARE(helper->moves, 0);
        // The list holds shared pointers, so this requires the same nation objects as before, not
        // just equal ones.
        QCOMPARE(allNations(), before);
        QVERIFY(worldCIDR().isEmpty());
        // The sheet stays for Cancel.
        QCOMPARE(main->ended, 0);
        sheet->btn_cancel->click();
        QCOMPARE(main->ended, 1);
    }

    void aFileThatCannotBeSavedIsNamedWhereItWasWritten()
    {
        const auto server = fixtureServer();
        // A folder where the RIPE file goes: the move into place fails.
        const std::optional<QString> folder = nationsDownloadFolder(nullptr);
        QVERIFY(folder);
        const QString target = nationsDownloadFile(*folder, QStringLiteral("ripe"));
        // The inner folder keeps the target from being empty, so it cannot be swapped out as an
        // empty folder could.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/x")));
        testhelpers::PrintCapture captured;
        const auto pane = showPane();
        const auto sheet = openSheet(*pane);
        QVERIFY(sheet);
        QVERIFY(waitUntil([&] { return sheet->label(2)->text() == "error"; }));
        // Exactly one message must carry the full target path, so the user is told the final place
        // of the file and told once.
        QVERIFY2(captured.logs().filter(QStringLiteral("Error saving file at ") + target + QStringLiteral(": ")).size() == 1,
                 qPrintable(captured.logs().join('\n')));
        sheet->btn_cancel->click();
        QDir(target).removeRecursively();
    }

    void aWindowOfItsOwnHostsTheSameSheet()
    {
        const auto server = fixtureServer();
        server->hold = true;
        // This test shows no pane and clicks no button; the window makes its own sheet. It is
        // declared after the server and so is destroyed before it.
        TRVNationsDownloadWindowController window;
        const auto sheet = window.sheet();
        QVERIFY(sheet);
        QCOMPARE(static_cast<PaneHost *>(window.mainview)->subview(), sheet.get());
        QCOMPARE(nationsDownloadSheet().as<TRVNAtionsDownloadViewController>(), sheet);
        // Showing it started the downloads.
        QVERIFY(waitUntil([&] { return server->heldPaths().size() == 5; }));
    }

    void cancelStopsEverything()
    {
        const auto server = fixtureServer();
        server->hold = true;
        const auto pane = showPane();
        auto sheet = openSheet(*pane);
        QVERIFY(waitUntil([&] { return server->heldPaths().size() == 5; }));
        // One registry is let through first, so that some countries are already parsed and the
        // count taken below has something to be compared with.
        QVERIFY(server->release(nationsRegistries()[0].path));
        QVERIFY(waitUntil([&] { return sheet->label(0)->text() == "afrinic"; }));

        const auto download = sheet->nationsDownload();
        // Copied before the cancel, which empties the download's own list. The copies keep the
        // tasks alive so that their end can be awaited.
        const QList<TRVDownloadTask::Ptr> tasks = download->tasks();
        QCOMPARE(tasks.size(), 5);
        const size_t parsed = download->world().countries().size();
        testhelpers::PrintCapture captured;
        sheet->btn_cancel->click();
        // Drops the test's own reference, so that the check for an empty nationsDownloadSheet() is
        // not held up by it.
        sheet.reset();
        QVERIFY(captured.prints().contains("cancel nations update..."));
        QCOMPARE(main->ended, 1);
        QVERIFY(!main->sheetContent(TRVSheetHost::Sheet::nationsUpdate));
        QVERIFY(nationsDownloadSheet().empty());
        QVERIFY(download->tasks().isEmpty());

        // The cancelled downloads end without being parsed.
        for (int i = 1; i < 5; ++i)
            server->release(nationsRegistries()[size_t(i)].path);
        // The count is compared only after the tasks have finished; checked sooner, it would miss
        // an answer parsed late.
        QVERIFY(waitUntil([&] {
            return std::all_of(tasks.begin(), tasks.end(), [](const auto &task) { return task->isFinished(); });
        }));
        QCOMPARE(download->world().countries().size(), parsed);
        QCOMPARE(download->builds(), 0);
        QCOMPARE(helper->moves, 0);
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated .moc has to be included
// below it, or the program would not link.
TARVO_QTEST_MAIN(NationsPaneTest)
#include "NationsPaneTest.moc"
