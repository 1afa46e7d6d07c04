#include "model/logdb/testing/LogDbFixture.h"
#include "logd/PurgeAtStart.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestHelpers.h"
#include "model/store/ConfigurationPayload.h"
#include "model/store/ConfigurationFile.h"

#include <QStringList>

namespace {

QVariantMap preferences(const QVariant &purge, const QVariant &unit, const QVariant &time)
{
    QVariantMap p{{"tarvoClassName", "TRVPreferences"}};
    if (purge.isValid())
        p.insert("log_purgeRows", purge);
    if (unit.isValid())
        p.insert("log_purgeUnit", unit);
    if (time.isValid())
        p.insert("log_purgeTime", time);
    return p;
}

constexpr double kNow = 1700000000.5;
constexpr double kDay = 86400;

class PurgeAtStartTest : public LogDbFixture {
protected:
    // Writes the configuration as the configurator's store does.
    void writeConfiguration(const QVariantList &objects)
    {
        const QString path = PurgeAtStart::configurationPath();
        root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/Configuration"));
        ASSERT_TRUE(saveConfigurationPayload(configurationPayload(configurationFileRoot(objects)),
                                             path));
    }
    // Rows at now - 400 days, now - 8 days, now - 6 days and now.
    void fill()
    {
        write({logRecord(kNow - 400 * kDay), logRecord(kNow - 8 * kDay), logRecord(kNow - 6 * kDay),
               logRecord(kNow)});
    }
    QStringList run()
    {
        testhelpers::PrintCapture printed;
        PurgeAtStart([] { return kNow; }).purgeAtStart();
        return printed.prints();
    }
};

} // namespace

TEST_F(PurgeAtStartTest, RetentionTable)
{
    const QVariant yes(true), no(false);
    const struct {
        const char *name;
        QVariantList objects;
        qint64 rowsLeft;   // of the four; 4 means "no purge"
    } cases[] = {
        {"purge off", {preferences(no, qlonglong(0), qlonglong(7))}, 4},
        {"unit 2", {preferences(yes, qlonglong(2), qlonglong(7))}, 4},
        {"time 0", {preferences(yes, qlonglong(0), qlonglong(0))}, 4},
        {"time 367", {preferences(yes, qlonglong(0), qlonglong(367))}, 4},
        {"time as text", {preferences(yes, qlonglong(0), "7")}, 4},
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
        stopWriter();
        QFile::remove(logDatabasePath());
        TVSQLite().prepareTables();
        fill();
        writeConfiguration(c.objects);
        const QStringList printed = run();
        EXPECT_EQ(queries.countRows(), c.rowsLeft);
        if (c.rowsLeft == 4 && QString(c.name) != "366 months") {
            EXPECT_EQ(printed, QStringList{"no purge"});
        }
    }
}

TEST_F(PurgeAtStartTest, MessagesNameTheUnitAndTheEndDate)
{
    fill();
    writeConfiguration({preferences(true, qlonglong(0), qlonglong(7))});
    setenv("TZ", "UTC0", 1);
    tzset();
    const QStringList printed = run();
    unsetenv("TZ");
    tzset();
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
    const QVariantList notArchived = {QVariantMap{{"TarvoConfiguration", QByteArray("junk")}}};
    ASSERT_TRUE(PropertyList::writeFile(PurgeAtStart::configurationPath(), notArchived));
    EXPECT_EQ(run(), QStringList{"no purge"});
    EXPECT_FALSE(configurationObjects({}).has_value());
    EXPECT_FALSE(configurationObjects({QVariantMap{}, QString("x")}).has_value());
    EXPECT_EQ(queries.countRows(), 4);
}
