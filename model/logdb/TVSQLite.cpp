#include "TVSQLite.h"

#include "platform/foundation/SystemLog.h"

const char *const TVSQLite::createtable =
    "CREATE TABLE IF NOT EXISTS LOGS(ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,EPOCH DOUBLE NOT NULL,"
    "UID INTEGER NOT NULL,RULE CHARACTER(25) NOT NULL,ACTION CHARACTER(10) NOT NULL,DIRECTION CHARACTER(10) "
    "NOT NULL,INTERFACE CHARACTER(20) NOT NULL,SRCIP CHARACTER(50) NOT NULL,SRCPORT MEDIUMINT NOT NULL,DSTIP "
    "CHARACTER(50) NOT NULL,DSTPORT MEDIUMINT NOT NULL,PROTO CHARACTER(20) NOT NULL)";

const char *const TVSQLite::createEpochIndex = "CREATE INDEX IF NOT EXISTS LOGS_EPOCH ON LOGS(EPOCH)";

void TVSQLite::prepareTables() const
{
    sqlite3 *db = openLogDatabase(m_path);
    QString error;
    if (runLogStatement(db, createtable, &error))
        printLine(QStringLiteral("creating table"));
    else
        printLine(QStringLiteral("error creating table: ") + error);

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
        if (!runLogStatement(db, setting.sql, &error))
            printLine(QString::fromLatin1(setting.failure) + error);

    if (!runLogStatement(db, createEpochIndex, &error))
        printLine(QStringLiteral("error creating index: ") + error);
    closeLogDatabase(db);
}
