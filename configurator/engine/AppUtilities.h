#pragma once
#include <QString>
#include <QStringList>
#include <QVariantMap>

class UserDefaults;

// Version texts of the running application, from its bundle's information
// dictionary. The *From forms read a given dictionary.
QString appVersionString();   // "CFBundleShortVersionString", else "2.0"
QString appBuildString();     // "CFBundleVersion", else "1"
QString fullVersionString();  // "2.0 (build 123)", build "000" when missing
QString appVersionStringFrom(const QVariantMap &info);
QString appBuildStringFrom(const QVariantMap &info);
QString fullVersionStringFrom(const QVariantMap &info);

// The question switches and the tip switches that the menu restores.
const QStringList &warningKeys();
const QStringList &tipKeys();
void resetWarnings(UserDefaults &defaults);
void resetWarnings();
void resetTips(UserDefaults &defaults);
void resetTips();

// Runs of white space and line ends become one space; no space at either end.
QString splitWords(const QString &text);

// Numeric host texts of the IPv4 and IPv6 addresses of every interface that
// is up and running and not the loopback, in system order.
QStringList localInterfaceAddresses();
