/*
 * Reads, counts and purges the rows of the SQLite table LOGS and turns them into Qt values. Each
 * query opens its own connection, runs one statement in an inner block and closes the connection
 * after that block. Row listings go through LogRowDictionaries, which keeps the last row's texts
 * and map so that runs of similar rows share them. The grouped counts choose their SQL and share
 * one routine that binds, limits and labels the groups. A statement that cannot be prepared gives
 * the caller an empty answer or zero, with no error value.
 */
#include "LogQueries.h"

#include "SystemLog.h"

#include <QDateTime>
#include <QLocale>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// Tells groupedCount how to read the label in column 0. TextOther and Integer differ only in that
// reading: both are reported with isPort true, and only TextAddress sets isIP.
enum LabelKind { TextAddress, TextOther, Integer };

// Columns missing from this list (ID, EPOCH, UID and the two ports) are labelled through an
// integer read, so a new text column must be added here as well as to columnNames().
bool isTextColumn(const QString &column)
{
    static const QStringList text = {QStringLiteral("RULE"),      QStringLiteral("ACTION"),
                                     QStringLiteral("DIRECTION"), QStringLiteral("INTERFACE"),
                                     QStringLiteral("PROTO"),     QStringLiteral("SRCIP"),
                                     QStringLiteral("DSTIP")};
    return text.contains(column);
}

QString dateText(double epoch, const QString &format)
{
    // A NaN or infinite epoch has no date; it is shown as the start of 1970 instead of being cast
    // to an integer, which would be undefined.
    if (!std::isfinite(epoch))
        epoch = 0;
    // Floor keeps times before 1970 in the right millisecond: -0.0005 s becomes -1 ms, where a
    // plain cast would give 0.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(epoch * 1000.0)));
    return QLocale::c().toString(date, format);
}

} // namespace

// Serves as the list of names countByColumn accepts. The order matches the column numbers
// LogRowDictionaries::next reads, from ID at 0 to PROTO at 11.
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
    return dateText(epoch, QStringLiteral("dd MMMM yyyy' 'HH:mm:ss"));
}

// Writes whole numbers with ".0" so that the text still reads as a real number: 1700000000 gives
// "1700000000.0" and 1700000000.25 stays as it is. NaN and infinities keep Qt's own words, without
// the suffix.
QString LogQueries::decimalText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // The shortest digits that read back as the same number, written out
    // in full (never with an exponent). Beyond 10^15 the two writers part:
    // the C++ one spells the whole part exactly, Qt's pads with zeros.
    char digits[400];
    // The last two bytes of the buffer are held back for the ".0" added below. From 1e15 on, the
    // error value is set by hand merely to send the number to Qt's writer.
    const auto [end, error] = std::fabs(value) < 1e15
        ? std::to_chars(digits, digits + sizeof digits - 2, value, std::chars_format::fixed)
        : std::to_chars_result{digits, std::errc::value_too_large};
    if (error != std::errc()) {
        QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
        if (!text.contains(QLatin1Char('.')))
            text += QStringLiteral(".0");
        return text;
    }
    char *last = end;
    if (!std::memchr(digits, '.', size_t(end - digits))) {
        *last++ = '.';
        *last++ = '0';
    }
    return QString::fromLatin1(digits, qsizetype(last - digits));
}

LogRowDictionaries::LogRowDictionaries()
{
    // The zone is read once here; a lookup per row would read it again for
    // every row (a file check each time when TZ is unset).
    tzset();
}

// Decodes a column only when its bytes differ from those of the row before. The result refers to
// the column's slot and changes with the next differing row, so a caller that keeps it must copy
// the string.
const QString &LogRowDictionaries::text(sqlite3_stmt *stmt, int column)
{
    Text &slot = m_texts[column];
    // The text is fetched before its size, because sqlite3_column_bytes then reports the length of
    // that UTF-8 form.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    const qsizetype size = bytes ? sqlite3_column_bytes(stmt, column) : 0;
    // NULL and an empty string have the same zero bytes, so the null flag is compared too; it
    // decides between a null and an empty QString.
    if (!slot.set || slot.null != !bytes || QByteArrayView(bytes, size) != QByteArrayView(slot.bytes)) {
        slot.set = true;
        slot.null = !bytes;
        // A deep copy: SQLite's own buffer is gone after the next step, while the slot is compared
        // with later rows.
        slot.bytes = QByteArray(bytes, size);
        slot.text = bytes ? QString::fromUtf8(bytes, size) : QString();
    }
    return slot.text;
}

// Each numeric column has its own slot. Sharing one between the source and destination port would
// make both pointers in next() show the value read last.
const QString &LogRowDictionaries::number(Number &slot, qint64 value)
{
    if (!slot.set || slot.value != value) {
        slot.set = true;
        slot.value = value;
        slot.text = QString::number(value);
    }
    return slot.text;
}

// Keeps the text of the last whole second, since neighbouring rows often fall into the same one.
const QString &LogRowDictionaries::date(double epoch)
{
    if (!std::isfinite(epoch))
        epoch = 0;
    // Rounds down to milliseconds first, as dateText does, so both ways agree on the second:
    // 1700000000.9996 becomes 1700000000999 ms and then second 1700000000.
    const double milliseconds = std::floor(epoch * 1000.0);
    const double second = std::floor(milliseconds / 1000.0);
    if (m_dateSet && second == m_dateSecond)
        return m_date;
    m_dateSet = true;
    m_dateSecond = second;
    // Within the years the C library's zone data always covers, its local
    // time is the one Qt's date uses; outside them Qt's own path decides.
    std::tm local{};
    const time_t t = time_t(second);
    // Times before 1970 or past 2147483647, the largest signed 32-bit second, take the slower Qt
    // path. Either way the text is cached under the second set above.
    if (second < 0 || second > 2147483647.0 || !localtime_r(&t, &local)) {
        m_date = dateText(epoch, QStringLiteral("yyyy/MM/dd' 'HH:mm:ss"));
        return m_date;
    }
    // Exactly the 19 characters of "yyyy/MM/dd HH:mm:ss", with no terminating zero; the length is
    // therefore passed when the string is made.
    char text[19];
    // Fills the digits from the right and pads with zeros: value 7 with width 2 writes '7' and
    // then '0' before it, giving "07".
    const auto put = [&text](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, local.tm_year + 1900, 4);
    text[4] = '/';
    // tm_mon counts from 0, so January needs the added 1, as tm_year needs 1900.
    put(5, local.tm_mon + 1, 2);
    text[7] = '/';
    put(8, local.tm_mday, 2);
    text[10] = ' ';
    put(11, local.tm_hour, 2);
    text[13] = ':';
    put(14, local.tm_min, 2);
    text[16] = ':';
    put(17, local.tm_sec, 2);
    m_date = QString::fromLatin1(text, sizeof text);
    return m_date;
}

// Builds the map for the row the statement stands on. The statement must return all LOGS columns
// in table order, because they are read by position.
QVariantMap LogRowDictionaries::next(sqlite3_stmt *stmt)
{
    // Must stay in ascending order, the order in which QVariantMap iterates. Both the insertion at
    // the end and the later walk by index pair keys[i] with values[i], so a new key needs its
    // value at the same position.
    static const QString keys[] = {
        QStringLiteral("action"), QStringLiteral("date"),  QStringLiteral("direction"), QStringLiteral("dstip"),
        QStringLiteral("dstport"), QStringLiteral("epoch"), QStringLiteral("interface"), QStringLiteral("proto"),
        QStringLiteral("rule"),   QStringLiteral("srcip"), QStringLiteral("srcport"),   QStringLiteral("uid")};
    const double epoch = sqlite3_column_double(stmt, 1);
    const int uid = sqlite3_column_int(stmt, 2);
    // 2147483647 is what PF records when the packet had no local user.
    const QString uidText = uid == 2147483647 ? QString() : number(m_uid, uid);
    const QString *values[] = {&text(stmt, 4),  &date(epoch),
                               &text(stmt, 5),  &text(stmt, 9),
                               &number(m_dstport, sqlite3_column_int(stmt, 10)), nullptr,
                               &text(stmt, 6),  &text(stmt, 11),
                               &text(stmt, 3),  &text(stmt, 7),
                               &number(m_srcport, sqlite3_column_int(stmt, 8)), &uidText};
    const QString epochText = LogQueries::decimalText(epoch);
    // Fills the place left null above, under "epoch"; both paths below dereference every entry.
    values[5] = &epochText;
    if (m_previous.isEmpty()) {
        // The keys in their order: each insertion lands at the end.
        for (size_t i = 0; i < std::size(keys); ++i)
            m_previous.insert(m_previous.cend(), keys[i], *values[i]);
        return m_previous;
    }
    // The next row copies the last one's tree, keys and all, and only
    // changes the values, walking the keys in the same order.
    QVariantMap row = m_previous;
    // The cast below relies on every value having been inserted as a QString; another type under
    // any key would be read wrongly.
    size_t i = 0;
    for (auto it = row.begin(); it != row.end(); ++it, ++i) {
        // A cached text that did not change is already there.
        if (!static_cast<const QString *>(it->constData())->isSharedWith(*values[i]))
            *it = *values[i];
    }
    // The two maps share one tree until the next call changes its copy, which detaches it, so rows
    // already handed out stay as they were.
    m_previous = row;
    return row;
}

// For a single row. Nothing is cached between calls and the time zone is read each time, so a loop
// over rows should keep one LogRowDictionaries.
QVariantMap logRowDictionary(sqlite3_stmt *stmt)
{
    return LogRowDictionaries().next(stmt);
}

sqlite3 *LogQueries::open() const
{
    return m_readOnly ? openLogDatabaseReadOnly(m_path, m_busyTimeoutMs) : openLogDatabase(m_path);
}

qint64 LogQueries::countRows() const
{
    sqlite3 *db = open();
    qint64 count = 0;
    {
        // The block ends the statement's life before the close, since sqlite3_close refuses a
        // connection that still has statements.
        LogStatement stmt(db, "SELECT count(*) FROM LOGS");
        if (!stmt.isValid())
            printLine(QStringLiteral("SELECT COUNT statement could not be prepared"));
        else if (sqlite3_step(stmt.get()) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt.get(), 0);
    }
    sqlite3_close(db);
    return count;
}

// Returns 0 for an empty table as well as for a failed read. LIMIT 1 means the loop body runs at
// most once.
double LogQueries::oldestEpoch() const
{
    sqlite3 *db = open();
    double epoch = 0;
    {
        LogStatement stmt(db, "SELECT EPOCH FROM LOGS ORDER BY EPOCH ASC LIMIT 1;");
        while (stmt.isValid() && sqlite3_step(stmt.get()) == SQLITE_ROW)
            epoch = sqlite3_column_double(stmt.get(), 0);
    }
    closeLogDatabase(db);
    return epoch;
}

double LogQueries::newestEpoch() const
{
    sqlite3 *db = open();
    double epoch = 0;
    {
        LogStatement stmt(db, "SELECT EPOCH FROM LOGS ORDER BY EPOCH DESC LIMIT 1;");
        while (stmt.isValid() && sqlite3_step(stmt.get()) == SQLITE_ROW)
            epoch = sqlite3_column_double(stmt.get(), 0);
    }
    closeLogDatabase(db);
    return epoch;
}

// Both bounds are excluded: with 100 and 200, rows at exactly 100 or 200 are left out. Rows come
// newest first, so when more than 1000 match, the oldest are the ones missing.
QVariantList LogQueries::queryRows(double from, double to) const
{
    sqlite3 *db = open();
    QVariantList rows;
    {
        LogStatement stmt(db, "SELECT * FROM LOGS WHERE EPOCH>?1 AND EPOCH<?2 ORDER BY EPOCH DESC  LIMIT 1000");
        if (!stmt.isValid()) {
            printLine(QStringLiteral("SELECT statement could not be prepared"));
        } else {
            stmt.bind(1, from);
            stmt.bind(2, to);
            // One object for the whole answer, so that its caches carry over from row to row.
            LogRowDictionaries dictionaries;
            while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
                // Room for the whole answer at once, not grown step by step.
                if (rows.isEmpty())
                    rows.reserve(kMaxRows);
                rows.append(dictionaries.next(stmt.get()));
            }
        }
    }
    closeLogDatabase(db);
    return rows;
}

// The SQL must select the label and then the count, and number its parameters as bound here: ?1
// since, ?2 direction, ?3 action, ?4 the limit and, if used, ?5 for `extra`. Rows and chart get
// their entries in the same order.
LogQueries::CountAnswer LogQueries::groupedCount(const char *sql, int labelKind, double since,
                                                 const QString &action, const QString &direction,
                                                 const QVariant &extra) const
{
    sqlite3 *db = open();
    CountAnswer answer;
    bool cut = false;
    {
        LogStatement stmt(db, sql);
        if (!stmt.isValid()) {
            printLine(QStringLiteral("SELECT statement could not be prepared"));
        } else {
            stmt.bind(1, since);
            stmt.bind(2, direction);
            stmt.bind(3, action);
            // One group more than kept tells that the answer was cut.
            stmt.bind(4, int64_t(m_maxGroups > 0 ? m_maxGroups + 1 : -1));
            // An address is bound as text and a port as an integer. An invalid `extra` binds
            // nothing, for SQL without ?5.
            if (extra.typeId() == QMetaType::QString)
                stmt.bind(5, extra.toString());
            else if (extra.isValid())
                stmt.bind(5, int64_t(extra.toLongLong()));
            while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
                // With a maximum of 3 the limit is 4: a fourth group sets the flag and is dropped,
                // while exactly three end the loop uncut. The SQL sorts by count, so the largest
                // groups are kept. Without a maximum the limit is -1, which SQLite takes as none.
                if (m_maxGroups > 0 && answer.rows.size() == m_maxGroups) {
                    cut = true;
                    break;
                }
                const bool isIP = labelKind == TextAddress;
                const QString label = labelKind == Integer ? QString::number(sqlite3_column_int64(stmt.get(), 0))
                                                           : columnText(stmt.get(), 0);
                const int value = sqlite3_column_int(stmt.get(), 1);
                answer.rows.append(QVariantMap{{QStringLiteral("label"), label},
                                               {QStringLiteral("value"), value},
                                               {QStringLiteral("isIP"), isIP},
                                               {QStringLiteral("isPort"), !isIP}});
                answer.chart.append(QVariantMap{{QStringLiteral("value"), value}});
            }
        }
    }
    closeLogDatabase(db);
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
    // A column name cannot be a bound parameter, so it has to be part of the SQL text; the values
    // stay bound.
    const QByteArray sql = "SELECT " + name.toLatin1() + ", count(*) AS C FROM LOGS WHERE EPOCH>?1 AND "
                           "DIRECTION=?2 AND ACTION=?3 GROUP BY " + name.toLatin1() + " ORDER BY C DESC LIMIT ?4";
    const int kind = (name == QLatin1String("SRCIP") || name == QLatin1String("DSTIP")) ? TextAddress
                     : isTextColumn(name)                                                 ? TextOther
                                                                                          : Integer;
    return groupedCount(sql.constData(), kind, since, action, direction, {}).rows;
}

// For "out" the address is matched as the destination, for any other direction as the source. The
// ports counted are destination ports in both cases.
LogQueries::CountAnswer LogQueries::countPortsForAddress(double since, const QString &address,
                                                         const QString &action, const QString &direction) const
{
    const char *sql = direction == QLatin1String("out")
                          ? "SELECT DSTPORT, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND ACTION=?3 "
                            "AND DSTIP=?5 GROUP BY DSTPORT ORDER BY C DESC LIMIT ?4"
                          : "SELECT DSTPORT, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND ACTION=?3 "
                            "AND SRCIP=?5 GROUP BY DSTPORT ORDER BY C DESC LIMIT ?4";
    return groupedCount(sql, Integer, since, action, direction, address);
}

// The port is the destination port in both cases; "out" groups by destination address, any other
// direction by source address.
LogQueries::CountAnswer LogQueries::countAddressesForPort(double since, qint64 port, const QString &action,
                                                          const QString &direction) const
{
    const char *sql = direction == QLatin1String("out")
                          ? "SELECT DSTIP, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND ACTION=?3 "
                            "AND DSTPORT=?5 GROUP BY DSTIP ORDER BY C DESC LIMIT ?4"
                          : "SELECT SRCIP, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND ACTION=?3 "
                            "AND DSTPORT=?5 GROUP BY SRCIP ORDER BY C DESC LIMIT ?4";
    return groupedCount(sql, TextAddress, since, action, direction, port);
}

// Deletes rows strictly older than `endDate`; a row at exactly that time stays.
void LogQueries::purgeRows(double endDate) const
{
    systemLog(LOG_NOTICE, QStringLiteral("purgeLogDB sqlite query: DELETE FROM LOGS WHERE EPOCH<") + decimalText(endDate));
    // Every finite epoch is less than infinity, so such an end date would empty the table.
    if (!std::isfinite(endDate)) {
        printLine(QStringLiteral("purge log db: the end date is not a finite number, nothing purged"));
        return;
    }
    sqlite3 *db = open();
    {
        LogStatement stmt(db, "DELETE FROM LOGS WHERE EPOCH<?1");
        if (!stmt.isValid()) {
            printLine(QStringLiteral("error preparing purge: ") + QString::fromUtf8(sqlite3_errmsg(db)));
        } else {
            stmt.bind(1, endDate);
            if (sqlite3_step(stmt.get()) != SQLITE_DONE)
                printLine(QStringLiteral("error purging log db: ") + QString::fromUtf8(sqlite3_errmsg(db)));
            // Finalized by hand, while the connection is still open, so that a failure can be
            // reported with its message.
            if (stmt.finalize() != SQLITE_OK)
                printLine(QStringLiteral("error finalizing purge: ") + QString::fromUtf8(sqlite3_errmsg(db)));
        }
    }
    closeLogDatabase(db);
}
