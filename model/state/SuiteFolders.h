#pragma once
#include "FirewallModel.h"

#include <QStringList>

// The folders of the suite that the configurator has the helper make at
// start-up, in the order they are checked. The helper makes these and no
// other folder on request, so both read this one table.
inline const QStringList &tarvoDirectories()
{
    static const QStringList folders{
        QStringLiteral("/Library/Application Support/Tarvo/"),
        QStringLiteral("/Library/Application Support/Tarvo/Tools/"),
        QStringLiteral("/Library/Application Support/Tarvo/Profiles/"),
        QStringLiteral("/Library/Application Support/Tarvo/NationsDB/"),
        QStringLiteral("/Library/Application Support/Tarvo/Configuration/"),
        QStringLiteral("/Library/Application Support/Tarvo/Scripts/"),
        QStringLiteral("/usr/local/bin"),
        workingDirectory,
    };
    return folders;
}
