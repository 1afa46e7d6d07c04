#include "LogRecordInfo.h"

namespace {
QString text(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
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
