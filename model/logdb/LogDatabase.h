#pragma once
#include <QString>
#include <cstdint>
#include <optional>
#include <sqlite3.h>
#include <sys/types.h>

// The log database file and its connections. The daemon is its only writer;
// the configurator's log views read it directly through this library.

// "/var/log/pf.db" inside the system root.
QString logDatabasePath();

// Creates the file when missing, before SQLite ever opens it, and (again at
// every call) gives it and its "-wal" and "-shm" files the owner root, the
// administrators' group and mode 0640: the rows name every logged
// connection and its local user. Ownership changes need root; without it
// only the modes are set. False when the file could not be created.
bool prepareLogDatabaseFile(const QString &path);

// Gives an open log file (the database's companions, the text log) the
// owner root, the administrators' group and mode 0640, as above.
void restrictLogFile(int fd);

// A read-write connection of the daemon (the file is created as above). On
// failure prints "Unable to open database." and still answers the handle,
// so the statements that follow fail and report. Every connection waits up
// to 5 s for a lock and keeps the "-wal" and "-shm" files when it closes:
// readers of the administrators' group can open a write-ahead-log database
// only while they exist.
sqlite3 *openLogDatabase(const QString &path = logDatabasePath());
// The same, printing nothing: SQLite's result in *result. A writer that
// tries again and again says why once, in its own words.
sqlite3 *openLogDatabase(const QString &path, int *result);
inline constexpr int kLogBusyTimeoutMs = 5000;

// A reader's connection that never creates or writes the file; nullptr when
// it cannot be opened.
sqlite3 *openLogDatabaseReadOnly(const QString &path = logDatabasePath(), int busyTimeoutMs = kLogBusyTimeoutMs);
// Why the log database cannot answer, for a reader that got no rows: the
// file is missing, or it is no log database SQLite can read. None when it
// reads, and when this reader may not open it (that is the daemon's to say).
std::optional<QString> logDatabaseProblem(const QString &path = logDatabasePath());

// What lies at the log database's path when it is no database the daemon
// can write into, in words ("it is a folder", "file is not a database"):
// a link, a folder or any other kind of file, or a file SQLite does not
// read as a database. None when the path is free, or holds an empty file
// or a readable database. Never follows a link.
std::optional<QString> logDatabaseDamage(const QString &path);

// Read before SQLite opens the database: whether its "-wal" file holds
// committed pages newer than the last checkpoint that SQLite will drop when
// it recovers the log (a page or header damaged, the file cut short, even
// where a frame ends: the shared-memory index counts the frames committed),
// in words ("3 of its pages written since the last checkpoint cannot be
// read"). None for a sound log, one whose dropped pages are already in the
// database, or a transaction that was never committed.
std::optional<QString> logDatabaseWalLoss(const QString &path);

// Moves what lies at `path` aside, as itself (a link is moved, never what it
// names), to "<path>.damaged-<UTC date and time>", its "-wal" and "-shm"
// files with it, so that nothing of it joins the new database made in its
// place. Answers the new name, or nothing with the reason in *error.
std::optional<QString> keepDamagedLogDatabaseAside(const QString &path, QString *error);

// Copies the database at `from` and its "-wal" to `to`, where nothing may
// stand, each through a temporary name and the database first: a log is
// never at a name without the database it belongs to. `from` is left as
// it is. False with the reason in *error.
bool copyLogDatabase(const QString &from, const QString &to, QString *error);

// Which file a connection has open: two at one name are two files.
struct LogFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const LogFileIdentity &) const = default;
};
// The daemon's writer tells the file it holds open at `path` (none once it
// closes it). While it holds one that is no longer at the name, no other
// connection of this process may open the new file there: SQLite would take
// itself for the shared memory's first user and reset it under the
// writer's mapping. The writer leaves a replaced file within a second.
void noteLogWriterFile(const QString &path, std::optional<LogFileIdentity> file);
// Whether a connection to the file now at `path` may be opened by this
// process; the file's identity in *now when it exists.
bool logFileMayBeOpened(const QString &path, std::optional<LogFileIdentity> *now = nullptr);

// Why a statement of the log database failed, in the words the daemon logs
// and its clients show.
struct LogWriteFailure {
    enum Kind { DiskFull, Damaged, Refused, Busy, Other };
    Kind kind = Other;
    QString cause;
    QString detail;   // SQLite's own words
};
// From SQLite's (extended) result code and message.
LogWriteFailure logWriteFailure(int resultCode, const QString &message);

// Closes; a failing close prints "error closing database".
void closeLogDatabase(sqlite3 *db);

// One prepared statement, finalized when it goes out of scope.
class LogStatement {
public:
    LogStatement(sqlite3 *db, const char *sql);
    ~LogStatement();
    LogStatement(const LogStatement &) = delete;
    LogStatement &operator=(const LogStatement &) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    sqlite3_stmt *get() const { return m_stmt; }
    int prepareResult() const { return m_prepareResult; }
    // Finalizes now; answers sqlite3_finalize's result.
    int finalize();

    void bind(int index, double value) { sqlite3_bind_double(m_stmt, index, value); }
    void bind(int index, int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    void bind(int index, const QString &value);
    void bind(int index, const std::string &value)
    {
        sqlite3_bind_text(m_stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
    int m_prepareResult = SQLITE_OK;
};

// Runs one statement that returns no rows (prepared, stepped to the end,
// finalized). False with SQLite's message in *error on failure.
bool runLogStatement(sqlite3 *db, const char *sql, QString *error = nullptr);

// The text of a column (UTF-8), or empty for NULL.
QString columnText(sqlite3_stmt *stmt, int column);
