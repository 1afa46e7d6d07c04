// The view of a configuration file that the logging daemon and the companion
// read: the same objects, by the rules the configurator's decode keeps.
#include "model/TRVList.h"
#include "model/state/Preferences.h"
#include "model/store/ConfigurationCodec.h"
#include "model/store/ConfigurationView.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace {

// Builds one container entry in the shape the view reads: a class name beside a service
// dictionary. The service gets a name here, so a test that uses this helper varies only the class
// and the ports. Entries that lack a name, a class or a proper service are written out by hand
// below.
QVariantMap container(const char *className, const QVariantList &ports)
{
    return {{"tarvoClassName", className}, {"service", QVariantMap{{"name", "Service"}, {"ports", ports}}}};
}

TEST(ConfigurationView, ManagedPortsFromInboundAndHiddenServices)
{
    // Each entry adds ports or shows one way to add none. "443" is a single port, and "6000:6010"
    // is a range with both ends included. The reversed "10:8", the non-numbers, "0", "70000" and
    // the three-part "1:2:3" are skipped without spoiling their neighbours, so " 53" still counts
    // as 53 despite its space.
    const QVariantList objects = {
        container("TRVInboundContainer", {"443", "6000:6010"}),
        container("TRVHiddenContainer", {"2222"}),
        container("TRVOutboundContainer", {"25"}),
        container("TRVInboundContainer", {"443", "10:8", "x", "7:y", "70000", "0", "1:2:3", " 53"}),
        QVariantMap{{"tarvoClassName", "TRVInboundContainer"}, {"service", "not a dictionary"}},
        // A service without a name is left out by the decode.
        QVariantMap{{"tarvoClassName", "TRVInboundContainer"}, {"service", QVariantMap{{"ports", QVariantList{"98"}}}}},
        QVariantMap{{"service", QVariantMap{{"name", "Service"}, {"ports", QVariantList{"99"}}}}},
    };
    // 443 stands here once although two containers name it, and 25 is absent because outbound
    // containers do not count. With the eleven ports of the range the answer has 14 entries.
    QList<int> expected = {53, 443, 2222};
    for (int port = 6000; port <= 6010; ++port)
        expected.append(port);
    // QList equality compares position by position, so the view must answer in ascending order
    // too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ConfigurationView(objects).managedPorts(), expected);
    // The configurator posts its services' ports by the same rule.
    EXPECT_EQ(managedPorts({{"443", "6000:6010"}, {"2222"}, {"443", "10:8", "x", "7:y", "70000", "0", "1:2:3", " 53"}}),
              expected);
}

// Makes the stored form of a list that is followed, with one deviation. The change works on the
// typed object before it is stored. The edit works on the dictionary afterwards, for shapes set
// directly there, such as a missing key or a number kept as text.
QVariantMap storedList(const std::function<void(TRVList &)> &change, const std::function<void(QVariantMap &)> &edit = {})
{
    TRVList list;
    list.name = "Followed";
    list.descr = "a local file";
    list.type = TRVList::LocalFile;
    list.update = TRVList::kWatchFile;
    list.url = QUrl::fromLocalFile("/lists/a.txt");
    list.tableName = "tableA";
    change(list);
    QVariantMap stored = list.toDictionary();
    // Calling an empty std::function throws, and most callers pass no edit.
    if (edit)
        edit(stored);
    return stored;
}

TEST(ConfigurationView, FollowedListFiles)
{
    const auto same = [](TRVList &) {};
    // The first and last entries are meant to be followed. Each one between breaks a single
    // condition: the update mode, the type, the url, the table name, the stored type of a value, a
    // required key or the class name. A reader that dropped one of these conditions would have an
    // entry here that it wrongly lets through.
    const QVariantList objects = {
        storedList(same),
        storedList([](TRVList &l) { l.update = 2; }),
        storedList([](TRVList &l) { l.type = TRVList::RemoteURL; }),
        storedList([](TRVList &l) { l.url.reset(); }),
        storedList([](TRVList &l) { l.tableName.clear(); }),
        storedList(same, [](QVariantMap &d) { d["url"] = QUrl::fromLocalFile("/lists/a.txt").toString(); }),
        storedList(same, [](QVariantMap &d) { d["type"] = "1"; }),
        storedList(same, [](QVariantMap &d) { d.remove("tableName"); }),
        // The decode leaves a list without a description out: nobody follows it.
        storedList(same, [](QVariantMap &d) { d.remove("descr"); }),
        storedList(same, [](QVariantMap &d) { d["tarvoClassName"] = "TRVGroup"; }),
        storedList([](TRVList &l) {
            l.url = QUrl::fromLocalFile("/lists/b.txt");
            l.tableName = "tableB";
        }),
    };
    // The parentheses around the expected list are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    EXPECT_EQ(ConfigurationView(objects).followedListFiles(),
              (QList<FollowedListFile>{{"/lists/a.txt", "tableA"}, {"/lists/b.txt", "tableB"}}));
}

TEST(ConfigurationView, UnreadableFilesGiveTheirFault)
{
    // A view that failed to load tests false but can still be queried. It then answers no followed
    // files and a default purge setting, so a caller that skips the check gets neutral values.
    const ConfigurationView missing = ConfigurationView::read("/nonexistent/tarvo.conf");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.fault(), ConfigurationFault::notFound);
    EXPECT_TRUE(missing.followedListFiles().isEmpty());
    EXPECT_EQ(missing.logPurge(), LogPurgeSetting());
}

// The purge setting of a file, for every way its entry can be, reads as the
// configurator's decode sets its preferences.
TEST(ConfigurationView, PurgeSettingReadsAsTheDecodeSetsIt)
{
    // A complete entry is the base of the cases, because the decode drops a preferences entry that
    // lacks a required key. Each case can then differ only in the keys it names.
    const QVariantMap full = preferencesDictionary(FirewallPreferences(), QStringLiteral("612"));
    // Copies the full entry for each call, so changes made for one case do not leak into the next.
    const auto with = [&](std::initializer_list<std::pair<const char *, QVariant>> changes) {
        QVariantMap d = full;
        for (const auto &[key, value] : changes) {
            // An invalid QVariant means "remove this key". Values such as false and 0 are valid
            // and are inserted.
            if (value.isValid())
                d.insert(key, value);
            else
                d.remove(key);
        }
        return d;
    };
    const QVariant gone;
    // The fallbacks are off, 3 and 1, and they apply key by key. A value of the wrong stored type
    // counts as missing: the text "7", the real 7.5 and the switch true all leave the time at 3.
    // The last case shows that a later entry replaces an earlier one whole: the first entry's 7 is
    // not carried over, and the time is 3 again.
    const struct {
        const char *name;
        QVariantList objects;
        LogPurgeSetting expected;
    } cases[] = {
        {"no preferences", {}, {false, 3, 1}},
        {"on, 7 days", {with({{"log_purgeRows", true}, {"log_purgeUnit", 0}, {"log_purgeTime", 7}})}, {true, 7, 0}},
        {"time missing", {with({{"log_purgeRows", true}, {"log_purgeUnit", 0}, {"log_purgeTime", gone}})}, {true, 3, 0}},
        {"time as text", {with({{"log_purgeRows", true}, {"log_purgeUnit", 0}, {"log_purgeTime", "7"}})}, {true, 3, 0}},
        {"time as a real", {with({{"log_purgeRows", true}, {"log_purgeTime", 7.5}})}, {true, 3, 1}},
        {"time as a switch", {with({{"log_purgeRows", true}, {"log_purgeTime", true}})}, {true, 3, 1}},
        {"unit missing", {with({{"log_purgeRows", true}, {"log_purgeUnit", gone}, {"log_purgeTime", 7}})}, {true, 7, 1}},
        {"switch as a number", {with({{"log_purgeRows", 1}, {"log_purgeTime", 7}})}, {false, 7, 1}},
        {"time 0 kept as read", {with({{"log_purgeRows", true}, {"log_purgeTime", 0}})}, {true, 0, 1}},
        {"entry without its required keys",
         {with({{"log_purgeRows", true}, {"log_purgeTime", 7}, {"pref_NAT_enable", gone}})}, {false, 3, 1}},
        {"the later entry wins",
         {with({{"log_purgeRows", true}, {"log_purgeTime", 7}}), with({{"log_purgeRows", false}})}, {false, 3, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case keeps the preferences decoded by the previous one from
        // standing in for missing values.
        FirewallModel decoded;
        buildConfiguration(c.objects, {}, decoded);
        const LogPurgeSetting configurator{decoded.preferences.logPurgeRows, decoded.preferences.logPurgeTime,
                                           decoded.preferences.logPurgeUnit};
        // The decode is first held to the written expectation, then the view to the decode. The
        // failing line therefore tells which of the two readers moved.
        EXPECT_EQ(configurator, c.expected);
        EXPECT_EQ(ConfigurationView(c.objects).logPurge(), configurator);
    }
}

TEST(ConfigurationView, PurgeAgeTakesOnlyTheTimesAndUnitsItKnows)
{
    // A time counts from 1 to 366, and the unit is 0 for days or 1 for months of 30 days, giving
    // an age in seconds: 7 days is 604800. Anything else, or a purge that is switched off, gives
    // no age at all, so a time of 0 kept by the decode does not turn into an age of zero.
    const struct {
        LogPurgeSetting setting;
        std::optional<double> age;
    } cases[] = {
        {{true, 7, 0}, 7 * 86400.0},       {{true, 366, 1}, 366 * 2592000.0}, {{true, 1, 0}, 86400.0},
        {{false, 7, 0}, std::nullopt},     {{true, 0, 0}, std::nullopt},      {{true, 367, 0}, std::nullopt},
        {{true, -1, 1}, std::nullopt},     {{true, 7, 2}, std::nullopt},      {{true, 7, -1}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.setting.maximumAge(), c.age) << c.setting.purgeRows << " " << c.setting.time << " " << c.setting.unit;
}

} // namespace
