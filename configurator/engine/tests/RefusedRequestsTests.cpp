/*
 * Runs configurator requests against a helper server and a logging daemon server that both turn
 * down everything, and checks the alert each one ends in. The fixture supplies the client side and
 * the list of alerts. A table pairs an action with the exact message expected, and one loop clears
 * the alerts, performs the action, lets pending answers arrive and compares. The cases share one
 * set of servers, one temporary root and one start-up object, so they run in table order on
 * whatever files earlier cases left behind.
 */
#include "configurator/engine/tests/StartupTestSupport.h"

#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/panes/LogDatabasePane.h"
#include "configurator/engine/startup/TVStartup.h"
#include "platform/foundation/PropertyList.h"

#include <QCoreApplication>
#include <algorithm>

using namespace startuptest;

namespace {

class RefusedRequestsTest : public StartupFixture {
protected:
    void SetUp() override
    {
        StartupFixture::SetUp();
        // Done on both sides of a test, so that a daemon connection made under one test's servers
        // is not carried into another.
        releaseDaemonConnection();
    }
    void TearDown() override
    {
        releaseDaemonConnection();
        StartupFixture::TearDown();
    }
    // The alerts that tell a refusal, once every answer has come back.
    QStringList refusals()
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. If the helper stays busy the failure is recorded and the alerts
        // gathered so far are still returned.
        EXPECT_TRUE(helperIsIdle());
        // One pass may handle an event that posts another, so a few passes are made before the
        // alerts are read.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QStringList told;
        for (const TRVAlert &alert : std::as_const(alerts))
            if (alert.message.startsWith(QStringLiteral("Only an administrator can ")))
                told.append(alert.message);
        return told;
    }
    // Writes just enough of an application bundle to carry a build number: an Info.plist holding
    // CFBundleVersion and nothing else.
    void layBuild(const QString &bundle, const char *build)
    {
        QDir().mkpath(bundle + QStringLiteral("/Contents"));
        PropertyList::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                                QVariantMap{{QStringLiteral("CFBundleVersion"), QString::fromLatin1(build)}});
    }
};

// Each request of the configurator that the helper or the logging daemon
// refuses to a user who is not an administrator is told in the words of
// what was asked, once however many requests it took.
TEST_F(RefusedRequestsTest, EachRefusalNamesItsOwnRequest)
{
    HelperServer helper(kHelperMachServiceName, QStringLiteral("616"));
    RecorddServer daemon(kRecorddMachServiceName, QStringLiteral("2.6"));
    ASSERT_TRUE(helper.started() && daemon.started());
    // The returned text is the reason for refusing. It differs from the wording expected in the
    // alerts, so a message that merely passed it on would fail the comparison.
    const auto no = [](const QString &) { return QStringLiteral("user 65534 is neither root nor an administrator"); };
    helper.setRequestFilter(no);
    daemon.setRequestFilter(no);
    const QString resources = makeResources();
    AppDelegate delegate({QStringLiteral("Tarvo")}, nullptr,
                         Bundle::atPath(root.path() + QStringLiteral("/Tarvo.app")));
    TVStartup sequence;
    // No window: the purge is all it does.
    LogDatabasePane pane(nullptr, {});

    // `ask` prepares the files its case needs and then makes the request; `told` is the whole
    // alert text. The lambdas capture by reference, so they must run while the locals above are
    // alive.
    const struct {
        const char *what;
        std::function<void()> ask;
        QString told;
    } cases[] = {
        {"the start-up's folders", [&] { sequence.checkDirectories(); },
         QStringLiteral("Only an administrator can create Tarvo's folders")},
        {"the start-up's update of the logging daemon",
         [&] {
             // The bundled program is 2.6 and the installed one 2.5, which gives the update
             // something to ask for. A failed assertion leaves only this lambda, and the loop goes
             // on to the comparison.
             ASSERT_TRUE(copyFile(embeddedInfoProgram(QStringLiteral("pfrecordd-2.6")), resources + "/pfrecordd"));
             ASSERT_TRUE(
                 copyFile(embeddedInfoProgram(QStringLiteral("pfrecordd-2.5")), sysPath(kInstalledPFRecorddPath)));
             sequence.updateLoggingDaemon();
         },
         QStringLiteral("Only an administrator can update pfrecordd")},
        {"the start-up's update of the boot script",
         [&] {
             // The installed script and the bundled one differ in content, v1 against v2, so there
             // is an update to request.
             root.writeFile(QStringLiteral("/Library/Application Support/Tarvo/Scripts/pfstartup.sh"), "v1");
             root.writeFile(QStringLiteral("/Tarvo.app/Contents/Resources/pfstartup.sh"), "v2");
             sequence.updateBootScript();
         },
         QStringLiteral("Only an administrator can update the boot script")},
        {"the start-up's removal of old boot scripts",
         [&] {
             answers = {0};
             sequence.removeTarvo1BootScripts();
         },
         QStringLiteral("Only an administrator can uninstall Tarvo 1.x boot scripts")},
        {"the start-up's removal of an old companion",
         [&] {
             // Installed build 450 against bundled build 617 makes the installed companion the
             // older of the two.
             layBuild(sysPath(QStringLiteral("/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app")), "450");
             layBuild(resources + QStringLiteral("/Tarvo Menulet.app"), "617");
             sequence.removeOldMenulet();
         },
         QStringLiteral("Only an administrator can uninstall the old Tarvo Menulet")},
        {"the log's purge",
         [&] {
             answers = {0};
             pane.purgeNow(7, 0, 1700000000);
             // The daemon's answer, which the helper's idleness does not wait for.
             ASSERT_TRUE(waitUntil([&] {
                 // This only waits for an alert with the common opening; the exact wording is
                 // compared in the loop afterwards.
                 return std::any_of(alerts.cbegin(), alerts.cend(), [](const TRVAlert &a) {
                     return a.message.startsWith(QStringLiteral("Only an administrator"));
                 });
             }));
         },
         QStringLiteral("Only an administrator can purge the PF log")},
        {"the companion's install", [&] { delegate.installTarvoMenulet(); },
         QStringLiteral("Only an administrator can install Tarvo Menulet")},
        {"the companion's uninstall", [&] { delegate.uninstallTarvoMenulet(); },
         QStringLiteral("Only an administrator can uninstall Tarvo Menulet")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        c.ask();
        // Comparing whole lists checks the count as well as the text: no alert, a second one or
        // another request's wording all fail.
        EXPECT_EQ(refusals(), QStringList{c.told});
    }
    // After all the cases neither server has a request on record, so the alerts came from refusals
    // and not from work that was carried out.
    EXPECT_TRUE(helper.requests->all().isEmpty());
    EXPECT_TRUE(daemon.requests->all().isEmpty());
}

} // namespace
