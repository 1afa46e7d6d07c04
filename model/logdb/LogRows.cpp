/*
 * Turns rows of the log table into dictionaries of display texts, straight from a statement or
 * from a compact copy in memory. Both ways pass through the same plain row of numbers and text
 * views, so they give the same dictionaries. Along a sequence, a slot remembers a column's last
 * value with its text, and each dictionary starts as a copy of the one before, so neighbouring
 * rows share what did not change.
 */
#include "LogRows.h"

#include "LogQueries.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>
#include <cstring>
#include <ctime>

QString logLocalDateText(double epoch, const QString &format)
{
    if (!std::isfinite(epoch))
        epoch = 0;
    // Rounds down on both sides of 1970: -0.0005 becomes millisecond -1, not 0.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(epoch * 1000.0)));
    return QLocale::c().toString(date, format);
}

LogRowValues LogRowValues::read(sqlite3_stmt *stmt)
{
    // The statement has to stand on a row. The views point into SQLite's own memory and end with
    // the next step, reset or finalize.
    LogRowValues row;
    row.epoch = sqlite3_column_double(stmt, 1);
    row.uid = sqlite3_column_int(stmt, 2);
    row.srcport = sqlite3_column_int(stmt, 8);
    row.dstport = sqlite3_column_int(stmt, 10);
    for (int i = 0; i < TextCount; ++i) {
        const int column = kTextColumns[i];
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        if (bytes)
            row.texts[size_t(i)] = QByteArrayView(bytes, sqlite3_column_bytes(stmt, column));
    }
    return row;
}

LogRowTexts::LogRowTexts()
{
    // The zone is read once here; a lookup per row would read it again for
    // every row (a file check each time when TZ is unset).
    tzset();
}

const QString &LogRowTexts::text(const LogRowValues &row, LogRowValues::Text which)
{
    // A null view and an empty one compare equal, so the null flag is compared apart; otherwise a
    // NULL after an empty text would give the empty text. The returned reference changes with the
    // next different value of the same column.
    Text &slot = m_texts[which];
    const QByteArrayView bytes = row.texts[size_t(which)];
    if (!slot.set || slot.null != bytes.isNull() || bytes != QByteArrayView(slot.bytes)) {
        slot.set = true;
        slot.null = bytes.isNull();
        // Kept in the slot's own buffer, which a text of the same size or
        // smaller reuses.
        slot.bytes.resize(bytes.size());
        if (!bytes.isEmpty())
            std::memcpy(slot.bytes.data(), bytes.data(), size_t(bytes.size()));
        slot.text = bytes.isNull() ? QString() : QString::fromUtf8(bytes);
    }
    return slot.text;
}

const QString &LogRowTexts::number(Number &slot, qint64 value)
{
    // Without the set flag, a first value of 0 would match the slot's initial 0 and give an empty
    // text.
    if (!slot.set || slot.value != value) {
        slot.set = true;
        slot.value = value;
        slot.text = QString::number(value);
    }
    return slot.text;
}

QString logRowUidText(qint64 uid)
{
    // Keeps the low 32 bits and reads them as signed: 4294967294 is 0xFFFFFFFE, hence -2.
    const auto value = qint32(quint32(quint64(uid)));
    return value == kNoLocalUserUid ? QString() : QString::number(value);
}

QString LogRowTexts::uid(int uid)
{
    return uid == kNoLocalUserUid ? QString() : number(m_uid, uid);
}

const QString &LogRowTexts::date(double epoch)
{
    if (!std::isfinite(epoch))
        epoch = 0;
    // Rounds to milliseconds first, as logLocalDateText() does, so both agree on the second:
    // 1700000000.75 gives 1700000000750 and then 1700000000. A following row of that second gets
    // the same text back.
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
    if (second < 0 || second > 2147483647.0 || !localtime_r(&t, &local)) {
        m_date = logLocalDateText(epoch, QStringLiteral("yyyy/MM/dd' 'HH:mm:ss"));
        return m_date;
    }
    char text[19];
    // Writes digits from the right and pads with zeros: put(5, 7, 2) sets '7' at 6, then '0' at 5.
    const auto put = [&text](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, local.tm_year + 1900, 4);
    text[4] = '/';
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

QVariantMap LogRowDictionaries::next(const LogRowValues &row)
{
    // Sorted as QVariantMap orders its keys, with the values below in the same order. The first
    // fill and the later walk both pair them by position, so a new key needs its sorted place in
    // both arrays.
    static const QString keys[] = {
        QStringLiteral("action"), QStringLiteral("date"),  QStringLiteral("direction"), QStringLiteral("dstip"),
        QStringLiteral("dstport"), QStringLiteral("epoch"), QStringLiteral("interface"), QStringLiteral("proto"),
        QStringLiteral("rule"),   QStringLiteral("srcip"), QStringLiteral("srcport"),   QStringLiteral("uid")};
    using V = LogRowValues;
    const QString uidText = m_texts.uid(row.uid);
    const QString epochText = LogQueries::decimalText(row.epoch);
    const QString *values[] = {&m_texts.text(row, V::Action),    &m_texts.date(row.epoch),
                               &m_texts.text(row, V::Direction), &m_texts.text(row, V::DstIp),
                               &m_texts.dstport(row.dstport),    &epochText,
                               &m_texts.text(row, V::Interface), &m_texts.text(row, V::Proto),
                               &m_texts.text(row, V::Rule),      &m_texts.text(row, V::SrcIp),
                               &m_texts.srcport(row.srcport),    &uidText};
    if (m_previous.isEmpty()) {
        // The keys in their order: each insertion lands at the end.
        for (size_t i = 0; i < std::size(keys); ++i)
            m_previous.insert(m_previous.cend(), keys[i], *values[i]);
        return m_previous;
    }
    // The next row copies the last one's tree, keys and all, and only
    // changes the values, walking the keys in the same order.
    QVariantMap next = m_previous;
    size_t i = 0;
    // begin() detaches the copy from m_previous, so dictionaries already handed out keep their
    // values. The sharing test compares buffers, not characters: an equal text in another buffer
    // is just assigned again.
    for (auto it = next.begin(); it != next.end(); ++it, ++i) {
        // A cached text that did not change is already there.
        if (!static_cast<const QString *>(it->constData())->isSharedWith(*values[i]))
            *it = *values[i];
    }
    m_previous = next;
    return next;
}

QVariantMap logRowDictionary(sqlite3_stmt *stmt)
{
    return LogRowDictionaries().next(stmt);
}

LogRows LogRows::read(sqlite3_stmt *stmt, qsizetype expected)
{
    // Made at the first row only, so an empty answer holds no data and size() is 0.
    std::shared_ptr<Data> data;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (!data) {
            data = std::make_shared<Data>();
            data->rows.reserve(size_t(expected));
        }
        const LogRowValues row = LogRowValues::read(stmt);
        Stored &stored = data->rows.emplace_back();
        stored.epoch = row.epoch;
        stored.uid = row.uid;
        stored.srcport = row.srcport;
        stored.dstport = row.dstport;
        // Looked up after the new row is added, since growing the vector can move the rows.
        const Stored *before = data->rows.size() > 1 ? &data->rows[data->rows.size() - 2] : nullptr;
        for (size_t i = 0; i < LogRowValues::TextCount; ++i) {
            const QByteArrayView text = row.texts[i];
            if (text.isNull()) {
                stored.offset[i] = 0;
                stored.length[i] = -1;
                continue;
            }
            // A text equal to the row before's is not kept again.
            if (before && before->length[i] == text.size() &&
                QByteArrayView(data->bytes.constData() + before->offset[i], before->length[i]) == text) {
                // Refers to the bytes already kept: if "tcp" lies at 40, a run of such rows all
                // hold offset 40 and length 3. A NULL before never matches, its length being -1.
                stored.offset[i] = before->offset[i];
                stored.length[i] = before->length[i];
                continue;
            }
            // An offset, not a pointer, because appending can move the buffer.
            stored.offset[i] = qint32(data->bytes.size());
            stored.length[i] = qint32(text.size());
            data->bytes.append(text);
        }
    }
    LogRows rows;
    rows.m_data = std::move(data);
    return rows;
}

LogRowValues LogRows::values(qsizetype row) const
{
    // Needs a row from 0 to size() - 1; an empty answer has no data to read from.
    const Stored &stored = m_data->rows[size_t(row)];
    LogRowValues values;
    values.epoch = stored.epoch;
    values.uid = stored.uid;
    values.srcport = stored.srcport;
    values.dstport = stored.dstport;
    for (size_t i = 0; i < LogRowValues::TextCount; ++i) {
        // The buffer's start is never null, so an empty text stays a text.
        if (stored.length[i] >= 0)
            values.texts[i] = QByteArrayView(m_data->bytes.constData() + stored.offset[i], stored.length[i]);
    }
    return values;
}

QVariantList LogRows::toVariantList() const
{
    QVariantList list;
    list.reserve(size());
    LogRowDictionaries dictionaries;
    for (qsizetype i = 0; i < size(); ++i)
        list.append(dictionaries.next(values(i)));
    return list;
}
