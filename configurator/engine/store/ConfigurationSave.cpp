#include "configurator/engine/store/ConfigurationSave.h"

#include "model/store/ConfigurationFile.h"
#include "platform/foundation/SysPath.h"
#include "protocols/client/ServiceRefusal.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The helper's causes name the file and its folder by their paths on the
// machine (inside the system root). The sentence around the cause names the
// file already, as the user knows it: the cause says "it" and "its folder",
// and any other path of the root is told as the user knows it.
QString withoutTheFilesMachinePath(QString cause)
{
    const QString file = sysPath(kDefaultConfigurationPath);
    const auto wholePath = [](const QString &path) {
        // Not the start of a longer name ("tarvo.conf.damaged-…").
        return QRegularExpression(QRegularExpression::escape(path) + QStringLiteral("(?![\\w./-])"));
    };
    cause.replace(wholePath(file), QStringLiteral("it"));
    cause.replace(wholePath(QFileInfo(file).path()), QStringLiteral("its folder"));
    const QString root = systemRoot();
    if (!root.isEmpty())
        cause.replace(root + QLatin1Char('/'), QStringLiteral("/"));
    return cause;
}

} // namespace

QString ConfigurationSave::whyNotSaved() const
{
    switch (result) {
    case Result::saved:
        return QString();
    case Result::refused:
        return ServiceRefusal::onlyAdministratorCan(QStringLiteral("save the Tarvo configuration")) +
               QStringLiteral(".");
    case Result::savedSince:
        return QStringLiteral("The configuration file at %1 was saved again, by another Tarvo Configurator or "
                              "administrator, since this one read it; it is not written over.")
            .arg(kDefaultConfigurationPath);
    case Result::failed:
        break;
    }
    QString said = withoutTheFilesMachinePath(cause.trimmed());
    while (said.endsWith(QLatin1Char('.')))
        said.chop(1);
    return said.isEmpty()
               ? QStringLiteral("Tarvo Helper could not save the configuration file at %1.").arg(kDefaultConfigurationPath)
               : QStringLiteral("Tarvo Helper could not save the configuration file at %1: %2.")
                     .arg(kDefaultConfigurationPath, said);
}

TRVAlert savedAgainQuestion(const QString &keeping)
{
    TRVAlert alert;
    alert.message = QStringLiteral("The Tarvo configuration was saved again");
    alert.informativeText = QStringLiteral("The configuration file changed after this Tarvo Configurator loaded it. "
                                           "Saving your changes replaces that newer configuration; ") +
                            keeping;
    alert.buttons = {QStringLiteral("Keep Newer Configuration"), QStringLiteral("Save My Changes")};
    return alert;
}

TRVAlert notSavedAlert(const ConfigurationSave &save, const QString &consequence)
{
    TRVAlert alert;
    alert.critical = true;
    alert.message = save.result == ConfigurationSave::Result::refused
                        ? ServiceRefusal::onlyAdministratorCan(QStringLiteral("save the Tarvo configuration"))
                        : QStringLiteral("The Tarvo configuration could not be saved");
    alert.informativeText = save.whyNotSaved() + QLatin1Char(' ') + consequence;
    return alert;
}
