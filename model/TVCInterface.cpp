/*
 * Builds the blank-separated line of interface names that the menus read. Entries are first
 * gathered by interface, then written out with repeats dropped; that second step compares
 * neighbours only, so it gives each name once because the first step has put equal names side by
 * side.
 */
#include "TVCInterface.h"

#include "SystemInterfaceNames.h"
#include "platform/system/SystemInterfaces.h"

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
        // The 1 is the space that follows: with 990 characters held, a name of 8 still fits (999)
        // and one of 9 ends the list.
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
    const std::optional<QStringList> entries = systemInterfaceEntryNames();
    if (!entries)
        return std::nullopt;
    // A list of groups, not a map, keeps first-seen order: lo, eth0, lo, eth0 becomes lo, lo,
    // eth0, eth0.
    QList<QStringList> byInterface;
    for (const QString &entry : *entries) {
        const QString name = interfaceNameFromSystem(entry.toLocal8Bit().constData());
        auto group = std::find_if(byInterface.begin(), byInterface.end(),
                                  [&](const QStringList &names) { return names.first() == name; });
        if (group == byInterface.end())
            byInterface.append(QStringList{name});
        else
            group->append(name);
    }
    QStringList names;
    for (const QStringList &group : byInterface)
        names += group;
    return names;
}
