// The carried boot script under the PF stand-in, in a private root: started
// by launchd from the carried job at the emulated boot it loads the applied
// ruleset and enables PF; without a usable ruleset it leaves PF alone.
#include "BootRoot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <functional>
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

// A tables file the boot cannot trust never leaves the machine without its
// rules: they are loaded with those tables empty, the damaged file (a link or
// folder as itself, never followed) is kept beside it, and the boot says so.
TEST_F(BootScriptRoot, ADamagedTablesFileBootsTheRulesWithItsTablesEmpty)
{
    const QByteArray tables = "table <banned> persist { 203.0.113.9, 198.51.100.123 }\n";
    root.writeFile(QStringLiteral("/outside/tables"), tables);
    root.writeFile(QStringLiteral("/etc/tarvo/pf.conf"), "include \"/etc/tarvo/tarvo.tables\"\n"
                                                         "block in quick from <banned>\n"
                                                         "block in quick proto tcp from any to any port 23 label \"kept\"\n"
                                                         "pass all no state\n");
    const QString tablesFile = sysPath(QStringLiteral("/etc/tarvo/tarvo.tables"));
    const auto tablesEntries = [](const QString &pattern) {
        return QDir(sysPath(QStringLiteral("/etc/tarvo"))).entryList({pattern}, QDir::AllEntries | QDir::System);
    };
    const auto contents = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    };
    struct Damage {
        const char *what;
        std::function<void()> make;
    };
    const auto writeTables = [&](const QByteArray &bytes) { root.writeFile(QStringLiteral("/etc/tarvo/tarvo.tables"), bytes); };
    const Damage damages[] = {
        {"cut mid-address", [&] { writeTables(tables.left(tables.size() - 5)); }},
        {"garbage", [&] { writeTables("<html><body>502 Bad Gateway</body></html>\n"); }},
        {"zeroed", [&] { writeTables(QByteArray(tables.size(), '\0')); }},
        {"a link", [&] { QFile::link(sysPath(QStringLiteral("/outside/tables")), tablesFile); }},
        {"a dangling link", [&] { QFile::link(sysPath(QStringLiteral("/outside/gone")), tablesFile); }},
        {"a folder", [&] { QDir().mkpath(tablesFile); }},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        pfctl({QStringLiteral("-d")});
        pfctl({QStringLiteral("-F"), QStringLiteral("all")});
        for (const QString &name : tablesEntries(QStringLiteral("tarvo.tables*"))) {
            const QFileInfo entry(sysPath(QStringLiteral("/etc/tarvo/")) + name);
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
        d.make();
        QString output;
        EXPECT_EQ(runScript(&output), 0) << output.toStdString();
        EXPECT_TRUE(pfEnabled());
        EXPECT_TRUE(pfctl({QStringLiteral("-sr")}).contains(QStringLiteral("kept"))) << pfctl({QStringLiteral("-sr")}).toStdString();
        EXPECT_FALSE(pfctl({QStringLiteral("-t"), QStringLiteral("banned"), QStringLiteral("-T"), QStringLiteral("show")})
                         .contains(QStringLiteral("203.0.113.9")));
        EXPECT_TRUE(output.contains(QStringLiteral("moved aside as /etc/tarvo/tarvo.tables.damaged-"))) << output.toStdString();
        const QStringList aside = tablesEntries(QStringLiteral("tarvo.tables.damaged-*"));
        EXPECT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
        EXPECT_EQ(contents(tablesFile), QByteArray());
    }
    // The link's target was neither read into PF nor changed.
    EXPECT_EQ(contents(sysPath(QStringLiteral("/outside/tables"))), tables);
}

// An apply whose load was never confirmed (the helper ended before it knew)
// left its files in place, the ones they replaced kept beside them. The boot
// loads the new files when PF takes them, and otherwise the ones before
// them, the last rules PF held: never none.
TEST_F(BootScriptRoot, AnUnconfirmedApplyThatDoesNotLoadBootsTheRulesBeforeIt)
{
    struct Unconfirmed {
        const char *what;
        const char *newRules;
        const char *previousRules; // nullptr: the apply added pf.conf
        int status;
        const char *loaded; // a label of the rules in force, or nullptr for none
    };
    const Unconfirmed cases[] = {
        {"loads", "pass all label \"new\"\n", "pass all label \"before\"\n", 0, "new"},
        {"refused", "pass in bogus words\n", "pass all label \"before\"\n", 0, "before"},
        {"refused, the first apply", "pass in bogus words\n", nullptr, 1, nullptr},
    };
    const QString folder = QStringLiteral("/etc/tarvo/");
    const auto exists = [&](const QString &name) { return QFileInfo::exists(sysPath(folder + name)); };
    for (const Unconfirmed &c : cases) {
        SCOPED_TRACE(c.what);
        pfctl({QStringLiteral("-d")});
        pfctl({QStringLiteral("-F"), QStringLiteral("all")});
        QDir(sysPath(folder)).removeRecursively();
        root.writeFile(folder + QStringLiteral("pf.conf"), c.newRules);
        root.writeFile(folder + QStringLiteral("tarvo.extra"), "added by the apply\n");
        QByteArray added = "tarvo.extra\n";
        if (c.previousRules)
            root.writeFile(folder + QStringLiteral(".pf.conf.tarvo-previous"), c.previousRules);
        else
            added += "pf.conf\n";
        root.writeFile(folder + QStringLiteral(".tarvo-generation-unloaded"), added);

        QString output;
        EXPECT_EQ(runScript(&output), c.status) << output.toStdString();
        const QString rules = pfctl({QStringLiteral("-sr")});
        EXPECT_EQ(pfEnabled(), c.loaded != nullptr);
        EXPECT_EQ(rules.contains(QLatin1String(c.loaded ? c.loaded : "pass")), c.loaded != nullptr)
            << rules.toStdString();
        // Loaded, the apply waits for the helper to confirm it; refused, the
        // files are the ones before it again, nothing of it left.
        const bool refused = QByteArray(c.loaded ? c.loaded : "") != "new";
        EXPECT_EQ(exists(QStringLiteral(".tarvo-generation-unloaded")), !refused);
        EXPECT_EQ(exists(QStringLiteral("tarvo.extra")), !refused);
        EXPECT_EQ(exists(QStringLiteral(".pf.conf.tarvo-previous")), !refused && c.previousRules);
        EXPECT_EQ(output.contains(QStringLiteral("never confirmed")), refused) << output.toStdString();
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
