#include "LogDatabase.h"

#include "platform/auth/AdministratorCheck.h"
#include "platform/foundation/KeptAside.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

gid_t administratorsGroup()
{
    const QByteArray name = AdministratorCheck::settings().adminGroup.toLocal8Bit();
    group buf{};
    group *found = nullptr;
    char storage[4096];
    if (getgrnam_r(name.constData(), &buf, storage, sizeof storage, &found) == 0 && found)
        return found->gr_gid;
    return 0;
}

// Through a path descriptor: closing one never releases the record locks
// this process holds on the file, while closing any ordinary descriptor of
// it would release them all, and so the shared-memory lock of every open
// SQLite connection of the daemon. Another process then takes the database
// for unused, resets "-shm" under the writer's mapping, and the writer dies
// of a bus error.
void applyOwnershipIfPresent(const QByteArray &path)
{
    const int fd = open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (geteuid() == 0 && fchownat(fd, "", 0, administratorsGroup(), AT_EMPTY_PATH) != 0)
            systemLogf(LOG_WARNING, "WARNING: cannot set the owner of the log database: %m");
        // A path descriptor takes no fchmod; its /proc name is the file
        // itself, never a link met on the way.
        chmod(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), 0640);
    }
    close(fd);
}

} // namespace

void restrictLogFile(int fd)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const gid_t group = administratorsGroup();
    if (geteuid() == 0 && (st.st_uid != 0 || st.st_gid != group) && fchown(fd, 0, group) != 0)
        systemLogf(LOG_WARNING, "WARNING: cannot set the owner of a log file: %m");
    if ((st.st_mode & 07777) != 0640)
        fchmod(fd, 0640);
}

namespace {

void configureConnection(sqlite3 *db, int busyTimeoutMs = kLogBusyTimeoutMs)
{
    sqlite3_busy_timeout(db, busyTimeoutMs);
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

} // namespace

QString logDatabasePath()
{
    return sysPath(QStringLiteral("/var/log/pf.db"));
}

bool prepareLogDatabaseFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray file = QFile::encodeName(path);
    // Created with no permissions for others from the first moment, whatever
    // the process's mask is. A new file is open nowhere else, so closing
    // this descriptor releases nobody's locks.
    const int fd = open(file.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd >= 0)
        close(fd);
    else if (errno != EEXIST)
        return false;
    applyOwnershipIfPresent(file);
    applyOwnershipIfPresent(file + "-wal");
    applyOwnershipIfPresent(file + "-shm");
    return true;
}

sqlite3 *openLogDatabase(const QString &path)
{
    int rc = SQLITE_OK;
    sqlite3 *db = openLogDatabase(path, &rc);
    if (rc != SQLITE_OK)
        printLine(QStringLiteral("Unable to open database."));
    return db;
}

sqlite3 *openLogDatabase(const QString &path, int *result)
{
    prepareLogDatabaseFile(path);
    sqlite3 *db = nullptr;
    // A link at the path is never written through: it is damage, kept aside.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                       SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    *result = rc;
    if (db)
        configureConnection(db);
    return db;
}

sqlite3 *openLogDatabaseReadOnly(const QString &path, int busyTimeoutMs)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    configureConnection(db, busyTimeoutMs);
    return db;
}

namespace {

bool isDamageCode(int resultCode)
{
    const int primary = resultCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Steps `sql` on a short-lived read-only connection: SQLITE_CANTOPEN when
// the file cannot be opened, else the step's result, with SQLite's words.
int probeLogDatabase(const QString &path, const char *sql, QString *message)
{
    sqlite3 *db = openLogDatabaseReadOnly(path, 500);
    if (!db)
        return SQLITE_CANTOPEN;
    int result = SQLITE_OK;
    {
        LogStatement stmt(db, sql);
        result = stmt.isValid() ? sqlite3_step(stmt.get()) : stmt.prepareResult();
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            *message = QString::fromUtf8(sqlite3_errmsg(db));
    }
    closeLogDatabase(db);
    return result;
}

} // namespace

std::optional<QString> logDatabaseProblem(const QString &path)
{
    if (!QFileInfo::exists(path))
        return QStringLiteral("The log database %1 does not exist").arg(path);
    QString message;
    const int result = probeLogDatabase(path, "SELECT EPOCH FROM LOGS LIMIT 1", &message);
    if (result != SQLITE_ROW && result != SQLITE_DONE && result != SQLITE_BUSY && result != SQLITE_PERM &&
        result != SQLITE_CANTOPEN)
        return QStringLiteral("The log database %1 is damaged: %2").arg(path, message);
    return std::nullopt;
}

std::optional<QString> logDatabaseDamage(const QString &path)
{
    struct stat st{};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("it is a folder");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    if (st.st_size == 0)
        return std::nullopt;
    // Page one and the schema: what every statement reads first.
    QString message;
    if (isDamageCode(probeLogDatabase(path, "SELECT count(*) FROM sqlite_master", &message)))
        return message;
    return std::nullopt;
}

std::optional<QString> keepDamagedLogDatabaseAside(const QString &path, QString *error)
{
    return keepDamagedFileAside(path, error, {"-wal", "-shm"});
}

LogWriteFailure logWriteFailure(int resultCode, const QString &message)
{
    LogWriteFailure failure;
    failure.detail = message;
    switch (resultCode & 0xff) {
    case SQLITE_FULL:
        failure.kind = LogWriteFailure::DiskFull;
        failure.cause = QStringLiteral("the disk is full");
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        failure.kind = LogWriteFailure::Damaged;
        failure.cause = QStringLiteral("the database file is damaged (%1)").arg(message);
        break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
        failure.kind = LogWriteFailure::Refused;
        failure.cause = QStringLiteral("the database file refused the write (%1)").arg(message);
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        failure.kind = LogWriteFailure::Busy;
        failure.cause = QStringLiteral("the database is locked by another connection (%1)").arg(message);
        break;
    default:
        failure.cause = message;
        break;
    }
    return failure;
}

void closeLogDatabase(sqlite3 *db)
{
    if (sqlite3_close(db) != SQLITE_OK)
        printLine(QStringLiteral("error closing database"));
}

LogStatement::LogStatement(sqlite3 *db, const char *sql)
{
    m_prepareResult = db ? sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) : SQLITE_CANTOPEN;
    if (m_prepareResult != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

LogStatement::~LogStatement()
{
    sqlite3_finalize(m_stmt);
}

int LogStatement::finalize()
{
    const int rc = sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    return rc;
}

void LogStatement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

bool runLogStatement(sqlite3 *db, const char *sql, QString *error)
{
    LogStatement stmt(db, sql);
    int rc = stmt.prepareResult();
    if (stmt.isValid()) {
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE)
            rc = stmt.finalize();
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        if (error)
            *error = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        return false;
    }
    return true;
}

QString columnText(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}
