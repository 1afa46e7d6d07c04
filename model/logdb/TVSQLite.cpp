/*
 * Makes the log database ready and then judges the outcome. prepareTables runs the table, the
 * settings and the index in turn on one connection and goes on past a statement that fails. Its
 * answer therefore comes from isWhole, which looks at what the database holds, not from how the
 * statements went.
 */
#include "TVSQLite.h"

#include "platform/foundation/SystemLog.h"

#include <optional>

// IF NOT EXISTS leaves a table already there as it is, rows and columns alike, so this can run at
// every start.
const char *const TVSQLite::createtable =
    "CREATE TABLE IF NOT EXISTS LOGS(ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,EPOCH DOUBLE NOT NULL,"
    "UID INTEGER NOT NULL,RULE CHARACTER(25) NOT NULL,ACTION CHARACTER(10) NOT NULL,DIRECTION CHARACTER(10) "
    "NOT NULL,INTERFACE CHARACTER(20) NOT NULL,SRCIP CHARACTER(50) NOT NULL,SRCPORT MEDIUMINT NOT NULL,DSTIP "
    "CHARACTER(50) NOT NULL,DSTPORT MEDIUMINT NOT NULL,PROTO CHARACTER(20) NOT NULL)";

const char *const TVSQLite::createEpochIndex = "CREATE INDEX IF NOT EXISTS LOGS_EPOCH ON LOGS(EPOCH)";

bool TVSQLite::isWhole(sqlite3 *db)
{
    int found = 0;
    LogStatement stmt(db, "SELECT count(*) FROM sqlite_master WHERE (type='table' AND name='LOGS') OR "
                          "(type='index' AND name='LOGS_EPOCH')");
    // A failed read leaves found at 0 and so counts as not whole, as does a table without its
    // index, which gives 1.
    if (stmt.isValid() && sqlite3_step(stmt.get()) == SQLITE_ROW)
        found = sqlite3_column_int(stmt.get(), 0);
    LogStatement mode(db, "PRAGMA journal_mode");
    return found == 2 && mode.isValid() && sqlite3_step(mode.get()) == SQLITE_ROW
        && columnText(mode.get(), 0) == QLatin1String("wal");
}

bool TVSQLite::prepareTables(LogWriteFailure *failure) const
{
    sqlite3 *db = openLogDatabase(m_path);
    std::optional<LogWriteFailure> first;
    // A caller that asks for the failure tells it in its own words, once.
    auto printLine = [failure](const QString &line) {
        if (!failure)
            ::printLine(line);
    };
    // Reads the connection's last error, so it must run before the next statement on db replaces
    // it. Without a connection it records nothing, and SQLITE_CANTOPEN below stands in.
    auto note = [&] {
        if (!first && db)
            first = logWriteFailure(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
    };
    QString error;
    if (runLogStatement(db, createtable, &error)) {
        printLine(QStringLiteral("creating table"));
    } else {
        printLine(QStringLiteral("error creating table: ") + error);
        note();
    }

    static const struct {
        const char *sql;
        const char *failure;
    } settings[] = {
        {"PRAGMA main.auto_vacuum = FULL", "error main.auto_vacuum table: "},
        {"PRAGMA main.locking_mode = EXCLUSIVE", "error main.locking_mode table: "},
        {"PRAGMA main.page_size = 4096", "error main.page_size table: "},
        {"PRAGMA main.cache_size = 10000", "error main.cache_size table: "},
        {"PRAGMA main.synchronous = FULL", "error main.synchronous table: "},
        {"PRAGMA main.journal_mode = WAL", "error main.journal_mode table: "},
    };
    for (const auto &setting : settings)
        if (!runLogStatement(db, setting.sql, &error)) {
            printLine(QString::fromLatin1(setting.failure) + error);
            note();
        }

    if (!runLogStatement(db, createEpochIndex, &error)) {
        printLine(QStringLiteral("error creating index: ") + error);
        note();
    }
    const bool whole = db && isWhole(db);
    if (!whole && failure)
        *failure = first ? *first
                         : logWriteFailure(db ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN,
                                           QStringLiteral("the log table could not be made"));
    // Closed only now, because the failure above is still read from the connection.
    closeLogDatabase(db);
    return whole;
}
