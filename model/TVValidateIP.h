#pragma once
#include <QString>

// Whether a text is one IP address, in the strict syntax of inet_pton.
class TVValidateIP {
public:
    // An IPv4 address (four decimal parts, no leading zeros) or an IPv6
    // address (standard forms with "::" and a dotted IPv4 tail; no zone, no
    // blanks).
    static bool isValidIpAddress(const QString &text);
};

// The process's shared instance.
TVValidateIP &validateIP();
