#pragma once
#include "model/InetConversions.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <utility>
#include <vector>

struct LiveRecord;

// One entry of the ignore list: an address ("ip"), a port ("port") or a
// subnet ("cidr"). An entry of another type is kept and stored but filters
// nothing.
struct TRVExclusion {
    QString type;
    QString exclusion;
    QString lrange;   // first address of a subnet, as text
    QString hrange;   // last address of a subnet, as text
    int versionIP = 0;

    bool operator==(const TRVExclusion &) const = default;

    // The stored form: "type", "exclusion", "lrange", "hrange" and "version".
    QVariantMap dictionary() const;
    // Missing or wrongly typed texts read as empty; the version as 4.
    static TRVExclusion fromDictionary(const QVariantMap &dictionary);
};

// The entry a typed text gives, or none when the text is no port (0 to
// 65535, decimal, an optional sign: "0443" is 443), no address and no subnet.
// An empty text gives none as well.
std::optional<TRVExclusion> parseTypedExclusion(const QString &text);

// The ignore entries for an address: the address itself and its /24 (IPv4)
// or /64 (IPv6) block, as the context menus offer them.
struct AddressExclusions {
    TRVExclusion address;
    TRVExclusion subnet;
};
AddressExclusions exclusionsForAddress(const QString &address, bool ipv6);
// The title of the logs table's ignore item for the entry: "Ignore Address ",
// "Ignore Subnet " or "Ignore Port " and what it ignores (the statistics
// lists title theirs with what they ignore alone).
QString ignoreItemTitle(const TRVExclusion &exclusion);
bool isIPv6Text(const QString &text);
// The compressed text of an IPv6 address (inet_ntop).
QString ipv6TextFromGroups(const IPv6Groups &groups);

// The ignore list compiled for the three tests. Subnets are compared as
// numbers with both bounds included; ports and addresses by exact text.
struct ExclusionFilters {
    QSet<QString> ports;
    QSet<QString> addresses;
    std::vector<std::pair<quint32, quint32>> ipv4Ranges;
    std::vector<std::pair<IPv6Groups, IPv6Groups>> ipv6Ranges;

    bool inIPv4Range(const QString &address) const;
    bool inIPv6Range(const QString &address) const;
    bool isEmpty() const { return ports.isEmpty() && addresses.isEmpty() && ipv4Ranges.empty() && ipv6Ranges.empty(); }
};

ExclusionFilters compileFilters(const QList<TRVExclusion> &exclusions);

// A row of a log query (texts under "srcip", "srcport", "dstip", "dstport").
bool isLogRecordExcluded(const ExclusionFilters &filters, const QVariantMap &row);
// The same from those four texts.
bool isLogRecordExcluded(const ExclusionFilters &filters, const QString &srcip, const QString &srcport,
                         const QString &dstip, const QString &dstport);
// A grouped-count row ("label", "isIP", "isPort"); "isIP" wins.
bool isStatisticsRowExcluded(const ExclusionFilters &filters, const QVariantMap &row);
// A pushed record, already checked.
bool isLiveRecordExcluded(const ExclusionFilters &filters, const LiveRecord &record);
