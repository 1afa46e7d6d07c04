/*
 * Checks the groups and services a configuration can count on before the user adds any. The group
 * test has builtInGroups fill the process model and compares the result with fixed tables. The
 * services are tested twice over: the library in the source tree for its content, and small files
 * written to a temporary folder for how loadServicesLibrary treats odd or broken input. That
 * loader has two outcomes to keep apart, an empty library and no library with an error text.
 */
#include "model/BuiltInDefaults.h"
#include "model/NameValidators.h"
#include "model/TRVGroup.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString libraryPath()
{
    // The resource in the source tree: model/tests/data -> configurator/app/resources.
    return QDir::cleanPath(QStringLiteral(TARVO_TEST_DATA "/../../../configurator/app/resources/")
                           + kServicesLibraryFileName);
}

TEST(BuiltInDefaults, SixDefaultGroupsInOrder)
{
    // Emptied first because groups left by another test would upset the count and the positions
    // compared below.
    allGroups().clear();
    builtInGroups(firewallModel());
    // The copy shares ownership of the groups, so they outlive the clear that follows, which
    // leaves nothing behind in the process model.
    const QList<TRVGroup::Ptr> groups = allGroups();
    allGroups().clear();
    // Fatal on a mismatch, since the loop and the checks after it index the list up to 5.
    ASSERT_EQ(groups.size(), 6);
    const QStringList names = {"Everyone", "192.168-net", "10-net", "172.16-net", "all-local-nets", "ipv6-local-nets"};
    const QList<QStringList> addresses = {
        {"0.0.0.0/0", "::/0"},
        {"192.168.0.0/16"},
        {"10.0.0.0/8"},
        {"172.16.0.0/12"},
        {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "fe80::/10"},
        {"fe80::/10"},
    };
    for (int i = 0; i < 6; ++i) {
        const TRVGroup &g = *groups[i];
        EXPECT_EQ(g.name, names[i]);
        EXPECT_EQ(g.tableName, names[i]);
        QStringList texts;
        for (const TVAddress::Ptr &a : g.addresses)
            texts << a->address;
        // The texts are read back from the parsed entries, so a default address that was dropped
        // in parsing shows up as a shorter list.
        EXPECT_EQ(texts, addresses[i]) << "every default address parses";
        EXPECT_TRUE(g.isDefault);
        EXPECT_FALSE(g.isBound || g.interface || g.hasCustomImage);
    }
    EXPECT_TRUE(groups[0]->isEveryone);
    EXPECT_EQ(groups[0]->image, "NSEveryone");
    EXPECT_EQ(groups[1]->image, "NSUserGroup");
    EXPECT_TRUE(groups[4]->containsAddress("169.254.10.1"));
    EXPECT_TRUE(groups[5]->containsAddress("fe80::1"));
}

TEST(BuiltInDefaults, ServicesLibraryOfTheApplication)
{
    QString error;
    const std::optional<QList<TRVService::Ptr>> library = loadServicesLibrary(libraryPath(), &error);
    ASSERT_TRUE(library) << error.toStdString();
    // A floor rather than an exact count, so services can be added to the library without a change
    // here.
    ASSERT_GE(library->size(), 100);

    QSet<QString> names;
    for (const TRVService::Ptr &s : *library) {
        SCOPED_TRACE(s->name.toStdString());
        EXPECT_TRUE(isValidServiceName(s->name));
        // The loader does not drop repeated names, as the test of broken entries shows, so the
        // library itself has to keep them unique.
        EXPECT_FALSE(names.contains(s->name)) << "names are unique";
        names.insert(s->name);
        EXPECT_FALSE(s->isCustom);
        EXPECT_FALSE(s->descr.isEmpty());
        ASSERT_FALSE(s->ports.isEmpty());
        for (const QString &p : s->ports) {
            bool ok = false;
            const int single = p.toInt(&ok);
            // A text with a colon is judged as a range, any other must be one whole number from 1
            // to 65535. The ok flag matters because toInt gives 0 for a text it cannot convert.
            EXPECT_TRUE(p.contains(':') ? isValidPortRange(p) : (ok && single >= 1 && single <= 65535)) << p.toStdString();
        }
        ASSERT_FALSE(s->proto.isEmpty());
        for (const QString &proto : s->proto)
            EXPECT_TRUE(proto == "tcp" || proto == "udp");
    }
    // A few services every administrator looks for, at their usual ports.
    const struct {
        const char *name;
        qint64 port;
    } expected[] = {{"SSH", 22},   {"HTTP", 80},   {"HTTPS", 443},  {"DNS", 53},   {"SMTP", 25},
                    {"IMAPS", 993}, {"NTP", 123},  {"SMB", 445},    {"RDP", 3389}, {"VNC", 5901},
                    {"MySQL", 3306}, {"PostgreSQL", 5432}, {"OpenVPN", 1194}, {"WireGuard", 51820}};
    for (const auto &e : expected) {
        const QList<TRVService::Ptr> found = servicesNamed(*library, QString::fromLatin1(e.name));
        ASSERT_EQ(found.size(), 1) << e.name;
        EXPECT_TRUE(found[0]->includesPort(e.port)) << e.name;
    }
}

// Each test gets its own instance and with it a fresh folder, which QTemporaryDir removes at the
// end.
class ServicesLibraryFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString write(const QVariant &root)
    {
        const QString path = dir.filePath(kServicesLibraryFileName);
        // A failed write is recorded but does not stop the test: the path is returned all the
        // same, and the load that follows will most likely fail too.
        EXPECT_TRUE(PropertyList::writeFile(path, root, PropertyList::Format::Binary));
        return path;
    }
};

TEST_F(ServicesLibraryFile, RootOtherThanAnArrayGivesNoServicesAndNoError)
{
    // An optional holding an empty list means the file was read and had no services in it; the
    // error text must then stay untouched.
    QString error;
    const auto library = loadServicesLibrary(write(QVariantMap{{"name", "SSH"}}), &error);
    ASSERT_TRUE(library);
    EXPECT_TRUE(library->isEmpty());
    EXPECT_TRUE(error.isEmpty());
}

TEST_F(ServicesLibraryFile, BrokenEntriesAreLeftOutAndTheRestKept)
{
    const QVariantMap ssh = {{"name", "SSH"}, {"descr", "Secure Shell"}, {"ports", QVariantList{"22"}}};
    const QVariantMap noPorts = {{"name", "Broken"}, {"descr", "no ports"}};
    // Four entries go in and two come out: the bare text and the entry without ports are dropped,
    // while the repeated SSH stays. Its missing "proto" key does not cost an entry its place.
    const auto library = loadServicesLibrary(write(QVariantList{ssh, QString("text"), noPorts, ssh}));
    ASSERT_TRUE(library);
    ASSERT_EQ(library->size(), 2);
    EXPECT_EQ((*library)[0]->name, "SSH");
}

TEST_F(ServicesLibraryFile, UnreadableOrDamagedFilesAreErrors)
{
    QString error;
    EXPECT_FALSE(loadServicesLibrary(dir.filePath("missing.plist"), &error));
    EXPECT_FALSE(error.isEmpty());
    QFile damaged(dir.filePath("damaged.plist"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The open elements are never closed, so the XML breaks off before the end of the document.
    damaged.write("<?xml version=\"1.0\"?><plist><array><dict>");
    damaged.close();
    // Cleared so that the text left by the missing file cannot pass for an error from the damaged
    // one.
    error.clear();
    EXPECT_FALSE(loadServicesLibrary(damaged.fileName(), &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
