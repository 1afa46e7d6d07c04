/*
 * Lets an application install the privileged helper it carries and switch its login items on or
 * off. A blessing goes from SMJobBless, which checks the domain, to blessCarriedHelper, which
 * reads the helper's embedded dictionaries, and on to blessHelper, which checks the right and the
 * requirements before it asks launchd. Only the label and the password are sent, not the helper's
 * path or dictionaries. Each step stops at the first failure and reports it through fail.
 */
#include "ServiceManagement.h"

#include "LaunchdClient.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"

#include <QDir>

namespace {

// Answers false so that callers can report and return in one statement. A null error is allowed,
// as SMLoginItemSetEnabled passes it; the log is then the only place that has the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    systemLog(LOG_ERR, QStringLiteral("ServiceManagement: ") + text);
    return false;
}

} // namespace

namespace ServiceManagement {

bool blessHelper(const Program &caller, const QString &label, const Program &helper,
                 const AuthorizationRef &authorization, QString *error)
{
    // The null test comes first because the authorization is dereferenced here and again for its
    // password below.
    if (!authorization || !authorization->hasRight(kSMRightBlessPrivilegedHelper))
        return fail(error, QStringLiteral("The authorization does not grant %1").arg(kSMRightBlessPrivilegedHelper));
    QString why;
    if (!checkBlessRequirements(caller, label, helper, &why))
        return fail(error, why);
    const QString result = askLaunchd([&](LaunchdControlProtocol &launchd, std::function<void(QString)> reply) {
        launchd.blessHelperWithLabel(label, authorization->blessingPassword(), std::move(reply));
    });
    if (!result.isEmpty())
        return fail(error, QStringLiteral("Installing %1 failed: %2").arg(label, result));
    return true;
}

bool blessCarriedHelper(const Bundle &application, const QString &label, const AuthorizationRef &authorization,
                        QString *error)
{
    // The label becomes the last part of a path below: "../x" would lead out of LaunchServices,
    // and ".." would name a folder instead of a helper.
    if (label.isEmpty() || label.contains(QLatin1Char('/')) || label.startsWith(QLatin1Char('.')))
        return fail(error, QStringLiteral("Invalid helper label \"%1\"").arg(label));
    Program caller{application.executablePath(), application.infoDictionary(), {}};
    Program helper;
    helper.executablePath = application.contentsPath() + QStringLiteral("/Library/LaunchServices/") + label;
    QString why;
    // Both dictionaries come out of the executable itself, so a helper without either is refused
    // before launchd is asked.
    const auto info = Bundle::embeddedInfoDictionary(helper.executablePath, &why);
    if (!info)
        return fail(error, QStringLiteral("The helper %1 cannot be read: %2").arg(helper.executablePath, why));
    const auto job = Bundle::embeddedLaunchdDictionary(helper.executablePath, &why);
    if (!job)
        return fail(error, QStringLiteral("The helper %1 has no launchd property list: %2").arg(helper.executablePath, why));
    helper.info = *info;
    helper.launchd = *job;
    return blessHelper(caller, label, helper, authorization, error);
}

bool setLoginItemEnabled(const Bundle &application, const QString &identifier, bool enabled, QString *error)
{
    const QString folder = application.contentsPath() + QStringLiteral("/Library/LoginItems");
    QString itemPath;
    // Items are matched by bundle identifier, whatever their folder is called; a folder that does
    // not open as a bundle is passed over, and the first match wins.
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.app")}, QDir::Dirs)) {
        const auto item = Bundle::atPath(folder + QLatin1Char('/') + name);
        if (item && item->bundleIdentifier() == identifier) {
            itemPath = item->bundlePath();
            break;
        }
    }
    // Only switching on needs the bundle. Switching off goes ahead with an empty path, so the
    // request still reaches launchd after the item was removed from the application.
    if (itemPath.isEmpty() && enabled)
        return fail(error, QStringLiteral("No login item %1 in %2").arg(identifier, folder));
    const QString result = askLaunchd([&](LaunchdControlProtocol &launchd, std::function<void(QString)> reply) {
        launchd.setLoginItemWithIdentifier(identifier, itemPath, enabled, std::move(reply));
    });
    if (!result.isEmpty())
        return fail(error, result);
    return true;
}

} // namespace ServiceManagement

bool SMJobBless(const QString &domain, const QString &label, const AuthorizationRef &authorization, QString *error)
{
    if (domain != kSMDomainSystemLaunchd)
        return fail(error, QStringLiteral("Unknown launchd domain %1").arg(domain));
    return ServiceManagement::blessCarriedHelper(Bundle::main(), label, authorization, error);
}

bool SMLoginItemSetEnabled(const QString &identifier, bool enabled)
{
    return ServiceManagement::setLoginItemEnabled(Bundle::main(), identifier, enabled, nullptr);
}
