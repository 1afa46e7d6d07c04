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

// A dictionary of records (dictionaries) read as one table: its keys in
// order and each record's values by field, as texts. Decoded straight from
// a message, with no map per record; equal texts of the message are one
// string here. A value that is not a text is held as its text form, an
// absent one (or any field of a value that is not a dictionary) as the
// empty text. A key met twice keeps its last record, as a map would.
class XPCRecordTable {
public:
    XPCRecordTable();

    // The dictionary `object` of a read property list.
    static std::optional<XPCRecordTable> read(const PropertyList::BinaryObjects &objects, quint64 object,
                                              QString *error = nullptr);
    // A map as it would arrive: written as the wire writes it, then read.
    static XPCRecordTable fromMap(const QVariantMap &map);
    // Every record with every field (absent values as empty texts).
    QVariantMap toMap() const;

    qsizetype size() const { return qsizetype(m_keys.size()); }
    bool isEmpty() const { return m_keys.empty(); }
    // Every key any record has, sorted.
    const QStringList &fields() const { return m_fields; }
    int fieldIndex(const QString &name) const { return int(m_fields.indexOf(name)); }
    const QString &key(qsizetype row) const { return m_texts[m_keys[size_t(row)]]; }
    // The empty text for a field index out of range.
    const QString &text(qsizetype row, int field) const
    {
        if (field < 0 || field >= m_fields.size())
            return m_texts[0];
        return m_texts[m_cells[size_t(row) * size_t(m_fields.size()) + size_t(field)]];
    }

private:
    std::vector<QString> m_texts;   // [0]: the empty text of absent values
    std::vector<quint32> m_keys;    // per row, in key order
    std::vector<quint32> m_cells;   // per row, one per field
    QStringList m_fields;
};

namespace xpc_detail {

// A table crosses as the dictionary it is read from.
template <>
struct Codec<XPCRecordTable> {
    static QVariant encode(const XPCRecordTable &v, char &tag)
    {
        tag = 'm';
        return v.toMap();
    }
    static bool decode(char tag, const QVariant &v, XPCRecordTable &out)
    {
        if (tag != 'm' || v.typeId() != QMetaType::QVariantMap)
            return false;
        out = XPCRecordTable::fromMap(*static_cast<const QVariantMap *>(v.constData()));
        return true;
    }
};

// The one argument of a reply read in place, as a table.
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
