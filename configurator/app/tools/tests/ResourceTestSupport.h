#pragma once
#include "configurator/engine/process/Globals.h"
#include "model/state/Preferences.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/app/tools/RulesetFiles.h"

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
    }
    ~ModelGuard()
    {
        emptyModelLists();
        configurationLoaded() = false;
        servicesLibraryPathOverride().clear();
        loadPreferences(saved);
    }
    QVariantMap saved;
    const ModelChanges::Hold quiet = firewallModel().modified().hold();
};

// The PF files of the model in memory, written where the helper writes them.
inline bool writeRuleset(QStringList *warnings = nullptr)
{
    QString error;
    const bool written = writeRulesetFiles(&error, warnings);
    EXPECT_TRUE(written) << error.toStdString();
    return written;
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
