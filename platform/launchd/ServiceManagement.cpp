#include "ServiceManagement.h"

#include "LaunchdClient.h"
#include "platform/codesign/SecCode.h"
#include "platform/codesign/SecRequirement.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"

#include <QDir>

namespace {

bool satisfies(const QString &executable, const QString &requirementText, QString *why)
{
    SecStaticCodeRef code;
    if (SecStaticCodeCreateWithPath(executable, kSecCSDefaultFlags, &code) != errSecSuccess) {
        *why = QStringLiteral("%1 is not signed").arg(executable);
        return false;
    }
    SecRequirementRef requirement;
    QString text;
    if (SecRequirementCreateWithStringAndErrors(requirementText, kSecCSDefaultFlags, &text, &requirement)
        != errSecSuccess) {
        *why = QStringLiteral("bad requirement \"%1\": %2").arg(requirementText, text);
        return false;
    }
    std::optional<SecCSError> error;
    if (SecStaticCodeCheckValidityWithErrors(code, kSecCSDefaultFlags, requirement, &error) != errSecSuccess) {
        *why = QStringLiteral("%1 does not satisfy \"%2\"%3")
                   .arg(executable, requirementText, error ? QStringLiteral(": ") + error->description() : QString());
        return false;
    }
    return true;
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    systemLog(LOG_ERR, QStringLiteral("ServiceManagement: ") + text);
    return false;
}

} // namespace

namespace ServiceManagement {

bool checkBlessRequirements(const Program &caller, const QString &label, const Program &helper, QString *error)
{
    // The helper names the clients that may install it…
    const QVariant clients = helper.info.value(QStringLiteral("SMAuthorizedClients"));
    bool callerAuthorized = false;
    QString why = QStringLiteral("the helper names no authorized clients");
    if (clients.typeId() == QMetaType::QVariantList) {
        for (const QVariant &r : clients.toList())
            if (r.typeId() == QMetaType::QString && satisfies(caller.executablePath, r.toString(), &why)) {
                callerAuthorized = true;
                break;
            }
    }
    if (!callerAuthorized)
        return fail(error, QStringLiteral("The caller may not bless %1: %2").arg(label, why));

    // …and the caller names the helper it expects.
    const QVariant wanted =
        caller.info.value(QStringLiteral("SMPrivilegedExecutables")).toMap().value(label);
    if (wanted.typeId() != QMetaType::QString)
        return fail(error, QStringLiteral("The caller's SMPrivilegedExecutables has no requirement for %1").arg(label));
    if (!satisfies(helper.executablePath, wanted.toString(), &why))
        return fail(error, QStringLiteral("The helper is not the one the caller expects: %1").arg(why));

    if (helper.launchd.value(QStringLiteral("Label")).toString() != label)
        return fail(error, QStringLiteral("The helper's launchd property list is not labelled %1").arg(label));
    return true;
}

bool blessHelper(const Program &caller, const QString &label, const Program &helper,
                 const AuthorizationRef &authorization, QString *error)
{
    if (!authorization || !authorization->hasRight(kSMRightBlessPrivilegedHelper))
        return fail(error, QStringLiteral("The authorization does not grant %1").arg(kSMRightBlessPrivilegedHelper));
    if (!checkBlessRequirements(caller, label, helper, error))
        return false;
    const QString result = askLaunchd([&](LaunchdControlProtocol &launchd, std::function<void(QString)> reply) {
        launchd.blessHelperWithLabel(label, helper.executablePath, helper.launchd, std::move(reply));
    });
    if (!result.isEmpty())
        return fail(error, QStringLiteral("Installing %1 failed: %2").arg(label, result));
    return true;
}

bool blessCarriedHelper(const Bundle &application, const QString &label, const AuthorizationRef &authorization,
                        QString *error)
{
    if (label.isEmpty() || label.contains(QLatin1Char('/')) || label.startsWith(QLatin1Char('.')))
        return fail(error, QStringLiteral("Invalid helper label \"%1\"").arg(label));
    Program caller{application.executablePath(), application.infoDictionary(), {}};
    Program helper;
    helper.executablePath = application.contentsPath() + QStringLiteral("/Library/LaunchServices/") + label;
    QString why;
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
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.app")}, QDir::Dirs)) {
        const auto item = Bundle::atPath(folder + QLatin1Char('/') + name);
        if (item && item->bundleIdentifier() == identifier) {
            itemPath = item->bundlePath();
            break;
        }
    }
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
