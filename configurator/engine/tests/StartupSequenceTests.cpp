#include "configurator/engine/tests/StartupTestSupport.h"

#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/startup/TVStartup.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVNation.h"
#include "model/TRVPipe.h"
#include "model/store/UnloadableConfiguration.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/TRVSystemUser.h"

#include <QObject>
#include <atomic>

using namespace startuptest;

namespace {

// Takes the main window's place and remembers how often it was brought to the front and which
// sidebar entry was chosen last. It is a QObject because the window factory hands out QObject
// pointers.
class StartupWindow : public QObject, public TRVMainWindowSeam {
public:
    void showPFStatus(bool) override {}
    void setContentUnlocked(bool) override {}
    void makeKeyAndOrderFront() override { ++shown; }
    void selectSidebarNode(int section, int item) override { selected = {section, item}; }
    int shown = 0;
    std::pair<int, int> selected{-1, -1};
};

class StartupSequenceTest : public StartupFixture {
protected:
    void TearDown() override
    {
        // The factory set by the whole-sequence test captures that test's locals by reference, so
        // it must not outlive the test.
        mainWindowFactory() = nullptr;
        emptyModelLists();
        allNations().clear();
        allSystemUsers().clear();
        portNames().clear();
        helpEntries().clear();
        configurationLoaded() = false;
        StartupFixture::TearDown();
    }

    void makeAllDirectories()
    {
        for (const QString &folder : tarvoDirectories())
            root.makeDir(folder);
    }

    // A configuration file the store accepts: one base-rule container.
    static void writeConfiguration(const QString &path)
    {
        // The file's content is collected from the global model lists, so whatever an earlier case
        // left there, such as the pipe the last test adds, would end up in the file.
        emptyModelLists();
        auto base = std::make_shared<TRVBaseRuleContainer>();
        base->subtype = BaseRulesSubType::pfoptions;
        allBaseRuleContainers().append(base);
        const QVariantList root = configuration().configurationFileRoot(configuration().collectObjects());
        // Emptied again so that the container exists only in the file: what a test finds in the
        // lists later was loaded, not left over from here.
        emptyModelLists();
        QDir().mkpath(QFileInfo(path).absolutePath());
        // ASSERT_TRUE returns only from this function; a caller that must stop on a failed write
        // has to ask HasFatalFailure().
        ASSERT_TRUE(PropertyList::writeFile(path, root));
    }

    // Built after the StartupFixture base and before the sequence, and destroyed in the reverse
    // order, so the service outlives the TVStartup that talks to it. The text is the version it
    // answers with.
    HelperServer helper{kHelperMachServiceName, QStringLiteral("616")};
    TVStartup sequence;
};

TEST_F(StartupSequenceTest, MissingFoldersAreRequestedInOrderAndPresentOnesAreNot)
{
    ASSERT_TRUE(helper.started());
    // Everything present; a plain file stands where a folder is expected.
    for (const QString &folder : tarvoDirectories())
        if (folder != QStringLiteral("/usr/local/bin"))
            root.makeDir(folder);
    // Existence is what counts, not kind: a plain file under the folder's name is enough for
    // checkDirectories() to ask for nothing.
    root.writeFile(QStringLiteral("/usr/local/bin"), "not a folder");
    sequence.checkDirectories();
    // The version request is carried out after any createDirectory request sent before it on the
    // connection, so once it is answered the empty record below is final rather than merely early.
    ASSERT_TRUE(helperIsIdle());
    EXPECT_EQ(lines.lines(), QStringList{QStringLiteral("checking Tarvo directories...")});
    EXPECT_TRUE(helper.requests->all().isEmpty());

    // Nothing present.
    QDir(sysPath(QStringLiteral("/Library"))).removeRecursively();
    QDir(sysPath(QStringLiteral("/etc"))).removeRecursively();
    // With /Library and /etc gone, this plain file is the last of the expected paths still
    // standing; if it stayed, its line and request would be missing below.
    QFile::remove(sysPath(QStringLiteral("/usr/local/bin")));
    lines.clear();
    sequence.checkDirectories();
    ASSERT_TRUE(helperIsIdle());
    QStringList expectedPrints{QStringLiteral("checking Tarvo directories...")};
    QStringList expectedRequests;
    for (const QString &folder : tarvoDirectories()) {
        expectedPrints.append(QStringLiteral("creating ") + folder);
        // The helper records createDirectory without making the folder, so the requests follow
        // tarvoDirectories() one for one and in its order.
        expectedRequests.append(QStringLiteral("createDirectory ") + folder);
    }
    EXPECT_EQ(lines.lines(), expectedPrints);
    EXPECT_EQ(helper.requests->all(), expectedRequests);
}

TEST_F(StartupSequenceTest, NationsComeFromTheInstalledDatabaseElseTheCarriedOne)
{
    const QString resources = makeResources();
    const QString installed = QStringLiteral("/Library/Application Support/Tarvo/NationsDB/worldCIDR.plist");
    const QVariantMap three{{"us", QVariantList{"3.0.0.0/8"}},
                            {"fr", QVariantList{"2.0.0.0/12"}},
                            {"de", QVariantList{"5.1.0.0/16", "5.2.0.0/16"}}};
    struct Case {
        const char *name;
        std::optional<QVariant> installedDatabase;   // none: no file
        QByteArray installedBytes;                   // written when no database is given
        std::optional<QVariant> carriedDatabase;
        QStringList expectedPrints;
        QStringList expectedNames;
    };
    // The installed database beats the carried one: in the first case the carried file names one
    // nation, yet three are imported. The names come out in alphabetical order, not in that of the
    // codes: de, fr, us would put Germany before France. A readable property list of the wrong
    // shape imports nothing without an error line, while damaged bytes or no file at all print
    // one.
    const QList<Case> cases{
        {"installed", QVariant(three), {}, QVariant(QVariantMap{{"it", QVariantList{"1.0.0.0/8"}}}),
         {"reading local nations db...", "imported 3 nations"}, {"France", "Germany", "United States"}},
        {"carried", std::nullopt, {}, QVariant(three),
         {"reading bundled nations db...", "imported 3 nations"}, {"France", "Germany", "United States"}},
        {"an array", QVariant(QVariantList{"fr", "de"}), {}, std::nullopt,
         {"reading local nations db...", "imported 0 nations"}, {}},
        {"a wrong value", QVariant(QVariantMap{{"fr", "2.0.0.0/12"}}), {}, std::nullopt,
         {"reading local nations db...", "imported 0 nations"}, {}},
        {"damaged", std::nullopt, "<plist><dict><key>fr", std::nullopt,
         {"reading local nations db...", "Error importing nations db", "imported 0 nations"}, {}},
        {"nothing", std::nullopt, {}, std::nullopt, {"Error importing nations db", "imported 0 nations"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(sysPath(installed));
        QFile::remove(resources + QStringLiteral("/worldCIDR.plist"));
        if (c.installedDatabase) {
            QDir().mkpath(QFileInfo(sysPath(installed)).absolutePath());
            ASSERT_TRUE(PropertyList::writeFile(sysPath(installed), *c.installedDatabase));
        } else if (!c.installedBytes.isEmpty()) {
            root.writeFile(installed, c.installedBytes);
        }
        if (c.carriedDatabase) {
            ASSERT_TRUE(PropertyList::writeFile(resources + QStringLiteral("/worldCIDR.plist"), *c.carriedDatabase));
        }
        allNations().clear();
        lines.clear();

        sequence.loadNations();

        EXPECT_EQ(lines.lines(), c.expectedPrints);
        QStringList names;
        for (const auto &nation : allNations())
            names.append(nation->name);
        EXPECT_EQ(names, c.expectedNames);
    }
}

TEST_F(StartupSequenceTest, BundledTablesOfTheWrongShapeGiveEmptyOnesAndMissingOnesNone)
{
    const QString resources = makeResources();
    ASSERT_TRUE(PropertyList::writeFile(resources + "/ports.plist", QVariantMap{{"22", "ssh"}, {"80", "http"}}));
    ASSERT_TRUE(PropertyList::writeFile(resources + "/help.plist", QVariantMap{{"profiles", "not a list"}}));
    const auto ports = TVStartup::loadBundledTable(QStringLiteral("ports"), TVStartup::TableValues::Texts);
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->value(QStringLiteral("22")).toString(), QStringLiteral("ssh"));
    const auto help = TVStartup::loadBundledTable(QStringLiteral("help"), TVStartup::TableValues::TextArrays);
    ASSERT_TRUE(help);
    // A table of the wrong shape still comes back, only empty, so a caller can tell it from a file
    // that is not there, for which nothing comes back.
    EXPECT_TRUE(help->isEmpty());
    EXPECT_FALSE(TVStartup::loadBundledTable(QStringLiteral("missing"), TVStartup::TableValues::Texts));
}

TEST_F(StartupSequenceTest, BootScriptIsReplacedOnlyWhenTheInstalledOneDiffers)
{
    ASSERT_TRUE(helper.started());
    const QString resources = makeResources();
    const QString installed = QStringLiteral("/Library/Application Support/Tarvo/Scripts/pfstartup.sh");
    struct Case {
        const char *name;
        std::optional<QByteArray> installedScript;
        std::optional<QByteArray> carriedScript;
        bool replaced;
    };
    // Only two scripts that are both there and differ lead to a replacement: v1 gives way to v2,
    // v2 against v2 stays, and a script that was never installed is not put in by this step.
    const Case cases[] = {
        {"identical", QByteArray("#!/bin/sh\nv2\n"), QByteArray("#!/bin/sh\nv2\n"), false},
        {"not installed", std::nullopt, QByteArray("#!/bin/sh\nv2\n"), false},
        {"different", QByteArray("#!/bin/sh\nv1\n"), QByteArray("#!/bin/sh\nv2\n"), true},
        // Nothing to put in its place: the installed one stays.
        {"nothing carried", QByteArray("#!/bin/sh\nv1\n"), std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(sysPath(installed));
        QFile::remove(resources + QStringLiteral("/pfstartup.sh"));
        if (c.installedScript)
            root.writeFile(installed, *c.installedScript);
        if (c.carriedScript) {
            // f closes at the end of this block, which writes its buffer out before
            // updateBootScript() compares the scripts.
            QFile f(resources + QStringLiteral("/pfstartup.sh"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.carriedScript);
        }
        const int before = int(helper.requests->all().size());
        lines.clear();

        sequence.updateBootScript();
        ASSERT_TRUE(helperIsIdle());

        const QStringList sent = helper.requests->all().mid(before);
        if (c.replaced) {
            EXPECT_EQ(lines.lines(), (QStringList{"checking in pfstartup.sh needs update...", "updating pfstartup.sh"}));
            // The order matters: action 3 removes the installed script and action 0 copies the
            // carried one from the given folder, so the other way round would delete the new copy.
            // carryOut is off here, so the helper records both without touching a file.
            EXPECT_EQ(sent, (QStringList{"actionFileStatus pfstartup.sh 3 []",
                                         "actionFileStatus pfstartup.sh 0 [" + resources + "]"}));
        } else {
            EXPECT_EQ(lines.lines(),
                      (QStringList{"checking in pfstartup.sh needs update...", "pfstartup.sh is up to date"}));
            EXPECT_TRUE(sent.isEmpty());
        }
    }
}

TEST_F(StartupSequenceTest, OnlyACompanionOlderThanTheCarriedOneIsRemoved)
{
    ASSERT_TRUE(helper.started());
    const QString resources = makeResources();
    const QString installed = QStringLiteral("/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app");
    const auto layBuild = [](const QString &bundle, const char *build) {
        QDir().mkpath(bundle + QStringLiteral("/Contents"));
        PropertyList::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                                QVariantMap{{QStringLiteral("CFBundleVersion"), QString::fromLatin1(build)}});
    };
    struct Case {
        const char *installedBuild;   // nullptr: nothing installed
        const char *carriedBuild;     // nullptr: no companion carried
        bool removed;
    };
    // Builds compare as numbers, not as text: 99 is older than 617 although it sorts after it as
    // text, and 0617 equals 617. A newer 700 stays. With no companion carried there is no build to
    // compare with, and the installed 617 is removed as well.
    const Case cases[] = {
        {"617", "617", false}, {"0617", "617", false}, {"700", "617", false},
        {"450", "617", true},  {"99", "617", true},    {nullptr, "617", false},
        {"617", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.installedBuild ? c.installedBuild : "-", c.carriedBuild ? c.carriedBuild : "-").toStdString());
        QDir(sysPath(installed)).removeRecursively();
        QDir(resources + QStringLiteral("/Tarvo Menulet.app")).removeRecursively();
        if (c.installedBuild)
            layBuild(sysPath(installed), c.installedBuild);
        if (c.carriedBuild)
            layBuild(resources + QStringLiteral("/Tarvo Menulet.app"), c.carriedBuild);
        const int before = int(helper.requests->all().size());
        sequence.removeOldMenulet();
        ASSERT_TRUE(helperIsIdle());
        EXPECT_EQ(helper.requests->all().mid(before).contains(QStringLiteral("uninstallTarvoMenulet")), c.removed);
    }
}

TEST_F(StartupSequenceTest, OldVersionLeftoversAreRemovedOrTheApplicationEnds)
{
    ASSERT_TRUE(helper.started());
    EXPECT_FALSE(sequence.hasTarvo1Leftovers());
    for (const QString &leftover : {sequence.tarvo1plist, sequence.tarvo1etc}) {
        // Each leftover gets a root of its own, so either file alone must be enough for a yes.
        TestRoot caseRoot;
        caseRoot.writeFile(leftover, "old");
        EXPECT_TRUE(sequence.hasTarvo1Leftovers()) << qPrintable(leftover);
    }

    // "Uninstall": the helper removes them and the sequence goes on.
    answers = {0};
    // The answer is the index of the button, in the order checked below: 0 uninstalls, 1 cancels.
    // A true result means the start may go on.
    EXPECT_TRUE(sequence.removeTarvo1BootScripts());
    ASSERT_TRUE(helperIsIdle());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Uninstall Tarvo 1.x boot scripts?"));
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Uninstall Tarvo 1.x Boot Scripts", "Cancel"}));
    EXPECT_TRUE(lines.lines().contains(QStringLiteral("uninstalling Tarvo 1.x boot scripts...")));
    EXPECT_TRUE(helper.requests->all().contains(QStringLiteral("uninstallTarvo1Files")));
    EXPECT_EQ(terminations, 0);

    // "Cancel": the application ends before anything else.
    answers = {1};
    lines.clear();
    EXPECT_FALSE(sequence.removeTarvo1BootScripts());
    EXPECT_EQ(lines.lines(), QStringList{QStringLiteral("cancel")});
    // The fixture counts the request to end the application while the process runs on, which is
    // what lets the test see the false result.
    EXPECT_EQ(terminations, 1);
}

TEST_F(StartupSequenceTest, UpdateQuestionComesBackUntilAnsweredForGood)
{
    userDefaults().setObject(QStringLiteral("updateCheckAddress"), QStringLiteral("https://updates.example.org/v.txt"));
    // "No, Thanks" without the box: no checks, and the question again next time.
    answers = {1};
    sequence.checkForUpdatesAtStart();
    ASSERT_TRUE(waitUntil([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts[0].message, QStringLiteral("Enable Auto Update?"));
    EXPECT_TRUE(alerts[0].informativeText.contains(QStringLiteral("https connection to updates.example.org in order")));
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Enable Auto Update", "No, Thanks"}));
    EXPECT_TRUE(lines.lines().contains(QStringLiteral("no autoupdate")));
    EXPECT_FALSE(userDefaults().boolForKey(QStringLiteral("checkForTarvoUpdates")));
    // Declining without the box must not set this key, since that would keep the second call below
    // from asking.
    EXPECT_FALSE(userDefaults().contains(QStringLiteral("doNotAskToEnableTarvoUpdateSearch")));

    // Again "No, Thanks", now with the box ticked: never asked again.
    answers = {1};
    tickSuppression = true;
    sequence.checkForUpdatesAtStart();
    ASSERT_TRUE(waitUntil([&] { return alerts.size() == 2; }));
    EXPECT_TRUE(userDefaults().boolForKey(QStringLiteral("doNotAskToEnableTarvoUpdateSearch")));
    sequence.checkForUpdatesAtStart();
    // Gives a queued question the chance to appear; without this turn of the event loop the
    // unchanged count would prove little.
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts.size(), 2);
}

TEST_F(StartupSequenceTest, CarriedDefaultConfigurationIsTheFallbackAndMustBeReadable)
{
    const QString resources = makeResources();
    // No carried file: nothing happens.
    EXPECT_TRUE(sequence.loadBundledDefaultConfiguration());
    EXPECT_TRUE(lines.lines().isEmpty());

    writeConfiguration(resources + QStringLiteral("/default.conf"));
    EXPECT_TRUE(sequence.loadBundledDefaultConfiguration());
    EXPECT_TRUE(lines.lines().contains(QStringLiteral("reading bundled conf...")));
    EXPECT_TRUE(configurationLoaded());
    EXPECT_TRUE(exitStatuses.isEmpty());

    QFile damaged(resources + QStringLiteral("/default.conf"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("<plist><array>");
    damaged.close();
    lines.clear();
    EXPECT_FALSE(sequence.loadBundledDefaultConfiguration());
    // The fixture records the exit status instead of ending the process, so the error line can
    // still be checked after it.
    EXPECT_EQ(exitStatuses, QList<int>{1});
    EXPECT_TRUE(lines.lines().filter(QStringLiteral("Error loading bundled configuration: ")).size() == 1);
}

TEST_F(StartupSequenceTest, WholeSequenceEndsByAnnouncingTheStartWithOrWithoutTheWindow)
{
    ASSERT_TRUE(helper.started());
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "doNotShowMainWindowOnStartup" : "window shown");
        makeAllDirectories();
        const QString resources = makeResources();
        writeConfiguration(resources + QStringLiteral("/default.conf"));
        auto window = std::make_shared<StartupWindow>();
        int windowsMade = 0;
        // Counts how often the sequence asks for a window: a hidden start must not even create
        // one, rather than create it and keep it out of sight.
        mainWindowFactory() = [&] {
            ++windowsMade;
            return std::static_pointer_cast<QObject>(window);
        };
        hideMainWindowAtStart() = hidden;
        selectInboundSectionAtStart() = !hidden;
        closeMainWindow();
        configurationLoaded() = false;
        lines.clear();
        DistributedNotificationCenter observer;
        std::atomic<int> started{0};
        // Registered before start() so that the announcement cannot come before anyone listens.
        // The count is atomic because the handler may run on another thread than the wait.
        observer.addObserver(kTarvoHasStarted, QString(), [&](const DistributedNotification &) { ++started; });

        sequence.start();
        EXPECT_TRUE(lines.lines().isEmpty());   // it runs later, on the main queue
        ASSERT_TRUE(waitUntil([&] { return started.load() == 1; }));

        const QStringList printed = lines.lines();
        ASSERT_FALSE(printed.isEmpty());
        EXPECT_EQ(printed.first(), QStringLiteral("Welcome to Tarvo"));
        EXPECT_TRUE(printed.contains(QStringLiteral("reading bundled conf...")));
        EXPECT_TRUE(configurationLoaded());
        EXPECT_EQ(windowsMade, hidden ? 0 : 1);
        EXPECT_EQ(window->shown, hidden ? 0 : 1);
        EXPECT_EQ(!mainWindow().empty(), !hidden);
        if (!hidden) {
            EXPECT_EQ(window->selected, (std::pair<int, int>{2, 1}));
        }
    }
}

// A saved configuration that cannot be loaded is told at the start, in
// words: which file, what is wrong with it and where it will be kept. The
// start goes on with the carried configuration; the file stays byte for
// byte, a quit without changes saves nothing over it, and only changes
// made since are saved.
TEST_F(StartupSequenceTest, AnUnloadableConfigurationIsToldAndReplacedOnlyByChanges)
{
    ASSERT_TRUE(helper.started());
    // damage spoils a good file, cause is a piece of the text the alert must show, and kind is the
    // word in the name the file is later kept under, as in ".damaged-".
    struct Case {
        const char *name;
        std::function<void(QFile &, const QByteArray &good)> damage;
        const char *cause;
        const char *kind;
    };
    // A failed assertion in here, or in the lambda of the last case, ends only that lambda; the
    // HasFatalFailure() check after c.damage() is what ends the test.
    const auto rewrite = [](QFile &file, const QByteArray &bytes) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
    };
    // Cuts, zeros and a foreign format share this one cause. An empty file, a proper property list
    // with the wrong content and missing read rights are told apart, each in words of its own.
    const char *cutShort = "it is cut short or holds something other than a configuration";
    const Case cases[] = {
        {"cut short by 10 bytes", [&](QFile &f, const QByteArray &good) { rewrite(f, good.chopped(10)); }, cutShort,
         "damaged"},
        {"cut to half", [&](QFile &f, const QByteArray &good) { rewrite(f, good.left(good.size() / 2)); }, cutShort,
         "damaged"},
        {"zeroed", [&](QFile &f, const QByteArray &good) { rewrite(f, QByteArray(good.size(), '\0')); }, cutShort,
         "damaged"},
        {"empty", [&](QFile &f, const QByteArray &) { rewrite(f, {}); }, "it is empty", "damaged"},
        {"another format", [&](QFile &f, const QByteArray &) { rewrite(f, R"({"rules": []})"); }, cutShort, "damaged"},
        {"a property list of something else",
         [&](QFile &f, const QByteArray &) { rewrite(f, PropertyList::toXml(QVariantList{QVariantMap{{"a", 1}}})); },
         "its content is damaged", "damaged"},
        {"unreadable", [](QFile &f, const QByteArray &) { ASSERT_TRUE(f.setPermissions({})); },
         "not every user may read it", "unreadable"},
    };
    makeAllDirectories();
    const QString file = sysPath(kDefaultConfigurationPath);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeConfiguration(makeResources() + QStringLiteral("/default.conf"));
        writeConfiguration(file);
        QFile saved(file);
        // As the helper writes it: readable by every user.
        ASSERT_TRUE(saved.setPermissions(saved.permissions() | QFile::ReadGroup | QFile::ReadOther));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray good = saved.readAll();
        saved.close();
        c.damage(saved, good);
        ASSERT_FALSE(HasFatalFailure());
        // What the file is, to the byte (root reads a file of mode 0 too).
        const auto state = [&] {
            // For a user other than root the open fails in the mode 0 case and the bytes come back
            // empty both times; the permissions in the pair still show a change.
            QFile now(file);
            now.open(QIODevice::ReadOnly);
            return std::pair{now.readAll(), QFileInfo(file).permissions()};
        };
        const auto damaged = state();
        // Worked out while the damaged file is still in place, because the name depends on the
        // fault found in it; after the last save the path holds a good file.
        const QString kept = keptAsidePath(file, workingConfigurationFault(file));
        EXPECT_TRUE(kept.startsWith(file + QStringLiteral(".") + QLatin1String(c.kind) + QStringLiteral("-")))
            << kept.toStdString();
        alerts.clear();
        // The helper leaves a save out of its record when the file was saved again since, so a
        // request refused on that ground does not raise this count.
        const auto saves = [&] { return helper.requests->all().filter(QStringLiteral("saveConfiguration ")).size(); };
        const qsizetype savesBefore = saves();
        hideMainWindowAtStart() = true;
        configurationLoaded() = false;
        DistributedNotificationCenter observer;
        std::atomic<int> started{0};
        observer.addObserver(kTarvoHasStarted, QString(), [&](const DistributedNotification &) { ++started; });

        sequence.start();
        ASSERT_TRUE(waitUntil([&] { return started.load() == 1; }));

        // Told before anything could be written over it (beside the
        // start's other questions).
        const auto told = std::find_if(alerts.cbegin(), alerts.cend(), [](const TRVAlert &a) {
            return a.message == QStringLiteral("The Tarvo configuration file cannot be loaded");
        });
        ASSERT_NE(told, alerts.cend());
        // The file and the name it is kept under, as the user knows them:
        // never where the system root puts them.
        const QString keptAsKnown = kDefaultConfigurationPath + kept.mid(file.size());
        // kept.mid(file.size()) leaves only what was added to the name, from ".damaged-" or
        // ".unreadable-" on, which then follows the path without the system root.
        for (const QString &part : {kDefaultConfigurationPath + QStringLiteral(": "), QString::fromLatin1(c.cause),
                                    keptAsKnown + QStringLiteral(" before")})
            EXPECT_TRUE(told->informativeText.contains(part)) << told->informativeText.toStdString();
        EXPECT_FALSE(told->informativeText.contains(systemRoot())) << told->informativeText.toStdString();
        EXPECT_TRUE(configurationLoaded());
        // The start only tells the name; the file is not set aside until a save is about to
        // replace it.
        EXPECT_FALSE(QFileInfo::exists(kept));

        // Quitting without changes leaves it as it was.
        configuration().saveChangesAtQuit();
        ASSERT_TRUE(helperIsIdle());
        // The carried configuration now in memory differs from the file on disk, yet that alone
        // does not count as a change, so no request may go out.
        EXPECT_EQ(saves(), savesBefore);
        EXPECT_EQ(state(), damaged);

        // A change of the person's is saved.
        allPipes().append(TRVPipe::makePipe(4, 10, true));
        configuration().saveChangesAtQuit();
        ASSERT_TRUE(helperIsIdle());
        EXPECT_EQ(saves(), savesBefore + 1);
        // The helper kept it under the name the start told.
        EXPECT_TRUE(QFileInfo::exists(kept));
        // Both files go, so that the next case's check that nothing has been kept yet cannot trip
        // over this one's.
        QFile::remove(kept);
        QFile::remove(file);
    }
    // The next tests start from a configurator that read no file.
    configuration().loadDefaultConfiguration();
}

} // namespace
