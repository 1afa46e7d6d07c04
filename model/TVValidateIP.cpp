/*
 * A text passes when either strict parser reads it; the parsed values are dropped.
 */
#include "TVValidateIP.h"

#include "InetConversions.h"

bool TVValidateIP::isValidIpAddress(const QString &text)
{
    quint32 v4;
    IPv6Groups v6;
    return inet::pton4(text, &v4) || inet::pton6(text, &v6);
}

TVValidateIP &validateIP()
{
    static TVValidateIP tool;
    return tool;
}
