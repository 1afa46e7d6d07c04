#pragma once
#include <QStringView>
#include <QtGlobal>
#include <array>

// Eight 16-bit groups of an IPv6 address, the first written group first.
using IPv6Groups = std::array<quint16, 8>;

// The C library's address syntaxes, read straight from UTF-16 text so that
// typed and stored addresses need no conversion buffer. They accept exactly
// what the C library accepts (the tests compare them with it), with one
// difference: a NUL or any non-ASCII character refuses the text, where a C
// string would silently end at the NUL.
namespace inet {

// inet_pton(AF_INET): four dot-separated decimal parts 0-255, no leading
// zeros, nothing else. The value has the first part in its top byte.
bool pton4(QStringView text, quint32 *value);

// inet_pton(AF_INET6): hexadecimal groups of up to four digits, one "::",
// an optional dotted IPv4 tail in place of the last two groups.
bool pton6(QStringView text, IPv6Groups *groups);

// inet_net_pton(AF_INET) into a 4-byte buffer: one to four dotted decimal
// parts (leading zeros allowed) or a "0x" hexadecimal number, then an
// optional "/" and a decimal prefix of at most 32. `network` receives the
// bytes the text gives (missing bytes 0, first byte on top) and `bits` the
// written prefix, or -1 when there is none (a classful network).
bool netPton4(QStringView text, quint32 *network, int *bits);

} // namespace inet
