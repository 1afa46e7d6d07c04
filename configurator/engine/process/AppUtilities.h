#pragma once
#include "model/TextUtilities.h"
#include "model/state/AppVersion.h"

#include <QString>
#include <QUrl>
#include <QStringList>
#include <QVariantMap>

class UserDefaults;

// The question switches and the tip switches that the menu restores.
const QStringList &warningKeys();
const QStringList &tipKeys();
void resetWarnings(UserDefaults &defaults);
void resetWarnings();
void resetTips(UserDefaults &defaults);
void resetTips();

// Numeric host texts of the IPv4 and IPv6 addresses of every interface that
// is up and running and not the loopback, in system order.
QStringList localInterfaceAddresses();

// An address the user defaults may replace (an absolute URL under the key);
// the built-in one otherwise.
QUrl addressSetting(const QString &key, const char *builtIn);
