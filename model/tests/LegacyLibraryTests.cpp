/*
 * Checks how entries of an older library, held as variant maps, are turned into services and
 * groups. The tests go from the inside out: first the splitting of a port text, then the two
 * filters that tell custom entries from the rest, and last the whole reading against a model.
 * Entries are built from two small base maps, each changed in one respect per case, so a failure
 * points at a single condition. The reader takes the model only to compare names, and the last
 * test also checks that the model stays as it was.
 */
#include "model/TRVGroup.h"
#include "model/TRVService.h"
#include "model/state/FirewallModel.h"
#include "model/store/LegacyLibrary.h"

#include <gtest/gtest.h>

namespace {

// Takes the map by value, so the shared base maps are never altered. An invalid QVariant() removes
// the key, which is how the cases express a missing field; false or "NO" are valid values and are
// stored.
QVariantMap with(QVariantMap m, const QString &key, const QVariant &value)
{
    if (value.isValid())
        m.insert(key, value);
    else
        m.remove(key);
    return m;
}

const QVariantMap kGroup{{"tarvoClassName", "TVGroup"}, {"groupName", "g"}, {"groupIsDefault", false}};
const QVariantMap kService{{"tarvoClassName", "TVService"}, {"serviceIsDefault", false}};

TEST(LegacyLibrary, PortTokens)
{
    struct Case {
        const char *text;
        QStringList ports;
    };
    // Tokens are kept as they were written, so "+80" and "0080" keep their sign and zeros, and a
    // repeated token is taken once. A range must rise: 8000:8080 stays, while 9000:8000 and 5:5
    // are dropped. Unusable tokens vanish without spoiling the others.
    const Case cases[] = {
        {"80 443 80 8000:8080 9000:8000 0 70000 abc", {"80", "443", "8000:8080"}},
        {"+80 -5", {"+80"}},
        {"22  23 ", {"22", "23"}},
        {"65535 65536 0080", {"65535", "0080"}},
        {"1:99999 10:20:5 5:5 :80 80: a:b", {"1:99999", "10:20:5"}},
        {"99999999999999999999 -99999999999999999999:1", {}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(legacyServicePorts(QString::fromLatin1(c.text)), c.ports) << c.text;
}

TEST(LegacyLibrary, EntryFilters)
{
    struct Case {
        const char *name;
        QVariant entry;
        bool group;
        bool service;
    };
    // The default flag must be present and a real boolean false; a missing flag or the text "NO"
    // rules the entry out. The country flag works the other way round: it may be missing or false,
    // and only true excludes the group.
    const Case cases[] = {
        {"custom group", kGroup, true, false},
        {"default group", with(kGroup, "groupIsDefault", true), false, false},
        {"default flag as text", with(kGroup, "groupIsDefault", "NO"), false, false},
        {"no default flag", with(kGroup, "groupIsDefault", QVariant()), false, false},
        {"country", with(kGroup, "groupNation", true), false, false},
        {"country flag false", with(kGroup, "groupNation", false), true, false},
        {"blocked-hosts", with(kGroup, "groupName", "blocked-hosts"), false, false},
        {"custom service", kService, false, true},
        {"default service", with(kService, "serviceIsDefault", true), false, false},
        {"service without flag", with(kService, "serviceIsDefault", QVariant()), false, false},
        {"other class", with(kService, "tarvoClassName", "TVRule"), false, false},
        {"not a dictionary", QVariant(QStringLiteral("TVGroup")), false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isLegacyCustomGroup(c.entry), c.group) << c.name;
        EXPECT_EQ(isLegacyCustomService(c.entry), c.service) << c.name;
    }
}

// Whole entries: what a passing filter still needs before it becomes a
// service or a group, against a model that already has an "SSH" service.
TEST(LegacyLibrary, EntriesTakenAndLeft)
{
    FirewallModel model;
    // The name is what matters here: the case that renames the service to "SSH" must collide with
    // it.
    model.services.append(TRVService::make(QStringLiteral("SSH"), {QStringLiteral("22")}, QStringList{"tcp"},
                                           std::nullopt, std::nullopt, false));
    // Complete enough to be taken, so each case below can spoil exactly one field and blame the
    // result on it.
    const QVariantMap service = with(with(with(with(kService, "serviceName", "web"), "serviceDescription", "d"),
                                          "servicePorts", "80 8000:8080"),
                                     "serviceProtocol", "all");
    const QVariantMap group = with(kGroup, "groupAddresses", QVariantList{"192.0.2.1", "198.51.100.0/24"});
    struct Case {
        const char *name;
        QVariant entry;
        bool taken;
    };
    const Case cases[] = {
        {"service", service, true},
        {"service named as one in the model", with(service, "serviceName", "SSH"), false},
        {"service without a description", with(service, "serviceDescription", QVariant()), false},
        {"service whose name is no text", with(service, "serviceName", 5), false},
        {"service without a usable port", with(service, "servicePorts", "0 70000 9:3"), false},
        {"service ports not a text", with(service, "servicePorts", QVariantList{"80"}), false},
        {"service protocol not a text", with(service, "serviceProtocol", 6), false},
        {"default service", with(service, "serviceIsDefault", true), false},
        {"group", group, true},
        {"group without addresses", with(group, "groupAddresses", QVariant()), false},
        {"group addresses not texts", with(group, "groupAddresses", QVariantList{1, 2}), false},
        {"group whose name is no text", with(group, "groupName", QVariant()), false},
        {"country group", with(group, "groupNation", true), false},
    };
    for (const Case &c : cases) {
        const TVLegacyObjects found = readLegacyLibrary({c.entry}, model);
        // One entry is read at a time, so the sum is 1 or 0 whichever kind it is; the kind itself
        // is checked further down.
        EXPECT_EQ(found.groups.size() + found.services.size(), c.taken ? 1 : 0) << c.name;
    }
    EXPECT_EQ(model.services.size(), 1) << "reading changes nothing";

    // The second service is a copy of the first with another protocol, so both are named "web".
    // Both are expected back, since names repeated within the library are not filtered at this
    // stage.
    const TVLegacyObjects both = readLegacyLibrary({group, service, with(service, "serviceProtocol", "udp")}, model);
    // The sizes are asserted because the lines below index into both lists, which must not happen
    // when an entry is missing.
    ASSERT_EQ(both.services.size(), 2) << "only the model's names are checked here, in file order";
    ASSERT_EQ(both.groups.size(), 1);
    EXPECT_EQ(both.services[0]->proto, (QStringList{"udp", "tcp"})) << "\"all\" is both";
    EXPECT_EQ(both.services[1]->proto, (QStringList{"udp"}));
    EXPECT_EQ(both.services[0]->ports, (QStringList{"80", "8000:8080"}));
    // A single address and a block in CIDR form both count as group addresses.
    EXPECT_EQ(both.groups[0]->addresses.size(), 2);
}

} // namespace
