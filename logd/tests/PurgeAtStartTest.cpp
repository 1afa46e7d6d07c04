/*
 * Runs the log database's start-up purge against a fixed clock and configuration files written as
 * the configurator writes them, then checks which rows remain and what is printed. A test builds
 * preference entries, saves them with writeConfiguration() and calls run(), which returns the
 * printed lines. The rows come from fill(), with ages chosen so that the number left tells which
 * cutoff was applied. The last test also decodes the same file through the configurator's model
 * and holds the daemon's output against that reading.
 */
#include "model/logdb/testing/LogDbFixture.h"
#include "logd/PurgeAtStart.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestHelpers.h"
#include "model/store/ConfigurationPayload.h"
#include "model/store/ConfigurationFile.h"
#include "model/store/ConfigurationCodec.h"
#include "model/state/AppVersion.h"
#include "model/state/Preferences.h"

#include <QStringList>

namespace {

// A preferences entry as the configurator writes it, with the three purge
// keys as given (an invalid QVariant leaves the key out).
QVariantMap preferences(const QVariant &purge, const QVariant &unit, const QVariant &time)
{
    QVariantMap p = preferencesDictionary(FirewallPreferences(), QStringLiteral("612"));
    // Removing the key comes first because an invalid value must leave it absent; skipping the
    // insert alone would keep whatever the full dictionary holds under it.
    for (const auto &[key, value] : {std::pair{"log_purgeRows", purge}, {"log_purgeUnit", unit}, {"log_purgeTime", time}}) {
        p.remove(key);
        if (value.isValid())
            p.insert(key, value);
    }
    return p;
}

// The half second proves that fractions survive the calculation: a 7-day purge must print its
// cutoff as 1699395200.5.
constexpr double kNow = 1700000000.5;
constexpr double kDay = 86400;

// The helpers share one configuration file and one log database, so a second run() within a test
// sees the rows the first one left, and a second writeConfiguration() replaces the settings.
class PurgeAtStartTest : public LogDbFixture {
protected:
    // Writes the configuration as the configurator's store does.
    void writeConfiguration(const QVariantList &objects)
    {
        const QString path = PurgeAtStart::configurationPath();
        root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/Configuration"));
        // A failed ASSERT leaves this helper, not the calling test: the failure is recorded, but
        // the test goes on with whatever file is there.
        ASSERT_TRUE(saveConfigurationPayload(configurationPayload(configurationFileRoot(objects, appVersionString())),
                                             path));
    }
    // Rows at now - 400 days, now - 8 days, now - 6 days and now.
    void fill()
    {
        // A 7-day cutoff keeps two of these rows, a 3-day one keeps one and a 30-day one keeps
        // three. The oldest is past 366 days but far inside 366 months.
        write({logRecord(kNow - 400 * kDay), logRecord(kNow - 8 * kDay), logRecord(kNow - 6 * kDay),
               logRecord(kNow)});
    }
    QStringList run()
    {
        testhelpers::PrintCapture printed;
        // The clock is passed in, so the cutoff does not depend on the day the test runs. The
        // capture above must already exist, or the purge's lines would be missed.
        PurgeAtStart([] { return kNow; }).purgeAtStart();
        return printed.prints();
    }
};

} // namespace

TEST_F(PurgeAtStartTest, RetentionTable)
{
    const QVariant yes(true), no(false);
    // In the two-entry case the entry with unit 5 does not stop the second one, whose 7 days leave
    // two rows. In the last case one month counts as 30 days, so the 400-day row goes and three
    // stay.
    const struct {
        const char *name;
        QVariantList objects;
        qint64 rowsLeft;   // of the four; 4 means "no purge"
    } cases[] = {
        {"purge off", {preferences(no, qlonglong(0), qlonglong(7))}, 4},
        {"unit 2", {preferences(yes, qlonglong(2), qlonglong(7))}, 4},
        {"time 0", {preferences(yes, qlonglong(0), qlonglong(0))}, 4},
        {"time 367", {preferences(yes, qlonglong(0), qlonglong(367))}, 4},
        // Read as the configurator reads it: the default 3, here days.
        {"time as text", {preferences(yes, qlonglong(0), "7")}, 1},
        {"switch as a number", {preferences(qlonglong(1), qlonglong(0), qlonglong(7))}, 4},
        {"7 days", {preferences(yes, qlonglong(0), qlonglong(7))}, 2},
        {"366 months", {preferences(yes, qlonglong(1), qlonglong(366))}, 4},
        {"first invalid, second valid",
         {preferences(yes, qlonglong(5), qlonglong(7)), preferences(yes, qlonglong(0), qlonglong(7))}, 2},
        {"object without a class name",
         {QVariantMap{{"log_purgeRows", true}}, preferences(yes, qlonglong(1), qlonglong(1))}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a database of its own: rows left over from the case before would be
        // counted with the four new ones. The tables are made again before fill() writes into
        // them.
        stopWriter();
        QFile::remove(logDatabasePath());
        TVSQLite().prepareTables();
        fill();
        writeConfiguration(c.objects);
        const QStringList printed = run();
        EXPECT_EQ(queries.countRows(), c.rowsLeft);
        // Four rows left normally means that no purge ran. With 366 months one does run, but its
        // cutoff lies 366 x 30 = 10980 days back, older than the oldest row, so it prints a purge
        // message and deletes nothing.
        if (c.rowsLeft == 4 && QString(c.name) != "366 months") {
            EXPECT_EQ(printed, QStringList{"no purge"});
        }
    }
}

TEST_F(PurgeAtStartTest, MessagesNameTheUnitAndTheEndDate)
{
    fill();
    writeConfiguration({preferences(true, qlonglong(0), qlonglong(7))});
    // The message gives the cutoff as a local date, so the zone is pinned to UTC while the purge
    // runs; tzset() makes the C library take up the change.
    setenv("TZ", "UTC0", 1);
    tzset();
    const QStringList printed = run();
    unsetenv("TZ");
    tzset();
    // first() must not be called on an empty list, so the test stops here if nothing was printed.
    ASSERT_FALSE(printed.isEmpty());
    // 1700000000.5 - 604800
    EXPECT_EQ(printed.first(), "purge pf log db: deleting rows older than 7 days (07 November 2023 22:13:20, "
                               "epoch: 1699395200.5) ...");

    writeConfiguration({preferences(true, qlonglong(1), qlonglong(366))});
    EXPECT_TRUE(run().first().contains(" 366 months ("));
    EXPECT_EQ(queries.countRows(), 2) << "the 7-day purge left two rows, and 366 x 30 days reach neither";
}

TEST_F(PurgeAtStartTest, UnreadableConfigurationsPurgeNothing)
{
    fill();
    EXPECT_EQ(run(), QStringList{"no purge"}) << "no configuration file";
    root.writeFile(QStringLiteral("/Library/Application Support/Tarvo/Configuration/tarvo.conf"), "not a list");
    EXPECT_EQ(run(), QStringList{"no purge"});
    // This file is a well-formed property list with the expected key, so reading gets further than
    // with plain text and fails on the archived bytes inside.
    const QVariantList notArchived = {QVariantMap{{"TarvoConfiguration", QByteArray("junk")}}};
    ASSERT_TRUE(PropertyList::writeFile(PurgeAtStart::configurationPath(), notArchived));
    EXPECT_EQ(run(), QStringList{"no purge"});
    // An empty list and a list with an element that is not a map both give no value at all, which
    // is different from a configuration without objects.
    EXPECT_FALSE(configurationObjects({}).has_value());
    EXPECT_FALSE(configurationObjects({QVariantMap{}, QString("x")}).has_value());
    // Counted once at the end: the same four rows have been through all the runs above, so a
    // deletion in any of them would show.
    EXPECT_EQ(queries.countRows(), 4);
}

// The daemon purges by the setting the configurator shows for the same file:
// a missing or damaged entry reads as the configurator's decode reads it.
TEST_F(PurgeAtStartTest, ReadsTheSettingAsTheConfiguratorDoes)
{
    // An invalid QVariant makes preferences() leave the key out, which is how the "missing" cases
    // are built.
    const QVariant yes(true), no(false), gone;
    const struct {
        const char *name;
        QVariantList objects;
        const char *purged;   // the unit and time the daemon purges by, or nullptr
    } cases[] = {
        {"7 days", {preferences(yes, qlonglong(0), qlonglong(7))}, "7 days"},
        {"time missing", {preferences(yes, qlonglong(0), gone)}, "3 days"},
        {"time as text", {preferences(yes, qlonglong(0), "7")}, "3 days"},
        {"time as a real", {preferences(yes, qlonglong(0), 7.5)}, "3 days"},
        {"unit missing", {preferences(yes, gone, qlonglong(7))}, "7 months"},
        {"unit and time missing", {preferences(yes, gone, gone)}, "3 months"},
        {"purge off", {preferences(no, qlonglong(0), qlonglong(7))}, nullptr},
        {"purge switch missing", {preferences(gone, qlonglong(0), qlonglong(7))}, nullptr},
        {"time 0", {preferences(yes, qlonglong(0), qlonglong(0))}, nullptr},
        {"entry the configurator leaves out",
         {[] {
             // Complete, this entry would purge by 7 days. Without the policy key the configurator
             // drops the whole entry, so its purge settings must not count either.
             QVariantMap p = preferences(true, qlonglong(0), qlonglong(7));
             p.remove("pref_mainInboundPolicy");
             return p;
         }()},
         nullptr},
        {"a later entry turns it off",
         {preferences(yes, qlonglong(0), qlonglong(7)), preferences(no, qlonglong(0), qlonglong(7))}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeConfiguration(c.objects);
        // The configurator's reading of the same file.
        FirewallModel configurator;
        buildConfiguration(readConfigurationFile(PurgeAtStart::configurationPath()).objects, {}, configurator);
        const FirewallPreferences &shown = configurator.preferences;
        const QString configured = QStringLiteral("%1 %2").arg(shown.logPurgeTime).arg(QLatin1String(shown.logPurgeUnit == 0 ? "days" : "months"));
        // The limits the daemon is expected to apply: 1 to 366, in unit 0 or 1. The text above
        // calls any unit but 0 "months", so it means something only when this holds.
        const bool purges = shown.logPurgeRows && shown.logPurgeTime >= 1 && shown.logPurgeTime <= 366
                            && (shown.logPurgeUnit == 0 || shown.logPurgeUnit == 1);
        // First the configurator's reading is checked against the table; an empty string on both
        // sides stands for no purge.
        EXPECT_EQ(purges ? configured : QString(), c.purged ? QString(c.purged) : QString());

        // No rows are filled in this test: only the printed lines are compared, and the expected
        // text comes from the configurator's values, not from the table.
        const QStringList printed = run();
        ASSERT_FALSE(printed.isEmpty());
        if (purges)
            EXPECT_TRUE(printed.first().startsWith("purge pf log db: deleting rows older than " + configured + " ("))
                << printed.first().toStdString();
        else
            EXPECT_EQ(printed.last(), "no purge");
    }
}
