/*
 * Turns a logged packet's record into a map of twelve named values and back. The way out takes any
 * record; the way back checks the type behind each key, so a caller gets a whole record or none.
 * Integers leave in a wider type than their fields have, which is why the way back checks the
 * range before narrowing them.
 */
#include "LogRecordInfo.h"

#include <cmath>
#include <limits>

namespace {
// Bytes that are not UTF-8 become replacement characters here, so such a name does not come back
// byte for byte.
QString text(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// An integer of the range, whatever integer type carried it.
template <class T>
std::optional<T> recordInteger(const QVariantMap &record, const QString &key)
{
    const QVariant value = record.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short: {
        const qlonglong v = value.toLongLong();
        // The sign is tested before the cast, which would turn -1 into a huge unsigned number. For
        // a port, 65535 passes, while 65536 and -1 give none.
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
    // A missing key gives an invalid value and ends here, as do reals and texts: "443" is refused,
    // not converted.
    default:
        return std::nullopt;
    }
}

bool recordText(const QVariantMap &record, const QString &key, std::string *out)
{
    const auto it = record.constFind(key);
    // The type is compared because toString() would also make a text of a number.
    if (it == record.cend() || it->typeId() != QMetaType::QString)
        return false;
    *out = it->toString().toStdString();
    return true;
}
} // namespace

QVariantMap logRecordDictionary(const LogRecordInfo &r)
{
    return {
        {QStringLiteral("EPOCH"), r.epoch},
        {QStringLiteral("UID"), qlonglong(r.uid)},
        {QStringLiteral("RULE"), text(r.rule)},
        {QStringLiteral("ACTION"), text(r.action)},
        {QStringLiteral("DIRECTION"), text(r.direction)},
        {QStringLiteral("INTERFACE"), text(r.interface)},
        {QStringLiteral("SRCIP"), text(r.srcip)},
        {QStringLiteral("SRCPORT"), qlonglong(r.srcport)},
        {QStringLiteral("DSTIP"), text(r.dstip)},
        {QStringLiteral("DSTPORT"), qlonglong(r.dstport)},
        {QStringLiteral("PROTO"), text(r.proto)},
        {QStringLiteral("IPVER"), qlonglong(r.ipver)},
    };
}

std::optional<LogRecordInfo> logRecordFromDictionary(const QVariantMap &d)
{
    LogRecordInfo r;
    const QVariant epoch = d.value(QStringLiteral("EPOCH"));
    if (epoch.typeId() != QMetaType::Double || !std::isfinite(epoch.toDouble()))
        return std::nullopt;
    r.epoch = epoch.toDouble();
    const auto uid = recordInteger<uint32_t>(d, QStringLiteral("UID"));
    const auto srcport = recordInteger<uint16_t>(d, QStringLiteral("SRCPORT"));
    const auto dstport = recordInteger<uint16_t>(d, QStringLiteral("DSTPORT"));
    const auto ipver = recordInteger<uint8_t>(d, QStringLiteral("IPVER"));
    if (!uid || !srcport || !dstport || !ipver)
        return std::nullopt;
    r.uid = *uid;
    r.srcport = *srcport;
    r.dstport = *dstport;
    r.ipver = *ipver;
    if (!recordText(d, QStringLiteral("RULE"), &r.rule) || !recordText(d, QStringLiteral("ACTION"), &r.action)
        || !recordText(d, QStringLiteral("DIRECTION"), &r.direction)
        || !recordText(d, QStringLiteral("INTERFACE"), &r.interface)
        || !recordText(d, QStringLiteral("SRCIP"), &r.srcip) || !recordText(d, QStringLiteral("DSTIP"), &r.dstip)
        || !recordText(d, QStringLiteral("PROTO"), &r.proto))
        return std::nullopt;
    return r;
}
