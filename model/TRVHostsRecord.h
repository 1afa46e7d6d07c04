#pragma once
#include "PFAttributedText.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

// One line of the hosts file (address and first host name), or a line the
// user switched off, which lives in the configuration instead of the file.
class TRVHostsRecord {
public:
    using Ptr = std::shared_ptr<TRVHostsRecord>;

    QString address;
    QString hostname;
    // The whole line as read, to find it again.
    QString filestring;
    // In the file (true) or switched off (false).
    bool enabled = false;
    // The system's own entries, which the editor never changes.
    bool hardcoded = false;
    TextColour color = TextColour::label;
    QString groupName;
    bool isHostsGroup = false;
    QList<Ptr> hosts;

    TRVHostsRecord() = default;

    // A line of the file, or a candidate line: enabled, hard-coded for the
    // three system pairs.
    static Ptr make(const QString &address, const QString &hostname, const QString &filestring);
    // A switched-off record from its stored form, or nullptr when the address
    // or the host name is missing or could not stand in a hosts file.
    static Ptr fromDictionary(const QVariantMap &dictionary);
    QVariantMap toDictionary() const;

    bool isGroup() const { return isHostsGroup; }
    // Prints the record's new state.
    void setRecordStatus() const;

    // Same address and host name.
    bool operator==(const TRVHostsRecord &other) const
    {
        return address == other.address && hostname == other.hostname;
    }
};

// The colour of switched-off records.
inline constexpr TextColour kDisabledHostsRecordColour = TextColour::systemGray;

// Whether a text can stand in a hosts file line as its address (an IP
// address, an IPv6 one with a "%zone") or as a host name (letters, digits,
// ".", "-" and "_", at most 253 of them): nothing that would end the line,
// split it or start a comment.
bool isHostsFileAddress(const QString &address);
bool isHostsFileHostname(const QString &hostname);

// The records of the hosts file text in file order, then the switched-off
// ones. Comment lines (a "#" in the first column) and blank lines are passed
// over; a line of fewer than two words is reported and passed over.
QList<TRVHostsRecord::Ptr> parseHostsRecords(const QString &text, const QList<TRVHostsRecord::Ptr> &disabled);

// The text with the record's line appended after a line feed; nullopt, and
// the text left as it is, when the address or host name could not stand in
// a hosts file.
std::optional<QString> appendHostsRecordLine(const QString &text, const QString &address, const QString &hostname);

// The text without every line that is exactly the file line of one of the
// records that are not hard-coded.
QString removeRecordsFromHostsFile(const QString &text, const QList<TRVHostsRecord::Ptr> &records);
