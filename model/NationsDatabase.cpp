/*
 * Reads registry delegation files into block lists per country and turns these into the nations
 * database. One line walker serves both the parser and the completeness check, handing each a
 * split record without copying the text. delegationFileProblem() keeps no state and does not run
 * by itself, so a caller who wants only whole files asks it before parseDelegatedData(). Parsing
 * several files adds to the same countries until clear(), and database() then picks the known
 * codes from what has gathered.
 */
#include "NationsDatabase.h"

#include <algorithm>
#include <cstring>

namespace {

// The fields a record needs: 1 country, 2 type, 3 start, 4 count; and
// whether the line has at least 7 fields.
struct RecordFields {
    // Views into the caller's data, valid only as long as that data is.
    QByteArrayView field[5];
    bool enough = false;
};

RecordFields splitRecord(const char *line, const char *end)
{
    RecordFields fields;
    int index = 0;
    const char *from = line;
    while (true) {
        const char *bar = static_cast<const char *>(std::memchr(from, '|', size_t(end - from)));
        const char *stop = bar ? bar : end;
        if (index < 5)
            fields.field[index] = QByteArrayView(from, stop - from);
        // Seven fields settle the question, so the rest of the line is not searched. A line with
        // fewer leaves its absent fields as empty views.
        if (++index >= 7) {
            fields.enough = true;
            return fields;
        }
        if (!bar)
            return fields;
        from = bar + 1;
    }
}

// Calls `use` with the fields of every line that is not empty, and the
// line's first byte; `use` answers false to stop.
template <typename Use>
void forEachRecordLine(QByteArrayView data, Use use)
{
    const char *at = data.data();
    const char *const end = at + data.size();
    while (at < end) {
        const char *newline = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
        const char *lineEnd = newline ? newline : end;
        const char *line = at;
        at = lineEnd + 1;
        if (line != lineEnd && !use(splitRecord(line, lineEnd), *line))
            return;
    }
}

} // namespace

qsizetype NationsWorld::parseDelegatedData(QByteArrayView data)
{
    qsizetype unreadable = 0;
    forEachRecordLine(data, [&](const RecordFields &record, char) {
        // A summary line such as "apnic|*|ipv4|*|100|summary" has only six fields and is passed
        // over here without counting as unreadable.
        if (!record.enough || record.field[2] != "ipv4" || record.field[1].isEmpty())
            return true;
        const std::optional<quint32> start = ipv4AddressValue(record.field[3]);
        const std::optional<qlonglong> count = decimalInteger(record.field[4]);
        if (!start || !count) {
            ++unreadable;
            return true;
        }
        // A country enters with its first block: a count of 0 or less adds
        // nothing, not even an empty list.
        if (*count <= 0)
            return true;
        const std::string_view code(record.field[1].data(), size_t(record.field[1].size()));
        // The transparent hash allows a lookup by view, so a std::string is made only for a
        // country not seen before.
        auto found = m_index.find(code);
        if (found == m_index.end()) {
            // The index is the size before push_back, so the position is recorded first. Positions
            // stay right when the vector grows, where pointers would not.
            found = m_index.emplace(std::string(code), m_countries.size()).first;
            m_countries.push_back({record.field[1].toByteArray(), {}});
        }
        // Straight into the country's list: no list of its own per record.
        KPBIPTools::appendCidrBlocksForRange(m_countries[found->second].blocks, *start, quint64(*count), 1);
        return true;
    });
    return unreadable;
}

QString NationsWorld::delegationFileProblem(QByteArrayView data)
{
    bool versionSeen = false;
    bool notDelegation = false;
    std::optional<qlonglong> summarised;
    qlonglong records = 0;
    forEachRecordLine(data, [&](const RecordFields &fields, char first) {
        if (first == '#')
            return true;
        if (!versionSeen) {
            const QByteArrayView version = fields.field[0];
            notDelegation = !fields.enough || version.isEmpty()
                            || !std::all_of(version.begin(), version.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
            versionSeen = true;
            // Once the version line proves wrong, the walk stops and the other lines are not read.
            return !notDelegation;
        }
        if (fields.field[2] != "ipv4")
            return true;
        // Records are counted by the same field test as in parsing, but their addresses and counts
        // are not looked at. A summary whose number cannot be read leaves no value and is reported
        // as a missing summary line.
        if (fields.enough)
            ++records;
        else if (fields.field[1] == "*" && fields.field[3] == "*")
            summarised = decimalInteger(fields.field[4]);
        return true;
    });
    if (notDelegation)
        return QStringLiteral("the file is not a registry's delegation file");
    if (!versionSeen)
        return QStringLiteral("the file is empty");
    if (!summarised)
        return QStringLiteral("the file has no IPv4 summary line");
    if (*summarised != records)
        return QStringLiteral("the file is not whole: it holds %1 of the %2 IPv4 records it counts")
            .arg(records)
            .arg(*summarised);
    return QString();
}

void NationsWorld::clear()
{
    m_countries.clear();
    // The index holds positions in m_countries, so the two must be emptied together.
    m_index.clear();
}

QVariantMap NationsWorld::database(const QHash<QString, QString> &codes, qsizetype *subnets) const
{
    QVariantMap made;
    qsizetype stored = 0;
    for (const Country &country : m_countries) {
        const QString code = QString::fromLatin1(country.code);
        // The lookup uses the code as the file writes it; only the key stored below is lower case.
        if (!codes.contains(code))
            continue;
        const QStringList texts = ipv4BlockTexts(country.blocks);
        stored += texts.size();
        made.insert(code.toLower(), texts);
    }
    if (subnets)
        *subnets = stored;
    return made;
}
