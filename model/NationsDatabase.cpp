#include "NationsDatabase.h"

namespace {

// The fields a record needs: 1 country, 2 type, 3 start, 4 count; and
// whether the line has at least 7 fields.
struct RecordFields {
    QByteArrayView field[5];
    bool enough = false;
};

RecordFields splitRecord(QByteArrayView line)
{
    RecordFields fields;
    int index = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype bar = line.indexOf('|', from);
        const qsizetype end = bar < 0 ? line.size() : bar;
        if (index < 5)
            fields.field[index] = line.sliced(from, end - from);
        if (++index >= 7) {
            fields.enough = true;
            return fields;
        }
        if (bar < 0)
            return fields;
        from = bar + 1;
    }
}

} // namespace

qsizetype NationsWorld::parseDelegatedData(QByteArrayView data)
{
    qsizetype unreadable = 0;
    qsizetype from = 0;
    while (from < data.size()) {
        qsizetype end = data.indexOf('\n', from);
        if (end < 0)
            end = data.size();
        const QByteArrayView line = data.sliced(from, end - from);
        from = end + 1;
        if (line.isEmpty())
            continue;
        const RecordFields record = splitRecord(line);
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
        m_countries[found->second].blocks.append(KPBIPTools::cidrBlocksForRange(*start, quint64(*count), 1));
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
        QStringList texts;
        texts.reserve(country.blocks.size());
        for (const IPv4Block &block : country.blocks)
            texts.append(ipv4BlockText(block.network, block.prefix));
        stored += texts.size();
        made.insert(code.toLower(), texts);
    }
    if (subnets)
        *subnets = stored;
    return made;
}
