#pragma once
#include "FirewallModel.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// The preferences of the process's model (firewallModel().preferences), one
// accessor each, read or changed in place by the panes, the rule builders
// and the ruleset generator. They have no lock, like the model.

qlonglong &prefMainInboundPolicy();          // 1 blocks, anything else passes
qlonglong &prefMainInboundPolicyLogging();
qlonglong &prefMainOutboundPolicy();         // 1 blocks, anything else passes
qlonglong &prefMainOutboundPolicyLogging();
qlonglong &prefMainOutboundPassDynamic();
qlonglong &prefMainOutboundOnlySyn();
qlonglong &prefMainOutboundPassLAN();
qlonglong &prefMainOutboundAllProtocols();
bool &prefNATEnable();
QStringList &prefNATWan();
QStringList &prefNATLan();
std::optional<QString> &prefNATVpn();
bool &prefNATRedirectDNS();
bool &prefNATBlockLANtoWAN();
bool &prefNATLazyInterfaces();
bool &prefNATForceIPv4();
std::optional<qlonglong> &prefNATClampMSS();
AccessCode &portKnockingAccessCode();
QStringList &ruleProtocols();
bool &portKnockingLogAuthorized();
bool &portKnockingLogBlocked();
bool &portKnockingLogHidden();
bool &logPurgeRows();
qlonglong &logPurgeTime();
qlonglong &logPurgeUnit();   // 0 days, 1 months

// The dictionary tagged "TRVPreferences" of the configuration file, of
// these preferences stamped with the build of the program that writes them,
// or of the process model's stamped with this program's build.
QVariantMap preferencesDictionary(const FirewallPreferences &preferences, const QString &build);
QVariantMap preferencesDictionary();

// Sets every preference from a stored dictionary; missing or mistyped
// optional keys take their fall-back values. A dictionary without one of the
// six required keys (the two main policies and four NAT switches, of the
// right kind) is damaged: nothing is changed, false is answered and *error
// says which key failed.
bool loadPreferences(const QVariantMap &dictionary, FirewallPreferences &preferences, QString *error = nullptr);
// The same into the process model's preferences.
bool loadPreferences(const QVariantMap &dictionary, QString *error = nullptr);
