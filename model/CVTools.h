#pragma once
#include "InetConversions.h"

#include <QString>

// IPv6 text to its eight groups.
class CVTools {
public:
    // The groups of an address that TVValidateIP accepted as IPv6, first
    // group first; all zero for any other text. The result is a value of the
    // caller's, so calls from several threads do not meet.
    static IPv6Groups ipv6intconverter(const QString &text);
};

// The process's shared instance.
CVTools &cvTools();
