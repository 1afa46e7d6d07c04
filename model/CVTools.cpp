/*
 * Wraps inet::pton6 so that a failed parse still yields defined groups.
 */
#include "CVTools.h"

IPv6Groups CVTools::ipv6intconverter(const QString &text)
{
    IPv6Groups groups{};
    if (!inet::pton6(text, &groups))
        groups.fill(0);
    return groups;
}

CVTools &cvTools()
{
    static CVTools tool;
    return tool;
}
