#pragma once
#include "InetConversions.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// Inclusive bounds of an IPv4 block as 32-bit values.
struct IPv4Bounds {
    quint32 first = 0;
    quint32 last = 0;
    bool operator==(const IPv4Bounds &) const = default;
};

// Inclusive bounds of an IPv6 block.
struct IPv6Bounds {
    IPv6Groups first{};
    IPv6Groups last{};
    bool operator==(const IPv6Bounds &) const = default;
};

// One CIDR block: network value and prefix length.
struct IPv4Block {
    quint32 network = 0;
    int prefix = 0;
    bool operator==(const IPv4Block &) const = default;
};

// Address arithmetic behind the entry parser. Stateless: every operation
// works on its own locals, so any thread may call it.
class KPBIPTools {
public:
    virtual ~KPBIPTools() = default;

    // "::/0", or "address/prefix" where the address is an IPv6 address and
    // the prefix (up to a possible second "/") a decimal 1 to 127.
    static bool isValidIPv6CIDR(QStringView text);
    // The bounds of such a block, read once; none for any other text.
    static std::optional<IPv6Bounds> ipv6CIDRBounds(QStringView text);

    // Bounds of an IPv6 block "address/prefix"; a prefix outside 0-128 is
    // taken as the nearest end. Texts after a second "/" are ignored.
    virtual IPv6Bounds ipv6CIDRRange(QStringView text) const;

    // Value of a dotted IPv4 address the entry parser accepted.
    static quint32 ipv4Value(const QString &text);

    // Bounds of an IPv4 block the entry parser accepted: the network as the
    // block syntax reads it (missing parts 0, a "0x" form by its bytes),
    // widened to the whole prefix. Any other text gives 0 to 0.
    static IPv4Bounds ipv4CIDRRange(const QString &text);

    // a before b or equal to it, group by group from the first. Lists that
    // are not eight groups each are logged as an internal error first.
    static bool lessThan(const QList<quint16> &a, const QList<quint16> &b);
    static bool lessThan(const IPv6Groups &a, const IPv6Groups &b) { return a <= b; }

    // The fewest CIDR blocks that cover exactly `count` addresses from
    // `start`, each aligned to its own size, in address order. A count that
    // runs past 255.255.255.255 stops there; a count of 0 gives no block.
    // No block is wider than `shortestPrefix` (the nations database holds
    // /1 to /32, so the whole space is two /1 there).
    static QList<IPv4Block> cidrBlocksForRange(quint32 start, quint64 count, int shortestPrefix = 0);
    // The same blocks appended to `blocks`, which a caller gathering many
    // ranges keeps instead of a list per range.
    static void appendCidrBlocksForRange(QList<IPv4Block> &blocks, quint32 start, quint64 count,
                                         int shortestPrefix = 0);
    // The same from inclusive bounds.
    static QList<IPv4Block> cidrBlocksForBounds(quint32 first, quint32 last);

    // The bounds of `prefix` leading bits of `network` (prefix clamped to
    // 0-32 and 0-128).
    static IPv4Bounds ipv4Bounds(quint32 network, int prefix);
    static IPv6Bounds ipv6Bounds(const IPv6Groups &network, int prefix);
};

// The process's shared instance.
KPBIPTools &ipTools();

// IPv4 checks for text that no parser has vetted (the nation lookups).
// Four dot-separated decimal parts, each 0-255 (an optional "+"; "-0" is 0).
std::optional<quint32> ipv4AddressValue(const QString &text);
// "address/prefix" with exactly one "/", one to four such parts (missing
// parts 0) and a decimal prefix 0-32.
std::optional<IPv4Bounds> ipv4CIDRRange(const QString &text);

// The same over ASCII bytes (registry files are read without making texts).
std::optional<quint32> ipv4AddressValue(QByteArrayView text);
// A decimal integer with an optional sign, whole text only; none past 2^40.
std::optional<qlonglong> decimalInteger(QByteArrayView text);

// Dotted text of a 32-bit value.
QString ipv4Text(quint32 value);
// ipv4Text of the network, "/" and the prefix.
QString ipv4BlockText(quint32 network, int prefix);
// ipv4BlockText of each block, the texts sharing a few allocations between
// them rather than one each.
QStringList ipv4BlockTexts(const QList<IPv4Block> &blocks);
