/*
 * Builds the version texts from an information dictionary, with a fixed text for each value that
 * cannot be used. The plain functions pass the main bundle's dictionary to their *From forms.
 */
#include "AppVersion.h"

#include "platform/foundation/Bundle.h"

#include <optional>

namespace {
// A value that is missing, empty or not a string counts as absent, so the caller's fallback
// applies.
std::optional<QString> infoText(const QVariantMap &info, const char *key)
{
    const QVariant v = info.value(QLatin1String(key));
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty())
        return std::nullopt;
    return v.toString();
}
} // namespace

QString appVersionStringFrom(const QVariantMap &info)
{
    return infoText(info, "CFBundleShortVersionString").value_or(QStringLiteral("2.0"));
}

QString appBuildStringFrom(const QVariantMap &info)
{
    return infoText(info, "CFBundleVersion").value_or(QStringLiteral("1"));
}

// Reads the build itself because its fallback differs from appBuildStringFrom(): an empty
// dictionary gives "2.0 (build 000)".
QString fullVersionStringFrom(const QVariantMap &info)
{
    return appVersionStringFrom(info) + QLatin1String(" (build ")
           + infoText(info, "CFBundleVersion").value_or(QStringLiteral("000"))
           + QLatin1Char(')');
}

QString appVersionString()
{
    return appVersionStringFrom(Bundle::main().infoDictionary());
}

QString appBuildString()
{
    return appBuildStringFrom(Bundle::main().infoDictionary());
}

QString fullVersionString()
{
    return fullVersionStringFrom(Bundle::main().infoDictionary());
}
