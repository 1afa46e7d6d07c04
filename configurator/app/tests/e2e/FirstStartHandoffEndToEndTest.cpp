// The first start in a root brought up by scripts/platform-up alone: the
// notification centre's folder is root's from the platform's start, so the
// first configurator of a user who is not root listens and takes what the
// state watcher hands it; while a plain program of the same user, posting
// the same words straight to the observers' sockets, changes nothing,
// whether the configurator is locked or open. A hand-off the configurator
// does not answer within the watcher's wait, as on a loaded machine, is told
// as not added and must stay so; the watcher then hands over a fresh address,
// as a user told "nothing was blocked" would try again.
#include "HandoffChild.h"

#include "configurator/app/tests/e2e/ConfiguratorHelperFixture.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "platform/xpc/tests/ProbeRun.h"
#include "platform/foundation/UserFolders.h"
#include "protocols/client/BlockListHandoff.h"
#include "ui/common/AlertPresenter.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QSaveFile>

#include <sys/stat.h>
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
    bool m_folderMade = false;
};

TEST_F(FirstStartHandoffTest, TheFirstConfiguratorOfAUserTakesTheStateWatchersHandoffAndNoPlainProgramsOne)
{
    EXPECT_TRUE(m_folderMade) << "platform-up left no folder of root's at " << folder().toStdString();
    // The install's client group; "nobody" an administrator of the root.
    const gid_t clients = clientgrouptest::giveRootClientGroup(root.path());
    ASSERT_NE(clients, 0u);
    ASSERT_TRUE(clientgrouptest::setRootAdministrators(root.path(), "nobody"));
    // The test program as the install leaves a client program: the
    // configurator, and the state watcher's side of the hand-off.
    const QString program = root.path() + QStringLiteral("/clients/first/Tarvo");
    ASSERT_TRUE(clientgrouptest::copyClientProgram(QCoreApplication::applicationFilePath(), program, clients));
    const QString exchange = root.path() + QStringLiteral("/clients/exchange");
    const QString home = root.path() + QStringLiteral("/clients/home");
    for (const QString &made : {exchange, home})
        ASSERT_TRUE(QDir().mkpath(made));
    for (const QString &open : {sysPath(QStringLiteral("/var/run/xpc")), folder(), QFileInfo(program).absolutePath(),
                                exchange, home, applicationResources()})
        clientgrouptest::openFoldersToOthers(root.path(), open);
    ::chmod(QFile::encodeName(exchange).constData(), 01777);
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);

    QProcessEnvironment env = clientEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TARVO_LOG_STDERR"), QStringLiteral("0"));
    ProbeRun configurator;
    std::thread child([&] {
        configurator = runProbeAs({65534, 65534, false}, program,
                                  {QString::fromLatin1(kFirstConfiguratorArgument), exchange, applicationResources()},
                                  {}, env);
    });
    const auto plainPost = [&](const char *address) {
        const ProbeRun run = runProbeAs({65534, 65534, false}, QStringLiteral("/usr/bin/python3"),
                                        {QStringLiteral("-c"), QString::fromLatin1(kPlainPoster), sysPath(userNotificationsFolderPath(65534)),
                                         QString::fromLatin1(address)},
                                        {}, env);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    };
    const auto exists = [&](const char *name) { return QFile::exists(exchange + QLatin1Char('/') + QLatin1String(name)); };
    // The addresses the watcher was told were not added; whatever the
    // configurator does with them later, none may reach its list or PF.
    QStringList notTaken;
    QString watcherOutput;
    const auto handOffUntilTaken = [&](int first) -> QString {
        for (int i = 0; i < kHandoffTries; ++i) {
            const QString address = QStringLiteral("192.0.2.%1").arg(first + i);
            const ProbeRun run =
                runProbeAs({65534, 65534, false}, program, {QString::fromLatin1(kPostHandoffArgument), address}, {}, env);
            watcherOutput += run.output;
            if (run.first(QStringLiteral("taken")).value(QStringLiteral("taken")).toBool())
                return address;
            notTaken.append(address);
        }
        return {};
    };
    // Tells the configurator how many alerts the hand-offs made, or that
    // none is coming, so that it ends.
    const auto done = [&](int alerts) {
        // Whole or not at all: the configurator reads it as soon as it is there.
        QSaveFile file(exchange + QStringLiteral("/done"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(alerts));
        EXPECT_TRUE(file.commit());
    };

    QString lockedTaken, openTaken;
    const bool ready = testhelpers::waitUntil([&] { return exists("ready"); }, kExchangeWait);
    if (ready) {
        // Locked: the plain program's addresses must not wait for the unlock.
        plainPost("192.0.2.81");
        lockedTaken = handOffUntilTaken(100);
        // Open: the plain program's are not taken either.
        if (lockedTaken.isEmpty())
            done(0);
        else if (testhelpers::waitUntil([&] { return exists("unlocked"); }, kExchangeWait)) {
            plainPost("192.0.2.83");
            openTaken = handOffUntilTaken(110);
            done(openTaken.isEmpty() ? 1 : 2);
        }
    }
    child.join();
    ASSERT_TRUE(ready) << configurator.output.toStdString();
    ASSERT_FALSE(lockedTaken.isEmpty() || openTaken.isEmpty())
        << "no hand-off was taken in " << kHandoffTries << " tries\n"
        << watcherOutput.toStdString() << configurator.output.toStdString();
    ASSERT_EQ(configurator.exitCode, 0) << configurator.output.toStdString();

    // What the unlock prompt named: the watcher's taken address alone.
    EXPECT_EQ(configurator.first(QStringLiteral("waiting")).value(QStringLiteral("waiting")).toString(),
              QStringLiteral("add to the Main Block List:\n") + lockedTaken)
        << configurator.output.toStdString();
    QStringList told;
    for (const QJsonObject &event : configurator.events)
        if (event.contains(QStringLiteral("alert")))
            told.append(event.value(QStringLiteral("alert")).toString());
    EXPECT_EQ(told, QStringList({QStringLiteral("IP Address %1 has been added to Tarvo Main Block List").arg(lockedTaken),
                                 QStringLiteral("IP Address %1 has been added to Tarvo Main Block List").arg(openTaken)}))
        << configurator.output.toStdString();
    EXPECT_EQ(configurator.first(QStringLiteral("entries")).value(QStringLiteral("entries")).toArray(),
              QJsonArray({lockedTaken, openTaken}))
        << configurator.output.toStdString();
    const QStringList table = blockListTable();
    EXPECT_TRUE(table.contains(lockedTaken) && table.contains(openTaken)) << table.join(u' ').toStdString();
    for (const QString &refused : notTaken + QStringList{QStringLiteral("192.0.2.81"), QStringLiteral("192.0.2.83")})
        EXPECT_FALSE(table.contains(refused)) << refused.toStdString() << " in " << table.join(u' ').toStdString();
}

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

int runFirstConfigurator(const QString &exchange, const QString &resources)
{
    int alerts = 0;
    if (!startHandoffChild(resources, &alerts))
        return 1;
    // The configurator's own listener, with the check every observer of the
    // suite makes of a poster.
    interactions().startObserving();
    if (!touch(exchange + QStringLiteral("/ready")))
        return 1;
    const QString done = exchange + QStringLiteral("/done");
    if (!testhelpers::waitUntil(
            [&] { return !administratorLock().waitingWork().isEmpty() || QFile::exists(done); }, kExchangeWait)
        || administratorLock().waitingWork().isEmpty())
        return 2;
    printHandoffEvent({{QStringLiteral("waiting"), administratorLock().waitingWork().join(u'|')}});
    // The administrator's password was accepted at the prompt.
    administratorLock().unlockedByLocalAuthentication();
    if (!testhelpers::waitUntil([&] { return alerts == 1; }, kExchangeWait) || !touch(exchange + QStringLiteral("/unlocked")))
        return 3;
    // The test says how many alerts its hand-offs made once the last is
    // answered; the configurator tells each after the helper's apply and save.
    QFile told(done);
    if (!testhelpers::waitUntil([&] { return QFile::exists(done); }, 2 * kExchangeWait) || !told.open(QIODevice::ReadOnly))
        return 4;
    const int expected = told.readAll().toInt();
    if (!testhelpers::waitUntil([&] { return alerts >= expected; }, kExchangeWait) || alerts != expected)
        return 5;
    printMainBlockListEntries();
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
