#include "NationsDatabase.h"

#include <cstring>

namespace {

// The fields a record needs: 1 country, 2 type, 3 start, 4 count; and
// whether the line has at least 7 fields.
struct RecordFields {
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
        if (++index >= 7) {
            fields.enough = true;
            return fields;
        }
        if (!bar)
            return fields;
        from = bar + 1;
    }
}

} // namespace

qsizetype NationsWorld::parseDelegatedData(QByteArrayView data)
{
    qsizetype unreadable = 0;
    const char *at = data.data();
    const char *const end = at + data.size();
    while (at < end) {
        const char *newline = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
        const char *lineEnd = newline ? newline : end;
        const char *line = at;
        at = lineEnd + 1;
        if (line == lineEnd)
            continue;
        const RecordFields record = splitRecord(line, lineEnd);
        if (!record.enough || record.field[2] != "ipv4" || record.field[1].isEmpty())
            continue;
        const std::optional<quint32> start = ipv4AddressValue(record.field[3]);
        const std::optional<qlonglong> count = decimalInteger(record.field[4]);
        if (!start || !count) {
            ++unreadable;
            continue;
        }
        // A country enters with its first block: a count of 0 or less adds
        // nothing, not even an empty list.
        if (*count <= 0)
            continue;
        const std::string_view code(record.field[1].data(), size_t(record.field[1].size()));
        auto found = m_index.find(code);
        if (found == m_index.end()) {
            found = m_index.emplace(std::string(code), m_countries.size()).first;
            m_countries.push_back({record.field[1].toByteArray(), {}});
        }
        // Straight into the country's list: no list of its own per record.
        KPBIPTools::appendCidrBlocksForRange(m_countries[found->second].blocks, *start, quint64(*count), 1);
    }
    return unreadable;
}

void NationsWorld::clear()
{
    m_countries.clear();
    m_index.clear();
}

QVariantMap NationsWorld::database(const QHash<QString, QString> &codes, qsizetype *subnets) const
{
    QVariantMap made;
    qsizetype stored = 0;
    for (const Country &country : m_countries) {
        const QString code = QString::fromLatin1(country.code);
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
