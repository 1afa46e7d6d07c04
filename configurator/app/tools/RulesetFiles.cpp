#include "RulesetFiles.h"

#include "configurator/engine/TRVRulesLogic.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/SysPath.h"

#include <QDir>
#include <QFileInfo>

bool writeRulesetFiles(QString *error, QStringList *warnings)
{
    const TRVOverviewItem::Ptr root = rulesLogic().buildRuleset(false, warnings);
    if (!root) {
        *error = QStringLiteral("the configuration gives no ruleset");
        return false;
    }
    const QMap<QString, QString> files = TRVRulesLogic::filesForTree(*root, warnings);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = sysPath(it.key());
        if (!QDir().mkpath(QFileInfo(path).path()) || !writeFileAtomically(path, it.value().toUtf8())) {
            *error = QStringLiteral("cannot write ") + path;
            return false;
        }
    }
    return true;
}
