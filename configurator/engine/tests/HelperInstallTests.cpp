// The configurator's launch against the platform's own launchd: a carried
// helper is blessed, started by launchd on demand, and found at the next
// launch.
#include "PlatformFixture.h"
#include "StartupTestSupport.h"

#include "configurator/engine/TVStartup.h"
#include "model/TRVNation.h"
#include "platform/auth/Authorization.h"
#include "platform/auth/tests/PamTestService.h"
#include "platform/codesign/SigningIdentity.h"
#include "platform/codesign/TrustStore.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/system/TRVSystemUser.h"
#include "ui/common/AlertPresenter.h"

#include <atomic>

using namespace startuptest;

namespace {

// Runs the configurator's launch twice in a root of its own, to check that the first one installs
// the helper and the second only finds it. The fixture swaps process-wide hooks (alerts, exit,
// termination, the administrator's prompt) for lambdas that record into its fields, and undoes
// them afterwards. A test lays out a signed application bundle, gives it to an AppDelegate, then
// waits on what reaches the captured log, the helper's request file and the notification centre.
// The prompt counter and the request file run on across both launches, so the second is judged
// against what the first left.
class HelperInstallTest : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        // A fatal assertion in the base set-up returns only from that function, so it has to be
        // looked for here before the root is used.
        if (HasFatalFailure())
            return;
        // The build's own signatures count in this root, as on an installed system.
        QString error;
        identity = SigningIdentity::load(QStringLiteral(TARVO_CODESIGN_IDENTITY_FILE), &error);
        ASSERT_TRUE(identity) << error.toStdString();
        // The anchor has to be in the trust store before a test launches anything, as both the
        // bundle and the helper carry signatures made by the build.
        ASSERT_TRUE(TrustStore::addAnchor(identity->anchor(), &error)) << error.toStdString();

        const QString home = root.path() + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(home));
        m_savedHome = qgetenv("HOME");
        // HOME moves into the root before the defaults are synchronized; TearDown keeps the same
        // order when it puts the old value back.
        qputenv("HOME", QFile::encodeName(home));
        userDefaults().synchronize();
        m_savedPresenter = alertPresenter();
        alertPresenter() = [this](TRVAlert &alert) {
            alerts.append(alert);
            // Returns at once with -1, which is no button's index, so an alert is recorded without
            // holding up the launch.
            return -1;
        };
        m_savedExit = processExit();
        // A launch that decides to exit only leaves its status here; the test process lives on and
        // can check that the list stayed empty.
        processExit() = [this](int status) { exitStatuses.append(status); };
        applicationTerminator() = [this] { ++terminations; };
        // The administrator answers every prompt with the right password.
        AuthorizationSetPromptHandler([this](const AuthorizationPromptRequest &) -> std::optional<QByteArray> {
            ++prompts;
            return pamtest::kRightPassword;
        });
        releaseHelperConnection();
    }
    void TearDown() override
    {
        // The connection and the hooks go first, while the root still stands. The lambdas hold
        // this fixture's address, so none may stay installed once it is destroyed.
        releaseHelperConnection();
        AuthorizationSetPromptHandler(nullptr);
        alertPresenter() = m_savedPresenter;
        processExit() = m_savedExit;
        applicationTerminator() = nullptr;
        applicationResourcesFolderOverride().clear();
        hideMainWindowAtStart() = false;
        // These lists and flags belong to the process, not the fixture; what a launch loaded into
        // them would otherwise be met by the next test.
        emptyModelLists();
        allNations().clear();
        allSystemUsers().clear();
        portNames().clear();
        configurationLoaded() = false;
        qputenv("HOME", m_savedHome);
        userDefaults().synchronize();
        PlatformFixture::TearDown();
    }

    // "Tarvo.app" in the root: the built configurator and its information
    // list, the stand-in helper (with its own signature) where the
    // configurator carries its helper, and the bundle signed over all of it
    // as a packaged application is.
    Bundle layOutApplication()
    {
        const QString bundle = root.path() + QStringLiteral("/Applications/Tarvo.app");
        const QString built = QStringLiteral(TARVO_APP_EXECUTABLE);
        const QString executable = bundle + QStringLiteral("/Contents/MacOS/Tarvo");
        const QString helper = bundle + QStringLiteral("/Contents/Library/LaunchServices/") + kHelperLabel;
        EXPECT_TRUE(copyFile(built, executable));
        EXPECT_TRUE(copyFile(QFileInfo(built).absolutePath() + QStringLiteral("/../Info.plist"),
                             bundle + QStringLiteral("/Contents/Info.plist")));
        EXPECT_TRUE(copyFile(QStringLiteral(TARVO_STANDIN_HELPER), helper));
        // The helper's signature is a separate file beside it, named after it with ".codesig"
        // added, so the two must be copied together.
        EXPECT_TRUE(copyFile(QStringLiteral(TARVO_STANDIN_HELPER ".codesig"), helper + QStringLiteral(".codesig")));
        const QString resources = bundle + QStringLiteral("/Contents/Resources");
        QDir().mkpath(resources);
        applicationResourcesFolderOverride() = resources;
        SigningIdentity::SignOptions options;
        options.identifier = kTarvoBundleIdentifier;
        QString error;
        // Signing comes after every copy, because the signature covers the bundle's contents and a
        // file added later would not be part of it.
        EXPECT_TRUE(identity->signCode(executable, options, &error)) << error.toStdString();
        return *Bundle::atPath(bundle);
    }

    // Makes the target's missing folders first, as QFile::copy does not. It returns false when the
    // target already exists, and never overwrites it.
    static bool copyFile(const QString &from, const QString &to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        return QFile::copy(from, to);
    }

    // A file that cannot be opened reads as empty, the same as one with no content.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // What the helper that launchd started has served, in order.
    static QStringList helperRequests()
    {
        // The whole file is read afresh at each call, so the result grows over the test; no file
        // yet means no requests.
        QFile file(sysPath(QStringLiteral("/var/log/standin-helper.requests")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Matches any part of a captured line, so the beginning of a message is enough.
    bool said(const QString &text) const { return !lines.lines().filter(text).isEmpty(); }

    std::optional<SigningIdentity> identity;
    pamtest::PamTestService pam;
    conftest::LogCapture lines;
    DistributedNotificationCenter center;
    QList<TRVAlert> alerts;
    QList<int> exitStatuses;
    int terminations = 0;
    std::atomic<int> prompts{0};

private:
    QByteArray m_savedHome;
    AlertPresenter m_savedPresenter;
    std::function<void(int)> m_savedExit;
};

TEST_F(HelperInstallTest, LaunchBlessesTheCarriedHelperAndTheNextLaunchFindsIt)
{
    const Bundle application = layOutApplication();
    // The version is read from the helper's own executable, to be compared with what the installed
    // copy reports at the second launch.
    const auto carriedInfo = Bundle::embeddedInfoDictionary(QStringLiteral(TARVO_STANDIN_HELPER));
    ASSERT_TRUE(carriedInfo);
    const QString carriedVersion = carriedInfo->value(QStringLiteral("CFBundleVersion")).toString();
    DistributedNotificationCenter observer;
    std::atomic<int> announced{0};
    observer.addObserver(kTarvoHasStarted, QString(), [&](const DistributedNotification &) { ++announced; });

    {
        // No helper answers yet: the administrator is asked once and the
        // helper is blessed.
        AppDelegate first({QStringLiteral("Tarvo"), QStringLiteral("doNotShowMainWindowOnStartup")}, &center,
                          application);
        first.applicationDidFinishLaunching();
        // Either failure message ends the wait too, so a failed install is reported with its log
        // at once instead of after a timeout.
        ASSERT_TRUE(waitUntil([&] {
            return said(QStringLiteral("Tarvo PF Helper installed successfully"))
                   || said(QStringLiteral("Can't install PF  Helper!")) || said(QStringLiteral("Authorization error"));
        })) << lines.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(
            lines.contains(QStringLiteral("Tarvo needs to install its privileged helper tool tarvoapp.pf.helper...")));
        ASSERT_TRUE(lines.contains(QStringLiteral("Tarvo PF Helper installed successfully, starting Tarvo...")))
            << lines.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(prompts.load(), 1);

        // launchd holds the job, and the helper's copy with its signature.
        const auto job =
            PropertyList::readFile(sysPath(QStringLiteral("/Library/LaunchDaemons/tarvoapp.pf.helper.plist")));
        ASSERT_TRUE(job);
        EXPECT_EQ(job->toMap().value(QStringLiteral("Label")).toString(), kHelperLabel);
        EXPECT_TRUE(job->toMap().value(QStringLiteral("MachServices")).toMap().contains(kHelperMachServiceName));
        const QString installed = sysPath(QStringLiteral("/Library/PrivilegedHelperTools/tarvoapp.pf.helper"));
        EXPECT_TRUE(QFileInfo(installed).isExecutable());
        // Two unreadable files would also compare equal; the executable check above rules that out
        // for the installed copy.
        EXPECT_EQ(readAll(installed), readAll(application.contentsPath() + QStringLiteral("/Library/LaunchServices/")
                                              + kHelperLabel));
        EXPECT_TRUE(QFileInfo::exists(installed + QStringLiteral(".codesig")));

        // The start-up sequence runs to its end, and its folder requests
        // reach the helper that launchd started for them.
        QStringList expected;
        for (const QString &folder : tarvoDirectories())
            expected.append(QStringLiteral("createDirectoryWithPath: ") + folder);
        ASSERT_TRUE(waitUntil([&] { return announced.load() == 1; }));
        EXPECT_TRUE(lines.contains(QStringLiteral("Welcome to Tarvo")));
        ASSERT_TRUE(waitUntil([&] {
            // At least as many requests end the wait; the comparison below then fails on a
            // surplus, a repeat or a different order.
            return helperRequests().filter(QStringLiteral("createDirectoryWithPath: ")).size() >= expected.size();
        }));
        EXPECT_EQ(helperRequests().filter(QStringLiteral("createDirectoryWithPath: ")), expected);
        EXPECT_EQ(terminations, 0);
        EXPECT_TRUE(exitStatuses.isEmpty());
    }

    // The next launch carries the same build: the installed helper answers
    // with it and nobody is asked again.
    releaseHelperConnection();
    // Without this, the first launch's "needs to install" line would satisfy the wait below and
    // fail the second launch.
    lines.clear();
    // Counts whole lines equal to this text. The file still holds the first launch's requests, so
    // a count of 1 here must become 2 by the end.
    const qsizetype versionChecks = helperRequests().count(QStringLiteral("getVersionWithReply:"));
    AppDelegate second({QStringLiteral("Tarvo")}, &center, application);
    int started = 0;
    // Stands in for the start-up sequence, so this launch ends at the helper check and only the
    // decision to start is counted.
    second.startSequence = [&] { ++started; };
    second.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return started > 0 || said(QStringLiteral("Tarvo needs to install")); }));
    EXPECT_TRUE(lines.contains(QStringLiteral("installed tarvoapp.pf.helper version: ") + carriedVersion));
    EXPECT_TRUE(lines.contains(QStringLiteral("Tarvo helper tarvoapp.pf.helper: found")));
    EXPECT_FALSE(said(QStringLiteral("Tarvo needs to install")));
    EXPECT_EQ(started, 1);
    // Still the one prompt of the first launch, since the counter is not reset between them.
    EXPECT_EQ(prompts.load(), 1);
    EXPECT_EQ(helperRequests().count(QStringLiteral("getVersionWithReply:")), versionChecks + 1);
}

} // namespace
