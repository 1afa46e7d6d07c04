#pragma once
#include "InetConversions.h"

#include <QString>
#include <memory>
#include <optional>

// What the entry parser reads from a text, without the text: the version,
// whether it is a block, and its inclusive bounds (IPv4 or IPv6 by version).
struct AddressBounds {
    int version = 0;
    bool isRange = false;
    quint32 min4 = 0;
    quint32 max4 = 0;
    IPv6Groups min6{};
    IPv6Groups max6{};

    // Same version, and the query (a single address or a whole block) lies
    // within these bounds; a single address never holds a block.
    bool holds(const AddressBounds &query) const;
};

// The parser of TVAddress::parse without building an entry: nothing is
// allocated, so readers of long lists keep only what they need.
std::optional<AddressBounds> parseAddressBounds(QStringView text);

// One address entry: a single IPv4 or IPv6 address or a CIDR block (a
// "range"), with its inclusive numeric bounds. parse() is the one way entries
// are made from text: typed, stored, read from list files or searched.
//
// Entries compare by identity only (two entries of the same text are two
// entries), so the class has no operator==; containers hold them by pointer.
class TVAddress {
    // Only the parser names this, so only the parser uses the constructor
    // that takes it.
    struct Parsed {};

public:
    using Ptr = std::shared_ptr<const TVAddress>;

    // The text exactly as given to the parser.
    QString address;
    // 4 or 6 once parsed.
    int version = 0;
    bool isRange = false;
    // IPv4 bounds; 0 for IPv6 entries.
    quint32 max4 = 0;
    quint32 min4 = 0;
    // IPv6 bounds; absent for IPv4 entries.
    std::optional<IPv6Groups> max6;
    std::optional<IPv6Groups> min6;

    TVAddress() = default;
    // Fields written directly: no zeroing pass and no assignment of the text
    // after the fact, on the path of every parsed address.
    TVAddress(Parsed, const QString &text, int version, bool isRange, quint32 min4 = 0, quint32 max4 = 0)
        : address(text), version(version), isRange(isRange), max4(max4), min4(min4)
    {
    }
    TVAddress(const TVAddress &) = default;
    TVAddress(TVAddress &&) = default;
    TVAddress &operator=(const TVAddress &) = default;
    TVAddress &operator=(TVAddress &&) = default;
    virtual ~TVAddress() = default;

    // The entry a text stands for, or none. Refused are: a dotted block of
    // prefix 32 (the address itself is typed instead), a prefix 0 other than
    // exactly "0.0.0.0/0" and "::/0", an IPv6 prefix of 128, and everything
    // that is neither an inet_pton address nor an IPv4 inet_net_pton block
    // nor an IPv6 "address/prefix".
    static std::optional<TVAddress> parse(const QString &text);
    // The same, shared, for the entry lists of the containers.
    static Ptr make(const QString &text);
    // An entry of a text the parser already read into these bounds.
    static Ptr make(const QString &text, const AddressBounds &bounds);

    // Fills the bounds from the text, by `version` and `isRange`.
    virtual void computeRange(const QString &text);

    // Whether this entry holds the query: same version, and the query (a
    // single address or a whole block) lies within this entry's bounds. A
    // single address never holds a block.
    bool holds(const TVAddress &query) const;
};
