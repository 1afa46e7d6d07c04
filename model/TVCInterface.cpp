#include "TVCInterface.h"

#include "SystemInterfaceNames.h"

#include <algorithm>
#include <ifaddrs.h>

QString TVCInterface::interfacce() const
{
    const std::optional<QStringList> names = systemEntryNames();
    return names ? interfacesText(*names) : QString();
}

QString TVCInterface::interfacesText(const QStringList &entryNames)
{
    QString text;
    for (qsizetype i = 0; i < entryNames.size(); ++i) {
        const QString &name = entryNames[i];
        if (i > 0 && name == entryNames[i - 1])
            continue;
        // The menus split at blanks, so a name is either whole or absent.
        if (text.size() + name.size() + 1 > kMaxText)
            break;
        text += name;
        text += QLatin1Char(' ');
    }
    return text;
}

std::optional<QStringList> TVCInterface::systemEntryNames()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    QList<QStringList> byInterface;
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name)
            continue;
        const QString name = interfaceNameFromSystem(ifa->ifa_name);
        auto group = std::find_if(byInterface.begin(), byInterface.end(),
                                  [&](const QStringList &entries) { return entries.first() == name; });
        if (group == byInterface.end())
            byInterface.append(QStringList{name});
        else
            group->append(name);
    }
    freeifaddrs(list);
    QStringList names;
    for (const QStringList &entries : byInterface)
        names += entries;
    return names;
}
