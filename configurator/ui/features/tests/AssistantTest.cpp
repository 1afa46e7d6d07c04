// The assistant offscreen: the presets page over a fixture resources folder,
// the step-by-step run end to end against the carried factory
// configuration and library with a recording main window and control strip,
// and the service rows made from the ports an in-process helper reports.
#include "configurator/ui/features/TRVAssistantViewController.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/process/Scheduler.h"
#include "configurator/ui/mainwindow/TRVMainControlView.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVOutboundContainer.h"
#include "model/state/Preferences.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/PaneHost.h"
#include "ui/common/TRVSheetHost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QPointer>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// The folder with the carried configuration, presets and services library, taken from a macro that
// has to expand to a string literal. Tests that need a damaged or incomplete folder copy what they
// want from here into a temporary one.
const QString kResources = QStringLiteral(TARVO_APP_RESOURCES_DIR);
// Rows come through the main queue; a loaded machine may take a while.
constexpr int kWait = 30000;

// The logging daemon: counts the port lists it is sent.
class RecordingDaemon : public PFRecorddHelperProtocol {
public:
    // Atomic, so that the count stays right whichever thread sends the lists.
    std::atomic<int> sends{0};
    void sendPortsArraysWithPassin(QVariantList, QVariantList, QVariantList, QVariantList) override { ++sends; }
};

// The helper's two port answers, from the test's table. The info answer can
// be held back and given later, or given from another thread.
class PortsHelper : public PFHelperProtocol {
public:
    // The ports reported as listening, as numbers that may repeat. The programs table is keyed by
    // the port as text, and its usual value is a list of two strings that starts with the
    // program's path.
    QVariantList listening;
    QVariantMap programs;
    bool holdInfo = false;
    bool replyFromThread = false;
    // Guards infoRequests and held inside the helper's methods, which may be called away from the
    // main thread.
    std::mutex mutex;
    QList<QVariantMap> infoRequests;
    QList<DictionaryReply> held;

    void pfIsEnabledWithReply(BoolReply reply) override { reply(false); }
    void monitoredOpenPortsWithReply(ArrayReply reply) override { reply(listening); }
    // Records the request, then answers in one of three ways: it keeps the reply for release,
    // calls it from another thread, or calls it at once. The lock covers the inner block alone, so
    // the reply runs unlocked; a reply that called back into the helper would otherwise deadlock
    // on the non-recursive mutex.
    void getOpenPortsInfoWithPorts(QVariantMap ports, DictionaryReply reply) override
    {
        {
            std::lock_guard lock(mutex);
            infoRequests.append(ports);
            if (holdInfo) {
                held.append(reply);
                return;
            }
        }
        if (replyFromThread) {
            // The reply runs on a thread of its own but has returned before this method does,
            // since the thread is joined at once. That makes the answer arrive off the main thread
            // without leaving a thread behind for the test to wait on.
            std::thread([reply, answer = programs] { reply(answer); }).join();
            return;
        }
        reply(programs);
    }
    // Answers the held requests with the programs table as it is now. The list is swapped out
    // under the lock and the replies run after it is let go, so a second call finds nothing to
    // answer. holdInfo stays as it was, and later requests are still held back.
    void release()
    {
        QList<DictionaryReply> replies;
        {
            std::lock_guard lock(mutex);
            replies.swap(held);
        }
        for (const auto &reply : replies)
            reply(programs);
    }
};

// The main window as the assistant sees it: the assistant sheet and the sidebar.
class RecordingMainWindow : public QObject, public TRVMainWindowSeam, public TRVSheetHost {
public:
    RecordingMainWindow()
    {
        // The same size as the pane shownPane makes. The content host is a child of the dialog,
        // which therefore deletes it.
        sheet.resize(720, 520);
        host = new PaneHost(&sheet);
        host->resize(720, 520);
    }
    void showPFStatus(bool) override {}
    void setContentUnlocked(bool) override {}
    void makeKeyAndOrderFront() override {}
    void selectSidebarNode(int section, int item) override { selected.append({section, item}); }
    // Only the assistant sheet has a window here; a request for another sheet gets null.
    QDialog *sheetWindow(Sheet which) override { return which == Sheet::assistant ? &sheet : nullptr; }
    QWidget *sheetContentHost(Sheet) override { return host; }
    void beginSheet(Sheet) override
    {
        ++begun;
        sheet.show();
    }
    void endSheet(Sheet) override
    {
        ++ended;
        sheet.hide();
    }

    QDialog sheet;
    PaneHost *host = nullptr;
    int begun = 0;
    int ended = 0;
    QList<QPair<int, int>> selected;
};

// The control strip with its apply recorded instead of run.
class RecordingStrip : public TRVMainControlView {
public:
    // Composed with nothing: the strip asks nothing of the world.
    RecordingStrip() = default;
    // Besides the flag, notes how many outbound containers the model holds at the moment of the
    // call. That is how a test can tell an apply made after the new containers were added from one
    // made too early.
    void applyRules(bool flushStates) override
    {
        applies.append(flushStates);
        outboundAtApply = allOutboundContainers().list().size();
    }
    QList<bool> applies;
    // Stays -1 until an apply comes, which keeps "no apply" apart from "applied with no
    // containers".
    qsizetype outboundAtApply = -1;
};

// Works on inbound and outbound lists alike. A container without a service gives an empty string
// instead of being skipped, so the positions match those in the list and mid() can cut off the
// containers that were there before.
template <class List>
QStringList serviceNames(const List &containers)
{
    QStringList out;
    for (const auto &container : containers)
        out.append(container->service ? container->service->name : QString());
    return out;
}

// The first library service with this name, or null if there is none; tests also use the null to
// check that a service is missing.
TRVService::Ptr libraryService(const QString &name)
{
    const auto found = servicesNamed(allServices(), name);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

class AssistantTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestRoot> root;
    // The HOME of the process before the test, put back in cleanup.
    QByteArray home;
    std::shared_ptr<RecordingDaemon> daemon;
    std::shared_ptr<PortsHelper> helper;
    // Copies of the alerts in the order they were shown, so that a test can check the texts after
    // the alert is gone.
    QList<TRVAlert> alerts;
    QList<int> answers;   // button pressed per alert, in order; 0 once they run out
    // Counts the model's modified notices. While a run holds them back the count stands still,
    // which is what several tests look for.
    int notices = 0;
    // Keeps the notice observer registered; assigning an empty token ends the observation.
    ModelChanges::Observer token;

    // True on success. The loader itself returns an error that is empty when all went well, so
    // direct calls to load read the other way round.
    bool loadFactory()
    {
        const auto error = configuration().load(kResources + QStringLiteral("/default.conf"));
        if (error)
            qWarning() << *error;
        return !error;
    }

    // A resources folder with the three carried presets and a list of the given entries.
    static std::unique_ptr<QTemporaryDir> presetsFolder(const QVariantList &list, bool withFactory)
    {
        auto dir = std::make_unique<QTemporaryDir>();
        // Copies preset0.conf to preset2.conf; the position in the list is the number in the file
        // name.
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("preset%1.conf").arg(i);
            QFile::copy(kResources + '/' + name, dir->filePath(name));
        }
        // Leaving default.conf out is how tests make a factory load fail with "File not found".
        if (withFactory)
            QFile::copy(kResources + QStringLiteral("/default.conf"), dir->filePath(QStringLiteral("default.conf")));
        PropertyList::writeFile(dir->filePath(QStringLiteral("assistantPresets.plist")), list);
        return dir;
    }

    // The second entry has no name and the third no description, so that the page has to fall back
    // to "Unknown" for either.
    static QVariantList threePresets()
    {
        return {QVariantMap{{"name", "Strict"}, {"descr", "Blocks everything"}},
                QVariantMap{{"descr", "Shares files at home"}},
                QVariantMap{{"name", "Web Server"}}};
    }

    // The pane is shown before it is used, since a pane in no window does not ask whether to start
    // the assistant; startWithoutMainWindowHoldsNothing checks that case.
    std::unique_ptr<TRVAssistantViewController> shownPane()
    {
        auto pane = std::make_unique<TRVAssistantViewController>();
        pane->resize(720, 520);
        pane->show();
        pane->viewDidLoad();
        return pane;
    }

    // Registers a fresh recorder and hands it back, so that the test can read begun, ended and
    // selected from the same object the assistant talks to.
    std::shared_ptr<RecordingMainWindow> registerMainWindow()
    {
        auto main = std::make_shared<RecordingMainWindow>();
        mainWindow().set(main);
        return main;
    }

    // The run the main window's assistant sheet shows.
    static std::shared_ptr<TRVAssistantViewController> assistantRun()
    {
        // Null when no main window is registered, when it hosts no sheets or when the sheet shows
        // something else, so callers check the result before using it.
        const auto sheets = mainWindow().as<TRVSheetHost>();
        return sheets ? std::dynamic_pointer_cast<TRVAssistantViewController>(
                            sheets->sheetContent(TRVSheetHost::Sheet::assistant))
                      : nullptr;
    }

    std::shared_ptr<RecordingStrip> registerStrip()
    {
        auto strip = makeRegistered<RecordingStrip>();
        controlStrip().set(strip);
        return strip;
    }

private slots:
    // The order matters: HOME, the folder overrides and the replaced proxies have to be in place
    // before loadFactory, or the load would read the user's own settings and reach for the real
    // daemon and helper.
    void init()
    {
        root = std::make_unique<TestRoot>();
        // The user defaults of this run only (the slider position is one).
        home = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(root->path()));
        applicationResourcesFolderOverride() = kResources;
        servicesLibraryPathOverride() = kResources + QStringLiteral("/servicesLibrary.plist");
        daemon = std::make_shared<RecordingDaemon>();
        setRecorddProxySource([d = daemon](RecorddErrorHandler) { return d; });
        helper = std::make_shared<PortsHelper>();
        setHelperProxySource([h = helper](HelperErrorHandler) { return h; });
        alerts.clear();
        answers.clear();
        // Returns the next queued button, and 0, the first button, once the queue is empty. In the
        // questions checked here button 0 goes ahead and button 1 is Cancel, so a test that queues
        // nothing agrees to everything.
        alertPresenter() = [this](TRVAlert &alert) {
            alerts.append(alert);
            return answers.isEmpty() ? 0 : answers.takeFirst();
        };
        notices = 0;
        token = firewallModel().modified().observe([this] { ++notices; });
        QVERIFY(loadFactory());
        // Loading the factory configuration may itself cause notices and sends. Both counters go
        // back to zero here so that the tests see just what they cause themselves.
        notices = 0;
        daemon->sends = 0;
    }

    void cleanup()
    {
        // The observer goes first, so that changes made while tearing down are no longer counted.
        token = {};
        controlStrip().clear();
        closeMainWindow();
        if (auto *tip = TipService::currentTipPopover())
            tip->hide();
        // A run left open lets the model go with its pane.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setHelperProxySource({});
        setRecorddProxySource({});
        alertPresenter() = nullptr;
        applicationResourcesFolderOverride().clear();
        // Some tests add port names of their own; left in the table they would change how a later
        // test names its services.
        portNames().clear();
        emptyModelLists();
        // HOME points back to the old folder before the temporary root is deleted.
        qputenv("HOME", home);
        root.reset();
    }

    // Checks how the stored position picks the preset to show. Nothing stored gives 0, and so does
    // the text "2", because a string is not taken for a number. Numbers outside the range are
    // pulled to the nearest end: 7 becomes 2 and -4 becomes 0 with three presets.
    void presetsPage()
    {
        const auto folder = presetsFolder(threePresets(), false);
        applicationResourcesFolderOverride() = folder->path();
        const QString key = QStringLiteral("lastSelectedAssistantPreset");
        const struct {
            QVariant stored;
            int position;
            const char *title;
            const char *descr;
        } cases[] = {
            {QVariant(), 0, "Strict", "Blocks everything"},
            {QStringLiteral("2"), 0, "Strict", "Blocks everything"},
            {qlonglong(1), 1, "Unknown", "Shares files at home"},
            {qlonglong(7), 2, "Web Server", "Unknown"},
            {qlonglong(-4), 0, "Strict", "Blocks everything"},
        };
        for (const auto &c : cases) {
            // The case without a value removes the key instead of merely not setting it, so the
            // outcome does not hang on what an earlier case or run stored.
            if (c.stored.isValid())
                userDefaults().setObject(key, c.stored);
            else
                userDefaults().removeObject(key);
            // Each case needs a new pane, because the stored position is read when the pane loads.
            auto pane = shownPane();
            QCOMPARE(pane->tabview->currentIndex(), 0);
            QCOMPARE(pane->slider->minimum(), 0);
            QCOMPARE(pane->slider->maximum(), 2);
            QCOMPARE(pane->slider->tickInterval(), 1);
            QCOMPARE(pane->slider->value(), c.position);
            QCOMPARE(pane->field_presetTitle->text(), QString::fromLatin1(c.title));
            QCOMPARE(pane->field_presetDescr->text(), QString::fromLatin1(c.descr));
            QVERIFY(pane->slider->isEnabled() && pane->btn_loadPreset->isEnabled());
        }

        // Moving the slider stores the position.
        auto pane = shownPane();
        pane->slider->setValue(1);
        QCOMPARE(userDefaults().object(key).toLongLong(), 1);
        QCOMPARE(pane->field_presetDescr->text(), QStringLiteral("Shares files at home"));
    }

    void loadingAPresetReplacesTheModel()
    {
        // Loads the preset directly first to learn its services, then returns to the factory
        // configuration. The two have to differ, or the comparison after the click would also pass
        // if nothing had been loaded.
        QVERIFY(!configuration().load(kResources + QStringLiteral("/preset2.conf")));
        const QStringList presetServices = serviceNames(allInboundContainers().list());
        QVERIFY(loadFactory());
        QVERIFY(serviceNames(allInboundContainers().list()) != presetServices);

        const auto folder = presetsFolder(threePresets(), false);
        applicationResourcesFolderOverride() = folder->path();
        auto pane = shownPane();
        pane->slider->setValue(2);
        daemon->sends = 0;
        // No answer is queued, so the question gets button 0, "Load Profile". Two alerts follow
        // each other: the question, which is not a sheet, and the report of the finished load,
        // which is one.
        pane->btn_loadPreset->click();
        QCOMPARE(alerts.size(), 2);
        QCOMPARE(alerts[0].message, QStringLiteral("Load selected profile?"));
        QCOMPARE(alerts[0].buttons, (QStringList{"Load Profile", "Cancel"}));
        QVERIFY(!alerts[0].sheet);
        QCOMPARE(alerts[1].message, QStringLiteral("Tarvo configuration loaded"));
        QCOMPARE(alerts[1].informativeText, QStringLiteral("Click PLAY button to update PF runtime rules."));
        QVERIFY(alerts[1].sheet);
        QCOMPARE(serviceNames(allInboundContainers().list()), presetServices);
        QVERIFY(daemon->sends >= 1);

        // A preset whose file is missing does nothing at all.
        QFile::remove(folder->filePath(QStringLiteral("preset1.conf")));
        // With preset1.conf gone not even the question comes up, which is why the list of alerts
        // has to stay empty.
        alerts.clear();
        pane->slider->setValue(1);
        pane->clickLoadSelectedPreset();
        QVERIFY(alerts.isEmpty());
    }

    // Cancel has to leave the model alone for both buttons. Comparing names would miss a reload of
    // the same configuration, so the first container is also compared as an object: a reload would
    // put a new one in its place.
    void cancellingLoadsNothingAndSendsNothing()
    {
        const auto folder = presetsFolder(threePresets(), true);
        applicationResourcesFolderOverride() = folder->path();
        auto pane = shownPane();
        pane->slider->setValue(2);
        const QStringList before = serviceNames(allInboundContainers().list());
        const auto beforeObject = allInboundContainers().list().value(0);
        for (QPushButton *button : {pane->btn_loadPreset, pane->btn_restoreDefault}) {
            alerts.clear();
            // One answer is queued for each round, because the presenter uses it up. Button 1 is
            // Cancel in both questions.
            answers = {1};
            button->click();
            QCOMPARE(alerts.size(), 1);
            QCOMPARE(serviceNames(allInboundContainers().list()), before);
            QCOMPARE(allInboundContainers().list().value(0), beforeObject);
            QCOMPARE(daemon->sends.load(), 0);
            QCOMPARE(notices, 0);
        }
        // The alerts were cleared at the start of each round, so what is left here is the question
        // of the second button.
        QCOMPARE(alerts[0].message, QStringLiteral("Restore default Tarvo configuration?"));
        QCOMPARE(alerts[0].buttons, (QStringList{"Restore Default Configuration", "Cancel"}));
    }

    void restoreWithoutFactoryFileShowsTheLoaderMessage()
    {
        const auto folder = presetsFolder(threePresets(), false);
        applicationResourcesFolderOverride() = folder->path();
        auto pane = shownPane();
        const auto beforeObject = allInboundContainers().list().value(0);
        pane->clickRestoreDefaultConfiguration();
        // The question is agreed to by default and the load then fails, so the second alert is the
        // loader's error. The first container is still the same object, which shows that the
        // failed load did not empty or replace the list.
        QCOMPARE(alerts.size(), 2);
        QCOMPARE(alerts[1].message, QStringLiteral("ERROR LOADING PROFILE!"));
        QCOMPARE(alerts[1].informativeText,
                 QStringLiteral("File not found at ") + folder->path() + QStringLiteral("/default.conf"));
        QCOMPARE(allInboundContainers().list().value(0), beforeObject);
    }

    // Three lists that yield no usable preset: an empty one, an entry that is no dictionary, and a
    // dictionary whose name is a number. The stored position 2 must not show through either; the
    // slider stays at 0.
    void emptyOrDamagedPresetListDisablesThePage()
    {
        const QVariantList lists[] = {QVariantList{}, QVariantList{QStringLiteral("not a dictionary")},
                                      QVariantList{QVariantMap{{"name", qlonglong(3)}}}};
        for (const QVariantList &list : lists) {
            const auto folder = presetsFolder(list, true);
            applicationResourcesFolderOverride() = folder->path();
            userDefaults().setObject(QStringLiteral("lastSelectedAssistantPreset"), qlonglong(2));
            auto pane = shownPane();
            QVERIFY(pane->presets.isEmpty());
            QVERIFY(!pane->slider->isEnabled());
            QVERIFY(!pane->btn_loadPreset->isEnabled());
            QCOMPARE(pane->slider->value(), 0);
            QCOMPARE(pane->field_presetTitle->text(), QStringLiteral("Unknown"));
            QCOMPARE(pane->field_presetDescr->text(), QStringLiteral("Unknown"));
            // Called directly, since click() on a disabled button does nothing and would not test
            // the method's own check.
            pane->clickLoadSelectedPreset();
            QVERIFY(alerts.isEmpty());
        }
    }

    // The expected widths follow (width - 6) * (value - minimum) / (maximum - minimum). For width
    // 206, value 1 and range 0 to 2 that is 200 * 1 / 2 = 100; for width 106, value 3 and range 1
    // to 5 it is 100 * 2 / 4 = 50. The result comes from the width passed in, not from the width
    // of the bar, which is 200 in both cases.
    void sliderBar()
    {
        const QRectF bar(3, 10, 200, 1);
        const struct {
            int value, minimum, maximum, width;
            qreal expected;
        } cases[] = {
            {0, 0, 2, 206, 0}, {1, 0, 2, 206, 100}, {2, 0, 2, 206, 200}, {3, 1, 5, 106, 50},
            // One position: nothing to divide by, the bar stays empty.
            {0, 0, 0, 206, 0},
        };
        for (const auto &c : cases) {
            const QRectF active = TRVSliderCell::activeBarRect(bar, c.value, c.minimum, c.maximum, c.width);
            QCOMPARE(active.width(), c.expected);
            QCOMPARE(active.x(), bar.x());
            QCOMPARE(active.y(), 10.0);
            QCOMPARE(active.height(), 1.0);
        }
    }

    // Walks one run from the start button to the apply and checks the model after each page. The
    // run reloads the factory configuration and carries the user's own objects over, so the first
    // part of the test is about what survives and the rest about what the pages add.
    void stepByStepEndToEnd()
    {
        // What the user made: a custom service, an own group, a URL and a
        // run-time list, an address in the Main Block List.
        auto custom = TRVService::make("My Game", {"27015"}, std::nullopt, std::nullopt, std::nullopt, true);
        allServices().append(custom);
        auto office = TRVGroup::make(firewallModel(), "Office", QStringList{"192.0.2.0/24"}, false, std::nullopt);
        allGroups().append(office);
        auto urlList = TRVList::make(TRVList::RemoteURL);
        urlList->name = "Ads";
        urlList->policy = TRVList::BlockAll;
        auto runtimeList = TRVList::make(TRVList::RunTime);
        runtimeList->name = "Scanners";
        runtimeList->policy = TRVList::PassAll;
        allLists().append(urlList);
        allLists().append(runtimeList);
        // An address in a main list belongs to the configuration being replaced. Unlike the custom
        // objects it must be gone after the start, which is checked further down.
        for (const auto &list : allLists())
            if (list->type == TRVList::MainBlockList)
                list->addresses.append(TVAddress::make("203.0.113.66"));
        // The counts without the objects just added: one service, one group, two lists. Kept
        // objects are expected after the factory's, so these numbers are also the indexes where
        // they should turn up: with 40 factory services the custom one lands at index 40.
        const qsizetype factoryServices = allServices().size() - 1;
        const qsizetype factoryGroups = allGroups().size() - 1;
        const qsizetype factoryLists = allLists().size() - 2;

        // Port 22 is reported twice to check that it is asked about once, and 9123 has no entry in
        // portNames, so its service has to be named after the program.
        helper->listening = {qlonglong(22), qlonglong(22), qlonglong(80), qlonglong(9123)};
        helper->programs = {{"22", QStringList{"/usr/sbin/sshd", "101"}},
                            {"80", QStringList{"/usr/sbin/httpd", "102"}},
                            {"9123", QStringList{"/opt/tools/agentd", "103"}}};
        portNames().insert("22", "ssh");
        portNames().insert("80", "http");
        auto main = registerMainWindow();
        auto strip = registerStrip();

        auto presetsPane = shownPane();
        presetsPane->btn_startStepByStepAssistant->click();
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts[0].message, QStringLiteral("Start Tarvo Firewall Configuration Assistant?"));
        QVERIFY(alerts[0].sheet);
        QCOMPARE(main->begun, 1);
        // From here on the run holds back the model's modified notices, although reloading and the
        // pages change a lot. That is why notices is still expected to be 0 near the end.
        QVERIFY(firewallModel().modified().held());
        auto pane = assistantRun();
        QVERIFY(pane);
        QCOMPARE(main->host->subview(), pane.get());
        QCOMPARE(pane->tabview->currentIndex(), int(TRVAssistantViewController::InboundPage));

        // The factory's objects first, then the kept ones.
        QCOMPARE(allServices().size(), factoryServices + 1);
        QCOMPARE(allServices()[factoryServices], custom);
        QCOMPARE(allGroups().size(), factoryGroups + 1);
        QCOMPARE(allGroups().last(), office);
        QCOMPARE(allLists().size(), factoryLists + 2);
        QCOMPARE(allLists()[factoryLists], urlList);
        QCOMPARE(allLists()[factoryLists + 1], runtimeList);
        // The two lists started with different policies, BlockAll and PassAll. Both have to come
        // back as UserDefined with the matching image, so a kept list takes no action of its own
        // in the new configuration.
        for (const auto &list : {urlList, runtimeList}) {
            QCOMPARE(list->policy, int(TRVList::UserDefined));
            QCOMPARE(list->actionImage, QStringLiteral("NSUser"));
        }
        // Counting both main lists makes sure the address check ran on each; with no such list the
        // loop would pass without having tested anything.
        int mainLists = 0;
        for (const auto &list : allLists())
            if (list->type == TRVList::MainBlockList || list->type == TRVList::MainPassList) {
                ++mainLists;
                QVERIFY(!list->containsAddress("203.0.113.66"));
            }
        QCOMPARE(mainLists, 2);

        // One row per service: 22 twice is one port; 9123 gets a service of its own.
        QTRY_COMPARE_WITH_TIMEOUT(pane->activeServices.size(), 3, kWait);
        QCOMPARE(helper->infoRequests.size(), 1);
        // Four reported ports, three different ones: 22, 80 and 9123.
        QCOMPARE(helper->infoRequests[0].value("ports").toList().size(), 3);
        QVERIFY(libraryService("agentd 9123"));

        // Rows: 22 always pass, 80 pass only from Office, 9123 left at the default.
        QHash<QString, int> rowOf;
        // Rows are looked up by port, so the test does not depend on the order in which they
        // arrive.
        for (int i = 0; i < pane->activeServices.size(); ++i)
            rowOf.insert(pane->activeServices[i]->port, i);
        // Entry 1 of the menu is always pass; entry 3 is "Pass only..." and carries a submenu with
        // the groups.
        QMenu *menu22 = pane->servicePopup(rowOf["22"])->popupMenu();
        menu22->actions()[1]->trigger();
        QMenu *groups80 = pane->servicePopup(rowOf["80"])->popupMenu()->actions()[3]->menu();
        for (QAction *item : groups80->actions())
            if (item->text() == "Office")
                item->trigger();
        // With the size from before the click, mid() leaves just the containers this page added.
        // Two are expected for three rows, because 9123 was left at the default and makes none.
        const qsizetype inboundBefore = allInboundContainers().list().size();
        pane->btn_nextInbound->click();
        QCOMPARE(pane->tabview->currentIndex(), int(TRVAssistantViewController::OutboundPage));
        const auto inbound = allInboundContainers().list().mid(inboundBefore);
        QCOMPARE(inbound.size(), 2);
        const auto service22 = pane->activeServices[rowOf["22"]]->representedService;
        const auto service80 = pane->activeServices[rowOf["80"]]->representedService;
        for (const auto &container : inbound) {
            if (container->service == service22) {
                QCOMPARE(container->policy, InboundPolicy::passAll);
            } else {
                QCOMPARE(container->service, service80);
                QCOMPARE(container->policy, InboundPolicy::passListed);
                QCOMPARE(container->addressesContainers.size(), 1);
                // The container holds its addresses through the base class, so the group is cast
                // to that base to compare two pointers of the same type.
                QCOMPARE(container->addressesContainers[0].get(), static_cast<TRVAddressesContainer *>(office.get()));
            }
            QVERIFY(!container->rules.isEmpty());
        }

        // Outbound blocked, file sharing only.
        pane->popup_outboundPolicy->setCurrentIndex(1);
        // The handler is called by hand because setCurrentIndex does not emit the activated signal
        // that a user's choice does.
        pane->setOutboundDefaultPolicy();
        // isHidden asks whether the box itself was hidden and does not depend on whether its page
        // or window is on screen, as isVisible would.
        QVERIFY(!pane->outboundServicesBox->isHidden());
        for (QCheckBox *box : pane->outboundServiceBoxes)
            box->setChecked(box->objectName() == "srv_file");
        pane->passlan->setChecked(true);
        pane->passdynports->setChecked(false);
        const QStringList outboundBefore = serviceNames(allOutboundContainers().list());
        pane->btn_nextOutbound->click();
        // The ticked file box stands for two services, SMB and AFP. DNS comes after them, and just
        // if the configuration had no DNS container yet.
        QStringList expected{"SMB", "AFP"};
        if (!outboundBefore.contains("DNS"))
            expected.append("DNS");
        QCOMPARE(serviceNames(allOutboundContainers().list()).mid(outboundBefore.size()), expected);
        QCOMPARE(prefMainOutboundPolicy(), 1);
        QCOMPARE(prefMainOutboundPassLAN(), 1);
        QCOMPARE(prefMainOutboundPassDynamic(), 0);

        pane->btn_nextOptions->click();
        QCOMPARE(pane->tabview->currentIndex(), int(TRVAssistantViewController::FinishPage));
        // The model has changed a good deal by now, yet the held notices have not got through.
        QCOMPARE(notices, 0);
        pane->btn_enableFirewall->click();
        // One apply with the flush flag off. A second entry in the list would mean that the rules
        // were applied twice.
        QCOMPARE(strip->applies, QList<bool>{false});
        // The apply sees the new configuration.
        QCOMPARE(strip->outboundAtApply, allOutboundContainers().list().size());
        QVERIFY(strip->outboundAtApply > outboundBefore.size());
        QCOMPARE(main->ended, 1);
        QCOMPARE(main->selected, (QList<QPair<int, int>>{{0, 0}}));
        QVERIFY(!firewallModel().modified().held());
        // Letting the model go does not deliver the notices that were held back during the run.
        QCOMPARE(notices, 0);
    }

    // Goes through the pages without changing anything and closes the run instead of enabling the
    // firewall. The sheet has to end and the model be let go just as after an apply, but no apply
    // is recorded and a tip points the user to the PLAY button.
    void finishingWithoutApplyShowsThePlayTip()
    {
        auto main = registerMainWindow();
        auto strip = registerStrip();
        strip->resize(400, 40);
        strip->show();
        auto presetsPane = shownPane();
        presetsPane->clickStartConfigurationAssistant();
        auto pane = assistantRun();
        QVERIFY(pane && firewallModel().modified().held());
        pane->clickNextInInbound();
        pane->clickNextInOutbound();
        pane->clickNextInOptions();
        pane->btn_close->click();
        QVERIFY(strip->applies.isEmpty());
        QCOMPARE(main->ended, 1);
        QCOMPARE(main->selected, (QList<QPair<int, int>>{{0, 0}}));
        QVERIFY(!firewallModel().modified().held());
        QCOMPARE(notices, 0);
        auto *tip = TipService::currentTipPopover();
        QVERIFY(tip);
        QCOMPARE(tip->text, QStringLiteral("Click PLAY button to start the firewall or to update firewall rules."));
        QCOMPARE(tip->suppression, std::optional<QString>("DoNotDisplayTipForPLAYbuttonAfterAssistant"));
        // The update notices come back once the run is over.
        firewallModel().markAsModified();
        QCOMPARE(notices, 1);
    }

    void closingTheSheetOtherwiseLetsTheModelGo()
    {
        auto main = registerMainWindow();
        auto presetsPane = shownPane();
        presetsPane->clickStartConfigurationAssistant();
        QVERIFY(firewallModel().modified().held());
        // Rejecting the dialog ends it without any of the pane's own buttons. The run has to
        // notice this as well, or the modified notices would stay held back for good.
        main->sheet.reject();
        QVERIFY(!firewallModel().modified().held());
        firewallModel().markAsModified();
        QCOMPARE(notices, 1);
    }

    // The starting values are the opposite of what each case sets (1 to 0, 0 to 1, 0 to 1, 1 to
    // 0), so every change is a real one. All four preferences are compared before and after, and
    // exactly one may differ; a handler that also wrote its neighbour would make the count 2.
    void preferenceActionsWriteOnlyWhatChanged()
    {
        prefMainInboundPolicy() = 1;
        prefMainInboundPolicyLogging() = 0;
        prefMainOutboundPolicy() = 0;
        prefMainOutboundPolicyLogging() = 1;
        TRVAssistantViewController pane;
        const struct {
            std::function<void()> change;
            qlonglong *preference;
            qlonglong expected;
        } cases[] = {
            {[&] { pane.popup_inboundPolicy->setCurrentIndex(0); pane.setInboundDefaultPolicy(); },
             &prefMainInboundPolicy(), 0},
            {[&] { pane.btn_inboundLogging->setChecked(true); pane.setInboundDefaultPolicyLog(); },
             &prefMainInboundPolicyLogging(), 1},
            {[&] { pane.popup_outboundPolicy->setCurrentIndex(1); pane.setOutboundDefaultPolicy(); },
             &prefMainOutboundPolicy(), 1},
            {[&] { pane.btn_outboundLogging->setChecked(false); pane.setOutboundDefaultPolicyLog(); },
             &prefMainOutboundPolicyLogging(), 0},
        };
        for (const auto &c : cases) {
            // Taken anew for each case, because the changes of earlier cases stay in place.
            const qlonglong before[] = {prefMainInboundPolicy(), prefMainInboundPolicyLogging(),
                                        prefMainOutboundPolicy(), prefMainOutboundPolicyLogging()};
            c.change();
            QCOMPARE(*c.preference, c.expected);
            const qlonglong after[] = {prefMainInboundPolicy(), prefMainInboundPolicyLogging(),
                                       prefMainOutboundPolicy(), prefMainOutboundPolicyLogging()};
            int changed = 0;
            for (int i = 0; i < 4; ++i)
                changed += before[i] != after[i];
            QCOMPARE(changed, 1);
        }
    }

    // The window controller opens the run directly, with no main window and no sheet. It starts on
    // the inbound page and finds its services as usual, but does not hold back the model's
    // notices.
    void windowOfItsOwnRunsWithoutTheFlag()
    {
        helper->listening = {qlonglong(22)};
        helper->programs = {{"22", QStringList{"/usr/sbin/sshd", "1"}}};
        TRVAssistantWindowController window;
        window.show();
        window.windowDidLoad();
        auto pane = window.pane();
        QVERIFY(pane);
        QCOMPARE(window.mainView->subview(), pane.get());
        QCOMPARE(pane->tabview->currentIndex(), int(TRVAssistantViewController::InboundPage));
        QVERIFY(!firewallModel().modified().held());
        QTRY_COMPARE_WITH_TIMEOUT(pane->activeServices.size(), 1, kWait);
        QCOMPARE(pane->activeServices[0]->port, QStringLiteral("22"));
    }

    // Turns one row into a container for each choice and checks the policy. The default makes
    // none, and neither does "pass only" without a group, since there would be no address to pass.
    void inboundRowPolicies()
    {
        auto office = TRVGroup::make(firewallModel(), "Office", QStringList{"192.0.2.0/24"}, false, std::nullopt);
        allGroups().append(office);
        const auto web = libraryService("Web Server");
        QVERIFY(web);
        const struct {
            const char *choice;
            bool withGroup;
            std::optional<InboundPolicy> made;
        } cases[] = {
            {"default", false, std::nullopt},
            {"pass", false, InboundPolicy::passAll},
            {"block", false, InboundPolicy::blockAll},
            {"passOnly", true, InboundPolicy::passListed},
            {"passOnly", false, std::nullopt},
        };
        for (const auto &c : cases) {
            // Starts from an empty list so that the size alone tells whether the row made a
            // container.
            allInboundContainers().clear();
            auto row = TRVAssistantService::make("80", "http", web);
            const QString choice = QString::fromLatin1(c.choice);
            if (choice == "pass")
                row->set_AlwaysPass();
            else if (choice == "block")
                row->set_AlwaysBlock();
            else if (choice == "passOnly") {
                row->setPassOnly(c.withGroup ? office : nullptr);
                if (!c.withGroup)
                    row->group.reset();
            }
            TRVAssistant::createInboundContainers(firewallModel(), {row});
            QCOMPARE(allInboundContainers().list().size(), c.made ? 1 : 0);
            if (c.made) {
                QCOMPARE(allInboundContainers().list()[0]->policy, *c.made);
                QCOMPARE(allInboundContainers().list()[0]->service, web);
                // The same row again adds nothing.
                TRVAssistant::createInboundContainers(firewallModel(), {row});
                QCOMPARE(allInboundContainers().list().size(), 1);
            }
        }
        // A service the library does not have makes nothing.
        allInboundContainers().clear();
        // This service has a name and a port but was not added to the library. Even with always
        // pass chosen, such a row must not lead to a container.
        auto stray = TRVAssistantService::make(
            "9", "", TRVService::make("Not In Library", {"9"}, std::nullopt, std::nullopt, std::nullopt, true));
        stray->set_AlwaysPass();
        TRVAssistant::createInboundContainers(firewallModel(), {stray});
        QVERIFY(allInboundContainers().list().isEmpty());
    }

    // With policy item 0 the ticked boxes and both switches are ignored. With item 1 the ticked
    // services are added, leaving out those that already have a container, and DNS is added last
    // if it is missing. In the last case FTP is already there, so of FTP and SSH just "Remote
    // Login" is new.
    void outboundChoices()
    {
        const bool factoryHasDNS = serviceNames(allOutboundContainers().list()).contains("DNS");
        const qlonglong factoryLAN = prefMainOutboundPassLAN();
        const qlonglong factoryDynamic = prefMainOutboundPassDynamic();
        const struct {
            int policyItem;
            QStringList ticked;
            bool existingFTP;
            QStringList added;
        } cases[] = {
            {0, {"srv_web", "srv_file"}, false, {}},
            {1, {}, false, factoryHasDNS ? QStringList{} : QStringList{"DNS"}},
            {1, {"srv_file"}, false, factoryHasDNS ? QStringList{"SMB", "AFP"} : QStringList{"SMB", "AFP", "DNS"}},
            {1, {"srv_ftp", "srv_ssh"}, true,
             factoryHasDNS ? QStringList{"Remote Login"} : QStringList{"Remote Login", "DNS"}},
        };
        for (const auto &c : cases) {
            // Containers and preferences from the previous case would spoil the comparison, so
            // each case loads the factory configuration again.
            QVERIFY(loadFactory());
            if (c.existingFTP)
                allOutboundContainers().append(TRVOutboundContainer::make(libraryService("FTP"), qlonglong(0)));
            const QStringList before = serviceNames(allOutboundContainers().list());
            TRVAssistantViewController pane;
            pane.popup_outboundPolicy->setCurrentIndex(c.policyItem);
            pane.setOutboundDefaultPolicy();
            QCOMPARE(!pane.outboundServicesBox->isHidden(), c.policyItem != 0);
            for (QCheckBox *box : pane.outboundServiceBoxes)
                box->setChecked(c.ticked.contains(box->objectName()));
            // Both switches are set to the opposite of the factory value, so a written preference
            // can be told from an untouched one whatever the factory value is.
            pane.passlan->setChecked(!factoryLAN);
            pane.passdynports->setChecked(!factoryDynamic);
            pane.clickNextInOutbound();
            QCOMPARE(serviceNames(allOutboundContainers().list()).mid(before.size()), c.added);
            QCOMPARE(prefMainOutboundPassLAN(), c.policyItem == 1 ? qlonglong(!factoryLAN) : factoryLAN);
            QCOMPARE(prefMainOutboundPassDynamic(), c.policyItem == 1 ? qlonglong(!factoryDynamic) : factoryDynamic);
        }
    }

    // The start is agreed to, but the folder has no default.conf. The error is shown, the sheet is
    // closed and the model let go. The unchanged counts show that the user's objects were neither
    // lost nor added a second time.
    void factoryLoadFailureEndsTheRun()
    {
        auto main = registerMainWindow();
        const auto folder = presetsFolder(threePresets(), false);
        applicationResourcesFolderOverride() = folder->path();
        allServices().append(TRVService::make("My Game", {"27015"}, std::nullopt, std::nullopt, std::nullopt, true));
        const qsizetype services = allServices().size();
        const qsizetype groups = allGroups().size();
        auto presetsPane = shownPane();
        presetsPane->clickStartConfigurationAssistant();
        QCOMPARE(alerts.size(), 2);
        QCOMPARE(alerts[1].message, QStringLiteral("ERROR LOADING PROFILE!"));
        QVERIFY(alerts[1].informativeText.startsWith(QStringLiteral("File not found at ")));
        QCOMPARE(allServices().size(), services);
        QCOMPARE(allGroups().size(), groups);
        QCOMPARE(main->ended, 1);
        QVERIFY(!firewallModel().modified().held());
    }

    // The run is its sheet's window's: a window that goes with the sheet
    // open takes the run along, and the model is no longer held.
    void runGoesWithItsWindow()
    {
        auto main = registerMainWindow();
        auto presetsPane = shownPane();
        presetsPane->clickStartConfigurationAssistant();
        // A QPointer watches the pane without owning it and turns null when it is destroyed. A
        // shared pointer kept here would hold the run alive and defeat the test.
        QPointer<TRVAssistantViewController> run = assistantRun().get();
        QVERIFY(run);
        QVERIFY(firewallModel().modified().held());
        closeMainWindow();
        main.reset();
        // The test's own reference is dropped first, then the waiting deleteLater calls are
        // carried out by hand, since no event loop runs at this point to do it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!run);
        QVERIFY(!firewallModel().modified().held());
    }

    // The question is still asked, but without a window to put the sheet on there is no run. The
    // model must not be left held, so the next change is reported at once.
    void startWithoutMainWindowHoldsNothing()
    {
        auto presetsPane = shownPane();
        presetsPane->clickStartConfigurationAssistant();
        QCOMPARE(alerts.size(), 1);
        QVERIFY(!firewallModel().modified().held());
        firewallModel().markAsModified();
        QCOMPARE(notices, 1);

        // A pane in no window asks nothing.
        alerts.clear();
        TRVAssistantViewController hidden;
        hidden.clickStartConfigurationAssistant();
        QVERIFY(alerts.isEmpty());
    }

    // Checks which service a port is matched to and when one is made up. The library is replaced
    // by five services whose order works against the right answer: the range stands before the
    // exact port, and "Remote Shell" before "ssh", so taking the first match would fail.
    void matchingPortsToServices()
    {
        allServices().clear();
        auto range = TRVService::make("Alpha Range", {"8000:8100"}, std::nullopt, std::nullopt, std::nullopt, false);
        auto exact = TRVService::make("Alpha Exact", {"8080"}, std::nullopt, std::nullopt, std::nullopt, false);
        auto known = TRVService::make("Dynamic", {"9000:9999"}, std::nullopt, std::nullopt, std::nullopt, false);
        known->isKnownRange = true;
        auto named = TRVService::make("ssh", {"22"}, std::nullopt, std::nullopt, std::nullopt, false);
        auto other = TRVService::make("Remote Shell", {"22"}, std::nullopt, std::nullopt, std::nullopt, false);
        allServices() = {range, exact, known, other, named};
        portNames().insert("22", "ssh");
        portNames().insert("9443", "tungsten");
        const QStringList pair{"/usr/local/bin/agentd", "77"};
        // Port 8080 fits both the range and the exact service, and the exact one wins; 8050 fits
        // just the range. For 22 two services are equally exact and the one named like the port
        // wins. 9500 lies in a known range, which does not count as a match, and 8123 lies beyond
        // 8100, so both get a new service named after program and port. 9443 takes its port name,
        // tungsten. Information that is not a list of two strings gives no row.
        const struct {
            const char *port;
            QVariant info;
            const char *service;   // nullptr: no row
            const char *line;
        } cases[] = {
            {"8080", QStringList{"/usr/sbin/httpd", "5"}, "Alpha Exact", "PORT 8080 SERVICE Alpha Exact PROCESS httpd"},
            {"8050", QStringList{"/usr/sbin/httpd", "5"}, "Alpha Range", "PORT 8050 SERVICE Alpha Range PROCESS httpd"},
            {"22", QStringList{"/usr/sbin/sshd", "9"}, "ssh", "PORT 22 SERVICE ssh PROCESS sshd"},
            {"9500", pair, "agentd 9500", "PORT 9500 NO SERVICE"},
            {"8123", pair, "agentd 8123", "PORT 8123 NO SERVICE"},
            {"9443", pair, "tungsten", "PORT 9443 NO SERVICE"},
            {"8124", QStringList{"/usr/local/bin/agentd"}, nullptr, ""},
            {"8125", QString("/usr/local/bin/agentd"), nullptr, ""},
        };
        for (const auto &c : cases) {
            const auto match = TRVAssistant::matchServiceRow(firewallModel(), QString::fromLatin1(c.port), c.info);
            QCOMPARE(bool(match), c.service != nullptr);
            if (!match)
                continue;
            QCOMPARE(match->line, QString::fromLatin1(c.line));
            QCOMPARE(match->row->servicename, QString::fromLatin1(c.service));
            QCOMPARE(match->row->port, QString::fromLatin1(c.port));
            QCOMPARE(match->row->policy, 0);
            // The row has to point at the library's own object, which also shows that a newly made
            // service was added there.
            QCOMPARE(match->row->representedService, libraryService(QString::fromLatin1(c.service)));
        }
        const auto agentd = libraryService("agentd 8123");
        QVERIFY(agentd);
        QCOMPARE(agentd->descr, QStringLiteral("agentd port 8123"));
        QCOMPARE(agentd->ports, QStringList{"8123"});
        QCOMPARE(agentd->proto, (QStringList{"udp", "tcp"}));
        QVERIFY(agentd->isCustom);
        // New services go to the end of the library. Port 9443 was the last to get one, as the two
        // cases after it give no row.
        QCOMPARE(allServices().last(), libraryService("tungsten"));
        QCOMPARE(exact->score, 0.5);

        // Two ports of one service give one row.
        QList<TRVAssistantService::Ptr> rows;
        // 8010 and 8020 both fall into 8000:8100 and so belong to the same service; the second row
        // is refused.
        QVERIFY(TRVAssistant::appendServiceRow(rows, TRVAssistant::matchServiceRow(firewallModel(), "8010", pair)->row));
        QVERIFY(!TRVAssistant::appendServiceRow(rows, TRVAssistant::matchServiceRow(firewallModel(), "8020", pair)->row));
        QCOMPARE(rows.size(), 1);
    }

    // The helper answers from another thread, but the clear and the rows have to reach the main
    // thread, and the clear has to come first, or it would wipe out rows already shown. Three
    // events are expected: the clear and one row each for 22 and 631.
    void rowsArriveOnTheMainThreadAfterTheClear()
    {
        helper->listening = {qlonglong(22), qlonglong(22), qlonglong(631)};
        helper->programs = {{"22", QStringList{"/usr/sbin/sshd", "1"}}, {"631", QStringList{"/usr/sbin/cupsd", "2"}}};
        helper->replyFromThread = true;
        QStringList events;
        bool offMain = false;
        TRVAssistant::loadListeningServices([&] { events.append("clear"); },
                                            [&](const TRVAssistantService::Ptr &row) {
                                                // The flag is or-ed together, so a single row on the
                                                // wrong thread is remembered even if later ones are
                                                // right.
                                                offMain |= QThread::currentThread() != qApp->thread();
                                                events.append(row->port);
                                            });
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, kWait);
        QCOMPARE(events.first(), QStringLiteral("clear"));
        QVERIFY(!offMain);
        QCOMPARE(helper->infoRequests.size(), 1);
        QCOMPARE(helper->infoRequests[0].value("ports").toList(), (QVariantList{qlonglong(22), qlonglong(631)}));

        // No listening port: the empty list is asked about too.
        helper->listening.clear();
        helper->programs.clear();
        events.clear();
        TRVAssistant::loadListeningServices([&] { events.append("clear"); }, [&](const auto &) { events.append("row"); });
        // Waits for the request first and then for the clear. The callbacks write to events, a
        // local of this test, so the test must not return while the clear is still on its way.
        QTRY_COMPARE_WITH_TIMEOUT(helper->infoRequests.size(), 2, kWait);
        QCOMPARE(helper->infoRequests[1].value("ports").toList(), QVariantList{});
        QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{"clear"}, kWait);
    }

    // The popup asks its cell for the row at the moment of the click and does not remember one,
    // because the same cell can come to show another row. The numbers set on the row are 1 for
    // pass, 2 for block and 3 for pass only.
    void popupActsOnTheRowItShows()
    {
        auto office = TRVGroup::make(firewallModel(), "Office", QStringList{"192.0.2.0/24"}, false, std::nullopt);
        allGroups().append(office);
        auto first = TRVAssistantService::make("80", "http", libraryService("Web Server"));
        auto second = TRVAssistantService::make("22", "ssh", libraryService("Remote Login"));
        TRVAssistantServiceCellView cell;
        cell.objectValue = first;
        TRVAssistantServicePopup popup(&cell);
        QMenu *menu = popup.popupMenu();
        QCOMPARE(menu->actions().size(), 4);
        QCOMPARE(menu->actions()[3]->text(), QStringLiteral("Pass only..."));
        QMenu *groups = menu->actions()[3]->menu();
        QVERIFY(groups);
        QCOMPARE(groups->actions().size(), allGroups().size());
        for (QAction *item : groups->actions())
            if (item->text() == "Office")
                item->trigger();
        QCOMPARE(first->policy, 3);
        QCOMPARE(first->group, office);
        QCOMPARE(menu->actions()[3]->text(), QStringLiteral("Pass only Office"));
        // Choosing block drops the group from the row, but the title of the last entry keeps
        // naming Office.
        menu->actions()[2]->trigger();
        QCOMPARE(first->policy, 2);
        QVERIFY(!first->group);
        QCOMPARE(first->itemTitle, QStringLiteral("Pass only Office"));
        QCOMPARE(popup.text(), QStringLiteral("Always Block"));

        // The cell now shows another row: the next click goes to it.
        cell.objectValue = second;
        // The same menu now changes the second row, and the first one keeps its policy 2.
        menu->actions()[1]->trigger();
        QCOMPARE(second->policy, 1);
        QCOMPARE(first->policy, 2);

        // Outside a table cell the menu stays empty.
        QWidget plain;
        // Declared after the widget that becomes its parent, so it is destroyed first. The other
        // way round the parent would try to delete an object that lives on the stack.
        TRVAssistantServicePopup loose(nullptr);
        loose.setParent(&plain);
        loose.buildMenu();
        QVERIFY(loose.popupMenu()->actions().isEmpty());
    }

    // Containers are made when the inbound page is left, so a row that arrives afterwards has no
    // effect. The helper holds its answer back until the page is gone; the row then still shows up
    // and is even set to pass, but the number of inbound containers stays the same.
    void rowsAfterLeavingTheInboundPageMakeNoContainer()
    {
        auto main = registerMainWindow();
        helper->listening = {qlonglong(80)};
        helper->programs = {{"80", QStringList{"/usr/sbin/httpd", "1"}}};
        helper->holdInfo = true;
        auto presetsPane = shownPane();
        presetsPane->clickStartConfigurationAssistant();
        auto pane = assistantRun();
        QVERIFY(pane);
        // Makes sure the request is already waiting at the helper before the page is left;
        // released too early, the answer would not be a late one.
        QTRY_COMPARE_WITH_TIMEOUT(helper->held.size(), 1, kWait);
        const qsizetype before = allInboundContainers().list().size();
        pane->clickNextInInbound();
        helper->release();
        QTRY_COMPARE_WITH_TIMEOUT(pane->activeServices.size(), 1, kWait);
        pane->activeServices[0]->set_AlwaysPass();
        pane->clickNextInOutbound();
        pane->clickNextInOptions();
        pane->closeAssistantPanel();
        QCOMPARE(allInboundContainers().list().size(), before);
        QCOMPARE(main->ended, 1);
    }

    void libraryHoldsEveryOutboundService()
    {
        // Missing names are collected before the comparison, so a failure does not stop at the
        // first one.
        QStringList missing;
        QStringList wanted{TRVAssistant::kAlwaysPassedOutboundService};
        for (const auto &choice : TRVAssistant::outboundChoices())
            wanted.append(choice.services);
        for (const QString &name : wanted)
            if (!libraryService(name))
                missing.append(name);
        QCOMPARE(missing, QStringList{});
    }
};

// The test class is declared in a source file, so the code moc generates for it has to be included
// here, after the class.
TARVO_QTEST_MAIN(AssistantTest)
#include "AssistantTest.moc"
