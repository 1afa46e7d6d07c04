#include "logviewer/LiveRecord.h"

#include "model/logdb/LogQueries.h"
#include "model/logdb/LogRows.h"

#include <cmath>
#include <limits>

namespace {

// An integer of the range, whatever integer type carried it.
template <class T>
std::optional<T> integerIn(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short: {
        const qlonglong v = value.toLongLong();
        if (v < 0 || quint64(v) > std::numeric_limits<T>::max())
            return std::nullopt;
        return T(v);
    }
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort: {
        const qulonglong v = value.toULongLong();
        if (v > std::numeric_limits<T>::max())
            return std::nullopt;
        return T(v);
    }
    default:
        return std::nullopt;
    }
}

bool textIn(const QVariantMap &record, const char *key, QString *out)
{
    const auto it = record.constFind(QLatin1String(key));
    if (it == record.cend() || it->typeId() != QMetaType::QString)
        return false;
    *out = it->toString();
    return true;
}

} // namespace

std::optional<LiveRecord> liveRecordFields(const QVariantMap &record)
{
    LiveRecord r;
    const QVariant epoch = record.value(QStringLiteral("EPOCH"));
    if (epoch.typeId() != QMetaType::Double || !std::isfinite(epoch.toDouble()))
        return std::nullopt;
    r.epoch = epoch.toDouble();
    const auto uid = integerIn<quint32>(record.value(QStringLiteral("UID")));
    const auto srcport = integerIn<quint16>(record.value(QStringLiteral("SRCPORT")));
    const auto dstport = integerIn<quint16>(record.value(QStringLiteral("DSTPORT")));
    const auto ipver = integerIn<quint8>(record.value(QStringLiteral("IPVER")));
    if (!uid || !srcport || !dstport || !ipver)
        return std::nullopt;
    r.uid = *uid;
    r.srcport = *srcport;
    r.dstport = *dstport;
    r.ipver = *ipver;
    if (!textIn(record, "RULE", &r.rule) || !textIn(record, "ACTION", &r.action) ||
        !textIn(record, "DIRECTION", &r.direction) || !textIn(record, "INTERFACE", &r.interface) ||
        !textIn(record, "SRCIP", &r.srcip) || !textIn(record, "DSTIP", &r.dstip) || !textIn(record, "PROTO", &r.proto))
        return std::nullopt;
    r.dictionary = record;
    return r;
}

QString epochText(double epoch)
{
    return LogQueries::decimalText(epoch);
}

QVariantMap liveRecordToRow(const QVariantMap &record)
{
    QVariantMap row;
    const double epoch = record.value(QStringLiteral("EPOCH")).toDouble();
    row.insert(QStringLiteral("epoch"), epochText(epoch));
    row.insert(QStringLiteral("date"), logLocalDateText(epoch, QStringLiteral("yyyy/MM/dd' 'HH:mm:ss")));
    row.insert(QStringLiteral("uid"), QString::number(record.value(QStringLiteral("UID")).toULongLong()));
    static const char *const texts[][2] = {{"RULE", "rule"},       {"ACTION", "action"}, {"DIRECTION", "direction"},
                                           {"INTERFACE", "interface"}, {"SRCIP", "srcip"}, {"DSTIP", "dstip"},
                                           {"PROTO", "proto"}};
    for (const auto &pair : texts) {
        QString value;
        if (textIn(record, pair[0], &value))
            row.insert(QLatin1String(pair[1]), value);
    }
    row.insert(QStringLiteral("srcport"), QString::number(record.value(QStringLiteral("SRCPORT")).toLongLong()));
    row.insert(QStringLiteral("dstport"), QString::number(record.value(QStringLiteral("DSTPORT")).toLongLong()));
    return row;
}
