/*
 * Checks how the process-wide preferences are turned into a dictionary and read back.
 * preferencesDictionary writes the current values and loadPreferences takes a dictionary in; a
 * damaged required key makes it refuse the whole, while a missing or mistyped optional value falls
 * back instead. The tests change the shared preferences through their accessors, so the fixture
 * loads the initial dictionary after each one.
 */
#include "model/state/Preferences.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

namespace {

// The dictionary of a fresh process, kept so each test starts from it: made
// from fresh preferences, not the process's, which tests run before these
// may have left changed.
const QVariantMap &initialDictionary()
{
    // Built once, on the first call, and shared by reference afterwards.
    static const QVariantMap d = preferencesDictionary(FirewallPreferences(), QStringLiteral("612"));
    return d;
}

class Preferences : public ::testing::Test {
protected:
    void SetUp() override
    {
        initialDictionary();
        // Set by hand because loading a dictionary without this list keeps the current one, and a
        // test below counts on these eight entries.
        ruleProtocols() = {"All Protocols", "tcp and udp", "tcp", "udp", "icmp", "igmp", "esp", "gre"};
    }
    // The initial dictionary holds the optional keys and ruleProtocols too, so one load undoes
    // what a test changed.
    void TearDown() override { ASSERT_TRUE(loadPreferences(initialDictionary())); }
};

QVariantMap requiredOnly()
{
    // The smallest dictionary these tests load with success. Each value is the opposite of the
    // initial one, such as inbound policy 0 against 1, so a load that did nothing would show.
    return {{"pref_mainInboundPolicy", qlonglong(0)},
            {"pref_mainOutboundPolicy", qlonglong(1)},
            {"pref_NAT_enable", true},
            {"pref_NAT_redirectDNS", true},
            {"pref_NAT_blockLANtoWAN", true},
            {"pref_NAT_lazyInterfaces", true}};
}

TEST_F(Preferences, DictionaryHoldsEveryKeyWithItsInitialValue)
{
    const QVariantMap d = initialDictionary();
    EXPECT_EQ(d.value("tarvoClassName"), QVariant("TRVPreferences"));
    EXPECT_TRUE(d.value("tarvoBuild").typeId() == QMetaType::QString);
    const std::pair<const char *, QVariant> expected[] = {
        {"pref_mainInboundPolicy", qlonglong(1)},
        {"pref_mainInboundPolicyLogging", qlonglong(0)},
        {"pref_mainOutboundPolicy", qlonglong(0)},
        {"pref_mainOutboundPolicyLogging", qlonglong(0)},
        {"pref_mainOutboundPassDynamic", qlonglong(0)},
        {"pref_mainOutboundOnlySyn", qlonglong(0)},
        {"pref_mainOutboundPassLAN", qlonglong(0)},
        {"pref_mainOutboundAllProtocols", qlonglong(0)},
        {"pref_NAT_enable", false},
        {"pref_NAT_wan", QVariantList{}},
        {"pref_NAT_lan", QVariantList{}},
        {"pref_NAT_redirectDNS", false},
        {"pref_NAT_blockLANtoWAN", false},
        {"pref_NAT_lazyInterfaces", false},
        {"pref_NAT_forceipv4", false},
        {"ruleProtocols", QVariantList{"All Protocols", "tcp and udp", "tcp", "udp", "icmp", "igmp",
                                       "esp", "gre"}},
        {"portKnockingLogAuthorized", false},
        {"portKnockingLogBlocked", false},
        {"portKnockingLogHidden", false},
        {"log_purgeRows", false},
        {"log_purgeTime", qlonglong(3)},
        {"log_purgeUnit", qlonglong(1)},
    };
    for (const auto &[key, value] : expected) {
        EXPECT_EQ(d.value(key), value) << key;
        // Checked apart from the value because QVariant compares numbers of different types by
        // value, so a stored int in place of a qlonglong would go unseen.
        EXPECT_EQ(d.value(key).typeId(), value.typeId()) << key;
    }
    // An unset optional is written as an explicit null under its key, not left out.
    EXPECT_EQ(d.value("pref_NAT_vpn").typeId(), qMetaTypeId<PlistNull>());
    EXPECT_EQ(d.value("pref_NAT_clampMSS").typeId(), qMetaTypeId<PlistNull>());
    EXPECT_EQ(d.value("portKnockingAccessCode").toMap(),
              (QVariantMap{{"TarvoClassName", QVariantList{"portKnockingAccessCode"}},
                           {"ports", QVariantList{"40517", "57204", "63918"}},
                           {"sequence", QVariantList{}}}));
    // The 22 pairs above plus the class name, the build, the two nulls and the access code. A new
    // key in the dictionary has to raise this count.
    EXPECT_EQ(d.size(), 27);
}

TEST_F(Preferences, RequiredKeysOnlyGiveTheFallBacks)
{
    // Each preference checked for a fall-back is first moved away from it, so the checks below
    // cannot pass on values that were there before.
    prefMainInboundPolicyLogging() = 1;
    prefMainOutboundOnlySyn() = 1;
    prefNATWan() = {"en0"};
    prefNATClampMSS() = 1400;
    prefNATVpn() = QString("utun0");
    prefNATForceIPv4() = true;
    portKnockingAccessCode()["sequence"] = {"tcp:1"};
    portKnockingLogBlocked() = true;
    logPurgeRows() = true;
    logPurgeTime() = 9;
    logPurgeUnit() = 0;
    ruleProtocols() = {"tcp"};

    ASSERT_TRUE(loadPreferences(requiredOnly()));
    EXPECT_EQ(prefMainInboundPolicy(), 0);
    EXPECT_EQ(prefMainOutboundPolicy(), 1);
    EXPECT_TRUE(prefNATEnable() && prefNATRedirectDNS() && prefNATBlockLANtoWAN() && prefNATLazyInterfaces());
    EXPECT_EQ(prefMainInboundPolicyLogging(), 0);
    EXPECT_EQ(prefMainOutboundOnlySyn(), 0);
    EXPECT_TRUE(prefNATWan().isEmpty());
    EXPECT_FALSE(prefNATClampMSS().has_value());
    EXPECT_FALSE(prefNATVpn().has_value());
    EXPECT_FALSE(prefNATForceIPv4());
    EXPECT_EQ(portKnockingAccessCode(), defaultPortKnockingAccessCode());
    EXPECT_FALSE(portKnockingLogBlocked());
    EXPECT_FALSE(logPurgeRows());
    EXPECT_EQ(logPurgeTime(), 3);
    EXPECT_EQ(logPurgeUnit(), 1);
    EXPECT_EQ(ruleProtocols(), QStringList({"tcp"})) << "a missing list leaves the current one";
}

TEST_F(Preferences, ValuesOfAnotherKindFallBack)
{
    QVariantMap d = requiredOnly();
    // Nothing is converted: the text "1400" is not taken as a number, nor true as 1, nor 1 as
    // true.
    d.insert("pref_NAT_clampMSS", "1400");
    d.insert("pref_mainOutboundPassLAN", true);
    d.insert("pref_NAT_forceipv4", qlonglong(1));
    // One element that is not a string discards the whole list, en0 included.
    d.insert("pref_NAT_wan", QVariantList{"en0", qlonglong(1)});
    d.insert("pref_NAT_vpn", qlonglong(3));
    d.insert("log_purgeTime", 7.5);
    // The ports are a text here and not a list, so the default replaces the whole access code.
    d.insert("portKnockingAccessCode", QVariantMap{{"ports", "40517"}});
    d.insert("ruleProtocols", "tcp");
    ASSERT_TRUE(loadPreferences(d));
    EXPECT_FALSE(prefNATClampMSS().has_value());
    EXPECT_EQ(prefMainOutboundPassLAN(), 0);
    EXPECT_FALSE(prefNATForceIPv4());
    EXPECT_TRUE(prefNATWan().isEmpty());
    EXPECT_FALSE(prefNATVpn().has_value());
    EXPECT_EQ(logPurgeTime(), 3);
    EXPECT_EQ(portKnockingAccessCode(), defaultPortKnockingAccessCode());
    EXPECT_EQ(ruleProtocols().size(), 8);

    // The same dictionary with the right kind now gives 1400, which pins the earlier fall-back on
    // the kind alone.
    d.insert("pref_NAT_clampMSS", qlonglong(1400));
    ASSERT_TRUE(loadPreferences(d));
    EXPECT_EQ(prefNATClampMSS(), 1400);
}

TEST_F(Preferences, DamagedDictionaryChangesNothing)
{
    const char *required[] = {"pref_mainInboundPolicy", "pref_mainOutboundPolicy", "pref_NAT_enable",
                              "pref_NAT_redirectDNS", "pref_NAT_blockLANtoWAN", "pref_NAT_lazyInterfaces"};
    for (const char *key : required) {
        // The invalid QVariant stands for a missing key; the other two are a text and an explicit
        // null.
        for (const QVariant &bad : {QVariant(), QVariant("1"), QVariant::fromValue(PlistNull{})}) {
            QVariantMap d = requiredOnly();
            // A good optional value beside the damaged key. It must not arrive either, so the
            // required keys have to be checked before a value is assigned.
            d.insert("log_purgeTime", qlonglong(99));
            if (bad.isValid())
                d.insert(key, bad);
            else
                d.remove(key);
            QString error;
            EXPECT_FALSE(loadPreferences(d, &error)) << key;
            EXPECT_TRUE(error.contains(key)) << error.toStdString();
            EXPECT_EQ(logPurgeTime(), 3);
            EXPECT_EQ(prefMainInboundPolicy(), 1);
        }
    }
    EXPECT_FALSE(loadPreferences({}));
}

TEST_F(Preferences, EverythingSurvivesAWriteAndReadThroughAnArchive)
{
    // Every value set here differs from its initial one, so a key lost on the way shows up in the
    // comparison.
    prefMainInboundPolicy() = 0;
    prefMainInboundPolicyLogging() = 1;
    prefMainOutboundPolicy() = 1;
    prefMainOutboundPolicyLogging() = 1;
    prefMainOutboundPassDynamic() = 1;
    prefMainOutboundOnlySyn() = 1;
    prefMainOutboundPassLAN() = 1;
    prefMainOutboundAllProtocols() = 1;
    prefNATEnable() = true;
    prefNATWan() = {"en0", "en1"};
    prefNATLan() = {"bridge100"};
    prefNATVpn() = QString("utun2");
    prefNATRedirectDNS() = true;
    prefNATBlockLANtoWAN() = true;
    prefNATLazyInterfaces() = true;
    prefNATForceIPv4() = true;
    prefNATClampMSS() = 1380;
    portKnockingAccessCode()["sequence"] = {"udp:3", "tcp:1", "tcp:2"};
    ruleProtocols() = {"udp", "tcp", "gre"};
    portKnockingLogAuthorized() = true;
    portKnockingLogBlocked() = true;
    portKnockingLogHidden() = true;
    logPurgeRows() = true;
    logPurgeTime() = 30;
    logPurgeUnit() = 0;

    const QVariantMap written = preferencesDictionary();
    const auto unarchived = KeyedArchive::unarchive(KeyedArchive::archive(written));
    ASSERT_TRUE(unarchived.has_value());
    // Back to the initial state first; otherwise the final comparison would only see the values
    // set above. The next check proves the reset took hold.
    ASSERT_TRUE(loadPreferences(initialDictionary()));
    ASSERT_NE(preferencesDictionary(), written);
    ASSERT_TRUE(loadPreferences(unarchived->toMap()));
    EXPECT_EQ(preferencesDictionary(), written);
    EXPECT_EQ(ruleProtocols(), QStringList({"udp", "tcp", "gre"}));
    // The order of the sequence survives as set, unsorted.
    EXPECT_EQ(portKnockingAccessCode().value("sequence"), QStringList({"udp:3", "tcp:1", "tcp:2"}));
}

TEST_F(Preferences, AbsentClampValueStaysAbsent)
{
    prefNATClampMSS().reset();
    ASSERT_TRUE(loadPreferences(preferencesDictionary()));
    EXPECT_FALSE(prefNATClampMSS().has_value());
}

} // namespace
