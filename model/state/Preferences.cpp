/*
 * Converts firewall preferences to the dictionary stored in the configuration file and back, and
 * hands out references to those of the process's model. Writing and reading share one set of key
 * constants, so a value written under a key is looked up under the same one. Loading first checks
 * the required keys and only then assigns, so a refused dictionary leaves the target untouched.
 * Nothing here announces a change: code that edits through an accessor or loads into the process's
 * model has to call markAsModified() itself.
 */
#include "Preferences.h"

#include "AppVersion.h"
#include "model/DictionaryValues.h"

using namespace DictionaryValues;

namespace {
// These texts are the stored format. Changing one makes files already written lose that value on
// loading, or be refused when the key is a required one, so irregular spellings such as
// "pref_NAT_forceipv4" have to stay.
const QString kMainInboundPolicy = QStringLiteral("pref_mainInboundPolicy");
const QString kMainInboundPolicyLogging = QStringLiteral("pref_mainInboundPolicyLogging");
const QString kMainOutboundPolicy = QStringLiteral("pref_mainOutboundPolicy");
const QString kMainOutboundPolicyLogging = QStringLiteral("pref_mainOutboundPolicyLogging");
const QString kMainOutboundPassDynamic = QStringLiteral("pref_mainOutboundPassDynamic");
const QString kMainOutboundOnlySyn = QStringLiteral("pref_mainOutboundOnlySyn");
const QString kMainOutboundPassLAN = QStringLiteral("pref_mainOutboundPassLAN");
const QString kMainOutboundAllProtocols = QStringLiteral("pref_mainOutboundAllProtocols");
const QString kNATEnable = QStringLiteral("pref_NAT_enable");
const QString kNATWan = QStringLiteral("pref_NAT_wan");
const QString kNATLan = QStringLiteral("pref_NAT_lan");
const QString kNATVpn = QStringLiteral("pref_NAT_vpn");
const QString kNATRedirectDNS = QStringLiteral("pref_NAT_redirectDNS");
const QString kNATBlockLANtoWAN = QStringLiteral("pref_NAT_blockLANtoWAN");
const QString kNATLazyInterfaces = QStringLiteral("pref_NAT_lazyInterfaces");
const QString kNATForceIPv4 = QStringLiteral("pref_NAT_forceipv4");
const QString kNATClampMSS = QStringLiteral("pref_NAT_clampMSS");
const QString kAccessCode = QStringLiteral("portKnockingAccessCode");
const QString kRuleProtocols = QStringLiteral("ruleProtocols");
const QString kLogAuthorized = QStringLiteral("portKnockingLogAuthorized");
const QString kLogBlocked = QStringLiteral("portKnockingLogBlocked");
const QString kLogHidden = QStringLiteral("portKnockingLogHidden");
const QString kPurgeRows = QStringLiteral("log_purgeRows");
const QString kPurgeTime = QStringLiteral("log_purgeTime");
const QString kPurgeUnit = QStringLiteral("log_purgeUnit");

// Reads the access code all or nothing: one entry that is not a text list discards the whole code,
// and loadPreferences() then takes the default. The keys inside are not checked, so an empty
// stored dictionary gives an empty code, not the default.
std::optional<AccessCode> accessCode(const QVariantMap &d)
{
    const auto map = dictionary(d, kAccessCode);
    if (!map)
        return std::nullopt;
    AccessCode code;
    for (auto it = map->cbegin(); it != map->cend(); ++it) {
        const auto list = textList(it.value());
        if (!list)
            return std::nullopt;
        code.insert(it.key(), *list);
    }
    return code;
}
} // namespace

// Defines an accessor returning a reference into the process's model, so assigning to the result
// changes the model directly. Type has to be the field's exact type, because a non-const reference
// cannot bind to a converted value. It also may not contain a bare comma, which would split the
// macro argument; the alias AccessCode avoids that for its QMap.
#define TARVO_PREFERENCE(Type, name, field) \
    Type &name()                              \
    {                                         \
        return firewallModel().preferences.field; \
    }

TARVO_PREFERENCE(qlonglong, prefMainInboundPolicy, mainInboundPolicy)
TARVO_PREFERENCE(qlonglong, prefMainInboundPolicyLogging, mainInboundPolicyLogging)
TARVO_PREFERENCE(qlonglong, prefMainOutboundPolicy, mainOutboundPolicy)
TARVO_PREFERENCE(qlonglong, prefMainOutboundPolicyLogging, mainOutboundPolicyLogging)
TARVO_PREFERENCE(qlonglong, prefMainOutboundPassDynamic, mainOutboundPassDynamic)
TARVO_PREFERENCE(qlonglong, prefMainOutboundOnlySyn, mainOutboundOnlySyn)
TARVO_PREFERENCE(qlonglong, prefMainOutboundPassLAN, mainOutboundPassLAN)
TARVO_PREFERENCE(qlonglong, prefMainOutboundAllProtocols, mainOutboundAllProtocols)
TARVO_PREFERENCE(bool, prefNATEnable, natEnable)
TARVO_PREFERENCE(QStringList, prefNATWan, natWan)
TARVO_PREFERENCE(QStringList, prefNATLan, natLan)
TARVO_PREFERENCE(std::optional<QString>, prefNATVpn, natVpn)
TARVO_PREFERENCE(bool, prefNATRedirectDNS, natRedirectDNS)
TARVO_PREFERENCE(bool, prefNATBlockLANtoWAN, natBlockLANtoWAN)
TARVO_PREFERENCE(bool, prefNATLazyInterfaces, natLazyInterfaces)
TARVO_PREFERENCE(bool, prefNATForceIPv4, natForceIPv4)
TARVO_PREFERENCE(std::optional<qlonglong>, prefNATClampMSS, natClampMSS)
TARVO_PREFERENCE(AccessCode, portKnockingAccessCode, portKnockingAccessCode)
TARVO_PREFERENCE(QStringList, ruleProtocols, ruleProtocols)
TARVO_PREFERENCE(bool, portKnockingLogAuthorized, portKnockingLogAuthorized)
TARVO_PREFERENCE(bool, portKnockingLogBlocked, portKnockingLogBlocked)
TARVO_PREFERENCE(bool, portKnockingLogHidden, portKnockingLogHidden)
TARVO_PREFERENCE(bool, logPurgeRows, logPurgeRows)
TARVO_PREFERENCE(qlonglong, logPurgeTime, logPurgeTime)
TARVO_PREFERENCE(qlonglong, logPurgeUnit, logPurgeUnit)

#undef TARVO_PREFERENCE

AccessCode defaultPortKnockingAccessCode()
{
    // Serves both as the initial value of a new FirewallPreferences and as the fallback on
    // loading. Ports are text because every value of an AccessCode is a string list, and
    // "sequence" is present with an empty list. The literals are written out here, so the result
    // does not depend on the key constants above being initialised yet.
    return AccessCode{
        {QStringLiteral("TarvoClassName"), {QStringLiteral("portKnockingAccessCode")}},
        {QStringLiteral("ports"),
         {QStringLiteral("40517"), QStringLiteral("57204"), QStringLiteral("63918")}},
        {QStringLiteral("sequence"), {}},
    };
}

QVariantMap preferencesDictionary(const FirewallPreferences &p, const QString &build)
{
    // The access code becomes a nested dictionary, each of its lists converted like the other text
    // lists; accessCode() reads this shape back.
    QVariantMap code;
    const AccessCode &access = p.portKnockingAccessCode;
    for (auto it = access.cbegin(); it != access.cend(); ++it)
        code.insert(it.key(), textArray(it.value()));

    // A new preference needs an entry here and a matching read in loadPreferences(), or it is lost
    // between saving and loading. The class name and build tags are only written;
    // loadPreferences() looks at neither.
    return QVariantMap{
        {QStringLiteral("tarvoClassName"), QStringLiteral("TRVPreferences")},
        {QStringLiteral("tarvoBuild"), build},
        {kMainInboundPolicy, p.mainInboundPolicy},
        {kMainInboundPolicyLogging, p.mainInboundPolicyLogging},
        {kMainOutboundPolicy, p.mainOutboundPolicy},
        {kMainOutboundPolicyLogging, p.mainOutboundPolicyLogging},
        {kMainOutboundPassDynamic, p.mainOutboundPassDynamic},
        {kMainOutboundOnlySyn, p.mainOutboundOnlySyn},
        {kMainOutboundPassLAN, p.mainOutboundPassLAN},
        {kMainOutboundAllProtocols, p.mainOutboundAllProtocols},
        {kNATEnable, p.natEnable},
        {kNATWan, textArray(p.natWan)},
        {kNATLan, textArray(p.natLan)},
        {kNATVpn, optionalText(p.natVpn)},
        {kNATRedirectDNS, p.natRedirectDNS},
        {kNATBlockLANtoWAN, p.natBlockLANtoWAN},
        {kNATLazyInterfaces, p.natLazyInterfaces},
        {kNATForceIPv4, p.natForceIPv4},
        {kNATClampMSS, optionalInteger(p.natClampMSS)},
        {kAccessCode, code},
        {kRuleProtocols, textArray(p.ruleProtocols)},
        {kLogAuthorized, p.portKnockingLogAuthorized},
        {kLogBlocked, p.portKnockingLogBlocked},
        {kLogHidden, p.portKnockingLogHidden},
        {kPurgeRows, p.logPurgeRows},
        {kPurgeTime, p.logPurgeTime},
        {kPurgeUnit, p.logPurgeUnit},
    };
}

QVariantMap preferencesDictionary()
{
    return preferencesDictionary(firewallModel().preferences, appBuildString());
}

bool loadPreferences(const QVariantMap &d, FirewallPreferences &p, QString *error)
{
    // Check everything required first, so a damaged dictionary changes nothing.
    const auto inbound = integer(d, kMainInboundPolicy);
    const auto outbound = integer(d, kMainOutboundPolicy);
    const auto natEnable = boolean(d, kNATEnable);
    const auto redirectDNS = boolean(d, kNATRedirectDNS);
    const auto blockLANtoWAN = boolean(d, kNATBlockLANtoWAN);
    const auto lazy = boolean(d, kNATLazyInterfaces);
    // The order decides which key is reported when several fail: with both
    // "pref_mainOutboundPolicy" and "pref_NAT_enable" missing, the error names the first of them.
    const std::pair<bool, QString> required[] = {
        {inbound.has_value(), kMainInboundPolicy},   {outbound.has_value(), kMainOutboundPolicy},
        {natEnable.has_value(), kNATEnable},         {redirectDNS.has_value(), kNATRedirectDNS},
        {blockLANtoWAN.has_value(), kNATBlockLANtoWAN}, {lazy.has_value(), kNATLazyInterfaces},
    };
    for (const auto &[present, key] : required) {
        if (!present) {
            if (error)
                *error = QStringLiteral("the preferences lack a valid \"%1\"").arg(key);
            return false;
        }
    }

    // The loop has returned if any of these six was empty, so dereferencing them is valid from
    // here on, and nothing below can fail the load.
    p.mainInboundPolicy = *inbound;
    p.mainOutboundPolicy = *outbound;
    p.natEnable = *natEnable;
    p.natRedirectDNS = *redirectDNS;
    p.natBlockLANtoWAN = *blockLANtoWAN;
    p.natLazyInterfaces = *lazy;

    // A missing optional key resets the field instead of keeping what p held. The fallbacks repeat
    // the initial values in FirewallPreferences, so change both together.
    p.mainInboundPolicyLogging = integer(d, kMainInboundPolicyLogging).value_or(0);
    p.mainOutboundPolicyLogging = integer(d, kMainOutboundPolicyLogging).value_or(0);
    p.mainOutboundPassDynamic = integer(d, kMainOutboundPassDynamic).value_or(0);
    p.mainOutboundOnlySyn = integer(d, kMainOutboundOnlySyn).value_or(0);
    p.mainOutboundPassLAN = integer(d, kMainOutboundPassLAN).value_or(0);
    p.mainOutboundAllProtocols = integer(d, kMainOutboundAllProtocols).value_or(0);
    p.natWan = textList(d, kNATWan).value_or(QStringList());
    p.natLan = textList(d, kNATLan).value_or(QStringList());
    // For these two optionals, no value is itself a setting, so a missing key clears the field and
    // does not become an empty text or 0.
    p.natVpn = text(d, kNATVpn);
    p.natClampMSS = integer(d, kNATClampMSS);
    p.natForceIPv4 = boolean(d, kNATForceIPv4).value_or(false);
    p.portKnockingAccessCode = accessCode(d).value_or(defaultPortKnockingAccessCode());
    // Unlike the other optional keys, a missing protocol list keeps what p already holds; in a
    // newly made FirewallPreferences that is the initial eight entries.
    if (const auto protocols = textList(d, kRuleProtocols))
        p.ruleProtocols = *protocols;
    p.portKnockingLogAuthorized = boolean(d, kLogAuthorized).value_or(false);
    p.portKnockingLogBlocked = boolean(d, kLogBlocked).value_or(false);
    p.portKnockingLogHidden = boolean(d, kLogHidden).value_or(false);
    p.logPurgeRows = boolean(d, kPurgeRows).value_or(false);
    // Without any purge keys the result is time 3 and unit 1, that is three months, with purging
    // switched off.
    p.logPurgeTime = integer(d, kPurgeTime).value_or(3);
    p.logPurgeUnit = integer(d, kPurgeUnit).value_or(1);
    return true;
}

bool loadPreferences(const QVariantMap &dictionary, QString *error)
{
    return loadPreferences(dictionary, firewallModel().preferences, error);
}
