#pragma once
#include "configurator/engine/Globals.h"
#include "configurator/engine/Preferences.h"
#include "configurator/engine/TRVRulesLogic.h"
#include "configurator/engine/TVConfiguration.h"

#include "platform/foundation/SysPath.h"
#include "platform/pf/PfctlTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

namespace restest {

inline QString resource(const QString &name)
{
    return QStringLiteral(TARVO_APP_RESOURCES_DIR "/") + name;
}

// Loads the configurator's library from the generated resources, and leaves
// an empty model and the built-in preferences behind.
class ModelGuard {
public:
    ModelGuard()
    {
        saved = preferencesDictionary();
        servicesLibraryPathOverride() = resource(QStringLiteral("servicesLibrary.plist"));
        assistantRunning() = true;
    }
    ~ModelGuard()
    {
        emptyModelLists();
        configurationLoaded() = false;
        servicesLibraryPathOverride().clear();
        assistantRunning() = false;
        loadPreferences(saved);
    }
    QVariantMap saved;
};

// The PF files of the model in memory, written where the helper writes them
// (inside the current root). False when a file could not be written.
inline bool writeRuleset()
{
    const TRVOverviewItem::Ptr root = rulesLogic().buildRuleset(false);
    if (!root)
        return false;
    const QMap<QString, QString> files = TRVRulesLogic::filesForTree(*root);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = sysPath(it.key());
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(it.value().toUtf8()) < 0)
            return false;
    }
    return true;
}

inline QString pfctl(const QStringList &args, int *status = nullptr)
{
    ToolOutput io;
    const int rc = pfctlMain(args, &io);
    if (status)
        *status = rc;
    return QString::fromUtf8(io.out + io.err);
}

} // namespace restest
