/*
 * Swaps the loopback name in each direction; other names pass through unchanged apart from
 * conversion with the local 8-bit encoding.
 */
#include "SystemInterfaceNames.h"

#include <cstring>

QString interfaceNameFromSystem(const char *systemName)
{
    if (std::strcmp(systemName, "lo") == 0)
        return QStringLiteral("lo0");
    return QString::fromLocal8Bit(systemName);
}

QByteArray interfaceNameForSystem(const QString &name)
{
    if (name == QLatin1String("lo0"))
        return QByteArrayLiteral("lo");
    return name.toLocal8Bit();
}
