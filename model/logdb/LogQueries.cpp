/*
 * Reads the log table for the views (row count, oldest and newest record, rows of a time span,
 * grouped counts) and deletes old rows from it. A query asks open() for a connection, prepares one
 * statement on it and turns the stepped rows into Qt values. That connection is either the
 * caller's own, closed when the call ends, or borrowed from a shared LogReadConnection, which
 * stays open between calls. The held connection follows the file at its path and also remembers
 * the last row count. When a reading query cannot prepare its statement it calls failed(), so that
 * the next call starts on a fresh held connection.
 */
#include "LogQueries.h"

#include "platform/foundation/SystemLog.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace {

// How groupedCount reads the first column of its statement: as text or as a 64-bit integer. Only
// TextAddress marks the label as an IP address.
enum LabelKind { TextAddress, TextOther, Integer };

// Names not listed here (ID, EPOCH, UID and the two ports) are read as integers by countByColumn.
bool isTextColumn(const QString &column)
{
    static const QStringList text = {QStringLiteral("RULE"),      QStringLiteral("ACTION"),
                                     QStringLiteral("DIRECTION"), QStringLiteral("INTERFACE"),
                                     QStringLiteral("PROTO"),     QStringLiteral("SRCIP"),
                                     QStringLiteral("DSTIP")};
    return text.contains(column);
}

} // namespace

// Also the whitelist of countByColumn: a name added here can be spliced into its SQL, so it must
// be a real column of LOGS. A new text column belongs in isTextColumn too, or its labels are read
// as integers.
const QStringList &LogQueries::columnNames()
{
    static const QStringList names = {
        QStringLiteral("ID"),        QStringLiteral("EPOCH"), QStringLiteral("UID"),     QStringLiteral("RULE"),
        QStringLiteral("ACTION"),    QStringLiteral("DIRECTION"), QStringLiteral("INTERFACE"),
        QStringLiteral("SRCIP"),     QStringLiteral("SRCPORT"),   QStringLiteral("DSTIP"),
        QStringLiteral("DSTPORT"),   QStringLiteral("PROTO")};
    return names;
}

QString LogQueries::formatRecordDate(double epoch)
{
    return logLocalDateText(epoch, QStringLiteral("dd MMMM yyyy' 'HH:mm:ss"));
}

QString LogQueries::recordDateAnswer(double epoch)
{
    return epoch == 0 ? QString() : formatRecordDate(epoch);
}

QString LogQueries::decimalText(double value)
{
    // Infinities and NaN leave here, since the code below would append ".0" to their names.
    if (!std::isfinite(value))
        return QString::number(value);
    // The shortest digits that read back as the same number, written out
    // in full (never with an exponent). Beyond 10^15 the two writers part:
    // the C++ one spells the whole part exactly, Qt's pads with zeros.
    char digits[400];
    // Two bytes of the buffer stay free for the ".0" added below. From 10^15 on nothing is
    // converted: the error value is set by hand to send the number into Qt's branch.
    const auto [end, error] = std::fabs(value) < 1e15
        ? std::to_chars(digits, digits + sizeof digits - 2, value, std::chars_format::fixed)
        : std::to_chars_result{digits, std::errc::value_too_large};
    if (error != std::errc()) {
        QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
        if (!text.contains(QLatin1Char('.')))
            text += QStringLiteral(".0");
        return text;
    }
    // A whole number gets its decimal point here: 42 is written as "42" and becomes "42.0", while
    // 0.25 already has a point and stays. The buffer has no terminating zero, so the length is
    // passed on explicitly.
    char *last = end;
    if (!std::memchr(digits, '.', size_t(end - digits))) {
        *last++ = '.';
        *last++ = '0';
    }
    return QString::fromLatin1(digits, qsizetype(last - digits));
}

// Opens nothing yet; the first get() does.
LogReadConnection::LogReadConnection(QString path, int busyTimeoutMs)
    : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs)
{
}

LogReadConnection::~LogReadConnection()
{
    drop();
}

// Ask for the handle anew for each query and do not store it: a later get() or drop() may close
// it.
sqlite3 *LogReadConnection::get()
{
    std::optional<LogFileIdentity> now;
    // Until this process's writer leaves the file it holds, the reads stay
    // with that file too.
    if (!logFileMayBeOpened(m_path, &now))
        return m_db;
    // An empty `now` also differs from any identity, so a file that has vanished closes the
    // connection as a replaced one does.
    if (m_db && now != LogFileIdentity{m_device, m_inode})
        drop();
    // Either the open file is still the one at the path, or there is no file and the answer is
    // nullptr.
    if (m_db || !now)
        return m_db;
    m_db = openLogDatabaseReadOnly(m_path, m_busyTimeoutMs);
    if (!m_db)
        return nullptr;
    // This identity was taken before the open. If the file is replaced between the two steps, the
    // old identity is recorded, the next get() sees a difference and opens again.
    m_device = now->device;
    m_inode = now->inode;
    // SQLite's own small page cache. Read, not mapped, a page costs a copy
    // from the system's file cache; a large cache of our own costs more: its
    // pages are allocated one by one and faulted in, and the grouped counts'
    // sorter takes the cache's size as its memory too.
    return m_db;
}

// The count must go with the connection: data_version values can only be compared within one
// connection, so an old count could seem to match the version of the next one.
void LogReadConnection::drop()
{
    if (m_db)
        closeLogDatabase(m_db);
    m_db = nullptr;
    m_count.reset();
}

// Callers declare their LogStatement after the Connection, so the statement is destroyed first and
// the database closes without it.
LogQueries::Connection::~Connection()
{
    if (!m_held)
        closeLogDatabase(m_db);
}

// Call this only when no statement is open on the connection, as after a failed prepare. For a
// held connection the handle in m_db is closed afterwards and must not be used again in that call.
void LogQueries::Connection::failed() const
{
    if (m_held)
        m_held->drop();
}

LogQueries::Connection LogQueries::open() const
{
    if (m_held)
        return {m_held->get(), m_held.get()};
    if (!logFileMayBeOpened(m_path))
        return {nullptr, nullptr};
    // m_busyTimeoutMs reaches only this read-only open; a held connection keeps the timeout it was
    // built with.
    return {m_readOnly ? openLogDatabaseReadOnly(m_path, m_busyTimeoutMs) : openLogDatabase(m_path), nullptr};
}

std::optional<qint64> LogReadConnection::dataVersion()
{
    LogStatement stmt(m_db, "PRAGMA data_version");
    if (!stmt.isValid() || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(stmt.get(), 0);
}

// If 500 rows were counted at version 7 and the version is still 7, the answer is 500. After a
// commit by another connection the version differs, nothing is answered, and *version carries the
// new value for the count that follows.
std::optional<qint64> LogReadConnection::rememberedCount(std::optional<qint64> *version)
{
    *version = m_db ? dataVersion() : std::nullopt;
    if (!m_count || !*version || **version != m_countVersion)
        return std::nullopt;
    return m_count;
}

// Without a version nobody could tell later whether the count still holds, so it is forgotten.
void LogReadConnection::rememberCount(qint64 count, std::optional<qint64> version)
{
    m_count = version ? std::optional<qint64>(count) : std::nullopt;
    m_countVersion = version.value_or(0);
}

qint64 LogQueries::countRows() const
{
    const Connection db = open();
    // Read before the count: a write between the two makes the next call
    // count again, never answer a count older than the file.
    std::optional<qint64> version;
    if (m_held)
        if (const std::optional<qint64> count = m_held->rememberedCount(&version))
            return *count;
    qint64 count = 0;
    LogStatement stmt(db.get(), "SELECT count(*) FROM LOGS");
    if (!stmt.isValid()) {
        printLine(QStringLiteral("SELECT COUNT statement could not be prepared"));
        db.failed();
    } else if (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        // Only a count that was really read is remembered; when the step fails, the call answers 0
        // and the next one asks the file again.
        count = sqlite3_column_int64(stmt.get(), 0);
        stmt.finalize();
        if (m_held)
            m_held->rememberCount(count, version);
    }
    return count;
}

// Both callers limit their statement to one row, so the loop runs at most once. A failed prepare
// or step also gives 0, here without a printed line.
double LogQueries::epochAtEnd(const char *sql) const
{
    const Connection db = open();
    double epoch = 0;
    LogStatement stmt(db.get(), sql);
    if (!stmt.isValid())
        db.failed();
    while (stmt.isValid() && sqlite3_step(stmt.get()) == SQLITE_ROW)
        epoch = sqlite3_column_double(stmt.get(), 0);
    return epoch;
}

double LogQueries::oldestEpoch() const
{
    return epochAtEnd("SELECT EPOCH FROM LOGS ORDER BY EPOCH ASC LIMIT 1;");
}

double LogQueries::newestEpoch() const
{
    return epochAtEnd("SELECT EPOCH FROM LOGS ORDER BY EPOCH DESC LIMIT 1;");
}

// Runs the row query and hands its stepped statement to `read`; answers
// what `read` answers, or R() when the statement cannot be prepared.
template <class R, class Read>
R LogQueries::rowQuery(double from, double to, Read read) const
{
    const Connection db = open();
    R rows;
    // The limit repeats kMaxRows, which the readers use for their own sizes: change both together.
    // With the newest rows first, it is the oldest of the span that are dropped.
    LogStatement stmt(db.get(), "SELECT * FROM LOGS WHERE EPOCH>?1 AND EPOCH<?2 ORDER BY EPOCH DESC  LIMIT 1000");
    if (!stmt.isValid()) {
        printLine(QStringLiteral("SELECT statement could not be prepared"));
        db.failed();
    } else {
        stmt.bind(1, from);
        stmt.bind(2, to);
        // `read` must take all it needs out of the statement before it returns; the statement ends
        // with this call.
        rows = read(stmt.get());
    }
    return rows;
}

QVariantList LogQueries::queryRows(double from, double to) const
{
    return rowQuery<QVariantList>(from, to, [](sqlite3_stmt *stmt) {
        QVariantList rows;
        LogRowDictionaries dictionaries;
        // An error ends the loop just as the last row does, so the rows read until then are
        // answered.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // Room for the whole answer at once, not grown step by step.
            if (rows.isEmpty())
                rows.reserve(kMaxRows);
            rows.append(dictionaries.next(stmt));
        }
        return rows;
    });
}

LogRows LogQueries::readRows(double from, double to) const
{
    return rowQuery<LogRows>(from, to, [](sqlite3_stmt *stmt) { return LogRows::read(stmt, kMaxRows); });
}

// Every statement passed in must select the label first and the count second, sort by falling
// count, and number its parameters as bound below: ?1 since, ?2 direction, ?3 action, ?4 limit, ?5
// the optional extra value.
LogQueries::CountAnswer LogQueries::groupedCount(const char *sql, int labelKind, double since,
                                                 const QString &action, const QString &direction,
                                                 const QVariant &extra) const
{
    CountAnswer answer;
    // Lives outside the block so that the notice is written after the statement, and a connection
    // of the call's own, are gone.
    bool cut = false;
    {
        const Connection db = open();
        LogStatement stmt(db.get(), sql);
        if (!stmt.isValid()) {
            printLine(QStringLiteral("SELECT statement could not be prepared"));
            db.failed();
        } else {
            // Direction comes before action here, the reverse of the argument order; swapped, the
            // statement would still run but find no matching rows.
            stmt.bind(1, since);
            stmt.bind(2, direction);
            stmt.bind(3, action);
            // One group more than kept tells that the answer was cut.
            stmt.bind(4, int64_t(m_maxGroups > 0 ? m_maxGroups + 1 : -1));
            // countByColumn passes an invalid QVariant, as its statement has no ?5.
            if (extra.typeId() == QMetaType::QString)
                stmt.bind(5, extra.toString());
            else if (extra.isValid())
                stmt.bind(5, int64_t(extra.toLongLong()));
            while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
                // With a limit of 100 the statement may answer 101 groups; reaching the 101st sets
                // `cut` and it is not kept. Without a limit, -1 was bound, which SQLite takes as
                // unlimited.
                if (m_maxGroups > 0 && answer.rows.size() == m_maxGroups) {
                    cut = true;
                    break;
                }
                const bool isIP = labelKind == TextAddress;
                const QString label = labelKind == Integer ? QString::number(sqlite3_column_int64(stmt.get(), 0))
                                                           : columnText(stmt.get(), 0);
                const int value = sqlite3_column_int(stmt.get(), 1);
                // "isPort" is just the opposite of "isIP", so it is also true for labels such as
                // rules or interfaces.
                answer.rows.append(QVariantMap{{QStringLiteral("label"), label},
                                               {QStringLiteral("value"), value},
                                               {QStringLiteral("isIP"), isIP},
                                               {QStringLiteral("isPort"), !isIP}});
                // Added in step with the rows, so entry n of the chart belongs to row n.
                answer.chart.append(QVariantMap{{QStringLiteral("value"), value}});
            }
        }
    }
    if (cut)
        systemLog(LOG_NOTICE, QStringLiteral("pfrecordd: grouped count cut to its %1 largest groups").arg(m_maxGroups));
    return answer;
}

QVariantList LogQueries::countByColumn(double since, const QString &action, const QString &direction,
                                       const QString &column) const
{
    if (!columnNames().contains(column))
        return {};
    // The column name comes from the fixed list above, never from the caller's text.
    const QString &name = columnNames().at(columnNames().indexOf(column));
    // A column name cannot be a bound parameter, so it is spliced in; the values stay bound.
    // Groups of equal count have no set order, so which of them survives the limit is open.
    const QByteArray sql = "SELECT " + name.toLatin1() + ", count(*) AS C FROM LOGS WHERE EPOCH>?1 AND "
                           "DIRECTION=?2 AND ACTION=?3 GROUP BY " + name.toLatin1() + " ORDER BY C DESC LIMIT ?4";
    // SRCIP gives TextAddress, PROTO gives TextOther, DSTPORT gives Integer.
    const int kind = (name == QLatin1String("SRCIP") || name == QLatin1String("DSTIP")) ? TextAddress
                     : isTextColumn(name)                                                 ? TextOther
                                                                                          : Integer;
    return groupedCount(sql.constData(), kind, since, action, direction, {}).rows;
}

LogQueries::CountAnswer LogQueries::countPortsForAddress(double since, const QString &address,
                                                         const QString &action, const QString &direction) const
{
    // For "out" the address is matched with the destination, for any other direction with the
    // source. The ports counted are destination ports either way.
    const char *sql = direction == QLatin1String("out")
                          ? "SELECT DSTPORT, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND ACTION=?3 "
                            "AND DSTIP=?5 GROUP BY DSTPORT ORDER BY C DESC LIMIT ?4"
                          : "SELECT DSTPORT, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND ACTION=?3 "
                            "AND SRCIP=?5 GROUP BY DSTPORT ORDER BY C DESC LIMIT ?4";
    return groupedCount(sql, Integer, since, action, direction, address);
}

LogQueries::CountAnswer LogQueries::countAddressesForPort(double since, qint64 port, const QString &action,
                                                          const QString &direction) const
{
    // The mirror of countPortsForAddress: the port is always the destination port, and the
    // addresses grouped are destinations for "out", sources otherwise.
    const char *sql = direction == QLatin1String("out")
                          ? "SELECT DSTIP, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND ACTION=?3 "
                            "AND DSTPORT=?5 GROUP BY DSTIP ORDER BY C DESC LIMIT ?4"
                          : "SELECT SRCIP, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND ACTION=?3 "
                            "AND DSTPORT=?5 GROUP BY SRCIP ORDER BY C DESC LIMIT ?4";
    return groupedCount(sql, TextAddress, since, action, direction, port);
}

void LogQueries::purgeRows(double endDate) const
{
    // Written before the date is checked, so a refused purge leaves a trace too. The text serves
    // the log alone; the statement below binds the number itself.
    systemLog(LOG_NOTICE, QStringLiteral("purgeLogDB sqlite query: DELETE FROM LOGS WHERE EPOCH<") + decimalText(endDate));
    // Positive infinity would otherwise match every finite EPOCH and empty the table.
    if (!std::isfinite(endDate)) {
        printLine(QStringLiteral("purge log db: the end date is not a finite number, nothing purged"));
        return;
    }
    // Deleting needs queries built neither read-only nor on a held connection, since a reader's
    // connection never writes the file.
    const Connection connection = open();
    sqlite3 *db = connection.get();
    {
        LogStatement stmt(db, "DELETE FROM LOGS WHERE EPOCH<?1");
        if (!stmt.isValid()) {
            printLine(QStringLiteral("error preparing purge: ") + QString::fromUtf8(sqlite3_errmsg(db)));
        } else {
            stmt.bind(1, endDate);
            if (sqlite3_step(stmt.get()) != SQLITE_DONE)
                printLine(QStringLiteral("error purging log db: ") + QString::fromUtf8(sqlite3_errmsg(db)));
            // sqlite3_finalize reports the error of the last step again, so a failed delete prints
            // both lines.
            if (stmt.finalize() != SQLITE_OK)
                printLine(QStringLiteral("error finalizing purge: ") + QString::fromUtf8(sqlite3_errmsg(db)));
        }
    }
}
