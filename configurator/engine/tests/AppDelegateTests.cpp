#include "configurator/engine/tests/StartupTestSupport.h"

#include "configurator/engine/mainwindow/HelperApplyRequests.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "configurator/engine/startup/TVStartup.h"
#include "model/store/ConfigurationPayload.h"
#include "platform/auth/Authorization.h"
#include "platform/auth/tests/PamTestService.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notify/testing/PostAsUser.h"

#include <unistd.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <atomic>

using namespace startuptest;

namespace {

class AppDelegateTest : public StartupFixture {
protected:
    void TearDown() override
    {
        AuthorizationSetPromptHandler(nullptr);
        StartupFixture::TearDown();
    }

    // The real program's environment in this root, where the root's own
    // administrators' group, which only root can hold, makes this user one
    // of them: a copy that comes up asks for the password.
    QProcessEnvironment programEnvironment()
    {
        root.writeFile(QStringLiteral("/etc/group"), "sudo:x:27:root\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("TARVO_LOG_STDERR"), QStringLiteral("1"));
        return env;
    }

    // An application bundle in the root carrying the given program as its
    // helper.
    Bundle applicationCarrying(const QString &helperProgram)
    {
        const QString bundle = root.path() + QStringLiteral("/Tarvo.app");
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        const QString carried = bundle + QStringLiteral("/Contents/Library/LaunchServices/") + kHelperLabel;
        QFile::remove(carried);
        if (!helperProgram.isEmpty()) {
            EXPECT_TRUE(copyFile(helperProgram, carried));
        }
        return *Bundle::atPath(bundle);
    }

    // The administrator's prompt: cancelled, or answered with the password.
    void administratorAnswers(bool withPassword)
    {
        AuthorizationSetPromptHandler([withPassword](const AuthorizationPromptRequest &) -> std::optional<QByteArray> {
            if (withPassword)
                return pamtest::kRightPassword;
            return std::nullopt;
        });
    }

    // The configuration file saved and loaded by this configurator, then,
    // with `newerFile`, saved again by another one (one more pipe).
    void loadSavedConfiguration(bool newerFile)
    {
        const QString file = sysPath(kDefaultConfigurationPath);
        root.makeDir(QFileInfo(kDefaultConfigurationPath).path());
        const auto save = [&] {
            ASSERT_TRUE(saveConfigurationPayload(TVConfiguration().configurationData(TVConfiguration().collectObjects()), file));
        };
        conftest::buildLoadableModel();
        save();
        ASSERT_TRUE(TVConfiguration().loadDefaultConfiguration());
        if (newerFile) {
            allPipes().append(TRVPipe::makePipe(4, 10, true));
            save();
            allPipes().removeLast();
        }
    }

    pamtest::PamTestService pam;
    DistributedNotificationCenter center;
};

TEST_F(AppDelegateTest, InstalledHelperIsKeptUnlessOlderThanTheCarriedOne)
{
    struct Case {
        const char *carried;
        const char *installed;   // nullptr: no helper answers
        bool startsWithoutInstalling;
    };
    const Case cases[] = {
        {"helper-617", "616", false},
        {"helper-616", "617", true},
        {"helper-616", "616", true},
        {"helper-616", "0616", true},
        {"helper-616", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.carried) + " installed " + (c.installed ? c.installed : "none"));
        TestRoot caseRoot;
        releaseHelperConnection();
        lines.clear();
        std::unique_ptr<HelperServer> helper;
        if (c.installed) {
            helper = std::make_unique<HelperServer>(kHelperMachServiceName, QString::fromLatin1(c.installed));
            ASSERT_TRUE(helper->started());
        }
        administratorAnswers(false);
        AppDelegate delegate({QStringLiteral("Tarvo")}, &center, applicationCarrying(embeddedInfoProgram(c.carried)));
        int started = 0;
        delegate.startSequence = [&] { ++started; };

        delegate.checkHelper();
        ASSERT_TRUE(waitUntil([&] { return started > 0 || terminations > 0; }));

        const QString carriedVersion = QString::fromLatin1(c.carried).mid(7);
        EXPECT_TRUE(lines.lines().contains(QStringLiteral("bundled tarvoapp.pf.helper version: ") + carriedVersion));
        if (c.installed) {
            EXPECT_TRUE(lines.lines().contains(QStringLiteral("installed tarvoapp.pf.helper version: ")
                                                 + QString::fromLatin1(c.installed)));
        }
        if (c.startsWithoutInstalling) {
            EXPECT_EQ(started, 1);
            EXPECT_TRUE(lines.lines().contains(QStringLiteral("Tarvo helper tarvoapp.pf.helper: found")));
            EXPECT_FALSE(said(QStringLiteral("Tarvo needs to install")));
        } else {
            // The prompt was cancelled: no helper, no start-up; the program
            // says why and ends.
            EXPECT_TRUE(lines.lines().contains(
                QStringLiteral("Tarvo needs to install its privileged helper tool tarvoapp.pf.helper...")));
            EXPECT_TRUE(lines.lines().contains(QStringLiteral("Authorization error: ")
                                                + AuthorizationStatusDescription(errAuthorizationCanceled)));
            EXPECT_EQ(started, 0);
            ASSERT_EQ(alerts.size(), 1);
            EXPECT_EQ(alerts[0].message, QStringLiteral("Tarvo can't run without its helper"));
            EXPECT_EQ(terminations, 1);
            EXPECT_FALSE(xpcHelper().hasConnection());
        }
        alerts.clear();
        terminations = 0;
    }
}

// A start whose blessing is not authorized has nothing to show and nothing
// it could do: it says why, in the words of what went wrong, and what the
// user can do, and ends, whether the prompt was cancelled, never took the
// password, or was not asked at all of a user who is not an administrator
// (for whom starting again cannot help).
TEST_F(AppDelegateTest, AStartWithoutAnAuthorizedBlessingSaysWhyAndEnds)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> answer; // each time the prompt asks
        bool administrator;
        int prompts;
        const char *why;
        const char *next;
    };
    const char *again = "Start Tarvo again to install it.";
    const Case cases[] = {
        {"cancelled", std::nullopt, true, 1,
         "Installing Tarvo Helper needs an administrator's password, and the password prompt was cancelled.", again},
        {"wrong password", QByteArray("not the password"), true, kAuthorizationMaxAttempts,
         "Only an administrator can install Tarvo Helper: the password was not accepted.", again},
        {"not an administrator", pamtest::kRightPassword, false, 0,
         "Only an administrator can install Tarvo Helper, and this user is not an administrator of this computer.",
         "Ask an administrator of this computer to start Tarvo, which installs it."},
    };
    const AdministratorCheck::Settings administrators = AdministratorCheck::settings();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Root is an administrator whatever the group says; the refusal is
        // met by another user only (the first-start test meets it so).
        if (!c.administrator && ::getuid() == 0)
            continue;
        releaseHelperConnection();
        alerts.clear();
        terminations = 0;
        AdministratorCheck::Settings settings = administrators;
        if (!c.administrator)
            settings.adminGroup = QStringLiteral("tarvo-no-such-group");
        AdministratorCheck::setSettings(settings);
        std::atomic<int> prompts{0};
        AuthorizationSetPromptHandler([&](const AuthorizationPromptRequest &) {
            ++prompts;
            return c.answer;
        });
        // No helper answers in the root.
        AppDelegate delegate({QStringLiteral("Tarvo")}, &center,
                             applicationCarrying(embeddedInfoProgram("helper-617")));
        int started = 0;
        delegate.startSequence = [&] { ++started; };
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&] { return terminations > 0; }, 30000));

        EXPECT_EQ(prompts.load(), c.prompts);
        EXPECT_EQ(started, 0);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].message, QStringLiteral("Tarvo can't run without its helper"));
        EXPECT_EQ(alerts[0].informativeText,
                  QString::fromUtf8(c.why)
                      + QStringLiteral("\n\nTarvo Configurator changes the firewall only through Tarvo Helper. ")
                      + QString::fromUtf8(c.next));
        EXPECT_EQ(terminations, 1);
    }
    AdministratorCheck::setSettings(administrators);
}

TEST_F(AppDelegateTest, CarriedHelperWithoutAVersionIsInstalledWithoutAskingTheRunningOne)
{
    HelperServer helper(kHelperMachServiceName, QStringLiteral("999"));
    administratorAnswers(false);
    // No carried helper at all, and one whose dictionary has no build.
    for (const QString &carried : {QString(), embeddedInfoProgram(QStringLiteral("pfrecordd-none"))}) {
        SCOPED_TRACE(carried.toStdString());
        lines.clear();
        AppDelegate delegate({QStringLiteral("Tarvo")}, &center, applicationCarrying(carried));
        int started = 0;
        delegate.startSequence = [&] { ++started; };
        delegate.checkHelper();
        EXPECT_TRUE(said(QStringLiteral("Authorization error: ")));
        EXPECT_FALSE(said(QStringLiteral("tarvoapp.pf.helper version")));
        EXPECT_EQ(started, 0);
    }
}

TEST_F(AppDelegateTest, FailedBlessingIsReportedToTheSupportAddressAndEndsTheApplication)
{
    userDefaults().setObject(QStringLiteral("supportAddress"), QStringLiteral("help@example.org"));
    administratorAnswers(true);
    // The carried helper is readable but unsigned and has no launchd job.
    AppDelegate delegate({QStringLiteral("Tarvo")}, &center, applicationCarrying(embeddedInfoProgram("helper-616")));
    int started = 0;
    delegate.startSequence = [&] { ++started; };
    delegate.installHelper();
    ASSERT_TRUE(waitUntil([&] { return terminations > 0; }));

    EXPECT_EQ(started, 0);
    EXPECT_TRUE(said(QStringLiteral("Can't install PF  Helper! Error: ")));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Error: can't run Tarvo"));
    EXPECT_TRUE(alerts[0].informativeText.startsWith(QStringLiteral("Can't install Tarvo Helper. ")));
    EXPECT_TRUE(alerts[0].informativeText.endsWith(
        QStringLiteral("\n\nPlease report this bug to help@example.org, thank you. ")));
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppDelegateTest, LaunchArgumentsSetTheLaunchState)
{
    struct Case {
        QStringList arguments;
        bool hide;
        bool selectInbound;
        QStringList addresses;
    };
    const QList<Case> cases{
        {{"Tarvo"}, false, false, {}},
        {{"Tarvo", "blacklist", "10.0.0.1", "10.0.0.2"}, false, false, {"10.0.0.1", "10.0.0.2"}},
        {{"Tarvo", "doNotShowMainWindowOnStartup", "blacklist", "10.0.0.1"}, true, false, {"10.0.0.1"}},
        {{"Tarvo", "10.0.0.9", "blacklist"}, false, false, {}},
        {{"Tarvo", "selectInboundRulesSection"}, false, true, {}},
        // The program path is not a launch word.
        {{"blacklist", "10.0.0.1"}, false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        hideMainWindowAtStart() = false;
        selectInboundSectionAtStart() = false;
        pendingBlockListAddresses().clear();
        lines.clear();
        AppDelegate::readLaunchArguments(c.arguments);
        EXPECT_EQ(hideMainWindowAtStart().load(), c.hide);
        EXPECT_EQ(selectInboundSectionAtStart().load(), c.selectInbound);
        EXPECT_EQ(pendingBlockListAddresses(), c.addresses);
        EXPECT_EQ(lines.lines().contains(QStringLiteral("selectInboundRulesSection")), c.selectInbound);
    }
}

TEST_F(AppDelegateTest, QuittingAsksUnlessToldNotToAndDisablesPFOnlyWhenChosen)
{
    struct Case {
        const char *name;
        bool doNotAsk;
        int answer;
        bool tick;
        bool disabled;
        bool remembersNotToAsk;
    };
    const Case cases[] = {
        {"not asked", true, -1, false, false, true},
        {"Disable PF, box ticked", false, 0, true, true, true},
        {"Keep PF Enabled", false, 1, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot caseRoot;
        qputenv("HOME", QFile::encodeName(caseRoot.path()));
        userDefaults().synchronize();
        releaseHelperConnection();
        alerts.clear();
        terminations = 0;
        HelperServer helper(kHelperMachServiceName, QStringLiteral("616"));
        ASSERT_TRUE(helper.started());
        if (c.doNotAsk)
            userDefaults().setObject(QStringLiteral("doNotAskConfirmationWhenQuittingTarvo"), true);
        answers = {c.answer};
        tickSuppression = c.tick;
        DistributedNotificationCenter observer;
        std::atomic<int> quitting{0};
        observer.addObserver(kTarvoIsQuitting, QString(), [&](const DistributedNotification &) { ++quitting; });

        AppDelegate delegate({QStringLiteral("Tarvo")}, &center);
        delegate.userMayChange = [] { return true; };   // whoever runs the tests
        delegate.clickQuitTarvo();

        EXPECT_EQ(alerts.size(), c.doNotAsk ? 0 : 1);
        if (!alerts.isEmpty()) {
            EXPECT_EQ(alerts[0].message, QStringLiteral("Quit Tarvo?"));
            EXPECT_EQ(alerts[0].buttons, (QStringList{"Disable PF", "Keep PF Enabled"}));
            EXPECT_TRUE(alerts[0].showsSuppressionButton);
        }
        ASSERT_TRUE(helperIsIdle());
        EXPECT_EQ(helper.requests->all().contains(QStringLiteral("disablePF")), c.disabled);
        EXPECT_EQ(userDefaults().boolForKey(QStringLiteral("doNotAskConfirmationWhenQuittingTarvo")),
                  c.remembersNotToAsk);
        EXPECT_TRUE(waitUntil([&] { return quitting.load() == 1; }));
        EXPECT_EQ(terminations, 1);
    }
}

TEST_F(AppDelegateTest, TerminationSavesOnlyALoadedConfigurationAndTellsTheCompanion)
{
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "configuration loaded" : "nothing loaded");
        TestRoot caseRoot;
        releaseHelperConnection();
        HelperServer helper(kHelperMachServiceName, QStringLiteral("616"));
        ASSERT_TRUE(helper.started());
        DistributedNotificationCenter observer;
        std::atomic<int> started{0};
        observer.addObserver(kTarvoHasStarted, QString(), [&](const DistributedNotification &) { ++started; });
        configurationLoaded() = loaded;

        AppDelegate delegate({QStringLiteral("Tarvo")}, &center);
        delegate.applicationWillTerminate();
        configurationLoaded() = false;

        // The save is synchronous: it has reached the helper when the call returns.
        const QStringList saves = helper.requests->all().filter(QStringLiteral("saveConfiguration "));
        EXPECT_EQ(saves.size(), loaded ? 1 : 0);
        EXPECT_TRUE(waitUntil([&] { return started.load() == 1; }));
    }
}

// Quitting saves only this configurator's own changes, and never silently
// over a configuration file saved again since this one loaded it: nothing
// changed, nothing saved; a newer file is replaced only when the person
// quitting says so.
TEST_F(AppDelegateTest, QuitSavesOnlyItsOwnChangesAndNeverSilentlyOverANewerFile)
{
    struct Case {
        const char *name;
        bool changedHere;
        bool newerFile;
        bool personQuits;
        int answer;
        bool saved;
        bool asked;
    };
    const Case cases[] = {
        {"nothing changed", false, false, false, -1, false, false},
        {"nothing changed, a newer file saved meanwhile", false, true, true, -1, false, false},
        {"changed here", true, false, true, -1, true, false},
        {"changed here, a newer file, nobody waiting", true, true, false, -1, false, false},
        {"changed here, a newer file, kept by the person quitting", true, true, true, 0, false, true},
        {"changed here, a newer file, replaced by the person quitting", true, true, true, 1, true, true},
    };
    servicesLibraryPathOverride() = conftest::servicesLibraryFixture();
    // Only the question about the newer file is asked.
    userDefaults().setObject(QStringLiteral("doNotAskConfirmationWhenQuittingTarvo"), true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        releaseHelperConnection();
        alerts.clear();
        answers = {c.answer};
        HelperServer helper(kHelperMachServiceName, QStringLiteral("616"));
        ASSERT_TRUE(helper.started());
        ASSERT_NO_FATAL_FAILURE(loadSavedConfiguration(c.newerFile));
        if (c.changedHere)
            allServices().append(TRVService::makeCustom(firewallModel(), QStringLiteral("changed-here")));

        AppDelegate delegate({QStringLiteral("Tarvo")}, &center);
        if (c.personQuits)
            delegate.clickQuitTarvo();
        delegate.applicationWillTerminate();

        // The save is synchronous: it has reached the helper when the call returns.
        EXPECT_EQ(helper.requests->all().filter(QStringLiteral("saveConfiguration ")).size(), c.saved ? 1 : 0);
        EXPECT_EQ(alerts.size(), c.asked ? 1 : 0);
        if (!alerts.isEmpty()) {
            EXPECT_EQ(alerts[0].buttons, (QStringList{"Keep Newer Configuration", "Save My Changes"}));
        }
        EXPECT_EQ(said(QStringLiteral("it was saved again since this Tarvo Configurator read it")),
                  c.changedHere && c.newerFile && !c.saved);
        lines.clear();
    }
    configurationLoaded() = false;
    emptyModelLists();
    servicesLibraryPathOverride().clear();
}

// A save that fails at the end is shown to a person who quits; an end nobody
// watches (the session going, a signal) logs it and ends, never waiting on
// an alert nobody will answer.
TEST_F(AppDelegateTest, AFailedSaveAtAnEndNobodyWatchesIsLoggedNotWaitedOn)
{
    servicesLibraryPathOverride() = conftest::servicesLibraryFixture();
    userDefaults().setObject(QStringLiteral("doNotAskConfirmationWhenQuittingTarvo"), true);
    for (const bool personQuits : {true, false}) {
        SCOPED_TRACE(personQuits ? "the menu's quit" : "the session ends");
        const AlertPresenter fixturePresenter = alertPresenter();
        releaseHelperConnection();
        alerts.clear();
        lines.clear();
        HelperServer helper(kHelperMachServiceName, QStringLiteral("616"));
        ASSERT_TRUE(helper.started());
        helper.requests->saveFailure = QStringLiteral("cannot create a temporary file in /x: No space left on device");
        ASSERT_NO_FATAL_FAILURE(loadSavedConfiguration(false));
        allServices().append(TRVService::makeCustom(firewallModel(), QStringLiteral("changed-here")));

        AppDelegate delegate({QStringLiteral("Tarvo")}, &center);
        applicationTerminator() = [&delegate] { delegate.applicationWillTerminate(); };
        // Each ends through the terminator, as the program's does.
        if (personQuits)
            delegate.clickQuitTarvo();
        else
            delegate.userLogOut();
        applicationTerminator() = nullptr;

        EXPECT_EQ(helper.requests->all().filter(QStringLiteral("saveConfiguration ")).size(), 1);
        EXPECT_EQ(alerts.size(), personQuits ? 1 : 0);
        EXPECT_EQ(said(QStringLiteral("alert: The Tarvo configuration could not be saved")), !personQuits);
        alertPresenter() = fixturePresenter;
    }
    configurationLoaded() = false;
    emptyModelLists();
    servicesLibraryPathOverride().clear();
}

// Every save of the configuration file, not only the quit's, makes the same
// check: a file saved again since by someone else (another administrator's
// configurator) is replaced by the Apply only when the person says so, and
// never by a hand-off, which has nobody to ask and says it did not save. A
// save the helper could not make is told with the helper's cause.
TEST_F(AppDelegateTest, EverySaveAsksBeforeWritingOverANewerFileAndTellsAFailureWithItsCause)
{
    struct Case {
        const char *name;
        bool handoff;          // the block-list hand-off's save, else the Apply's
        bool newerFile;
        int answer;            // to the question about the newer file
        QString failure;       // the helper's cause, when it cannot save
        bool sent;             // the save reached the helper
        QString alert;         // the alert's message, if any
        QString told;          // a part of what the Apply's alert or the hand-off's answer says
    };
    const QString again = QStringLiteral("The Tarvo configuration was saved again");
    const QString notSaved = QStringLiteral("The Tarvo configuration could not be saved");
    const QString noSpace = QStringLiteral("cannot create a temporary file in /x: No space left on device");
    const Case cases[] = {
        {"apply, the file as it was", false, false, -1, {}, true, {}, {}},
        {"apply over a newer file, kept", false, true, 0, {}, false, again, {}},
        {"apply over a newer file, replaced", false, true, 1, {}, true, again, {}},
        {"apply, disk full", false, false, -1, noSpace, true, notSaved, noSpace},
        {"hand-off, the file as it was", true, false, -1, {}, true, {}, {}},
        {"hand-off over a newer file", true, true, -1, {}, false, {}, QStringLiteral("it is not written over")},
        {"hand-off, disk full", true, false, -1, noSpace, true, {}, noSpace},
    };
    servicesLibraryPathOverride() = conftest::servicesLibraryFixture();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        releaseHelperConnection();
        alerts.clear();
        answers = {c.answer};
        HelperServer helper(kHelperMachServiceName, QStringLiteral("616"));
        ASSERT_TRUE(helper.started());
        helper.requests->saveFailure = c.failure;
        ASSERT_NO_FATAL_FAILURE(loadSavedConfiguration(c.newerFile));
        allServices().append(TRVService::makeCustom(firewallModel(), QStringLiteral("changed-here")));

        std::optional<ConfigurationSave> answer;
        bool told = false;
        if (c.handoff) {
            mainBlockListAccess().saveConfiguration([&](const ConfigurationSave &save) { answer = save; });
            ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
            told = answer->whyNotSaved().contains(c.told);
            EXPECT_EQ(answer->saved(), c.sent && c.failure.isEmpty());
        } else {
            bool saved = false;
            HelperApplyRequests().saveConfiguration([&] { saved = true; });
            const bool outcome = c.sent && c.failure.isEmpty();
            const qsizetype expectedAlerts = (c.newerFile ? 1 : 0) + (c.failure.isEmpty() ? 0 : 1);
            ASSERT_TRUE(waitUntil([&] { return outcome ? saved : alerts.size() == expectedAlerts; }));
            ASSERT_TRUE(helperIsIdle());
            EXPECT_EQ(saved, outcome);
            EXPECT_EQ(alerts.size(), expectedAlerts);
            told = c.told.isEmpty() || (!alerts.isEmpty() && alerts.last().informativeText.contains(c.told));
        }
        ASSERT_TRUE(helperIsIdle());
        EXPECT_EQ(helper.requests->all().filter(QStringLiteral("saveConfiguration ")).size(), c.sent ? 1 : 0);
        EXPECT_TRUE(told);
        EXPECT_EQ(alerts.isEmpty() ? QString() : alerts.first().message, c.alert);
    }
    configurationLoaded() = false;
    emptyModelLists();
    servicesLibraryPathOverride().clear();
}

// A configurator's own saves never find the file "saved since": saves asked
// back to back, each before the one before is answered (two hand-offs at
// once, an Apply during a hand-off), are all written and told saved, each
// over the file the one before left. A save by someone else between them is
// still refused, for every save of this configurator that follows it.
TEST_F(AppDelegateTest, OwnSavesBackToBackAreAllSavedButNotOverAnotherPartysSave)
{
    servicesLibraryPathOverride() = conftest::servicesLibraryFixture();
    const QString file = sysPath(kDefaultConfigurationPath);
    for (const bool otherBetween : {false, true}) {
        SCOPED_TRACE(otherBetween ? "another party saves after the first" : "only this configurator saves");
        releaseHelperConnection();
        alerts.clear();
        HelperServer helper(kHelperMachServiceName, QStringLiteral("616"));
        ASSERT_TRUE(helper.started());
        ASSERT_NO_FATAL_FAILURE(loadSavedConfiguration(false));

        std::vector<std::optional<ConfigurationSave>> told(4);
        const auto ask = [&](size_t i, const QString &change) {
            if (!change.isEmpty())
                allServices().append(TRVService::makeCustom(firewallModel(), change));
            mainBlockListAccess().saveConfiguration([&told, i](const ConfigurationSave &save) { told[i] = save; });
        };
        ask(0, QStringLiteral("first"));
        QByteArray theirs;
        if (otherBetween) {
            ASSERT_TRUE(waitUntil([&] { return told[0].has_value(); }));
            allPipes().append(TRVPipe::makePipe(4, 10, true));
            const QByteArray payload = TVConfiguration().configurationData(TVConfiguration().collectObjects());
            allPipes().removeLast();
            ASSERT_TRUE(saveConfigurationPayload(payload, file));
            theirs = unwrapConfigurationPayload(payload)->file;
        }
        // One with no change too: a hand-off of an address already added.
        ask(1, QStringLiteral("second"));
        ask(2, QString());
        ask(3, QStringLiteral("third"));
        ASSERT_TRUE(waitUntil([&] { return std::all_of(told.begin(), told.end(), [](auto &t) { return t.has_value(); }); }));
        ASSERT_TRUE(helperIsIdle());

        EXPECT_TRUE(told[0]->saved());
        for (size_t i = 1; i < told.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(told[i]->result,
                      otherBetween ? ConfigurationSave::Result::savedSince : ConfigurationSave::Result::saved);
        }
        EXPECT_EQ(helper.requests->all().filter(QStringLiteral("saveConfiguration ")).size(), otherBetween ? 1 : 4);
        if (otherBetween) {
            QFile written(file);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_EQ(written.readAll(), theirs);
        } else {
            // What this configurator expects on disk is what it last wrote:
            // the model is saved, and the file is as this one left it.
            EXPECT_EQ(TVConfiguration().quitSave(), TVConfiguration::QuitSave::nothing);
            allServices().append(TRVService::makeCustom(firewallModel(), QStringLiteral("after")));
            EXPECT_EQ(TVConfiguration().quitSave(), TVConfiguration::QuitSave::changes);
        }
        EXPECT_TRUE(alerts.isEmpty());
    }
    configurationLoaded() = false;
    emptyModelLists();
    servicesLibraryPathOverride().clear();
}

TEST_F(AppDelegateTest, DaemonTestReportsWhetherTheLoggingDaemonAnswers)
{
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "daemon running" : "no daemon");
        TestRoot caseRoot;
        alerts.clear();
        lines.clear();
        std::unique_ptr<RecorddServer> daemon;
        if (running)
            daemon = std::make_unique<RecorddServer>(QStringLiteral("tarvoapp.pflogtarvo"), QStringLiteral("2.6"));
        AppDelegate delegate({QStringLiteral("Tarvo")}, &center);
        delegate.testxpc();
        ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
        if (running) {
            EXPECT_TRUE(lines.lines().contains(QStringLiteral("runtime pfrecordd version: 2.6")));
            EXPECT_EQ(alerts[0].message, QStringLiteral("Tarvo pfrecordd is active"));
            EXPECT_EQ(alerts[0].informativeText, QStringLiteral("version 2.6"));
        } else {
            EXPECT_TRUE(lines.lines().contains(QStringLiteral("pfrecordd not running or XPC connection failed!")));
            EXPECT_EQ(alerts[0].message, QStringLiteral("Tarvo pfrecordd not active"));
        }
    }
}

class SidebarWindow : public QObject, public TRVMainWindowSeam {
public:
    void showPFStatus(bool) override {}
    void setContentUnlocked(bool) override {}
    void makeKeyAndOrderFront() override {}
    void selectSidebarNode(int section, int item) override { selected = {section, item}; }
    std::pair<int, int> selected{-1, -1};
};

TEST_F(AppDelegateTest, LaunchFindsTheHelperAndFollowsTheCompanion)
{
    HelperServer helper(kHelperMachServiceName, QStringLiteral("616"));
    ASSERT_TRUE(helper.started());
    auto window = std::make_shared<SidebarWindow>();
    mainWindow().set(window);
    DistributedNotificationCenter observer;
    std::atomic<int> quitting{0};
    observer.addObserver(kTarvoIsQuitting, QString(), [&](const DistributedNotification &) { ++quitting; });

    AppDelegate delegate({QStringLiteral("Tarvo"), QStringLiteral("doNotShowMainWindowOnStartup")}, &center,
                         applicationCarrying(embeddedInfoProgram(QStringLiteral("helper-616"))));
    int started = 0;
    delegate.startSequence = [&] { ++started; };
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return started == 1; }));
    EXPECT_TRUE(hideMainWindowAtStart());
    EXPECT_TRUE(said(QStringLiteral(" is starting Tarvo ")));

    // The companion asks for the inbound rules, then quits; another user's
    // companion saying it quits is not this user's.
    std::optional<notifytest::PostAsUser> stranger;
    if (::geteuid() == 0) {
        stranger.emplace(65534, kTarvoMenuletIsQuitting);
        ASSERT_TRUE(stranger->sent());
    }
    observer.postNotificationName(kSelectInboundRulesSection);
    ASSERT_TRUE(waitUntil([&] { return window->selected.first != -1; }));
    EXPECT_EQ(window->selected, (std::pair<int, int>{2, 1}));
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(quitting.load(), 0);
    observer.postNotificationName(kTarvoMenuletIsQuitting);
    ASSERT_TRUE(waitUntil([&] { return terminations == 1 && quitting.load() == 1; }));
}

// The real program, twice in one root: the second shows its warning, asks
// the first to come forward and leaves with status 0; the first, waiting at
// the prompt that would install its helper, goes on, and ends cleanly on
// SIGTERM.
TEST_F(AppDelegateTest, SecondInstanceLeavesAndTheFirstIsUndisturbed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the root's administrators' group must be root's";
    const QProcessEnvironment env = programEnvironment();
    auto launch = [&](QProcess &p) {
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TARVO_APP_EXECUTABLE), {});
        return p.waitForStarted();
    };
    DistributedNotificationCenter observer;
    std::atomic<int> started{0};
    observer.addObserver(kTarvoHasStarted, QString(), [&](const DistributedNotification &) { ++started; });
    std::atomic<qint64> broughtForwardBy{0};
    observer.addObserver(
        kShowMainTarvoWindow, QString(),
        [&](const DistributedNotification &n) { broughtForwardBy = n.senderProcessIdentifier; }, nullptr,
        DistributedNotificationCenter::Senders::Anyone);

    QProcess first;
    ASSERT_TRUE(launch(first));
    QByteArray firstErr;
    ASSERT_TRUE(waitUntil([&] {
        firstErr += first.readAllStandardError();
        return firstErr.contains("Tarvo needs to install its privileged helper tool");
    }));

    QProcess second;
    ASSERT_TRUE(launch(second));
    const qint64 secondPid = second.processId();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray secondErr = second.readAllStandardError();
    EXPECT_TRUE(secondErr.contains("Warning: another instance of Tarvo Configurator is already running"));
    EXPECT_FALSE(secondErr.contains(" is starting Tarvo "));
    EXPECT_TRUE(waitUntil([&] { return broughtForwardBy.load() == secondPid; }));

    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    // Its termination steps ran.
    EXPECT_TRUE(waitUntil([&] { return started.load() == 1; }));
}

// Two started at the same moment (a double click twice): one of them comes
// up, the other leaves with the warning.
TEST_F(AppDelegateTest, TwoStartedAtOnceLeaveOneRunning)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the root's administrators' group must be root's";
    const QProcessEnvironment env = programEnvironment();
    QProcess copies[2];
    for (QProcess &copy : copies) {
        copy.setProcessEnvironment(env);
        copy.start(QStringLiteral(TARVO_APP_EXECUTABLE), {});
    }
    for (QProcess &copy : copies)
        ASSERT_TRUE(copy.waitForStarted());
    QByteArray err[2];
    int leaving = -1;
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < 2; ++i)
            if (copies[i].state() == QProcess::NotRunning)
                leaving = i;
        return leaving >= 0;
    }, 60000)) << "neither left";
    const int staying = 1 - leaving;
    err[leaving] = copies[leaving].readAllStandardError();
    EXPECT_EQ(copies[leaving].exitCode(), 0);
    EXPECT_TRUE(err[leaving].contains("Warning: another instance of Tarvo Configurator is already running"));
    ASSERT_TRUE(waitUntil([&] {
        err[staying] += copies[staying].readAllStandardError();
        return err[staying].contains("Tarvo needs to install its privileged helper tool") ||
               copies[staying].state() == QProcess::NotRunning;
    }, 60000));
    EXPECT_EQ(copies[staying].state(), QProcess::Running) << err[staying].constData();
    copies[staying].terminate();
    ASSERT_TRUE(copies[staying].waitForFinished(20000));
    EXPECT_EQ(copies[staying].exitCode(), 0);
}

} // namespace
