// The carried boot script under the PF stand-in, in a private root: started
// by launchd from the carried job at the emulated boot it loads the applied
// ruleset and enables PF; without a usable ruleset it leaves PF alone.
#include "BootRoot.h"

#include <QDeadlineTimer>
#include <QThread>

using namespace restest;

namespace {

class BootJob : public BootScriptRoot {
protected:
    void prepareRoot() override
    {
        BootScriptRoot::prepareRoot();
        root.makeDir(QStringLiteral("/Library/LaunchDaemons"));
        ASSERT_TRUE(QFile::copy(resource(QStringLiteral("tarvoapp.pfstartup.plist")),
                                sysPath(QStringLiteral("/Library/LaunchDaemons/tarvoapp.pfstartup.plist"))));
        // The ruleset of a preset with an address group, applied earlier.
        const std::optional<QString> error = configuration().load(resource(QStringLiteral("preset2.conf")));
        ASSERT_FALSE(error) << error->toStdString();
        ASSERT_TRUE(writeRuleset());
    }
};

TEST_F(BootJob, EnablesPfWithTheAppliedRulesetAtBoot)
{
    QDeadlineTimer deadline(20000);
    while (!pfEnabled() && !deadline.hasExpired())
        QThread::msleep(50);
    ASSERT_TRUE(pfEnabled()) << pfctl({QStringLiteral("-si")}).toStdString();
    // Enabling comes after the load, so the ruleset is in place by now.
    EXPECT_TRUE(pfctl({QStringLiteral("-sr")}).contains(QStringLiteral("tarvo.inbound")));
    EXPECT_TRUE(pfctl({QStringLiteral("-a"), QStringLiteral("tarvo.inbound"), QStringLiteral("-sr")})
                    .contains(QStringLiteral("bruteforce")));
    // The tables file came in through the ruleset's include.
    EXPECT_TRUE(pfctl({QStringLiteral("-t"), QStringLiteral("admins"), QStringLiteral("-T"), QStringLiteral("show")})
                    .contains(QStringLiteral("10.0.0.0/8")));
}

struct UnusableRuleset {
    const char *what;
    const char *pfConf;   // nullptr: none written
    const char *message;
};

TEST_F(BootScriptRoot, LeavesPfAloneWithoutAUsableRuleset)
{
    const UnusableRuleset cases[] = {
        {"no ruleset", nullptr, "no Tarvo ruleset at /etc/tarvo/pf.conf"},
        {"ruleset pfctl refuses", "pass in bogus words\n", "could not be loaded"},
    };
    for (const UnusableRuleset &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(sysPath(QStringLiteral("/etc/tarvo/pf.conf")));
        if (c.pfConf)
            root.writeFile(QStringLiteral("/etc/tarvo/pf.conf"), c.pfConf);
        QString output;
        EXPECT_EQ(runScript(&output), 1);
        EXPECT_TRUE(output.contains(QLatin1String(c.message))) << output.toStdString();
        EXPECT_FALSE(pfEnabled());
    }
}

// Run again while PF is already on (the job reloaded), the script still
// loads the ruleset and succeeds.
TEST_F(BootScriptRoot, SucceedsWhenPfIsAlreadyEnabled)
{
    root.writeFile(QStringLiteral("/etc/tarvo/pf.conf"), "block in all\n");
    QString output;
    ASSERT_EQ(runScript(&output), 0) << output.toStdString();
    ASSERT_TRUE(pfEnabled());
    root.writeFile(QStringLiteral("/etc/tarvo/pf.conf"), "pass out all label \"second\"\n");
    EXPECT_EQ(runScript(&output), 0) << output.toStdString();
    EXPECT_TRUE(pfctl({QStringLiteral("-sr")}).contains(QStringLiteral("second")));
}

} // namespace
