/*
 * Renders the in-memory model once, then writes the resulting files one by one, stopping at the
 * first that fails.
 */
#include "RulesetFiles.h"

#include "model/RulesetRenderer.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/SysPath.h"

#include <QDir>
#include <QFileInfo>

bool writeRulesetFiles(QString *error, QStringList *warnings)
{
    const RulesetFiles ruleset = renderRuleset(firewallModel());
    // Appended before the tree check, so the caller gets the warnings even when this returns
    // false.
    if (warnings)
        warnings->append(ruleset.warnings);
    if (!ruleset.tree) {
        *error = QStringLiteral("the configuration gives no ruleset");
        return false;
    }
    for (auto it = ruleset.files.cbegin(); it != ruleset.files.cend(); ++it) {
        const QString path = sysPath(it.key());
        // Atomicity is per file, not per set: files written before a failure stay in place.
        if (!QDir().mkpath(QFileInfo(path).path()) || !writeFileAtomically(path, it.value().toUtf8())) {
            *error = QStringLiteral("cannot write ") + path;
            return false;
        }
    }
    return true;
}
