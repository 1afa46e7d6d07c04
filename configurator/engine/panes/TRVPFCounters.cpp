/*
 * Reads an anchor's label listing through the helper and turns it into rows with one entry per
 * label. readAnchor empties the rows and starts a numbered read; the reply is parsed where it
 * arrives, and the result is handed to the main queue, which alone touches pfLabel. There the
 * number decides whether the rows still belong to the latest read.
 */
#include "configurator/engine/panes/TRVPFCounters.h"

#include "configurator/engine/clients/HelperProxy.h"
#include "platform/foundation/DispatchQueue.h"

#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

constexpr qsizetype kCounterCount = 7;

// Accepts the digits 0 to 9 only, so a sign, a point or a digit of another script makes
// parseCounters skip the line.
bool isDecimal(const QString &word)
{
    if (word.isEmpty())
        return false;
    for (const QChar c : word)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// A word can be all digits and still not fit into 64 bits; it then counts 0 and its line is kept.
qint64 countValue(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

std::optional<TRVLabel> TRVLabel::fromFields(const QStringList &fields)
{
    if (fields.size() != kCounterCount + 1)
        return std::nullopt;
    TRVLabel row;
    row.labelName = fields[0];
    row.labelEvaluations = countValue(fields[1]);
    row.labelPacketsTotal = countValue(fields[2]);
    row.bytesTotal = countValue(fields[3]);
    row.labelPacketsIn = countValue(fields[4]);
    row.bytesIn = countValue(fields[5]);
    row.labelPacketsOut = countValue(fields[6]);
    row.bytesOut = countValue(fields[7]);
    return row;
}

// 1,250,000 bytes give 12.5, rounded to 13, shown as 1.3.
float TRVLabel::megabytes(qint64 bytes)
{
    // std::round goes away from zero at halves.
    return float(std::round(double(bytes) / 100000.0) / 10.0);
}

void TRVLabel::merge(const TRVLabel &other)
{
    labelEvaluations += other.labelEvaluations;
    labelPacketsTotal += other.labelPacketsTotal;
    labelPacketsIn += other.labelPacketsIn;
    labelPacketsOut += other.labelPacketsOut;
    bytesTotal += other.bytesTotal;
    bytesIn += other.bytesIn;
    bytesOut += other.bytesOut;
}

void appendOrMerge(QList<TRVLabel> &rows, const TRVLabel &row)
{
    for (TRVLabel &existing : rows)
        if (existing == row) {
            existing.merge(row);
            return;
        }
    rows.append(row);
}

QList<TRVLabel> parseCounters(const QString &output)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QList<TRVLabel> rows;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
        if (words.size() < kCounterCount + 1)
            continue;
        // Counting from the end lets a label contain blanks: "allow web in 9 8 7 6 5 4 3" gives
        // the label "allow web in" and seven counters.
        const QStringList counters = words.mid(words.size() - kCounterCount);
        if (!std::all_of(counters.begin(), counters.end(), isDecimal))
            continue;
        const QStringList fields = QStringList{words.first(words.size() - kCounterCount).join(QLatin1Char(' '))} + counters;
        if (const auto row = TRVLabel::fromFields(fields))
            appendOrMerge(rows, *row);
    }
    return rows;
}

void TRVPFCounters::readAnchor(const QString &newAnchor)
{
    pfLabel.clear();
    anchor = newAnchor;
    // Sent before the read, so the view shows the empty rows even when no helper answers.
    emit rowsChanged();
    readCounters(anchor);
}

void TRVPFCounters::readCounters(const QString &readAnchor)
{
    // The number goes up before the helper is looked for, so an earlier reply is dropped even when
    // this read cannot start.
    const quint64 read = ++m_read;
    const auto helper = helperProxyWithErrorHandler(xpcServiceErrorHandler);
    if (!helper)
        return;
    QPointer<TRVPFCounters> guard(this);
    helper->readPFCountersWithAnchor(readAnchor, [guard, read](const QVariantList &reply) {
        QList<TRVLabel> rows = parseCounters(reply.isEmpty() ? QString() : reply.first().toString());
        DispatchQueue::main().async([guard, read, rows = std::move(rows)] {
            // A reply of an older read belongs to rows that were emptied.
            if (!guard || guard->m_read != read)
                return;
            // Rows are merged into what is there, not put in its place. Call readAnchor for a
            // fresh listing: a direct readCounters would add the new counts to those shown.
            for (const TRVLabel &row : rows)
                appendOrMerge(guard->pfLabel, row);
            emit guard->rowsChanged();
        });
    });
}
