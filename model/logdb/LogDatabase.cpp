#include "LogDatabase.h"

#include "platform/auth/AdministratorCheck.h"
#include "platform/foundation/KeptAside.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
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

namespace {

struct WriterFile {
    std::mutex mutex;
    QString path;
    LogFileIdentity file;
};

// Never destroyed: the writer notes its file as it closes, which may come
// after the exit handlers have begun.
WriterFile &writerFile()
{
    static WriterFile *held = new WriterFile;
    return *held;
}

} // namespace

void noteLogWriterFile(const QString &path, std::optional<LogFileIdentity> file)
{
    WriterFile &held = writerFile();
    std::lock_guard lock(held.mutex);
    held.path = file ? path : QString();
    held.file = file.value_or(LogFileIdentity{});
}

bool logFileMayBeOpened(const QString &path, std::optional<LogFileIdentity> *now)
{
    struct stat st{};
    std::optional<LogFileIdentity> found;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        found = LogFileIdentity{st.st_dev, st.st_ino};
    if (now)
        *now = found;
    WriterFile &held = writerFile();
    std::lock_guard lock(held.mutex);
    return held.path != path || !found || *found == held.file;
}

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

namespace {

quint32 bigEndian32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// SQLite's running checksum of the log, over 8-byte steps.
void walChecksum(const uchar *data, qsizetype size, bool bigEndianWords, quint32 *s0, quint32 *s1)
{
    for (qsizetype i = 0; i + 8 <= size; i += 8) {
        quint32 x0, x1;
        if (bigEndianWords) {
            x0 = bigEndian32(data + i);
            x1 = bigEndian32(data + i + 4);
        } else {
            std::memcpy(&x0, data + i, 4);
            std::memcpy(&x1, data + i + 4, 4);
        }
        *s0 += x0 + *s1;
        *s1 += x1 + *s0;
    }
}

// What the shared-memory index says of the log: its salts, the last
// committed frame and how far the checkpoint got. None when it is not a
// whole index (its two header copies differ, or it was never set up).
struct WalIndex {
    QByteArray salts;
    quint32 lastFrame = 0;
    quint32 checkpointed = 0;
};

std::optional<WalIndex> readWalIndex(const QString &path)
{
    QFile file(path + QStringLiteral("-shm"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(100);
    constexpr int kHeader = 48;
    if (head.size() < 100 || head.left(kHeader) != head.mid(kHeader, kHeader) || head[12] == 0)
        return std::nullopt;
    WalIndex index;
    std::memcpy(&index.lastFrame, head.constData() + 16, 4);
    index.salts = head.mid(32, 8);
    std::memcpy(&index.checkpointed, head.constData() + 96, 4);
    return index;
}

} // namespace

std::optional<QString> logDatabaseWalLoss(const QString &path)
{
    const QString walPath = path + QStringLiteral("-wal");
    QFile file(walPath);
    constexpr qint64 kLimit = qint64(1) << 30;
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 32 || file.size() > kLimit)
        return std::nullopt;
    const QByteArray all = file.readAll();
    const auto *bytes = reinterpret_cast<const uchar *>(all.constData());
    const std::optional<WalIndex> index = readWalIndex(path);

    const quint32 magic = bigEndian32(bytes);
    quint32 pageSize = bigEndian32(bytes + 8);
    if (pageSize == 1)
        pageSize = 65536;
    const bool bigEndianWords = magic & 1;
    quint32 s0 = 0, s1 = 0;
    walChecksum(bytes, 24, bigEndianWords, &s0, &s1);
    const bool headerSound = (magic & ~1u) == 0x377f0682 && bigEndian32(bytes + 4) == 3007000 && pageSize >= 512
        && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0 && s0 == bigEndian32(bytes + 24)
        && s1 == bigEndian32(bytes + 28);
    if (!headerSound) {
        // SQLite then reads none of the log.
        if (all.count('\0') == all.size())
            return std::nullopt;
        if (index && index->lastFrame <= index->checkpointed)
            return std::nullopt;
        if (index)
            return QStringLiteral("its header is damaged: none of its %1 pages written since the last checkpoint "
                                  "can be read")
                .arg(index->lastFrame - index->checkpointed);
        return QStringLiteral("its header is damaged: none of its pages written since the last checkpoint can be "
                              "read");
    }

    const QByteArray salts = all.mid(16, 8);
    const qsizetype frameSize = 24 + qsizetype(pageSize);
    // The frames SQLite keeps: up to the last commit before the first that
    // does not read back.
    quint32 kept = 0, frame = 0;
    qsizetype at = 32;
    for (; at + frameSize <= all.size(); at += frameSize, ++frame) {
        const uchar *header = bytes + at;
        if (bigEndian32(header) == 0 || all.mid(at + 8, 8) != salts)
            break;
        walChecksum(header, 8, bigEndianWords, &s0, &s1);
        walChecksum(header + 24, qsizetype(pageSize), bigEndianWords, &s0, &s1);
        if (s0 != bigEndian32(header + 16) || s1 != bigEndian32(header + 20))
            break;
        if (bigEndian32(header + 4) != 0)
            kept = frame + 1;
    }
    // Frames of this log beyond that point, whole or cut short, were
    // written and will not be read. An older log's frames beyond are not
    // this log's: their salts differ.
    quint32 written = 0;
    for (qsizetype next = at; next + 24 <= all.size(); next += frameSize)
        if (all.mid(next + 8, 8) == salts)
            written = quint32((next - 32) / frameSize) + 1;
    // SQLite writes whole frames: a piece too short to name its log, right
    // after a frame of this one, is this log cut there.
    const qsizetype tail = (all.size() - 32) % frameSize;
    if (tail > 0 && tail < 24 && all.size() - tail >= at
        && (all.size() - tail == 32 || all.mid(all.size() - tail - frameSize + 8, 8) == salts))
        written = std::max(written, quint32((all.size() - 32) / frameSize) + 1);
    // The shared-memory index counts the frames committed: a log cut where
    // a frame ends reads back whole, and only the index knows it is short.
    if (index && index->salts == salts)
        written = std::max(written, index->lastFrame);
    // Only a frame of this log at or after the stop is damage: a clean end
    // after an uncommitted transaction is not.
    if (written <= frame)
        return std::nullopt;
    const quint32 checkpointed = index && index->salts == salts ? index->checkpointed : 0;
    const quint32 from = std::max(kept, checkpointed);
    if (written <= from)
        return std::nullopt;
    return QStringLiteral("%1 of its pages written since the last checkpoint cannot be read").arg(written - from);
}

std::optional<QString> keepDamagedLogDatabaseAside(const QString &path, QString *error)
{
    return keepDamagedFileAside(path, error, {"-wal", "-shm"});
}

bool copyLogDatabase(const QString &from, const QString &to, QString *error)
{
    const QString temporary = to + QStringLiteral(".copying");
    for (const char *const companion : {"", "-wal"}) {
        const QLatin1String suffix(companion);
        if (!suffix.isEmpty() && !QFileInfo::exists(from + suffix))
            break;
        QFile::remove(temporary);
        QFile source(from + suffix);
        // A clone where the file system makes one, else a copy.
        bool placed = source.copy(temporary);
        if (!placed)
            *error = QStringLiteral("cannot copy %1 to %2: %3").arg(from + suffix, to + suffix, source.errorString());
        else if (!(placed = ::renameat2(AT_FDCWD, QFile::encodeName(temporary).constData(), AT_FDCWD,
                                        QFile::encodeName(to + suffix).constData(), RENAME_NOREPLACE) == 0))
            *error = QStringLiteral("cannot put the copy of %1 at %2: %3")
                         .arg(from + suffix, to + suffix, QString::fromLocal8Bit(std::strerror(errno)));
        if (!placed) {
            QFile::remove(temporary);
            // All or nothing: a database without its log would read as
            // whole while it lacks what the log held.
            if (!suffix.isEmpty())
                QFile::remove(to);
            return false;
        }
    }
    return true;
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
