#pragma once
#include "LogDatabase.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <memory>
#include <vector>

// What one LOGS row (SELECT *) gives its dictionary: the numbers read as
// the dictionary reads them, the texts as SQLite's UTF-8 (a NULL text is a
// null view). The views live as long as what they were read from.
struct LogRowValues {
    enum Text { Rule, Action, Direction, Interface, SrcIp, DstIp, Proto, TextCount };
    // The column of each text, in the order above.
    static constexpr int kTextColumns[TextCount] = {3, 4, 5, 6, 7, 9, 11};

    double epoch = 0;
    int uid = 0;
    int srcport = 0;
    int dstport = 0;
    std::array<QByteArrayView, TextCount> texts{};

    static LogRowValues read(sqlite3_stmt *stmt);
};

// The texts of the row dictionaries of one sequence of rows. A log's
// neighbouring rows share most texts (the second, an address, the rule, a
// port), so a text is made again only when its value changes and the rows
// share the rest. One sequence, one thread.
class LogRowTexts {
public:
    LogRowTexts();

    const QString &text(const LogRowValues &row, LogRowValues::Text which);
    // "yyyy/MM/dd HH:mm:ss" in the local time zone.
    const QString &date(double epoch);
    // logRowUidText() of the column's value.
    QString uid(int uid);
    const QString &srcport(int port) { return number(m_srcport, port); }
    const QString &dstport(int port) { return number(m_dstport, port); }

private:
    struct Text {
        bool set = false;
        bool null = false;
        QByteArray bytes;
        QString text;
    };
    struct Number {
        bool set = false;
        qint64 value = 0;
        QString text;
    };
    const QString &number(Number &slot, qint64 value);

    Text m_texts[LogRowValues::TextCount];
    Number m_uid, m_srcport, m_dstport;
    bool m_dateSet = false;
    double m_dateSecond = 0;
    QString m_date;
};

// The "uid" text of a row: the user identifier read as a signed 32-bit
// number (4294967294 is "-2"), empty for 2147483647, which PF records when
// the packet had no local user. A pushed record's row says the same, so a
// record reads alike live and stored.
QString logRowUidText(qint64 uid);
inline constexpr qint32 kNoLocalUserUid = 2147483647;

// A time in the local time zone, in a format of QLocale::c(); a time that
// is no finite number is 1970's first second.
QString logLocalDateText(double epoch, const QString &format);

// One LOGS row as the dictionary of texts that clients read.
QVariantMap logRowDictionary(sqlite3_stmt *stmt);

// The dictionaries of one sequence of rows, in their order. Besides the
// texts, the dictionaries share their keys: each copies the last one's tree
// and changes the values that differ. One sequence, one thread.
class LogRowDictionaries {
public:
    QVariantMap next(sqlite3_stmt *stmt) { return next(LogRowValues::read(stmt)); }
    QVariantMap next(const LogRowValues &row);

private:
    LogRowTexts m_texts;
    QVariantMap m_previous;
};

// The rows of one answer of the row query, kept compact: each row's
// numbers as read and its texts as UTF-8 in one buffer, where a text equal
// to the row before's is kept once. Dictionaries are made only when asked
// for, and a reader that wants the values themselves skips them. Copies
// share the answer, which never changes once read.
class LogRows {
public:
    LogRows() = default;
    // Steps the statement to its end; `expected` rows are made room for at
    // the first.
    static LogRows read(sqlite3_stmt *stmt, qsizetype expected = 0);

    qsizetype size() const { return m_data ? qsizetype(m_data->rows.size()) : 0; }
    bool isEmpty() const { return size() == 0; }
    // Valid while this answer (or a copy) lives.
    LogRowValues values(qsizetype row) const;

    // The rows' dictionaries, as the daemon's row query answers them.
    QVariantList toVariantList() const;
    operator QVariantList() const { return toVariantList(); }
    friend bool operator==(const LogRows &rows, const QVariantList &dictionaries)
    {
        return rows.toVariantList() == dictionaries;
    }

private:
    struct Stored {
        double epoch;
        int uid, srcport, dstport;
        // Where each text starts in `bytes`, and its size (-1: NULL).
        std::array<qint32, LogRowValues::TextCount> offset;
        std::array<qint32, LogRowValues::TextCount> length;
    };
    struct Data {
        std::vector<Stored> rows;
        QByteArray bytes;
    };
    std::shared_ptr<const Data> m_data;
};
