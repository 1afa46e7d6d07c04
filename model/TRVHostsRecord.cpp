/*
 * Reads hosts file text into records, stores records as dictionaries, and adds or removes lines in
 * the text. Nothing here touches the file itself: functions take the whole text and return records
 * or a new text. The thread through it is filestring, the exact line a record came from, which
 * removal uses to find that line again. The two validity checks guard stored records and appended
 * lines, while parsing accepts whatever words a line has.
 */
#include "TRVHostsRecord.h"

#include "DictionaryValues.h"
#include "TVValidateIP.h"
#include "model/TextUtilities.h"
#include "platform/foundation/SystemLog.h"

#include <QSet>

namespace {

// ASCII ranges are spelled out because Qt's letter tests would also accept letters of other
// scripts.
bool isNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.'
           || u == u'-' || u == u'_';
}

bool isHardcodedPair(const QString &address, const QString &hostname)
{
    return (address == QLatin1String("127.0.0.1") && hostname == QLatin1String("localhost"))
           || (address == QLatin1String("::1") && hostname == QLatin1String("localhost"))
           || (address == QLatin1String("255.255.255.255") && hostname == QLatin1String("broadcasthost"));
}

} // namespace

bool isHostsFileAddress(const QString &address)
{
    // Splits at the first percent sign: "::1%lo0" gives address "::1" and zone "lo0". A second
    // percent sign would fall into the zone and be refused there.
    const qsizetype percent = address.indexOf(QLatin1Char('%'));
    if (percent < 0)
        return TVValidateIP::isValidIpAddress(address);
    const QString zone = address.mid(percent + 1);
    const QString ip = address.left(percent);
    if (zone.isEmpty() || zone.size() > 15 || !ip.contains(QLatin1Char(':')) || !TVValidateIP::isValidIpAddress(ip))
        return false;
    return std::all_of(zone.begin(), zone.end(), isNameCharacter);
}

bool isHostsFileHostname(const QString &hostname)
{
    // The character test also shuts out blanks and line breaks, so an accepted name stays one word
    // on one line.
    return !hostname.isEmpty() && hostname.size() <= 253
           && std::all_of(hostname.begin(), hostname.end(), isNameCharacter);
}

TRVHostsRecord::Ptr TRVHostsRecord::make(const QString &address, const QString &hostname, const QString &filestring)
{
    auto record = std::make_shared<TRVHostsRecord>();
    record->address = address;
    record->hostname = hostname;
    record->filestring = filestring;
    record->enabled = true;
    record->hardcoded = isHardcodedPair(address, hostname);
    return record;
}

TRVHostsRecord::Ptr TRVHostsRecord::fromDictionary(const QVariantMap &d)
{
    const QString address = DictionaryValues::text(d, QStringLiteral("address")).value_or(QString());
    const QString hostname = DictionaryValues::text(d, QStringLiteral("hostname")).value_or(QString());
    if (!isHostsFileAddress(address) || !isHostsFileHostname(hostname)) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: a stored hosts record cannot stand in a hosts file and "
                                              "was left out"));
        return nullptr;
    }
    auto record = std::make_shared<TRVHostsRecord>();
    record->address = address;
    record->hostname = hostname;
    // The original line is not stored, so a plain one is rebuilt; spacing or further words of the
    // old line do not come back.
    record->filestring = address + QLatin1Char(' ') + hostname;
    record->color = kDisabledHostsRecordColour;
    return record;
}

QVariantMap TRVHostsRecord::toDictionary() const
{
    return {
        {QStringLiteral("tarvoClassName"), QStringLiteral("TRVHostRecord")},
        {QStringLiteral("address"), address},
        {QStringLiteral("hostname"), hostname},
    };
}

void TRVHostsRecord::setRecordStatus() const
{
    printLine(QStringLiteral("setting enabled = ") + (enabled ? QStringLiteral("true") : QStringLiteral("false"))
              + QStringLiteral(" for record ") + address + QLatin1Char(' ') + hostname);
}

QList<TRVHostsRecord::Ptr> parseHostsRecords(const QString &text, const QList<TRVHostsRecord::Ptr> &disabled)
{
    QList<TRVHostsRecord::Ptr> records;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // Only blanks count as empty here; a tab makes a (bad) record.
        if (QString(line).remove(QLatin1Char(' ')).isEmpty())
            continue;
        const QStringList pieces = splitWords(line).split(QLatin1Char(' '));
        if (pieces.size() < 2) {
            printLine(QStringLiteral("error, invalid record: <<<") + line + QStringLiteral(">>>"));
            continue;
        }
        // Just the first two words become fields, so "::1 localhost extra" yields the hostname
        // "localhost". The untouched line is kept whole, because removal compares entire lines.
        records.append(TRVHostsRecord::make(pieces[0], pieces[1], line));
    }
    // Disabled records come last and are the caller's own shared objects, not copies.
    records.append(disabled);
    return records;
}

std::optional<QString> appendHostsRecordLine(const QString &text, const QString &address, const QString &hostname)
{
    if (!isHostsFileAddress(address) || !isHostsFileHostname(hostname))
        return std::nullopt;
    // The line break goes in front and none follows. A text already ending in one therefore gets
    // an empty line before the new record.
    return text + QLatin1Char('\n') + address + QLatin1Char(' ') + hostname;
}

QString removeRecordsFromHostsFile(const QString &text, const QList<TRVHostsRecord::Ptr> &records)
{
    QSet<QString> lines;
    for (const TRVHostsRecord::Ptr &r : records) {
        // Hardcoded records are passed over, so asking to remove them leaves their lines standing.
        if (r && !r->hardcoded)
            lines.insert(r->filestring);
    }
    QStringList kept;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Matching is by the whole line, character for character. Identical duplicates all go, and
        // a line that differs by one blank stays.
        if (!lines.contains(line))
            kept << line;
    }
    // Splitting and joining on the same character, with empty pieces kept, preserves blank lines
    // and a final line break.
    return kept.join(QLatin1Char('\n'));
}
