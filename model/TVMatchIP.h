#pragma once
#include <QString>

// IPv4 block membership and IPv4 block syntax.
class TVMatchIP {
public:
    // "0.0.0.0/0", or what inet_net_pton accepts for IPv4: one to four dotted
    // decimal parts or a "0x" number, with an optional "/0" to "/32".
    static bool validateIPV4cidr(const QString &text);

    // Whether the dotted IPv4 address lies in the block "network/prefix".
    // Both are read as decimal dotted numbers (a network may leave out its
    // trailing zero parts, as "10/8"); an address or block of another form,
    // or a prefix outside 0-32, matches nothing.
    static bool matchIP(const QString &address, const QString &block);
};

// The process's shared instance.
TVMatchIP &matchIP();
