/*
 * Exercises how a service is built, compared, stored and found again. A service can come from
 * plain fields, from a stored dictionary, from a library entry or from the custom-service factory,
 * and these routes differ in what they demand and which defaults they fill in. Port entries remain
 * texts throughout and are interpreted only when a port is looked up. The last test works on the
 * process-wide service list, which it empties before and after use.
 */
#include "model/TRVService.h"
#include "model/state/FirewallModel.h"

#include <gtest/gtest.h>

namespace {

// Builds a new service on every call, leaving the three optional arguments absent so that the
// factory's own defaults apply.
TRVService::Ptr withPorts(const QStringList &ports)
{
    return TRVService::make(QStringLiteral("Test"), ports, std::nullopt, std::nullopt, std::nullopt, false);
}

// An entry is one decimal number or a range with both ends included. A reversed range such as
// "25:20" holds nothing, and a range with an unreadable end is passed over while later entries
// still count. In "1:5:9" only the first two parts matter, so 5 is inside and 6 is not. A sign is
// read, so "-5:5" holds 0, but spaces and hexadecimal are not, although 0x16 equals 22.
TEST(TRVService, IncludesPortTable)
{
    const struct {
        QStringList ports;
        qint64 port;
        bool included;
    } cases[] = {
        {{"22"}, 22, true},
        {{"2222"}, 22, false},
        {{"20:25"}, 22, true},
        {{"20:25"}, 20, true},
        {{"20:25"}, 25, true},
        {{"20:25"}, 26, false},
        {{"25:20"}, 22, false},
        {{"x:30", "22"}, 22, true},
        {{"x:30"}, 22, false},
        {{}, 22, false},
        {{"1000:"}, 1000, false},
        {{":1000"}, 1000, false},
        {{"1:5:9"}, 5, true},
        {{"1:5:9"}, 6, false},
        {{"+22"}, 22, true},
        {{" 22"}, 22, false},
        {{"22 "}, 22, false},
        {{"0x16"}, 22, false},
        {{"-5:5"}, 0, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(withPorts(c.ports)->includesPort(c.port), c.included) << c.ports.join(',').toStdString() << " "
                                                                        << c.port;
}

TEST(TRVService, FieldConstructorDefaultsAndPortsText)
{
    const TRVService::Ptr s = withPorts({"80", "443", "8000:8080"});
    // Entries are joined as they stand, in list order, with ranges left unexpanded.
    EXPECT_EQ(s->portsstrings(), "80,443,8000:8080");
    EXPECT_EQ(s->localizedName, "Test");
    EXPECT_EQ(s->proto, QStringList({"tcp", "udp"}));
    EXPECT_EQ(s->descr, "no description available");
    EXPECT_EQ(s->image, kGenericServiceImage);
    EXPECT_FALSE(s->isKnownRange);
}

TEST(TRVService, EqualityCountsNamePortsProtocolsAndDescriptionOnly)
{
    const TRVService::Ptr a = withPorts({"80", "443"});
    TRVService b = *withPorts({"80", "443"});
    // Image, custom mark and score are changed together, and none of them may affect equality.
    b.image = QStringLiteral("other");
    b.isCustom = true;
    b.score = 3;
    EXPECT_TRUE(*a == b);
    // Ports compare as a list, so the same two in another order make a different service.
    EXPECT_FALSE(*a == *withPorts({"443", "80"}));
    b.proto = QStringList{"tcp"};
    EXPECT_FALSE(*a == b);
}

TEST(TRVService, DictionaryRoundTripAndDefaults)
{
    TRVService::Ptr s = withPorts({"22", "2222:2230"});
    s->isCustom = true;
    s->proto = QStringList{"tcp"};
    const QVariantMap d = s->toDictionary();
    EXPECT_EQ(d.value("tarvoClassName"), "TRVService");
    EXPECT_FALSE(d.contains("icon"));
    const TRVService::Ptr back = TRVService::fromDictionary(d);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == *s);
    EXPECT_TRUE(back->isCustom);
    EXPECT_EQ(back->localizedName, "Test");

    // Missing or mistyped optional keys take their defaults.
    const TRVService::Ptr bare = TRVService::fromDictionary({{"name", "Bare"}, {"proto", qlonglong(6)}});
    ASSERT_TRUE(bare);
    // A protocol entry stored as a number is treated like a missing one and gives both protocols.
    EXPECT_EQ(bare->proto, QStringList({"tcp", "udp"}));
    // A missing description stays empty on this route, unlike the field constructor, which puts in
    // a placeholder text.
    EXPECT_TRUE(bare->descr.isEmpty() && bare->ports.isEmpty());
    EXPECT_FALSE(bare->isCustom);
    EXPECT_EQ(bare->image, kGenericServiceImage);
    // The name is the one key that cannot be defaulted: if it is missing or not a text, no service
    // is returned.
    EXPECT_FALSE(TRVService::fromDictionary({{"descr", "no name"}}));
    EXPECT_FALSE(TRVService::fromDictionary({{"name", qlonglong(1)}}));
}

// A stored "icon" is kept and named as the service's image, and stored
// again; a service without one stores exactly what it read.
TEST(TRVService, StoredIconIsKeptAndStoredAgain)
{
    // The literal has 17 characters, so a length of 18 also takes its terminating NUL, and the
    // picture is compared as bytes that include a zero.
    const QByteArray png("\x89PNG\r\n\x1a\n-picture-", 18);
    const QVariantMap plain{{"tarvoClassName", "TRVService"}, {"name", "Backup"}, {"proto", QVariantList{"tcp"}},
                            {"descr", "d"}, {"ports", QVariantList{"9000"}}, {"isCustom", true}};
    QVariantMap pictured = plain;
    pictured.insert("icon", png);
    QVariantMap mistyped = plain;
    mistyped.insert("icon", "not data");
    // Each row gives the stored map, the icon and image read from it, and the map written back. An
    // icon that is empty or not a byte array is dropped, so those rows write the plain map without
    // the key.
    const struct {
        const char *name;
        QVariantMap stored;
        QByteArray icon;
        QString image;
        QVariantMap storedAgain;
    } cases[] = {
        {"without icon", plain, {}, kGenericServiceImage, plain},
        {"with icon", pictured, png, imageNameForData(png), pictured},
        {"icon not data", mistyped, {}, kGenericServiceImage, plain},
        {"empty icon", [&] { QVariantMap d = plain; d.insert("icon", QByteArray()); return d; }(), {},
         kGenericServiceImage, plain},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TRVService::Ptr s = TRVService::fromDictionary(c.stored);
        // Stops before the null pointer would be dereferenced; the trace above names the failing
        // row.
        ASSERT_TRUE(s);
        EXPECT_EQ(s->icon, c.icon);
        EXPECT_EQ(s->image, c.image);
        EXPECT_EQ(s->toDictionary(), c.storedAgain);
    }
    EXPECT_TRUE(imageNameForData(png).startsWith(kImageDataPrefix));
    // The image name is the prefix plus the picture in Base64, so cutting the prefix off and
    // decoding gives back the same bytes.
    EXPECT_EQ(QByteArray::fromBase64(imageNameForData(png).mid(kImageDataPrefix.size()).toLatin1()), png);
}

TEST(TRVService, LibraryEntriesNeedNameDescriptionAndPorts)
{
    const QVariantMap full = {{"name", "SSH"},
                              {"descr", "Secure Shell"},
                              {"ports", QVariantList{"22"}},
                              {"proto", QVariantList{"tcp"}},
                              {"isKnownRange", true}};
    const TRVService::Ptr s = TRVService::fromLibraryEntry(full);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->localizedName, "SSH");
    EXPECT_EQ(s->proto, QStringList{"tcp"});
    EXPECT_TRUE(s->isKnownRange);
    EXPECT_FALSE(s->isCustom);
    EXPECT_EQ(s->image, kGenericServiceImage);

    // One required key is removed from a full copy per round, so the refusal can be due to that
    // key alone.
    for (const char *key : {"name", "descr", "ports"}) {
        QVariantMap lacking = full;
        lacking.remove(key);
        EXPECT_FALSE(TRVService::fromLibraryEntry(lacking)) << key;
    }
    QVariantMap badPorts = full;
    // A single port that is not a text refuses the whole entry; it is not skipped in favour of the
    // valid "22".
    badPorts["ports"] = QVariantList{"22", qlonglong(23)};
    EXPECT_FALSE(TRVService::fromLibraryEntry(badPorts));
    QVariantMap withImage = full;
    withImage["imageName"] = "ssh_service";
    EXPECT_EQ(TRVService::fromLibraryEntry(withImage)->image, "ssh_service");
}

TEST(TRVService, CustomServicesNeedAFreeName)
{
    // The list outlives a single test, so it is emptied first to keep earlier entries from
    // occupying the names used here.
    allServices().clear();
    allServices().append(withPorts({"22"}));
    EXPECT_FALSE(TRVService::makeCustom(firewallModel(), QStringLiteral("Test")));
    // Names are compared with case, so "test" is free although "Test" is taken.
    const TRVService::Ptr custom = TRVService::makeCustom(firewallModel(), QStringLiteral("test"));
    ASSERT_TRUE(custom);
    EXPECT_TRUE(custom->isCustom);
    EXPECT_EQ(custom->descr, "Custom Service");
    EXPECT_TRUE(custom->ports.isEmpty());
    EXPECT_EQ(allServices().size(), 1) << "the caller adds it";
    allServices().append(custom);
    // The lists compare pointers, so the lookup must return the very object that was appended.
    EXPECT_EQ(servicesNamed(allServices(), QStringLiteral("test")), QList<TRVService::Ptr>{custom});
    EXPECT_TRUE(servicesNamed(allServices(), QStringLiteral("TEST")).isEmpty());
    allServices().clear();
}

} // namespace
