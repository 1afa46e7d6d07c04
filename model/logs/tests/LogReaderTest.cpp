#include "LogDbFixture.h"
#include "model/logs/TRVSQLQuery.h"
#include "platform/foundation/TestHelpers.h"

#include <QFile>

namespace {

using LogReaderTest = LogDbFixture;
using testhelpers::PrintCapture;

QStringList take(PrintCapture &printed)
{
    const QStringList lines = printed.prints();
    printed.clear();
    return lines;
}

TEST_F(LogReaderTest, EmptyTableAndMissingFile)
{
    PrintCapture printed;
    const TRVSQLQuery reader(logDatabasePath());
    EXPECT_EQ(reader.getRowsCount(), 0);
    EXPECT_EQ(reader.getOldestRecordEpoch(), 0);
    EXPECT_EQ(reader.getNewestRecordEpoch(), 0);
    EXPECT_TRUE(reader.doQuery(0, 4e9).isEmpty());
    EXPECT_EQ(take(printed), QStringList());

    const QString missing = root.path() + QStringLiteral("/var/log/none.db");
    const TRVSQLQuery absent(missing);
    EXPECT_EQ(absent.getRowsCount(), 0);
    EXPECT_EQ(take(printed), QStringList{"SELECT COUNT statement could not be prepared"});
    EXPECT_EQ(absent.getOldestRecordEpoch(), 0);
    EXPECT_EQ(absent.getNewestRecordEpoch(), 0);
    EXPECT_EQ(take(printed), QStringList());
    EXPECT_TRUE(absent.doQuery(0, 4e9).isEmpty());
    EXPECT_EQ(take(printed), QStringList{"SELECT statement could not be prepared"});
    // A reader never creates the file.
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(LogReaderTest, RangesAreExclusiveNewestFirstAndCapped)
{
    const double base = 1700000000;
    std::vector<LogRecordInfo> records;
    for (int i = 0; i < 1500; ++i)
        records.push_back(logRecord(base + i));
    LogRecordInfo nobody = logRecord(base - 100);
    nobody.uid = 2147483647;
    records.push_back(nobody);
    LogRecordInfo minusTwo = logRecord(base - 50);
    minusTwo.uid = 4294967294U;
    records.push_back(minusTwo);
    write(records);

    const TRVSQLQuery reader(logDatabasePath());
    EXPECT_EQ(reader.getRowsCount(), 1502);
    EXPECT_EQ(reader.getOldestRecordEpoch(), base - 100);
    EXPECT_EQ(reader.getNewestRecordEpoch(), base + 1499);

    struct Case {
        double from, to;
        int count;
        double newest, oldest;
    };
    const Case cases[] = {
        {base - 1000, base + 2000, 1000, base + 1499, base + 500},   // the 1000 newest
        {base, base + 10, 9, base + 9, base + 1},                    // both bounds left out
        {base + 0.5, base + 2.5, 2, base + 2, base + 1},             // bounds are real numbers
        {base + 10, base + 10, 0, 0, 0},
        {base + 20, base + 10, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from - base);
        const QVariantList rows = reader.doQuery(c.from, c.to);
        ASSERT_EQ(rows.size(), c.count);
        if (!c.count)
            continue;
        EXPECT_EQ(rows.first().toMap().value("epoch").toDouble(), c.newest);
        EXPECT_EQ(rows.last().toMap().value("epoch").toDouble(), c.oldest);
        for (qsizetype i = 1; i < rows.size(); ++i)
            ASSERT_GT(rows[i - 1].toMap().value("epoch").toDouble(), rows[i].toMap().value("epoch").toDouble());
    }

    // The same dictionaries as the daemon's own query.
    EXPECT_EQ(reader.doQuery(base - 1000, base + 2000), queries.queryRows(base - 1000, base + 2000));
    const QVariantList users = reader.doQuery(base - 101, base - 49);
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].toMap().value("uid"), QStringLiteral("-2"));
    EXPECT_EQ(users[1].toMap().value("uid"), QStringLiteral(""));
    EXPECT_EQ(users[1].toMap().value("epoch"), QStringLiteral("1699999900.0"));
    EXPECT_EQ(users[1].toMap().keys().size(), 12);
}

} // namespace
