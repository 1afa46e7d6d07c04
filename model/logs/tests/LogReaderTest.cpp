/*
 * Checks the configurator's log reader against a database filled through the fixture's writer. The
 * first two tests read inside the test process: one covers an empty table and an absent file, the
 * other the range, order and cap of a query, with the daemon's own query as the reference. The
 * last test starts a child program under an unprivileged uid and parses the "key value" lines it
 * prints, once while a thread keeps adding rows and once after the writer has stopped. That part
 * needs root, because it changes the child's user and groups.
 */
#include "model/logdb/testing/LogDbFixture.h"
#include "model/logs/TRVSQLQuery.h"
#include "platform/auth/AdministratorCheck.h"
#include "platform/foundation/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using LogReaderTest = LogDbFixture;
using testhelpers::PrintCapture;

// Empties the capture after copying it, so an expectation sees just the messages printed since the
// previous call.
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
    // The count reports its failed statement, while the two epoch getters below give 0 without
    // printing.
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
    // 1500 records one second apart exceed the 1000 rows a query returns. The two extra ones lie
    // earlier, so they also set the oldest epoch.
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
    // The count is not capped: 1500 + 2 = 1502.
    EXPECT_EQ(reader.getRowsCount(), 1502);
    EXPECT_EQ(reader.getOldestRecordEpoch(), base - 100);
    EXPECT_EQ(reader.getNewestRecordEpoch(), base + 1499);

    struct Case {
        double from, to;
        int count;
        double newest, oldest;
    };
    // The first range matches all 1502 rows, and the cap keeps offsets 500 to 1499. Equal or
    // reversed bounds give an empty list.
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
        // An empty result has no first or last row to look at.
        if (!c.count)
            continue;
        EXPECT_EQ(rows.first().toMap().value("epoch").toDouble(), c.newest);
        EXPECT_EQ(rows.last().toMap().value("epoch").toDouble(), c.oldest);
        // The strict comparison rules out repeated rows as well as a wrong order.
        for (qsizetype i = 1; i < rows.size(); ++i)
            ASSERT_GT(rows[i - 1].toMap().value("epoch").toDouble(), rows[i].toMap().value("epoch").toDouble());
    }

    // The same dictionaries as the daemon's own query.
    EXPECT_EQ(reader.doQuery(base - 1000, base + 2000), queries.queryRows(base - 1000, base + 2000));
    // With both bounds left out, this range holds just the records at -50 and -100, in that order.
    // The uid 4294967294 is -2 when read as signed 32 bits, and 2147483647 comes out as an empty
    // text.
    const QVariantList users = reader.doQuery(base - 101, base - 49);
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].toMap().value("uid"), QStringLiteral("-2"));
    EXPECT_EQ(users[1].toMap().value("uid"), QStringLiteral(""));
    // The epoch is a text that keeps a decimal even for a whole number.
    EXPECT_EQ(users[1].toMap().value("epoch"), QStringLiteral("1699999900.0"));
    EXPECT_EQ(users[1].toMap().keys().size(), 12);
}

// The daemon's file as the daemon makes it (root, the administrators'
// group, 0640) read by the configurator's reader in a child process running
// as an unprivileged uid, in the group or not.
class LogReaderAsUserTest : public LogDbFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the database belongs to root and is read through its group";
        const group *admins = ::getgrnam(AdministratorCheck::settings().adminGroup.toLocal8Bit().constData());
        if (!admins)
            GTEST_SKIP() << "no administrators group on this machine";
        // Copied at once, because getgrnam() returns storage that a later call may overwrite.
        adminGid = admins->gr_gid;
        LogDbFixture::SetUp();
        // The temporary root is private to root; the child must reach the
        // file (and its own program, copied here) through it.
        for (const QString &folder : {QString(), QStringLiteral("/var"), QStringLiteral("/var/log")})
            ASSERT_EQ(::chmod(QFile::encodeName(root.path() + folder).constData(), 0755), 0);
        child = root.path() + QStringLiteral("/tarvo_logread_child");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_LOGREAD_CHILD), child));
        // Root makes the copy, so the child's uid is not its owner and depends on the other
        // permission bits.
        ASSERT_TRUE(QFile::setPermissions(child, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                     QFileDevice::ReadOther | QFileDevice::ExeOther));
    }

    // The count starts at -1, so a child that printed no count is not taken for one that found an
    // empty table.
    struct Read {
        int count = -1;
        QList<double> epochs;
        QStringList printed;
    };
    // Runs the child on the range and collects its output. Members and outsiders get the same uid
    // and primary gid and differ just in the supplementary group, so a different result comes from
    // that group. A bad exit code fails the test, but the lines read so far are still returned.
    Read readAs(bool member, double from, double to)
    {
        constexpr uid_t kNobody = 65534;
        QProcess p;
        const gid_t gid = adminGid;
        // Runs in the child before the program starts. Changing groups needs root's rights, so
        // setuid() must come last. If a step fails, the child exits with 91 instead of reading on
        // as root, and the exit code check reports it.
        p.setChildProcessModifier([gid, member] {
            const gid_t groups[] = {gid};
            if (::setgroups(member ? 1 : 0, groups) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(91);
        });
        // Three fixed decimals keep half-second bounds exact and avoid exponent notation: base +
        // 99.5 is passed as 1700000099.500.
        p.start(child, {logDatabasePath(), QString::number(from, 'f', 3), QString::number(to, 'f', 3)});
        Read read;
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
            // The line is cut at its first blank, so a printed message keeps its own blanks. The
            // "rows" line matches no key below and is passed over.
            const QString key = line.section(u' ', 0, 0);
            const QString value = line.section(u' ', 1);
            if (key == QStringLiteral("printed"))
                read.printed.append(value);
            else if (key == QStringLiteral("count"))
                read.count = value.toInt();
            else if (key == QStringLiteral("epoch"))
                read.epochs.append(value.toDouble());
        }
        return read;
    }

    gid_t adminGid = 0;
    QString child;
};

TEST_F(LogReaderAsUserTest, AdministratorsReadWhileTheDaemonWritesAndAfterItStops)
{
    const double base = 1700000000;
    std::vector<LogRecordInfo> first;
    for (int i = 0; i < 600; ++i)
        first.push_back(logRecord(base + i));
    write(first);

    // The daemon keeps inserting while the children read.
    std::atomic<bool> done{false};
    // Epochs continue at base + 600, so none repeats and the strict order check holds. Even the
    // last possible one, base + 150599, lies inside the children's range up to base + 1e6.
    std::thread feeder([&] {
        for (int i = 0; !done && i < 150000; ++i) {
            writer().enqueue(logRecord(base + 600 + i));
            if (i % 50 == 0)
                std::this_thread::yield();
        }
    });
    // Rows are being added while the child runs, so its count must lie between the counts taken
    // before and after it.
    const qint64 committedBefore = queries.countRows();
    const Read member = readAs(true, base - 1, base + 1e6);
    const qint64 committedAfter = queries.countRows();
    const Read outsider = readAs(false, base - 1, base + 1e6);
    done = true;
    // Joined before the ASSERT lines, since returning early with a joinable std::thread would end
    // the whole process.
    feeder.join();

    EXPECT_EQ(member.printed, QStringList());
    EXPECT_GE(member.count, committedBefore);
    EXPECT_LE(member.count, committedAfter);
    // With the 600 first records committed, at least 600 rows must come back; beyond 1000 the cap
    // decides.
    ASSERT_GE(member.epochs.size(), qMin<qint64>(committedBefore, 1000));
    for (qsizetype i = 1; i < member.epochs.size(); ++i)
        ASSERT_GT(member.epochs[i - 1], member.epochs[i]);

    EXPECT_EQ(outsider.count, 0);
    EXPECT_TRUE(outsider.epochs.isEmpty());
    EXPECT_EQ(outsider.printed, (QStringList{"SELECT COUNT statement could not be prepared",
                                             "SELECT statement could not be prepared"}));

    // The daemon stops; its -wal and -shm stay, and the member reads on.
    ASSERT_TRUE(writer().waitUntilIdle(std::chrono::seconds(60)));
    stopWriter();
    const qint64 total = queries.countRows();
    // Half-second bounds take in both 100 and 120, which gives 21 rows, newest first.
    const Read later = readAs(true, base + 99.5, base + 120.5);
    EXPECT_EQ(later.printed, QStringList());
    EXPECT_EQ(later.count, total);
    QList<double> expected;
    for (int i = 120; i >= 100; --i)
        expected.append(base + i);
    EXPECT_EQ(later.epochs, expected);
}

} // namespace
