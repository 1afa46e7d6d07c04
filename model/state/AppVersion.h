#pragma once
#include <QString>
#include <QVariantMap>

// Version texts of the running application, from its bundle's information
// dictionary. The *From forms read a given dictionary.
QString appVersionString();   // "CFBundleShortVersionString", else "2.0"
QString appBuildString();     // "CFBundleVersion", else "1"
QString fullVersionString();  // "2.0 (build 123)", build "000" when missing
QString appVersionStringFrom(const QVariantMap &info);
QString appBuildStringFrom(const QVariantMap &info);
QString fullVersionStringFrom(const QVariantMap &info);
