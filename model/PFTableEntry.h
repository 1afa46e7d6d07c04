#pragma once
#include "TVAddress.h"

#include <QString>
#include <QStringView>
#include <optional>

// How address entries reach a PF table. pfctl reads a table entry as an
// address (decimal dotted IPv4 or IPv6) with an optional decimal "/prefix";
// the entry parser accepts more (hexadecimal and short IPv4 blocks, text
// after a second "/" of an IPv6 block), and one entry pfctl cannot read
// would make it refuse the whole ruleset.

// Whether pfctl reads the text as a table entry as it stands: an inet_pton
// address, then optionally one "/" and a prefix written plainly (no sign,
// no leading zero) of at most 32 (IPv4) or 128 (IPv6).
bool isPFEntryText(QStringView text);

// What the entry parser reads from a text that pfctl reads as it stands:
// parseAddressBounds(text) when isPFEntryText(text), else none; the text
// is read once for both.
std::optional<AddressBounds> pfEntryBounds(QStringView text);

// The entry as a table carries it: its own text when pfctl reads that,
// else the same block as "address/prefix" (IPv4 from its bounds, decimal
// dotted); none when the entry has no such form.
std::optional<QString> pfTableEntryText(const TVAddress &entry);
