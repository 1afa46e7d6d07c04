// The first start in a root brought up by scripts/platform-up alone: the
// notification centre's folder is root's from the platform's start, so the
// first configurator of a user listens and takes what that user's state
// watcher hands it, root's as well as another user's; while a plain program
// of the same user, posting the same words straight to the observers'
// sockets, changes nothing, whether the configurator is locked or open. A
// hand-off the configurator does not answer within the watcher's wait, as on
// a loaded machine, is told as not added and must stay so; the watcher then
// hands over a fresh address, as a user told "nothing was blocked" would try
// again.
#include "HandoffChild.h"

#include "configurator/app/tests/ScreenKeys.h"
#include "configurator/app/tests/e2e/ConfiguratorHelperFixture.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/startup/AppDelegate.h"
#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "platform/xpc/tests/ProbeRun.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserFolders.h"
#include "platform/system/Workspace.h"
#include "model/store/ConfigurationFile.h"
#include "protocols/client/BlockListHandoff.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/WindowPresenters.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QGuiApplication>
#include <QJsonArray>
#include <QSaveFile>

#include <sys/stat.h>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

// How long the test and the first configurator wait for each other: their
// programs start slowly on a loaded machine, and no product limit is timed.
constexpr int kExchangeWait = 120000;
// Hand-offs of a phase, each of a fresh address, until one is taken.
constexpr int kHandoffTries = 3;

// A plain program of the user: no client group, no signature, sending the
// hand-off's datagram to every socket of its user's folder.
const char *const kPlainPoster = R"(
import os, plistlib, socket, sys
folder, address = sys.argv[1], sys.argv[2]
body = plistlib.dumps({"name": "addAddressToTarvoBlackList", "userInfo": {"addresses": [address]}},
                      fmt=plistlib.FMT_BINARY)
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
for entry in os.listdir(folder):
    try:
        s.sendto(body, os.path.join(folder, entry))
    except OSError:
        pass
)";

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// A count the other side reads, whole or not at all.
bool writeCount(const QString &path, qint64 count)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray::number(count)) > 0 && file.commit();
}
qint64 readCount(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// What the state watcher was told of its hand-offs.
struct WatcherRuns {
    QStringList taken;
    // Told not added: whatever the configurator does with them later, none
    // may reach its list or PF.
    QStringList notTaken;
    QString output;
};

// A run of the first configurator as one user, with that user's state
// watcher and plain programs.
struct UsersPrograms {
    uid_t uid;
    QString program;   // the configurator's executable in its bundle
    QString bundle;
    QString exchange;
    QProcessEnvironment env;
    QString installed;   // the genuine configurator's executable, as the install leaves it

    bool exists(const char *name) const { return QFile::exists(exchange + QLatin1Char('/') + QLatin1String(name)); }
    qint64 count(const char *name) const { return readCount(exchange + QLatin1Char('/') + QLatin1String(name)); }
    int alertsTold() const { return int(count("alerts")); }
    // The first configurator's process, once it listens.
    qint64 pid() const { return count("ready"); }
    // The first configurator's lock opened, as by the administrator's
    // password at its prompt; false when it did not open.
    bool unlock() const
    {
        return touch(exchange + QStringLiteral("/unlock"))
               && testhelpers::waitUntil([&] { return exists("unlocked"); }, kExchangeWait);
    }
    // The state watcher's hand-offs of 192.0.2.<first>, <first + 1>, ...
    // until one is taken; the address taken, or none.
    QString handOffUntilTaken(int first, WatcherRuns &runs) const
    {
        for (int i = 0; i < kHandoffTries; ++i) {
            const QString address = QStringLiteral("192.0.2.%1").arg(first + i);
            const ProbeRun run =
                runProbeAs({uid, uid, false}, program, {QString::fromLatin1(kPostHandoffArgument), address}, {}, env);
            runs.output += run.output;
            if (run.first(QStringLiteral("taken")).value(QStringLiteral("taken")).toBool()) {
                runs.taken.append(address);
                return address;
            }
            runs.notTaken.append(address);
        }
        return {};
    }
    // A plain program of the user: no client group, no signature.
    void plainPost(const char *address) const
    {
        const ProbeRun run = runProbeAs({uid, uid, false}, QStringLiteral("/usr/bin/python3"),
                                        {QStringLiteral("-c"), QString::fromLatin1(kPlainPoster),
                                         sysPath(userNotificationsFolderPath(uid)), QString::fromLatin1(address)},
                                        {}, env);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    }
    // The genuine configurator started again by a plain program of the
    // user's, offscreen (its "another instance" alert answers itself), with
    // `blacklist ADDRESS`; what it logs is in its output.
    ProbeRun secondCopy(const QString &address) const
    {
        QProcessEnvironment offscreen = env;
        offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        offscreen.remove(QStringLiteral("DISPLAY"));
        offscreen.insert(QStringLiteral("TARVO_LOG_STDERR"), QStringLiteral("1"));
        return runProbeAs({uid, uid, false}, QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QStringLiteral("import os, sys; os.dup2(1, 2); os.execv(sys.argv[1], sys.argv[1:])"),
                           installed, QStringLiteral("doNotShowMainWindowOnStartup"), QStringLiteral("blacklist"),
                           address},
                          {}, offscreen);
    }
};

// No ConfiguratorHelperTest: its helper client would observe as root in
// this process and make the folder the test is about.
class FirstStartHandoffTest : public helpertest::HelperFixture {
protected:
    void SetUp() override
    {
        helpertest::HelperFixture::SetUp();
        if (HasFatalFailure())
            return;
        // As platform-up left it, before anything of the suite ran: root's,
        // where launchd makes each user's folder.
        struct stat st;
        m_folderMade = ::lstat(QFile::encodeName(folder()).constData(), &st) == 0 && S_ISDIR(st.st_mode)
                       && st.st_uid == 0 && (st.st_mode & 07777) == 0755;
        layOutAndBless();
        root.writeFile(QStringLiteral("/etc/pf.anchors/com.apple"), {});
        ASSERT_TRUE(QDir().mkpath(QFileInfo(sysPath(kDefaultConfigurationPath)).absolutePath()));
    }
    static QString folder() { return sysPath(QStringLiteral("/var/run/notifications")); }
    static QStringList blockListTable()
    {
        QProcess pfctl;
        pfctl.start(QStringLiteral(TARVO_PFCTL), {QStringLiteral("-t"), QStringLiteral("_blocklist"),
                                                  QStringLiteral("-T"), QStringLiteral("show")});
        pfctl.waitForFinished(30000);
        return QString::fromUtf8(pfctl.readAllStandardOutput()).simplified().split(u' ');
    }
    // The test program laid out as the install leaves the configurator (a
    // client program in its bundle), "nobody" an administrator of the root;
    // the first configurator started as `uid` (on the display `onDisplay`
    // names, if any, where its questions show), which `drive` then talks
    // to; `drive` returns how many alerts its hand-offs made.
    void runFirstConfigurator(uid_t uid, const std::function<int(const UsersPrograms &)> &drive, ProbeRun *run,
                              const QProcessEnvironment *onDisplay = nullptr)
    {
        const gid_t clients = clientgrouptest::giveRootClientGroup(root.path());
        ASSERT_NE(clients, 0u);
        ASSERT_TRUE(clientgrouptest::setRootAdministrators(root.path(), "nobody"));
        UsersPrograms user{uid, {}, root.path() + QStringLiteral("/clients/first/Tarvo.app"),
                           root.path() + QStringLiteral("/clients/exchange"), clientEnvironment(),
                           applicationPath() + QStringLiteral("/Contents/MacOS/Tarvo")};
        user.program = user.bundle + QStringLiteral("/Contents/MacOS/Tarvo");
        ASSERT_TRUE(clientgrouptest::copyClientProgram(QCoreApplication::applicationFilePath(), user.program, clients));
        ASSERT_TRUE(PropertyList::writeFile(user.bundle + QStringLiteral("/Contents/Info.plist"),
                                            QVariantMap{{QStringLiteral("CFBundleExecutable"), QStringLiteral("Tarvo")},
                                                        {QStringLiteral("CFBundleIdentifier"), kTarvoBundleIdentifier}}));
        ASSERT_TRUE(clientgrouptest::makeClientProgram(user.installed, clients));
        const QString home = root.path() + QStringLiteral("/clients/home");
        for (const QString &made : {user.exchange, home})
            ASSERT_TRUE(QDir().mkpath(made));
        for (const QString &open : {sysPath(QStringLiteral("/var/run/xpc")), folder(),
                                    QFileInfo(user.program).absolutePath(), user.exchange, home,
                                    applicationResources(), QFileInfo(user.installed).absolutePath()})
            clientgrouptest::openFoldersToOthers(root.path(), open);
        ::chmod(QFile::encodeName(user.exchange).constData(), 01777);
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), uid, uid), 0);
        user.env.insert(QStringLiteral("HOME"), home);
        user.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        user.env.insert(QStringLiteral("TARVO_LOG_STDERR"), QStringLiteral("0"));
        QProcessEnvironment firstsEnv = user.env;
        if (onDisplay) {
            firstsEnv.insert(QStringLiteral("DISPLAY"), onDisplay->value(QStringLiteral("DISPLAY")));
            firstsEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            firstsEnv.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }

        std::thread child([&] {
            *run = runProbeAs({uid, uid, false}, user.program,
                              {QString::fromLatin1(kFirstConfiguratorArgument), user.exchange, applicationResources()},
                              {}, firstsEnv);
        });
        const bool ready = testhelpers::waitUntil([&] { return user.exists("ready"); }, kExchangeWait);
        const int alerts = ready ? drive(user) : 0;
        // The hand-offs are over: the configurator waits for as many alerts
        // as they made, or ends when none is coming. Whole or not at all, as
        // it reads the file as soon as it is there.
        EXPECT_TRUE(writeCount(user.exchange + QStringLiteral("/done"), alerts));
        child.join();
        ASSERT_TRUE(ready) << run->output.toStdString();
        EXPECT_EQ(run->exitCode, 0) << run->output.toStdString();
    }
    static QStringList told(const ProbeRun &run)
    {
        QStringList messages;
        for (const QJsonObject &event : run.events)
            if (event.contains(QStringLiteral("alert")))
                messages.append(event.value(QStringLiteral("alert")).toString());
        return messages;
    }
    bool m_folderMade = false;
};

// Whether the saved configuration names `text` anywhere in its objects.
bool savedConfigurationNames(const QString &text)
{
    const std::function<bool(const QVariant &)> names = [&](const QVariant &value) {
        switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString() == text;
        case QMetaType::QVariantList: {
            const QVariantList list = value.toList();
            return std::any_of(list.cbegin(), list.cend(), names);
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            return std::any_of(map.cbegin(), map.cend(), names);
        }
        default:
            return false;
        }
    };
    const ConfigurationObjects saved = readConfigurationFile(sysPath(kDefaultConfigurationPath));
    return saved && names(saved.objects);
}

QString added(const QString &address)
{
    return QStringLiteral("IP Address %1 has been added to Tarvo Main Block List").arg(address);
}

// The first configurator of a user who is not root takes the state
// watcher's hand-off, locked or open, and nothing a plain program of the
// same user posts.
TEST_F(FirstStartHandoffTest, AUsersFirstConfiguratorTakesTheWatchersHandoffAndNoPlainProgramsOne)
{
    EXPECT_TRUE(m_folderMade) << "platform-up left no folder of root's at " << folder().toStdString();
    ProbeRun configurator;
    WatcherRuns watcher;
    QString lockedTaken, openTaken;
    runFirstConfigurator(65534, [&](const UsersPrograms &user) {
        // Locked: the plain program's addresses must not wait for the unlock.
        user.plainPost("192.0.2.81");
        lockedTaken = user.handOffUntilTaken(100, watcher);
        if (lockedTaken.isEmpty())
            return 0;
        // Open: the plain program's are not taken either.
        if (!testhelpers::waitUntil([&] { return user.exists("unlocked") && user.alertsTold() == 1; }, kExchangeWait))
            return 1;
        user.plainPost("192.0.2.83");
        openTaken = user.handOffUntilTaken(110, watcher);
        return openTaken.isEmpty() ? 1 : 2;
    }, &configurator);
    if (HasFatalFailure())
        return;

    ASSERT_FALSE(lockedTaken.isEmpty() || openTaken.isEmpty())
        << "no hand-off was taken in " << kHandoffTries << " tries\n"
        << watcher.output.toStdString() << configurator.output.toStdString();
    // What the unlock prompt named: the watcher's taken address alone.
    EXPECT_EQ(configurator.first(QStringLiteral("waiting")).value(QStringLiteral("waiting")).toString(),
              QStringLiteral("add to the Main Block List:\n") + lockedTaken)
        << configurator.output.toStdString();
    EXPECT_EQ(told(configurator), QStringList({added(lockedTaken), added(openTaken)}))
        << configurator.output.toStdString();
    EXPECT_EQ(configurator.first(QStringLiteral("entries")).value(QStringLiteral("entries")).toArray(),
              QJsonArray({lockedTaken, openTaken}))
        << configurator.output.toStdString();
    const QStringList table = blockListTable();
    for (const QString &address : {lockedTaken, openTaken})
        EXPECT_TRUE(table.contains(address)) << address.toStdString() << ": " << table.join(u' ').toStdString();
    for (const QString &address : watcher.notTaken + QStringList{QStringLiteral("192.0.2.81"), QStringLiteral("192.0.2.83")})
        EXPECT_FALSE(table.contains(address)) << address.toStdString() << ": " << table.join(u' ').toStdString();
}

// Root's state watcher hands over to root's configurator and hears it
// taken, as any user's does.
TEST_F(FirstStartHandoffTest, RootsStateWatcherHandsOverAndIsAnswered)
{
    ProbeRun configurator;
    WatcherRuns watcher;
    QString taken;
    runFirstConfigurator(0, [&](const UsersPrograms &user) {
        taken = user.handOffUntilTaken(120, watcher);
        return taken.isEmpty() ? 0 : 1;
    }, &configurator);
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(taken.isEmpty()) << "no hand-off was taken in " << kHandoffTries << " tries\n"
                                  << watcher.output.toStdString() << configurator.output.toStdString();
    EXPECT_EQ(told(configurator), QStringList{added(taken)}) << configurator.output.toStdString();
    const QStringList table = blockListTable();
    EXPECT_TRUE(table.contains(taken)) << table.join(u' ').toStdString();
    for (const QString &address : watcher.notTaken)
        EXPECT_FALSE(table.contains(address)) << address.toStdString() << ": " << table.join(u' ').toStdString();
}

// The genuine configurator started again by a plain program of the
// administrator's (no client group, no password) with an address for the
// Main Block List: the running, unlocked first copy asks in its window,
// naming the address, and nothing of it reaches PF or the saved file
// before the answer; "Don't Add", the default, keeps it out, "Add" puts it
// in both.
TEST_F(FirstStartHandoffTest, ASecondCopysAddressWaitsForAnAddInTheFirstCopysWindow)
{
    testhelpers::TestDisplay display{testhelpers::TestDisplay::Options{}};
    if (!display.missingTool().isEmpty())
        GTEST_SKIP() << display.missingTool().toStdString() << " is not installed";
    ASSERT_TRUE(display.ready()) << display.failure().toStdString();
    const QProcessEnvironment onDisplay = display.environment();
    const screenkeys::Screen screen{display, onDisplay};
    const QString address = QStringLiteral("198.51.100.7");
    struct Answer {
        const char *name;
        QStringList keys;
        bool adds;
    };
    // In this order: the address kept out by the first answer is asked
    // about again, still out of PF and the file.
    const QList<Answer> answers{{"Don't Add, the default", {QStringLiteral("Return")}, false},
                                {"Add", {QStringLiteral("Tab"), QStringLiteral("Return")}, true}};

    ProbeRun configurator;
    QList<ProbeRun> copies;
    runFirstConfigurator(65534, [&](const UsersPrograms &user) {
        int alerts = 0;
        if (!user.unlock()) {
            ADD_FAILURE() << "the first copy did not unlock";
            return alerts;
        }
        for (const Answer &answer : answers) {
            SCOPED_TRACE(answer.name);
            const qint64 asked = user.count("questions");
            copies.append(user.secondCopy(address));
            EXPECT_EQ(copies.last().exitCode, 0) << copies.last().output.toStdString();
            const quint32 window = screen.awaitWindow(user.pid());
            if (window == 0 || !testhelpers::waitUntil([&] { return user.count("questions") == asked + 1; })) {
                ADD_FAILURE() << "no question in the first copy's window; the copy said:\n"
                              << copies.last().output.toStdString();
                return alerts;
            }
            ++alerts;
            EXPECT_FALSE(blockListTable().contains(address)) << "in PF before the answer";
            EXPECT_FALSE(savedConfigurationNames(address)) << "saved before the answer";
            for (const QString &key : answer.keys)
                EXPECT_TRUE(screen.press(window, key)) << key.toStdString();
            if (!testhelpers::waitUntil([&] { return user.count("answers") == asked + 1; })) {
                ADD_FAILURE() << "the question was not answered by " << answer.keys.join(u' ').toStdString();
                return alerts;
            }
            if (answer.adds) {
                ++alerts;   // "has been added", once PF runs it and the file holds it
                EXPECT_TRUE(testhelpers::waitUntil([&] { return user.alertsTold() == alerts; }, kExchangeWait));
            }
            EXPECT_EQ(blockListTable().contains(address), answer.adds);
            EXPECT_EQ(savedConfigurationNames(address), answer.adds);
        }
        return alerts;
    }, &configurator, &onDisplay);
    if (HasFatalFailure())
        return;

    ASSERT_EQ(copies.size(), answers.size()) << configurator.output.toStdString();
    QStringList questions, said;
    for (const QJsonObject &event : configurator.events) {
        if (event.contains(QStringLiteral("question")))
            questions.append(event.value(QStringLiteral("question")).toString());
        if (event.contains(QStringLiteral("answer")))
            said.append(event.value(QStringLiteral("answer")).toString());
    }
    EXPECT_EQ(told(configurator), QStringList({TRVInteractions::questionAlert({}).message,
                                               TRVInteractions::questionAlert({}).message, added(address)}))
        << configurator.output.toStdString();
    ASSERT_EQ(questions.size(), 2) << configurator.output.toStdString();
    for (const QString &text : questions)
        EXPECT_TRUE(text.split(u'\n').contains(address)) << text.toStdString();
    EXPECT_EQ(said, QStringList({QStringLiteral("Don't Add"), QStringLiteral("Add")}));
    EXPECT_EQ(configurator.first(QStringLiteral("entries")).value(QStringLiteral("entries")).toArray(),
              QJsonArray({address}))
        << configurator.output.toStdString();
}

} // namespace

int runFirstConfigurator(const QString &exchange, const QString &resources)
{
    int alerts = 0, questions = 0, answers = 0;
    if (!startHandoffChild(resources, &alerts))
        return 1;
    // Each alert counted where the test reads it. A question is asked in a
    // window where a person can answer it (the test, with keys), counted
    // as it opens and as it is answered.
    const QString question = TRVInteractions::questionAlert({}).message;
    alertPresenter() = [&, exchange, question](TRVAlert &alert) {
        printHandoffEvent({{QStringLiteral("alert"), alert.message}});
        int answer = 0;
        if (alert.message == question && QGuiApplication::platformName() != QLatin1String("offscreen")) {
            printHandoffEvent({{QStringLiteral("question"), alert.informativeText}});
            writeCount(exchange + QStringLiteral("/questions"), ++questions);
            answer = presentAlertWindow(alert);
            printHandoffEvent({{QStringLiteral("answer"), alert.buttons.value(answer)}});
            writeCount(exchange + QStringLiteral("/answers"), ++answers);
        }
        writeCount(exchange + QStringLiteral("/alerts"), ++alerts);
        return answer;
    };
    // The only copy, found by a second one and opened again by it, as the
    // program's start makes it.
    if (!Workspace::sharedWorkspace().claimOnlyCopy(kTarvoBundleIdentifier))
        return 1;
    Workspace::sharedWorkspace().setReopenHandler(
        [](const QStringList &arguments) { interactions().openedAgain(arguments); });
    if (!Workspace::sharedWorkspace().registerRunningApplication(kTarvoBundleIdentifier))
        return 1;
    // The configurator's own listener, with the check every observer of the
    // suite makes of a poster.
    interactions().startObserving();
    if (!writeCount(exchange + QStringLiteral("/ready"), ::getpid()))
        return 1;
    // The administrator types the password at the prompt that names what
    // waits, or at once when the test says so.
    const QString unlock = exchange + QStringLiteral("/unlock");
    const QString done = exchange + QStringLiteral("/done");
    if (!testhelpers::waitUntil(
            [&] {
                return !administratorLock().waitingWork().isEmpty() || QFile::exists(unlock) || QFile::exists(done);
            },
            kExchangeWait)
        || (administratorLock().waitingWork().isEmpty() && !QFile::exists(unlock)))
        return 2;
    if (!administratorLock().waitingWork().isEmpty())
        printHandoffEvent({{QStringLiteral("waiting"), administratorLock().waitingWork().join(u'|')}});
    administratorLock().unlockedByLocalAuthentication();
    if (!touch(exchange + QStringLiteral("/unlocked")))
        return 3;
    // The test says how many alerts its hand-offs made once the last is
    // answered; the configurator tells each after the helper's apply and save.
    if (!testhelpers::waitUntil([&] { return QFile::exists(done); }, 2 * kExchangeWait))
        return 4;
    const qint64 expected = readCount(done);
    if (!testhelpers::waitUntil([&] { return alerts >= expected; }, kExchangeWait) || alerts != expected)
        return 5;
    printMainBlockListEntries();
    Workspace::sharedWorkspace().unregisterRunningApplication();
    return 0;
}

int runHandoffPoster(const QString &address)
{
    std::optional<bool> told;
    blocklist::performBlockListHandoff(blocklist::Post{{address}}, [&](bool taken) { told = taken; });
    testhelpers::waitUntil([&] { return told.has_value(); }, kExchangeWait);
    printHandoffEvent({{QStringLiteral("taken"), told.value_or(false)}});
    return 0;
}
