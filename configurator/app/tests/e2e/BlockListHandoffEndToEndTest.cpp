// Addresses handed to the Main Block List, against the real helper: "added"
// is said only once PF runs them and the configuration file holds them; a
// user whose administrator's rights were taken while the configurator ran is
// told the hand-off is refused, whether the configurator's own check or the
// helper says so, and nothing reaches PF or the file.
#include "ConfiguratorHelperFixture.h"
#include "HandoffChild.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "model/store/ConfigurationFile.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "platform/xpc/tests/ProbeRun.h"
#include "ui/common/AlertPresenter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <cstdio>
#include <sys/stat.h>
#include <thread>

namespace {

// One test hands an address over inside its own process and checks PF's table and the saved file;
// the other needs a real unprivileged user, so it runs a copy of this test program as uid 65534.
// Parent and child keep in step through two empty files in a shared folder: the child makes
// "ready" once it has seen its rights, the parent takes them away and makes "go", and only then
// does the child hand its addresses over. The child reports in JSON lines on its standard output,
// which the parent reads as events after the child has ended.
const QString kHandoffRefused = QStringLiteral("Only an administrator can add addresses to the Main Block List");

class BlockListHandoffEndToEndTest : public ConfiguratorHelperTest {
protected:
    void SetUp() override
    {
        ConfiguratorHelperTest::SetUp();
        // A failed ASSERT in the base class returns only from the base's own function, so this one
        // has to ask before it goes on.
        if (HasFatalFailure())
            return;
        // The system's own anchor, which every generated ruleset loads, and
        // the configuration's folder, which the start-up has the helper make.
        root.writeFile(QStringLiteral("/etc/pf.anchors/com.apple"), {});
        ASSERT_TRUE(QDir().mkpath(QFileInfo(sysPath(kDefaultConfigurationPath)).absolutePath()));
    }
    void TearDown() override
    {
        servicesLibraryPathOverride().clear();
        // The lock and the library path belong to the process, not to the fixture: left as they
        // are, the next test would start unlocked.
        if (administratorLock().isUnlocked())
            administratorLock().authorizationViewDidDeauthorize();
        ConfiguratorHelperTest::TearDown();
    }

    // Before the first apply the table may not exist yet; pfctl then fails.
    static QStringList blockListTable() { return pfctlLines({"-t", "_blocklist", "-T", "show"}, false); }
    // A file that is missing and one that is empty both give an empty array, so a before-and-after
    // comparison also works where nothing was saved yet.
    QByteArray configurationFile() const
    {
        QFile file(sysPath(kDefaultConfigurationPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(BlockListHandoffEndToEndTest, AddedIsSaidOnceTheHelperAppliedAndSaved)
{
    const std::optional<QString> error = loadCarriedConfiguration(applicationResources());
    ASSERT_FALSE(error) << error->toStdString();
    QList<TRVAlert> alerts;
    // The presenter keeps a reference to the list, which is therefore declared before it and
    // destroyed after it.
    testhelpers::ScopedValue<AlertPresenter> presenter{alertPresenter(), [&](TRVAlert &alert) {
                                                           alerts.append(alert);
                                                           return 0;
                                                       }};
    // Unlocked before the hand-off, as a locked configurator keeps an address waiting until the
    // lock opens.
    administratorLock().unlockedByLocalAuthentication();
    TRVInteractions listener(nullptr, [](const DistributedNotification &) { return true; });
    listener.addAddressesToMainBlockList({QStringLiteral("192.0.2.77")}, TRVInteractions::Source::Confirmed);
    // The helper answers later, on its connection.
    EXPECT_TRUE(alerts.isEmpty());
    ASSERT_TRUE(runUntil([&] { return !alerts.isEmpty(); }));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("IP Address 192.0.2.77 has been added to Tarvo Main Block List"));
    EXPECT_TRUE(blockListTable().contains(QStringLiteral("192.0.2.77"))) << blockListTable().join(u' ').toStdString();
    // The saved file, loaded as the next start loads it, lists it.
    const std::optional<QString> reloaded = configuration().load(sysPath(kDefaultConfigurationPath));
    ASSERT_FALSE(reloaded) << reloaded->toStdString();
    ASSERT_TRUE(mainBlockListAccess().entries());
    QStringList listed;
    for (const TVAddress::Ptr &entry : *mainBlockListAccess().entries())
        listed.append(entry->address);
    // Compared as a whole list, so an entry too many or the address listed twice fails as well.
    EXPECT_EQ(listed, QStringList{QStringLiteral("192.0.2.77")});
}

TEST_F(BlockListHandoffEndToEndTest, AUserWhoseRightsWentIsToldItIsRefusedAndNothingChanges)
{
    // The configurator as the install leaves it, run by "nobody", an
    // administrator of the root until the test takes the rights away.
    const gid_t clients = clientgrouptest::giveRootClientGroup(root.path());
    ASSERT_NE(clients, 0u);
    const QString groupFile = root.path() + QStringLiteral("/etc/group");
    // Replaces the whole "sudo" line: "nobody" gives "sudo:x:27:nobody", and an empty argument
    // gives "sudo:x:27:", a group that exists but has no members. The ASSERTs in here leave only
    // the lambda, hence the check around the first call.
    const auto writeGroups = [&](const QByteArray &administrators) {
        QFile file(groupFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArrayList lines = file.readAll().split('\n');
        file.close();
        lines.removeIf([](const QByteArray &line) { return line.startsWith("sudo:"); });
        lines.insert(0, "sudo:x:27:" + administrators);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join('\n'));
    };
    ASSERT_NO_FATAL_FAILURE(writeGroups("nobody"));
    const QString program = root.path() + QStringLiteral("/clients/handoff/configurator");
    ASSERT_TRUE(clientgrouptest::copyClientProgram(QCoreApplication::applicationFilePath(), program, clients));
    const QString exchange = root.path() + QStringLiteral("/clients/exchange");
    const QString home = root.path() + QStringLiteral("/clients/home");
    for (const QString &folder : {exchange, home})
        ASSERT_TRUE(QDir().mkpath(folder));
    // The child runs as 65534 and has to get through each folder on the way to the socket folder,
    // its program, the exchange, its home and the resources.
    for (const QString &folder : {sysPath(QStringLiteral("/var/run/xpc")), QFileInfo(program).absolutePath(), exchange,
                                  home, applicationResources()})
        clientgrouptest::openFoldersToOthers(root.path(), folder);
    ::chmod(QFile::encodeName(exchange).constData(), 01777);
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
    const QByteArray fileBefore = configurationFile();

    QProcessEnvironment env = clientEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TARVO_LOG_STDERR"), QStringLiteral("0"));
    ProbeRun run;
    // The child is run from a thread so that this one can change the groups meanwhile. The thread
    // fills `run`, which may be read only after the join.
    std::thread child([&] {
        run = runProbeAs({65534, 65534, false}, program,
                         {QString::fromLatin1(kHandoffChildArgument), exchange, applicationResources()}, {}, env);
    });
    // Its rights go while it runs, once it has seen them.
    const bool ready = testhelpers::waitUntil([&] { return QFile::exists(exchange + QStringLiteral("/ready")); }, 60000);
    if (ready)
        writeGroups("");
    // Made even when "ready" never came, so that a late child does not sit out its own wait.
    // Nothing between the thread's start and its join may return from the test, since destroying a
    // joinable std::thread ends the process; that is why this is an EXPECT and `ready` is asserted
    // after the join.
    QFile go(exchange + QStringLiteral("/go"));
    EXPECT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    child.join();
    ASSERT_TRUE(ready) << run.output.toStdString();
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();

    // Shows that the rights were there at first, so the refusals below come from their loss.
    EXPECT_TRUE(run.first(QStringLiteral("mayChange")).value(QStringLiteral("mayChange")).toBool());
    QStringList told;
    for (const QJsonObject &event : run.events)
        if (event.contains(QStringLiteral("alert")))
            told.append(event.value(QStringLiteral("alert")).toString());
    // The configurator's own check, then the helper's answer to the apply.
    EXPECT_EQ(told, QStringList({kHandoffRefused, kHandoffRefused})) << run.output.toStdString();
    EXPECT_TRUE(run.first(QStringLiteral("entries")).value(QStringLiteral("entries")).toArray().isEmpty())
        << run.output.toStdString();
    // Both refusals read the same to the user; the helper's log is what shows that one of them
    // came from the helper.
    EXPECT_FALSE(helperLog().filter(QStringLiteral("user 65534 is neither root nor an administrator")).isEmpty())
        << helperLog().join(u'\n').toStdString();
    const QStringList table = blockListTable();
    EXPECT_FALSE(table.contains(QStringLiteral("192.0.2.77")) || table.contains(QStringLiteral("192.0.2.78")));
    EXPECT_EQ(configurationFile(), fileBefore);
}

} // namespace

void printHandoffEvent(const QJsonObject &event)
{
    // Compact JSON holds no line break, so each event is exactly one line.
    std::fputs(QJsonDocument(event).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

void printMainBlockListEntries()
{
    QJsonArray entries;
    // No list at all is reported as an empty array, the same as a list without entries.
    if (const QList<TVAddress::Ptr> *list = mainBlockListAccess().entries())
        for (const TVAddress::Ptr &entry : *list)
            entries.append(entry->address);
    printHandoffEvent({{QStringLiteral("entries"), entries}});
}

// The presenter set here stays in place after the return and counts through `alerts`, so the
// caller's counter must outlive every alert.
bool startHandoffChild(const QString &resources, int *alerts)
{
    if (const std::optional<QString> error = loadCarriedConfiguration(resources)) {
        printHandoffEvent({{QStringLiteral("error"), *error}});
        return false;
    }
    alertPresenter() = [alerts](TRVAlert &alert) {
        ++*alerts;
        printHandoffEvent({{QStringLiteral("alert"), alert.message}});
        return 0;
    };
    return true;
}

// Returns 0 only when both hand-offs were answered with an alert; a failed load, a file that
// cannot be made or a wait of 60 seconds run out gives 1.
int runHandoffChild(const QString &exchange, const QString &resources)
{
    int alerts = 0;
    if (!startHandoffChild(resources, &alerts))
        return 1;
    administratorLock().unlockedByLocalAuthentication();
    // Reported before "ready" is made, because the parent takes the rights away as soon as that
    // file exists.
    printHandoffEvent({{QStringLiteral("mayChange"), mainBlockListAccess().userMayChange()}});
    QFile ready(exchange + QStringLiteral("/ready"));
    if (!ready.open(QIODevice::WriteOnly))
        return 1;
    ready.close();
    if (!testhelpers::waitUntil([&] { return QFile::exists(exchange + QStringLiteral("/go")); }, 60000))
        return 1;

    TRVInteractions listener(nullptr, [](const DistributedNotification &) { return true; });
    // The group file no longer names this user, so the configurator's own check refuses this
    // address.
    listener.addAddressesToMainBlockList({QStringLiteral("192.0.2.77")}, TRVInteractions::Source::Confirmed);
    // Rights that go between the check and the request: the helper says no.
    mainBlockListAccess().userMayChange = [] { return true; };
    listener.addAddressesToMainBlockList({QStringLiteral("192.0.2.78")}, TRVInteractions::Source::Confirmed);
    if (!testhelpers::waitUntil([&] { return alerts == 2; }, 60000))
        return 1;
    // Printed after the second alert, so the list shows what both refusals left in it.
    printMainBlockListEntries();
    return 0;
}
