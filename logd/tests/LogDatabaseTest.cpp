#include "model/logdb/testing/LogDbFixture.h"

#include "platform/auth/AdministratorCheck.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QLocale>
#include <atomic>
#include <bit>
#include <random>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <grp.h>
#include <functional>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a test body in a fixed local time zone.
class FixedZone {
public:
    explicit FixedZone(const char *tz) : m_old(std::getenv("TZ") ? std::getenv("TZ") : "")
    {
        m_had = std::getenv("TZ") != nullptr;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~FixedZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

QStringList labels(const QVariantList &rows)
{
    QStringList out;
    for (const QVariant &row : rows)
        out << row.toMap().value(QStringLiteral("label")).toString() + QLatin1Char('=')
                   + row.toMap().value(QStringLiteral("value")).toString();
    return out;
}

} // namespace

using LogDatabase = LogDbFixture;

TEST_F(LogDatabase, EmptyTableAnswersZeroAndEmptyArrays)
{
    EXPECT_EQ(queries.countRows(), 0);
    EXPECT_EQ(queries.oldestEpoch(), 0.0);
    EXPECT_EQ(queries.newestEpoch(), 0.0);
    EXPECT_TRUE(queries.queryRows(0, 1e12).isEmpty());
    EXPECT_TRUE(queries.countByColumn(0, "block", "in", "DSTPORT").isEmpty());
    EXPECT_TRUE(queries.countPortsForAddress(0, "192.0.2.7", "block", "in").rows.isEmpty());
    EXPECT_TRUE(queries.countAddressesForPort(0, 22, "block", "in").chart.isEmpty());
}

TEST_F(LogDatabase, RowsReadBackAsTheClientsDictionaries)
{
    FixedZone zone("UTC0");
    LogRecordInfo nobody = logRecord(1700000000);
    nobody.uid = 2147483647;
    LogRecordInfo minusTwo = logRecord(1700000001);
    minusTwo.uid = 4294967294u;
    write({nobody, minusTwo});

    const QVariantList rows = queries.queryRows(0, 1e12);
    ASSERT_EQ(rows.size(), 2);
    const QVariantMap newest = rows[0].toMap();
    const QVariantMap expected = {
        {"date", "2023/11/14 22:13:21"}, {"epoch", "1700000001.0"}, {"uid", "-2"},
        {"rule", "12.tarvo.inbound.3/"}, {"action", "block"},       {"direction", "in"},
        {"interface", "en0"},            {"srcip", "192.0.2.7"},    {"srcport", "51000"},
        {"dstip", "198.51.100.2"},       {"dstport", "22"},         {"proto", "tcp"}};
    EXPECT_EQ(newest, expected);
    EXPECT_EQ(rows[1].toMap().value("uid").toString(), QString());
    EXPECT_EQ(queries.countRows(), 2);
    EXPECT_EQ(queries.oldestEpoch(), 1700000000.0);
    EXPECT_EQ(queries.newestEpoch(), 1700000001.0);
}

TEST_F(LogDatabase, RecordDatesInTheLocalZone)
{
    {
        FixedZone zone("UTC0");
        EXPECT_EQ(LogQueries::formatRecordDate(1700000000), "14 November 2023 22:13:20");
    }
    {
        FixedZone zone("CET-1");   // one hour ahead of UTC in winter
        EXPECT_EQ(LogQueries::formatRecordDate(0), "01 January 1970 01:00:00");
    }
    EXPECT_EQ(LogQueries::decimalText(1700000000), "1700000000.0");
    EXPECT_EQ(LogQueries::decimalText(1699395200.25), "1699395200.25");
}

// The rows' texts are made with the C library's zone and shared between
// neighbouring rows; they must read exactly as Qt's local date and shortest
// number would write each row on its own.
TEST_F(LogDatabase, RowTextsMatchQtsDateAndNumberForEveryRow)
{
    std::mt19937_64 random(7);
    std::vector<double> epochs = {0, 0.999, 1, 59.5, 86399.999, 951782400, 1700000000, 1700000000.25,
                                  1700000000.5, 1711846799.75, 1711846800, 2147483647, 2147483648,
                                  4102444800.125, -1, -86400.5, 1e11};
    for (int i = 0; i < 300; ++i) {
        const double base = std::uniform_real_distribution<double>(0, 2.2e9)(random);
        epochs.push_back(base);
        // Neighbours within one second and across it, as a busy log has.
        epochs.push_back(std::floor(base) + 0.5);
        epochs.push_back(std::floor(base) + 1);
    }
    std::vector<LogRecordInfo> records;
    for (size_t i = 0; i < epochs.size(); ++i) {
        LogRecordInfo r = logRecord(epochs[i], i % 3 ? "192.0.2.7" : "2001:db8::1", uint16_t(i % 2 ? 22 : 443),
                                    i % 4 ? "block" : "pass", i % 5 ? "in" : "out");
        r.uid = i % 3 ? 501 : 2147483647;
        records.push_back(r);
    }
    write(records);

    for (const char *tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "Asia/Kolkata", "America/St_Johns",
                           "Australia/Lord_Howe"}) {
        SCOPED_TRACE(tz);
        FixedZone zone(tz);
        const QVariantList rows = queries.queryRows(-1e12, 1e12);
        ASSERT_EQ(rows.size(), qsizetype(std::min<size_t>(epochs.size(), LogQueries::kMaxRows)));
        for (const QVariant &value : rows) {
            const QVariantMap row = value.toMap();
            const double epoch = row.value("epoch").toString().toDouble();
            QString shortest = QString::number(epoch, 'f', QLocale::FloatingPointShortest);
            if (!shortest.contains(u'.'))
                shortest += QStringLiteral(".0");
            ASSERT_EQ(row.value("epoch").toString(), shortest);
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(epoch * 1000.0)));
            ASSERT_EQ(row.value("date").toString(), QLocale::c().toString(local, "yyyy/MM/dd' 'HH:mm:ss"))
                << row.value("epoch").toString().toStdString();
            ASSERT_EQ(row.size(), 12);
        }
    }
    // Numbers of the log lines, by the same writer.
    for (int i = 0; i < 20000; ++i) {
        const double value = i % 2 ? std::uniform_real_distribution<double>(0, 4e9)(random)
                                   : std::bit_cast<double>(random() & 0x7fefffffffffffffULL);
        QString shortest = QString::number(value, 'f', QLocale::FloatingPointShortest);
        if (!shortest.contains(u'.'))
            shortest += QStringLiteral(".0");
        ASSERT_EQ(LogQueries::decimalText(value), shortest) << value;
    }
}

TEST_F(LogDatabase, RangeBoundsAreExclusiveAndCappedToTheNewest)
{
    std::vector<LogRecordInfo> records;
    for (int i = 0; i < 1500; ++i)
        records.push_back(logRecord(1000 + i));
    write(records);

    const QVariantList inner = queries.queryRows(1000, 1003);
    ASSERT_EQ(inner.size(), 2);
    EXPECT_EQ(inner[0].toMap().value("epoch").toString(), "1002.0");
    EXPECT_EQ(inner[1].toMap().value("epoch").toString(), "1001.0");

    const QVariantList capped = queries.queryRows(0, 1e12);
    ASSERT_EQ(capped.size(), LogQueries::kMaxRows);
    EXPECT_EQ(capped.first().toMap().value("epoch").toString(), "2499.0");
    EXPECT_EQ(capped.last().toMap().value("epoch").toString(), "1500.0");
}

TEST_F(LogDatabase, GroupedCounts)
{
    write({logRecord(10, "192.0.2.7", 22), logRecord(11, "192.0.2.7", 22), logRecord(12, "192.0.2.7", 80),
           logRecord(13, "192.0.2.8", 22), logRecord(14, "192.0.2.7", 443, "pass", "out"),
           logRecord(15, "192.0.2.7", 22, "block", "out"), logRecord(5, "192.0.2.9", 22)});

    // Only rows after `since` with the action and direction count.
    EXPECT_EQ(labels(queries.countByColumn(9, "block", "in", "DSTPORT")), QStringList({"22=3", "80=1"}));
    const QVariantList bySource = queries.countByColumn(9, "block", "in", "SRCIP");
    EXPECT_EQ(labels(bySource), QStringList({"192.0.2.7=3", "192.0.2.8=1"}));
    EXPECT_TRUE(bySource[0].toMap().value("isIP").toBool());
    EXPECT_FALSE(bySource[0].toMap().value("isPort").toBool());
    const QVariantList byRule = queries.countByColumn(0, "block", "in", "RULE");
    EXPECT_EQ(labels(byRule), QStringList({"12.tarvo.inbound.3/=5"}));
    EXPECT_FALSE(byRule[0].toMap().value("isIP").toBool());

    // "out" matches the address against DSTIP, anything else against SRCIP.
    EXPECT_EQ(labels(queries.countPortsForAddress(9, "192.0.2.7", "block", "in").rows), QStringList({"22=2", "80=1"}));
    EXPECT_TRUE(queries.countPortsForAddress(9, "192.0.2.7", "block", "out").rows.isEmpty());
    const LogQueries::CountAnswer out = queries.countPortsForAddress(9, "198.51.100.2", "block", "out");
    EXPECT_EQ(labels(out.rows), QStringList({"22=1"}));
    EXPECT_EQ(out.chart, QVariantList({QVariantMap{{"value", 1}}}));
    const LogQueries::CountAnswer addresses = queries.countAddressesForPort(9, 22, "block", "in");
    EXPECT_EQ(labels(addresses.rows), QStringList({"192.0.2.7=2", "192.0.2.8=1"}));
    EXPECT_TRUE(addresses.rows[0].toMap().value("isIP").toBool());
    EXPECT_EQ(labels(queries.countAddressesForPort(9, 22, "block", "out").rows), QStringList({"198.51.100.2=1"}));

    // The largest groups are kept when an answer is cut.
    LogQueries cut;
    cut.setMaxGroups(1);
    EXPECT_EQ(labels(cut.countByColumn(9, "block", "in", "DSTPORT")), QStringList({"22=3"}));
}

TEST_F(LogDatabase, HostileColumnNamesRunNoStatement)
{
    const QString path = root.path() + QStringLiteral("/var/log/other.db");
    const LogQueries other(path);
    for (const char *column : {"DSTPORT FROM LOGS; DROP TABLE LOGS; --", "dstport", "", "LOGS", "count(*)"})
        EXPECT_TRUE(other.countByColumn(0, "block", "in", column).isEmpty()) << column;
    EXPECT_FALSE(QFileInfo::exists(path)) << "no connection may be opened for a refused column";
}

TEST_F(LogDatabase, PurgeDeletesOnlyOlderRows)
{
    write({logRecord(100), logRecord(200), logRecord(300)});
    queries.purgeRows(50);
    EXPECT_EQ(queries.countRows(), 3);
    queries.purgeRows(std::nan(""));
    queries.purgeRows(INFINITY);
    EXPECT_EQ(queries.countRows(), 3);
    queries.purgeRows(200);
    EXPECT_EQ(queries.countRows(), 2);
    EXPECT_EQ(queries.oldestEpoch(), 200.0);
}

TEST_F(LogDatabase, RestartKeepsEveryRowAndAppends)
{
    write({logRecord(1), logRecord(2)});
    stopWriter();
    TVSQLite().prepareTables();   // what the next start does
    write({logRecord(3)});
    EXPECT_EQ(queries.countRows(), 3);
}

// The daemon's reads go through one connection it keeps: it sees what the
// writer adds and purges since, and the file that is at the path now once
// the one it had open was moved away and another made there.
TEST_F(LogDatabase, AHeldReaderFollowsTheWriterAndAReplacedFile)
{
    write({logRecord(100), logRecord(200)});
    const LogQueries reader(std::make_shared<LogReadConnection>());
    EXPECT_EQ(reader.countRows(), 2);
    EXPECT_EQ(reader.countRows(), 2);   // told again: nothing was written since
    write({logRecord(300)});
    EXPECT_EQ(reader.countRows(), 3);
    queries.purgeRows(150);
    EXPECT_EQ(reader.countRows(), 2);
    EXPECT_EQ(reader.oldestEpoch(), 200.0);
    EXPECT_EQ(reader.newestEpoch(), 300.0);
    EXPECT_EQ(reader.readRows(0, 1000).size(), 2);
    stopWriter();
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QString file = logDatabasePath() + QString::fromLatin1(suffix);
        ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".old")));
    }
    EXPECT_EQ(reader.countRows(), 0);   // no file: nothing to count, nothing made
    EXPECT_FALSE(QFileInfo::exists(logDatabasePath()));
    TVSQLite().prepareTables();
    write({logRecord(400)});
    EXPECT_EQ(reader.countRows(), 1);
    EXPECT_EQ(reader.oldestEpoch(), 400.0);
}

TEST_F(LogDatabase, FilesAreReadableByAdministratorsOnly)
{
    write({logRecord(1)});
    stopWriter();   // the connection closes; its -wal and -shm stay
    group *admins = getgrnam(AdministratorCheck::settings().adminGroup.toLocal8Bit().constData());
    for (const char *suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat st{};
        ASSERT_EQ(stat(QFile::encodeName(logDatabasePath() + QString::fromLatin1(suffix)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (geteuid() == 0) {
            EXPECT_EQ(st.st_uid, 0u);
            if (admins) {
                EXPECT_EQ(st.st_gid, admins->gr_gid);
            }
        }
    }
    // A read-only reader opens the file while the daemon is stopped.
    EXPECT_EQ(LogQueries(logDatabasePath(), true).countRows(), 1);
}

// The record locks this process holds on "-shm", from /proc/locks.
int shmLocksOfThisProcess()
{
    struct stat st{};
    if (stat(QFile::encodeName(logDatabasePath() + QStringLiteral("-shm")).constData(), &st) != 0)
        return -1;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino));
    const QByteArray pid = QByteArray::number(getpid());
    int n = 0;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // "1: POSIX  ADVISORY  READ 1234 08:01:56789 128 128"
        n += f.size() >= 6 && f[1] == "POSIX" && f[4] == pid && f[5].endsWith(inode);
    }
    return n;
}

TEST_F(LogDatabase, AnotherConnectionLeavesTheWritersLocksInPlace)
{
    // While the writer is open it holds its share of the shared memory; a
    // process that sees no holder resets the memory under the writer.
    write({logRecord(1)});
    const int held = shmLocksOfThisProcess();
    ASSERT_GT(held, 0);
    // What a purge does while the writer runs.
    LogQueries().purgeRows(0);
    EXPECT_EQ(shmLocksOfThisProcess(), held);
    EXPECT_TRUE(prepareLogDatabaseFile(logDatabasePath()));
    EXPECT_EQ(shmLocksOfThisProcess(), held);
}

TEST_F(LogDatabase, ReadersAndPurgesCostNoRow)
{
    std::vector<LogRecordInfo> old;
    for (int i = 0; i < 2000; ++i)
        old.push_back(logRecord(10 + i % 100));
    write(old);

    // A reader holds a read transaction open through the whole ingest.
    sqlite3 *reader = openLogDatabaseReadOnly();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(runLogStatement(reader, "BEGIN"));
    LogStatement count(reader, "SELECT count(*) FROM LOGS");
    ASSERT_EQ(sqlite3_step(count.get()), SQLITE_ROW);

    std::atomic<bool> done{false};
    std::thread purger([&] {
        const LogQueries purge;
        while (!done)
            purge.purgeRows(200);   // deletes the old rows, never a new one
    });
    const int kNew = 20000;
    for (int i = 0; i < kNew; ++i) {
        ASSERT_TRUE(writer().enqueue(logRecord(1000 + i / 100)));
        if (i % 1000 == 0)
            std::this_thread::yield();
    }
    ASSERT_TRUE(writer().waitUntilIdle(std::chrono::seconds(120)));
    done = true;
    purger.join();
    count.finalize();
    runLogStatement(reader, "COMMIT");
    sqlite3_close(reader);

    EXPECT_EQ(writer().dropped(), 0u);
    EXPECT_EQ(queries.countRows(), kNew);
    EXPECT_EQ(queries.oldestEpoch(), 1000.0);
}

TEST_F(LogDatabase, AFullQueueDropsAndCountsWithoutBlocking)
{
    m_capacity = 10;
    LogWriter::Options options;
    options.capacity = 10;
    LogWriter idle(options);   // never runs: nothing drains its queue
    for (int i = 0; i < 25; ++i)
        idle.enqueue(logRecord(i));
    EXPECT_EQ(idle.dropped(), 15u);
}

TEST_F(LogDatabase, AWriterThatFindsTheFileDamagedKeepsItAsideAndWritesANewOne)
{
    // Zeroed after the tables were made, before the writer's first row.
    const QString path = logDatabasePath();
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(4096, '\0'));
    }
    write({logRecord(1), logRecord(2)});
    EXPECT_EQ(queries.countRows(), 2);

    const QStringList kept =
        QDir(QFileInfo(path).path()).entryList({QStringLiteral("pf.db.damaged-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = QFileInfo(path).path() + QLatin1Char('/') + kept.first();
    QFile keptFile(keptPath);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), QByteArray(4096, '\0'));
    // What the daemon's clients are told.
    EXPECT_TRUE(writer().stateText().startsWith(
        QStringLiteral("The log database %1 was damaged (file is not a database): it was kept as %2 and a new one "
                       "was started on ")
            .arg(path, keptPath)))
        << writer().stateText().toStdString();
}

// A reader in the middle of a statement when the file is cut short under
// it: the statement fails, the process lives (a mapped file would end it
// with a bus error at the first page past the new end).
TEST_F(LogDatabase, AFileCutShortUnderAHeldReaderFailsItsQueryAndNothingElse)
{
    std::vector<LogRecordInfo> records;
    for (int i = 0; i < 20000; ++i)
        records.push_back(logRecord(1000 + i, "192.0.2." + std::to_string(i % 250)));
    write(records);
    stopWriter();
    // Every row in the file itself, none left in its log to be read from.
    sqlite3 *db = openLogDatabase();
    ASSERT_TRUE(runLogStatement(db, "PRAGMA wal_checkpoint(TRUNCATE)"));
    closeLogDatabase(db);
    const QByteArray path = QFile::encodeName(logDatabasePath());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LogReadConnection held;
        LogStatement stmt(held.get(), "SELECT * FROM LOGS ORDER BY ID");
        int rc = SQLITE_ROW;
        for (int i = 0; i < 10 && rc == SQLITE_ROW; ++i)
            rc = sqlite3_step(stmt.get());
        if (rc != SQLITE_ROW || truncate(path.constData(), 4096) != 0)
            _exit(2);
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        }
        _exit(rc == SQLITE_DONE ? 3 : 0);   // the rows past the cut cannot all be there
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the reader died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Another file moved over the open one, or the file removed: the rows
// written after go to the file at the name, whole and readable; none go
// to a file nobody can reach.
TEST_F(LogDatabase, AWriterFollowsTheFileAtItsName)
{
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        write({logRecord(1), logRecord(2)});
        const QString path = logDatabasePath();
        if (replaced) {
            const QString other = path + QStringLiteral(".other");
            TVSQLite(other).prepareTables();
            sqlite3 *db = openLogDatabase(other);
            ASSERT_TRUE(runLogStatement(db, "INSERT INTO LOGS (EPOCH,UID,RULE,ACTION,DIRECTION,INTERFACE,SRCIP,"
                                            "SRCPORT,DSTIP,DSTPORT,PROTO) VALUES (50,0,'r','pass','in','en0','a',1,"
                                            "'b',2,'tcp')"));
            closeLogDatabase(db);
            QFile::remove(other + QStringLiteral("-wal"));
            QFile::remove(other + QStringLiteral("-shm"));
            ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
        } else {
            ASSERT_TRUE(QFile::remove(path));
        }
        std::vector<LogRecordInfo> later;
        for (int i = 0; i < 300; ++i)
            later.push_back(logRecord(100 + i));
        write(later);
        const LogQueries reader(std::make_shared<LogReadConnection>());
        EXPECT_EQ(reader.countRows(), replaced ? 301 : 300);
        EXPECT_EQ(reader.newestEpoch(), 399.0);
        const QString state = writer().stateText();
        EXPECT_TRUE(state.startsWith(QStringLiteral("The log database %1 was %2 while it was written: %3 on ")
                                         .arg(path,
                                              replaced ? QStringLiteral("replaced") : QStringLiteral("removed or moved"),
                                              replaced ? QStringLiteral("the records go to the file put at its name since")
                                                       : QStringLiteral("it was made again at its name"))))
            << state.toStdString();
        sqlite3 *check = openLogDatabaseReadOnly();
        LogStatement integrity(check, "PRAGMA integrity_check");
        ASSERT_TRUE(integrity.isValid());
        ASSERT_EQ(sqlite3_step(integrity.get()), SQLITE_ROW);
        EXPECT_EQ(columnText(integrity.get(), 0), QStringLiteral("ok"));
        integrity.finalize();
        closeLogDatabase(check);
        stopWriter();
        queries.purgeRows(1e12);
    }
}

namespace {

struct WalDamage {
    const char *name;
    std::function<void(QFile &)> damage;
    bool lost;
};

} // namespace

// A damaged write-ahead log at the start: the database and its log are kept
// aside as they were, SQLite recovers what reads back from a copy of both,
// and the daemon's state says how many records that kept and that some may
// be lost. A log cut where a frame ends reads back whole: only the index
// tells it is short. A sound log says nothing and loses nothing.
TEST_F(LogDatabase, ADamagedWriteAheadLogAtTheStartIsKeptAsideAndTold)
{
    const WalDamage damages[] = {
        {"sound", [](QFile &) {}, false},
        {"header", [](QFile &wal) { wal.seek(0), wal.write(QByteArray(32, '\x5a')); }, true},
        {"page", [](QFile &wal) { wal.seek(32 + 24 + 100), wal.write(QByteArray(64, '\x5a')); }, true},
        {"cut in a page", [](QFile &wal) { wal.resize(wal.size() - 1000); }, true},
        {"cut where a frame ends",
         [](QFile &wal) { wal.resize(32 + (wal.size() - 32) / kWalFrame / 2 * kWalFrame); }, true},
        {"cut in a frame's header",
         [](QFile &wal) { wal.resize(32 + (wal.size() - 32) / kWalFrame / 2 * kWalFrame + 10); }, true},
    };
    const QString path = logDatabasePath();
    const QDir folder = QFileInfo(path).dir();
    for (const WalDamage &d : damages) {
        SCOPED_TRACE(d.name);
        commitAndVanish(230);
        QFile wal(path + QStringLiteral("-wal"));
        ASSERT_TRUE(wal.open(QIODevice::ReadWrite));
        ASSERT_GT(wal.size(), 32 + 4 * kWalFrame);
        d.damage(wal);
        wal.close();
        ASSERT_TRUE(wal.open(QIODevice::ReadOnly));
        const QByteArray damaged = wal.readAll();
        wal.close();

        LogWriter restarted(LogWriter::Options{});
        EXPECT_TRUE(restarted.repairIfDamaged());
        const QString state = restarted.stateText();
        const qint64 recovered = queries.countRows();
        const QStringList kept = folder.entryList({QStringLiteral("pf.db.damaged-*")}, QDir::Files);
        if (d.lost) {
            EXPECT_LT(recovered, 230);
            ASSERT_FALSE(kept.isEmpty());
            const QString aside = folder.filePath(kept.first());   // the database; its companions follow
            EXPECT_TRUE(kept.contains(kept.first() + QStringLiteral("-wal"))) << kept.join(' ').toStdString();
            QFile keptWal(aside + QStringLiteral("-wal"));
            ASSERT_TRUE(keptWal.open(QIODevice::ReadOnly));
            EXPECT_EQ(keptWal.readAll(), damaged);
            EXPECT_TRUE(state.startsWith(QStringLiteral("The log database's write-ahead log %1-wal was damaged (").arg(path)))
                << state.toStdString();
            EXPECT_TRUE(state.endsWith(QStringLiteral("): it was kept with its database as %1; %2 records were "
                                                      "recovered, and some written since the last checkpoint may "
                                                      "be lost.")
                                           .arg(aside)
                                           .arg(recovered)))
                << state.toStdString();
            for (const QString &file : kept)
                QFile::remove(folder.filePath(file));
        } else {
            EXPECT_EQ(state, QString());
            EXPECT_EQ(recovered, 230);
            EXPECT_TRUE(kept.isEmpty());
        }
        queries.purgeRows(1e12);
        sqlite3 *db = openLogDatabase();
        runLogStatement(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        closeLogDatabase(db);
    }
}

// The damaged database is kept aside while its folder's file system is
// full: the new one cannot be made, the records wait and the state says
// so; once there is room the new one is made whole and they are written,
// by the same writer.
TEST_F(LogDatabase, ADatabaseThatCouldNotBeMadeIsMadeOnceThereIsRoom)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const QString folder = QFileInfo(logDatabasePath()).path();
    ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().mkpath(folder));
    const QByteArray mountPoint = QFile::encodeName(folder);
    if (mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    const std::unique_ptr<const char, void (*)(const char *)> unmount(mountPoint.constData(),
                                                                       [](const char *p) { umount2(p, MNT_DETACH); });
    root.writeFile(QStringLiteral("/var/log/pf.db"), QByteArray(8192, '\x5a'));
    QFile filler(folder + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    while (filler.write(QByteArray(4096, '\0')) == 4096 && filler.flush()) {
    }
    filler.close();

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writer().enqueue(logRecord(10 + i)));
    ASSERT_TRUE(waitFor([&] { return writer().stateText().contains(QStringLiteral("fails")); }))
        << writer().stateText().toStdString();
    const QString kept = folder + QStringLiteral("/") +
        QDir(folder).entryList({QStringLiteral("pf.db.damaged-*")}, QDir::Files).value(0);
    EXPECT_EQ(writer().stateText(),
              QStringLiteral("The log database %1 was damaged (file is not a database): it was kept as %2; a new one "
                             "is not made yet.\nWriting the log database fails: the log database cannot be made: the "
                             "disk is full; the records wait in memory.")
                  .arg(logDatabasePath(), kept));

    ASSERT_TRUE(filler.remove());
    ASSERT_TRUE(writer().waitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(queries.countRows(), 3);
    EXPECT_TRUE(writer().stateText().startsWith(
        QStringLiteral("The log database %1 was damaged (file is not a database): it was kept as %2 and a new one was "
                       "started on ")
            .arg(logDatabasePath(), kept)))
        << writer().stateText().toStdString();
    EXPECT_FALSE(writer().stateText().contains(QStringLiteral("fails")));
    write({logRecord(20)});
    EXPECT_EQ(queries.countRows(), 4);
    stopWriter();   // before its folder goes
}
