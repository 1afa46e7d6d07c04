/*
 * Turns a binary property list, either a dictionary of records or an array of them, into a table
 * whose cells are indexes into one shared list of texts. Each object is turned into text at most
 * once per read, and records refer to it by number, so repeated values cost one index per cell.
 * Reading goes in two passes: the keys of the records fix the columns, then the values fill the
 * rows. Maps and lists already in memory are written out as binary and read back through the same
 * path. The reverse conversions rebuild them from the cells, and a reply is read straight from its
 * binary objects when it has them.
 */
#include "XPCRecordTable.h"

#include "platform/foundation/ErrorText.h"
#include "platform/foundation/PropertyList.h"

#include <algorithm>
#include <numeric>

// Text 0 is taken from the start, so index 0 can mean "no text": a failed intern(), an object not
// yet read, or a cell without a value. The first real text gets index 1.
XPCRecordTable::XPCRecordTable() : m_texts(1) {}

namespace {

// Texts by the object they come from: an object read once however many
// records refer to it (the writer stores equal texts once).
class TextPool {
public:
    // Holds references to both arguments, so the objects and the table owning the texts must stay
    // in place while the pool is used.
    TextPool(const PropertyList::BinaryObjects &objects, std::vector<QString> &texts)
        : m_objects(objects), m_texts(texts), m_slot(size_t(objects.count()), 0)
    {
    }

    // The text's index; 0 with the reason when the object cannot be read.
    quint32 intern(quint64 object, bool keyOnly = false)
    {
        if (object >= m_slot.size()) {
            m_error = QStringLiteral("binary property list: object reference out of range");
            return 0;
        }
        // An object already read returns here, before the keyOnly test. Keys therefore have to be
        // interned ahead of values; otherwise a number first met as a value would later pass as a
        // key.
        quint32 &slot = m_slot[size_t(object)];
        if (slot)
            return slot;
        QString text;
        bool isText = false;
        if (!m_objects.text(object, &text, &isText)) {
            m_error = m_objects.errorString();
            return 0;
        }
        if (!isText) {
            if (keyOnly) {
                m_error = QStringLiteral("binary property list: a dictionary key is not a string");
                return 0;
            }
            QVariant value;
            if (!m_objects.value(object, &value)) {
                m_error = m_objects.errorString();
                return 0;
            }
            // A number becomes its printed form. A value QVariant cannot convert becomes an empty
            // text, but still under an index of its own, so its cell differs from a missing one.
            text = value.toString();
        }
        m_texts.push_back(std::move(text));
        slot = quint32(m_texts.size() - 1);
        return slot;
    }
    const QString &error() const { return m_error; }

private:
    const PropertyList::BinaryObjects &m_objects;
    std::vector<QString> &m_texts;
    std::vector<quint32> m_slot;
    QString m_error;
};

} // namespace

// Expects each record's references as its m keys followed by its m values, so the value of key k
// is at m + k. Rows keep the order of the records, and one that is not a dictionary remains as a
// row of zeros.
template <class Pool, class Refs>
bool XPCRecordTable::readRecords(Pool &pool, const std::vector<Refs> &records, const std::vector<bool> &isRecord,
                                 XPCRecordTable &table, QString *error)
{
    const size_t n = records.size();
    table.m_rows = qsizetype(n);
    // First the fields: every key of every record.
    std::vector<int> fieldOf;   // by text index; -1 for none
    std::vector<quint32> fieldTexts;
    for (size_t i = 0; i < n; ++i) {
        if (!isRecord[i])
            continue;
        const Refs &record = records[i];
        for (quint64 k = 0; k < record.size(); ++k) {
            const quint32 name = pool.intern(record[k], true);
            if (!name) {
                setError(error, pool.error());
                return false;
            }
            if (name >= fieldOf.size())
                fieldOf.resize(name + 1, -1);
            if (fieldOf[name] < 0) {
                // A provisional column, by first appearance; the sorted position replaces it
                // below.
                fieldOf[name] = int(fieldTexts.size());
                fieldTexts.push_back(name);
            }
        }
    }
    // The fields in text order.
    std::vector<int> order(fieldTexts.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return table.m_texts[fieldTexts[size_t(a)]] < table.m_texts[fieldTexts[size_t(b)]]; });
    // With keys met as "b", "a", fieldTexts holds b, a and order becomes 1, 0. Column 0 then goes
    // to "a" and column 1 to "b", and fieldOf is rewritten to match.
    for (size_t f = 0; f < order.size(); ++f) {
        const quint32 name = fieldTexts[size_t(order[f])];
        fieldOf[name] = int(f);
        table.m_fields << table.m_texts[name];
    }
    // Then the values.
    const size_t width = fieldTexts.size();
    // Rows lie one after another: with 3 fields, row 2 starts at cell 6. A field its record lacks
    // keeps the 0 set here.
    table.m_cells.assign(n * width, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!isRecord[i])
            continue;
        const Refs &record = records[i];
        quint32 *cells = table.m_cells.data() + i * width;
        const quint64 m = record.size();
        for (quint64 k = 0; k < m; ++k) {
            const quint32 value = pool.intern(record[m + k]);
            if (!value) {
                setError(error, pool.error());
                return false;
            }
            // The key was interned in the first pass, so this is a plain lookup that cannot fail,
            // and fieldOf has a column for it. If a record repeats a key, the later value stands.
            cells[fieldOf[pool.intern(record[k], true)]] = value;
        }
    }
    return true;
}

std::optional<XPCRecordTable> XPCRecordTable::read(const PropertyList::BinaryObjects &objects, quint64 object,
                                                   QString *error)
{
    using Refs = PropertyList::BinaryObjects::Refs;
    XPCRecordTable table;
    Refs top;
    bool isDictionary = false;
    if (!objects.dictionary(object, &top, &isDictionary) || !isDictionary) {
        // The flag tells the two failures apart: a dictionary that could not be read, or an object
        // of another kind.
        setError(error, isDictionary ? objects.errorString() : QStringLiteral("the value is not a dictionary"));
        return std::nullopt;
    }
    TextPool pool(objects, table.m_texts);
    const quint64 n = top.size();
    std::vector<Refs> records(static_cast<size_t>(n));
    std::vector<bool> isRecord(size_t(n), false);
    table.m_keys.resize(size_t(n));
    // The references of all records are gathered first, because readRecords() goes over them
    // twice. A value of another kind is kept as an empty row, while an unreadable one fails the
    // whole table.
    for (quint64 i = 0; i < n; ++i) {
        const quint32 key = pool.intern(top[i], true);
        if (!key) {
            setError(error, pool.error());
            return std::nullopt;
        }
        table.m_keys[size_t(i)] = key;
        bool dictionary = false;
        if (!objects.dictionary(top[n + i], &records[size_t(i)], &dictionary)) {
            setError(error, objects.errorString());
            return std::nullopt;
        }
        isRecord[size_t(i)] = dictionary;
    }
    if (!readRecords(pool, records, isRecord, table, error))
        return std::nullopt;
    const size_t width = size_t(table.m_fields.size());
    // Keys come sorted from a map; anything else is put in order, the last
    // record of a key kept.
    const auto &texts = table.m_texts;
    bool sorted = true;
    // Strictly less, so two equal keys also count as unsorted and reach the step that drops
    // duplicates.
    for (size_t i = 1; i < table.m_keys.size() && sorted; ++i)
        sorted = texts[table.m_keys[i - 1]] < texts[table.m_keys[i]];
    if (!sorted) {
        std::vector<size_t> rows(table.m_keys.size());
        std::iota(rows.begin(), rows.end(), 0);
        // Stability keeps equal keys in their source order, which makes the last of a run the last
        // one read. Keys b, a, a give rows 1, 2, 0; row 1 is skipped because row 2 has the same
        // key, leaving a (row 2) and b (row 0).
        std::stable_sort(rows.begin(), rows.end(),
                         [&](size_t a, size_t b) { return texts[table.m_keys[a]] < texts[table.m_keys[b]]; });
        std::vector<quint32> keys;
        std::vector<quint32> cells;
        for (size_t j = 0; j < rows.size(); ++j) {
            const size_t r = rows[j];
            if (j + 1 < rows.size() && texts[table.m_keys[rows[j + 1]]] == texts[table.m_keys[r]])
                continue;
            keys.push_back(table.m_keys[r]);
            cells.insert(cells.end(), table.m_cells.begin() + std::ptrdiff_t(r * width),
                         table.m_cells.begin() + std::ptrdiff_t((r + 1) * width));
        }
        table.m_keys = std::move(keys);
        table.m_cells = std::move(cells);
        // Counted from the keys, since a table without fields has no cells to count. Columns stay
        // as they are, even one that just a dropped record used.
        table.m_rows = qsizetype(table.m_keys.size());
    }
    return table;
}

// Items keep their order and repeats are kept, as there are no keys to sort or compare; m_keys
// stays empty.
std::optional<XPCRecordTable> XPCRecordTable::readList(const PropertyList::BinaryObjects &objects, quint64 object,
                                                       QString *error)
{
    using Refs = PropertyList::BinaryObjects::Refs;
    XPCRecordTable table;
    table.m_list = true;
    Refs items;
    bool isArray = false;
    if (!objects.array(object, &items, &isArray) || !isArray) {
        setError(error, isArray ? objects.errorString() : QStringLiteral("the value is not an array"));
        return std::nullopt;
    }
    TextPool pool(objects, table.m_texts);
    const quint64 n = items.size();
    std::vector<Refs> records(static_cast<size_t>(n));
    std::vector<bool> isRecord(size_t(n), false);
    for (quint64 i = 0; i < n; ++i) {
        bool dictionary = false;
        if (!objects.dictionary(items[i], &records[size_t(i)], &dictionary)) {
            setError(error, objects.errorString());
            return std::nullopt;
        }
        isRecord[size_t(i)] = dictionary;
    }
    if (!readRecords(pool, records, isRecord, table, error))
        return std::nullopt;
    return table;
}

// Values come out as texts, so a map converted here and back holds strings where it had numbers. A
// failure gives a default table, with no reason reported.
XPCRecordTable XPCRecordTable::fromMap(const QVariantMap &map)
{
    PropertyList::BinaryObjects objects;
    if (!objects.open(PropertyList::toBinary(map)))
        return {};
    return read(objects, objects.top()).value_or(XPCRecordTable());
}

XPCRecordTable XPCRecordTable::fromList(const QVariantList &list)
{
    PropertyList::BinaryObjects objects;
    if (!objects.open(PropertyList::toBinary(list)))
        return {};
    return readList(objects, objects.top()).value_or(XPCRecordTable());
}

namespace {

QVariantMap record(const XPCRecordTable &table, qsizetype row)
{
    QVariantMap record;
    for (int f = 0; f < table.fields().size(); ++f)
        record.insert(record.cend(), table.fields()[f], table.text(row, f));
    return record;
}

} // namespace

QVariantMap XPCRecordTable::toMap() const
{
    QVariantMap map;
    for (qsizetype row = 0; row < size(); ++row)
        map.insert(key(row), record(*this, row));
    return map;
}

QVariantList XPCRecordTable::toList() const
{
    QVariantList list;
    list.reserve(size());
    for (qsizetype row = 0; row < size(); ++row)
        list.append(record(*this, row));
    return list;
}

// Takes a reply of exactly one argument, tagged "m" for a map or "a" for a list. On failure it
// answers false and leaves *out as it was.
bool xpc_detail::readTableReply(const EncodedValues &in, XPCRecordTable *out)
{
    // Without binary objects the argument has already been decoded to a value, and the codec
    // converts it. The sizes are checked first because front() needs an element.
    if (!in.objects) {
        XPCRecordTable table;
        if (in.tags.size() != 1 || in.values.size() != 1 || !Codec<XPCRecordTable>::decode(
                                                                 char(in.tags.front().unicode()), in.values.front(), table))
            return false;
        *out = std::move(table);
        return true;
    }
    const bool list = in.tags == QLatin1String("a");
    if (!list && in.tags != QLatin1String("m"))
        return false;
    PropertyList::BinaryObjects::Refs args;
    bool isArray = false;
    if (!in.objects->array(in.argsObject, &args, &isArray) || !isArray || args.size() != 1)
        return false;
    // The tag picks the reader, and that reader still checks the object's real kind: an "a" over a
    // dictionary fails.
    std::optional<XPCRecordTable> table =
        list ? XPCRecordTable::readList(*in.objects, args[0]) : XPCRecordTable::read(*in.objects, args[0]);
    if (!table)
        return false;
    *out = std::move(*table);
    return true;
}
