// The configuration codec: a file decodes to a model value that resolves its
// references among its own objects and leaves the process model alone, or
// to the fault that stopped it.
#include "model/BuiltInDefaults.h"
#include "model/state/AppVersion.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNATContainer.h"
#include "model/TRVRule.h"
#include "model/TRVService.h"
#include "model/state/Preferences.h"
#include "model/store/ConfigurationCodec.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The smallest base rules these tests need: one container with a single option rule. A file
// without any is refused with noBaseRules, even when its preferences are in order.
QVariantMap baseRules()
{
    TRVBaseRuleContainer base;
    base.subtype = BaseRulesSubType::pfoptions;
    base.rules = {TRVRule::makeOptionRule(std::nullopt, QStringLiteral("skip on lo0"), true)};
    return base.toDictionary();
}

// The service is kept apart from the objects because the file only refers to it. A decode finds it
// through libraryServices; without it there the inbound container is dropped.
struct Fixture {
    TRVService::Ptr service;
    QVariantList objects;
};

// A file of the preferences (NAT from en1 to en0, IPv4 only), the base
// rules, a group "office" and an inbound container of a library service
// passing only that group.
Fixture officeFile()
{
    Fixture f;
    // Made through the custom maker and then marked as not custom, to stand in for a library
    // service. The maker can return null, as when the model already has the name, so the process
    // model must not hold a "backup-agent".
    f.service = TRVService::makeCustom(firewallModel(), QStringLiteral("backup-agent"));
    f.service->ports = {QStringLiteral("9102")};
    f.service->proto = {QStringLiteral("tcp")};
    f.service->isCustom = false;
    const TRVGroup::Ptr office = TRVGroup::make(firewallModel(), QStringLiteral("office"), QStringList{"10.1.0.0/16"}, false, {});
    const TRVInboundContainer::Ptr inbound = TRVInboundContainer::make(f.service, InboundPolicy::passListed);
    inbound->addressesContainers = {office};
    FirewallPreferences preferences;
    preferences.natEnable = true;
    preferences.natWan = {QStringLiteral("en0")};
    preferences.natLan = {QStringLiteral("en1")};
    preferences.natForceIPv4 = true;
    // The preferences have to stay first: the tests take objects.first() as the preferences, both
    // to remove the build stamp and to compare with the encoded result. The containers are turned
    // into dictionaries here, so later changes to the service or the group do not reach the file's
    // objects.
    f.objects = {preferencesDictionary(preferences, QStringLiteral("612")), office->toDictionary(), baseRules(), inbound->toDictionary()};
    return f;
}

bool writeConfiguration(const QString &path, const QVariantList &objects)
{
    const QVariantList root = configurationFileRoot(objects, appVersionString());
    // An empty root counts as a failure and nothing is written, so the caller's assertion stops
    // the test before it reads a file that was never made.
    return !root.isEmpty() && PropertyList::writeFile(path, root);
}

TEST(ConfigurationCodec, DecodesAValueResolvedAmongItsOwnObjects)
{
    // The process holds another "office" group and not the file's service:
    // a decode that looked there would rename the table or drop the
    // container.
    firewallModel().clearConfiguration();
    allGroups().append(TRVGroup::make(firewallModel(), QStringLiteral("office"), QStringList{"192.0.2.0/24"}, false, {}));
    // A copy taken before the decode, to be held against the process model afterwards.
    const FirewallPreferences processPreferences = firewallModel().preferences;

    const Fixture file = officeFile();
    ConfigurationDecodeInputs inputs;
    inputs.libraryServices = {file.service};
    const DecodedConfiguration decoded = decodeConfiguration(file.objects, inputs);
    ASSERT_TRUE(decoded);
    const FirewallModel &model = *decoded.model;

    ASSERT_EQ(model.inboundContainers.size(), 1);
    const TRVInboundContainer::Ptr &inbound = model.inboundContainers.at(0);
    // Compares pointers: the container refers to the very service handed in, not to a copy with
    // the same name.
    EXPECT_EQ(inbound->service, file.service);
    ASSERT_EQ(inbound->addressesContainers.size(), 1);
    // The containers are held by a base type, so the cast also proves that the reference was
    // resolved to a group and not to something else.
    const auto *group = dynamic_cast<const TRVGroup *>(inbound->addressesContainers.first().get());
    ASSERT_TRUE(group);
    EXPECT_EQ(group->tableName, QStringLiteral("office"));
    // The container and the model's list share one group object, so a change made to the group is
    // seen from both.
    EXPECT_TRUE(model.groups.contains(std::static_pointer_cast<TRVGroup>(inbound->addressesContainers.first())));
    QStringList texts;
    for (const TRVRule::Ptr &rule : inbound->rules)
        texts << rule->string;
    EXPECT_TRUE(texts.join('\n').contains(QStringLiteral("from <office>"))) << texts.join('\n').toStdString();
    // The NAT rules are the file's, made when it is read: the process's NAT
    // preferences are off.
    ASSERT_FALSE(model.natContainers.isEmpty());
    EXPECT_EQ(model.natContainers.at(0), model.natConfiguration);
    QStringList natTexts;
    for (const TRVRule::Ptr &rule : model.natConfiguration->rules)
        natTexts << rule->string;
    // Traced from the preferences in officeFile: natWan en0 gives the interface and the address in
    // brackets, natLan en1 gives the source network, and natForceIPv4 adds "inet".
    EXPECT_EQ(natTexts, QStringList{"nat on en0 inet from en1:network to any -> (en0)"});
    EXPECT_NE(model.natConfiguration, firewallModel().natConfiguration);
    EXPECT_EQ(model.lists.size(), 2) << "the two main lists";

    // Still the one group put there at the start, with its single address. A decode that worked on
    // the process model would have added the file's group or the built-in ones.
    EXPECT_EQ(allGroups().size(), 1) << "the process model is not touched";
    EXPECT_EQ(allGroups().first()->addresses.size(), 1);
    EXPECT_EQ(firewallModel().preferences.natForceIPv4, processPreferences.natForceIPv4);
    EXPECT_TRUE(allInboundContainers().isEmpty());

    // Encoding gives back what the file stored.
    const QVariantList encoded = encodeConfiguration(model, QStringLiteral("612"));
    // Four stored objects and two lists make six. The built-in groups and the NAT container are in
    // the decoded model but are not written, as both are made again by a decode.
    ASSERT_EQ(encoded.size(), file.objects.size() + 2) << "plus the two main lists";
    EXPECT_EQ(encoded.first(), file.objects.first()) << "the preferences, stamped with the writer's build";
    // The second round starts from the encoded objects, not from the file's, because the first
    // encoding adds the two lists. From then on decoding and encoding must change nothing.
    const DecodedConfiguration again = decodeConfiguration(encoded, inputs);
    ASSERT_TRUE(again);
    EXPECT_EQ(encodeConfiguration(*again.model, QStringLiteral("612")), encoded);
    // The stamp comes from the argument and not from the file that was read: a model read from
    // build 612 and written by 700 says 700.
    EXPECT_EQ(encodeConfiguration(*again.model, QStringLiteral("700")).first().toMap().value("tarvoBuild"), "700");
    // Empties the process model again, so the "office" group added above does not reach later
    // tests.
    firewallModel().clearConfiguration();
}

TEST(ConfigurationCodec, FaultsNameWhatIsWrong)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Fixture good = officeFile();
    QVariantMap unstamped = good.objects.first().toMap();
    // Only the stamp is taken out; the rest stays valid, so the version check has nothing else to
    // object to.
    unstamped.remove(QStringLiteral("tarvoBuild"));

    // The message is only the start of the expected text. Several faults share one, as damaged and
    // noBaseRules do, so the fault itself is compared as well.
    const struct {
        const char *name;
        std::function<bool(const QString &)> write;
        ConfigurationFault fault;
        const char *message;
    } cases[] = {
        {"no file", [](const QString &) { return true; }, ConfigurationFault::notFound, "File not found at "},
        {"not a property list", [](const QString &p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.write("not a plist") > 0;
         }, ConfigurationFault::notPropertyList, "Invalid Tarvo configuration file at "},
        {"root is a dictionary", [](const QString &p) { return PropertyList::writeFile(p, QVariantMap{{"a", 1}}); },
         ConfigurationFault::notPropertyList, "Invalid Tarvo configuration file at "},
        {"archive is junk", [](const QString &p) {
             // The outer file is a well-formed property list of the expected shape and only the
             // archive bytes inside are bad, which is what sets damaged apart from
             // notPropertyList.
             return PropertyList::writeFile(p, QVariantList{QVariantMap{{"TarvoConfiguration", QByteArray("junk")}}});
         }, ConfigurationFault::damaged, "Corrupted Tarvo configuration file at "},
        {"an object is no dictionary", [](const QString &p) {
             // The archive itself can be read this time, but it holds the number 1 where a
             // dictionary belongs.
             return PropertyList::writeFile(
                 p, QVariantList{QVariantMap{{"TarvoConfiguration", KeyedArchive::archive(QVariantList{1})}}});
         }, ConfigurationFault::damaged, "Corrupted Tarvo configuration file at "},
        {"no build stamp", [&](const QString &p) {
             // Base rules are included so that the missing stamp is the only fault.
             return writeConfiguration(p, QVariantList{unstamped, baseRules()});
         }, ConfigurationFault::unsupportedVersion, "Warning: can't open Tarvo configuration file"},
        {"no base rules", [&](const QString &p) {
             // The reverse of the case before: the preferences carry their stamp, so the version
             // check passes and the lack of base rules is what stops the load.
             return writeConfiguration(p, QVariantList{good.objects.first()});
         }, ConfigurationFault::noBaseRules, "Corrupted Tarvo configuration file at "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes to a path named after it, so no case finds the file of another, and "no
        // file" really has nothing at its path.
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(c.write(path));
        const DecodedConfiguration decoded = decodeConfigurationFile(path, {});
        EXPECT_FALSE(decoded);
        EXPECT_EQ(decoded.fault, c.fault);
        EXPECT_TRUE(configurationFaultMessage(decoded.fault, path).startsWith(QString::fromLatin1(c.message)));
    }

    const QString path = dir.filePath(QStringLiteral("good"));
    ASSERT_TRUE(writeConfiguration(path, good.objects));
    // Empty inputs offer no library services. An inbound container whose service cannot be found
    // is left out, but that is not a fault and the rest of the file still loads.
    const DecodedConfiguration decoded = decodeConfigurationFile(path, {});
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded.model->inboundContainers.isEmpty()) << "the service is in no library given";
    EXPECT_EQ(decoded.model->groups.size(), 7) << "six built-in groups and the file's";
}

} // namespace

// A followed list file of a decoded configuration is watched by the watcher
// the decode is given, not by whatever the process model holds.
TEST(ConfigurationCodec, ListsOfTheDecodedValueAskTheEffectsItWasGiven)
{
    // Records the requests instead of watching anything: the map holds the lists being watched at
    // the moment, by table name, as a stop removes its entry.
    struct Watches : ListFileWatcher {
        QMap<QString, QString> paths;
        void watchListFile(const QString &tableName, const QString &path) override { paths.insert(tableName, path); }
        void stopWatchingListFile(const QString &tableName) override { paths.remove(tableName); }
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("office.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("10.1.2.3\n") > 0);
    file.close();
    const TRVList::Ptr followed = TRVList::make(TRVList::LocalFile);
    followed->name = QStringLiteral("Office");
    followed->tableName = QStringLiteral("office_list");
    followed->url = QUrl::fromLocalFile(path);
    // Asks for the list to follow its file, which is what makes the decode turn to a watcher at
    // all.
    followed->update = TRVList::kWatchFile;
    Fixture office = officeFile();
    office.objects.append(followed->toDictionary());

    const auto processWatches = std::make_shared<Watches>();
    // Installed in the process model before the decode, so that a request sent to the wrong
    // watcher is recorded there and not lost.
    firewallModel().effects.listFiles = processWatches;
    const auto given = std::make_shared<Watches>();
    ConfigurationDecodeInputs inputs;
    inputs.libraryServices = {office.service};
    inputs.effects.listFiles = given;
    const DecodedConfiguration decoded = decodeConfiguration(office.objects, inputs);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.model->effects.listFiles, given);
    // The whole map is compared, so one list must be watched under its own table name and path,
    // and nothing else besides.
    EXPECT_EQ(given->paths, (QMap<QString, QString>{{"office_list", path}}));

    // Without effects (a tool's decode) nobody is asked to watch.
    ConfigurationDecodeInputs quiet;
    // The service is still supplied, so this decode differs from the one above only in having no
    // effects.
    quiet.libraryServices = {office.service};
    EXPECT_TRUE(decodeConfiguration(office.objects, quiet));
    firewallModel().effects = {};
    // Covers both decodes, since the process watcher was in place during each. Resetting the
    // effects does not destroy it, as the test holds its own pointer.
    EXPECT_TRUE(processWatches->paths.isEmpty());
}
