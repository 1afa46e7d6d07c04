#pragma once
#include "XPCInterface.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace PropertyList {
class BinaryObjects;
}

// A dictionary of records (dictionaries), or an array of them, read as one
// table: the dictionary's keys in order (an array's records keep theirs
// and have no keys) and each record's values by field, as texts. Decoded
// straight from a message, with no map per record; equal texts of the
// message are one string here. A value that is not a text is held as its
// text form, an absent one (or any field of a value that is not a
// dictionary) as the empty text. A key met twice keeps its last record, as
// a map would.
class XPCRecordTable {
public:
    XPCRecordTable();

    // The dictionary `object` of a read property list.
    static std::optional<XPCRecordTable> read(const PropertyList::BinaryObjects &objects, quint64 object,
                                              QString *error = nullptr);
    // The array `object` of a read property list.
    static std::optional<XPCRecordTable> readList(const PropertyList::BinaryObjects &objects, quint64 object,
                                                  QString *error = nullptr);
    // A map or a list as it would arrive: written as the wire writes it,
    // then read.
    static XPCRecordTable fromMap(const QVariantMap &map);
    static XPCRecordTable fromList(const QVariantList &list);
    // Every record with every field (absent values as empty texts): keyed
    // for a table read from a dictionary, in order for one read from an
    // array.
    QVariantMap toMap() const;
    QVariantList toList() const;

    // Read from an array: rows in order, no keys.
    bool isList() const { return m_list; }
    qsizetype size() const { return m_rows; }
    bool isEmpty() const { return m_rows == 0; }
    // Every key any record has, sorted.
    const QStringList &fields() const { return m_fields; }
    int fieldIndex(const QString &name) const { return int(m_fields.indexOf(name)); }
    // The empty text for a table read from an array.
    const QString &key(qsizetype row) const { return m_list ? m_texts[0] : m_texts[m_keys[size_t(row)]]; }
    // The empty text for a field index out of range.
    const QString &text(qsizetype row, int field) const
    {
        if (field < 0 || field >= m_fields.size())
            return m_texts[0];
        return m_texts[m_cells[size_t(row) * size_t(m_fields.size()) + size_t(field)]];
    }

private:
    // The fields and cells of `records` (a row each; those that are not
    // dictionaries have every field empty), interning through `pool`.
    template <class Pool, class Refs>
    static bool readRecords(Pool &pool, const std::vector<Refs> &records, const std::vector<bool> &isRecord,
                            XPCRecordTable &table, QString *error);

    std::vector<QString> m_texts;   // [0]: the empty text of absent values
    std::vector<quint32> m_keys;    // per row, in key order; none for a list
    std::vector<quint32> m_cells;   // per row, one per field
    QStringList m_fields;
    qsizetype m_rows = 0;
    bool m_list = false;
};

namespace xpc_detail {

// A table crosses as the dictionary or the array it is read from.
template <>
struct Codec<XPCRecordTable> {
    static QVariant encode(const XPCRecordTable &v, char &tag)
    {
        tag = v.isList() ? 'a' : 'm';
        return v.isList() ? QVariant(v.toList()) : QVariant(v.toMap());
    }
    static bool decode(char tag, const QVariant &v, XPCRecordTable &out)
    {
        if (tag == 'm' && v.typeId() == QMetaType::QVariantMap) {
            out = XPCRecordTable::fromMap(*static_cast<const QVariantMap *>(v.constData()));
            return true;
        }
        if (tag == 'a' && v.typeId() == QMetaType::QVariantList) {
            out = XPCRecordTable::fromList(*static_cast<const QVariantList *>(v.constData()));
            return true;
        }
        return false;
    }
};

// The one argument of a reply read in place, as a table: a dictionary or
// an array of records.
bool readTableReply(const EncodedValues &in, XPCRecordTable *out);

// A reply block that takes a table reads the reply where it lies in the
// message, without building its maps first.
template <>
struct ReplyMaker<std::function<void(XPCRecordTable)>> {
    using Fn = std::function<void(XPCRecordTable)>;
    static Fn make(std::shared_ptr<ReplySlot> slot) { return ReplyBlock<XPCRecordTable>{std::move(slot)}; }
    static std::unique_ptr<PendingReply> pending(Fn reply)
    {
        auto p = std::make_unique<PendingReply>();
        p->readsInPlace = true;
        p->deliver = [reply = std::move(reply)](const EncodedValues &in) {
            XPCRecordTable table;
            if (!readTableReply(in, &table))
                return false;
            if (reply)
                reply(std::move(table));
            return true;
        };
        return p;
    }
};

} // namespace xpc_detail
