/*
 * Turns a record dictionary pushed by the logging daemon into the two forms the viewer uses.
 * liveRecordFields() is strict and gives nothing unless the shared decoder accepts the record,
 * while liveRecordToRow() is lenient and builds a row from whatever is there. Neither changes the
 * dictionary it is given.
 */
#include "logviewer/LiveRecord.h"

#include "model/logdb/LogQueries.h"
#include "model/logdb/LogRecordInfo.h"
#include "model/logdb/LogRows.h"

namespace {

// Leaves *out untouched when it returns false. The stored type itself is compared, so a number is
// refused although QVariant could convert it to text.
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
    const std::optional<LogRecordInfo> info = logRecordFromDictionary(record);
    if (!info)
        return std::nullopt;
    const auto text = [](const std::string &s) { return QString::fromStdString(s); };
    LiveRecord r;
    r.epoch = info->epoch;
    r.uid = info->uid;
    r.rule = text(info->rule);
    r.action = text(info->action);
    r.direction = text(info->direction);
    r.interface = text(info->interface);
    r.srcip = text(info->srcip);
    r.dstip = text(info->dstip);
    r.proto = text(info->proto);
    r.srcport = info->srcport;
    r.dstport = info->dstport;
    r.ipver = info->ipver;
    // The dictionary is kept beside the decoded fields, so liveRecordToRow() can still be applied
    // to it later.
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
    // A missing or unconvertible EPOCH becomes 0 here, and the row then shows that time; strict
    // checking is left to liveRecordFields().
    const double epoch = record.value(QStringLiteral("EPOCH")).toDouble();
    row.insert(QStringLiteral("epoch"), epochText(epoch));
    row.insert(QStringLiteral("date"), logLocalDateText(epoch, QStringLiteral("yyyy/MM/dd' 'HH:mm:ss")));
    // As the database's rows give it: the User column of a record is the
    // same live and stored.
    row.insert(QStringLiteral("uid"), logRowUidText(record.value(QStringLiteral("UID")).toLongLong()));
    static const char *const texts[][2] = {{"RULE", "rule"},       {"ACTION", "action"}, {"DIRECTION", "direction"},
                                           {"INTERFACE", "interface"}, {"SRCIP", "srcip"}, {"DSTIP", "dstip"},
                                           {"PROTO", "proto"}};
    for (const auto &pair : texts) {
        QString value;
        if (textIn(record, pair[0], &value))
            row.insert(QLatin1String(pair[1]), value);
    }
    // Unlike the texts, the ports are always set: a missing one reads as "0".
    row.insert(QStringLiteral("srcport"), QString::number(record.value(QStringLiteral("SRCPORT")).toLongLong()));
    row.insert(QStringLiteral("dstport"), QString::number(record.value(QStringLiteral("DSTPORT")).toLongLong()));
    return row;
}
