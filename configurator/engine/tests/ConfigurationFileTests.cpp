/*
 * Checks how the configuration is saved, loaded and rebuilt into the model, and what a save does
 * with files that are damaged, locked or changed meanwhile. The model lists are shared by the
 * process, so the fixture fills them in SetUp() and empties them in TearDown(). Data goes from
 * collectObjects() through an archived payload to a writer, and comes back through load() or
 * rebuildGraph(). Exports are written directly and profiles go through the helper proxy. The
 * working configuration has a saver of its own, which takes a lock, compares fingerprints and
 * keeps aside what cannot be loaded.
 */
#include "configurator/engine/tests/ConfigurationTestSupport.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "model/store/ConfigurationPayload.h"
#include "model/store/UnloadableConfiguration.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "model/state/Preferences.h"
#include "configurator/engine/store/ConfigurationSave.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "ui/common/AlertPresenter.h"

#include "model/TRVBaseRuleContainer.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVHostsRecord.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVPipe.h"
#include "model/TRVRule.h"
#include "model/TRVService.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/TestRoot.h"

#include <QDir>
#include <QThread>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <QElapsedTimer>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using conftest::servicesLibraryFixture;

// Gives empty bytes both for an empty file and for one that cannot be opened, so comparing the
// result with known contents also shows that the file is there.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ConfigurationFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Loads recreate the library services, which come from this fixture and not from an
        // installed library.
        servicesLibraryPathOverride() = servicesLibraryFixture();
        capture.emplace();
        buildModel();
    }
    void TearDown() override
    {
        capture.reset();
        servicesLibraryPathOverride().clear();
        // Other tests of this program expect a process that loaded nothing.
        emptyModelLists();
        configurationLoaded() = false;
    }

    QStringList log() const { return capture->lines(); }

    // A model with one object of every kind that the file carries.
    void buildModel()
    {
        // Starts from nothing, so that the counts in the tests do not depend on what ran before.
        emptyModelLists();

        // Everyone is built in: a save leaves it out and a load creates it again. The office group
        // below is the one that has to survive through the file.
        allGroups().append(TRVGroup::make(firewallModel(), QStringLiteral("Everyone"), QStringList{QStringLiteral("0.0.0.0/0")}, true,
                                          std::nullopt));
        allGroups().append(TRVGroup::make(firewallModel(), QStringLiteral("office"),
                                          QStringList{QStringLiteral("10.1.2.0/24"), QStringLiteral("2001:db8::1")},
                                          false, std::nullopt));
        auto custom = TRVService::makeCustom(firewallModel(), QStringLiteral("backup-agent"));
        custom->ports = {QStringLiteral("9102")};
        allServices().append(custom);
        allLists().append(TRVList::make(TRVList::MainPassList));
        allLists().append(TRVList::make(TRVList::MainBlockList));
        allLists().append(TRVList::make(TRVList::RunTime));

        auto base = std::make_shared<TRVBaseRuleContainer>();
        base->subtype = BaseRulesSubType::pfoptions;
        auto include = std::make_shared<TRVRule>();
        include->type = RuleType::include;
        // A path that a load must replace; the round trip expects the tables file of the working
        // directory instead.
        include->include = QStringLiteral("/somewhere/else");
        include->refreshText();
        base->rules = {TRVRule::makeOptionRule(std::nullopt, QStringLiteral("skip on lo0"), true), include};
        allBaseRuleContainers().append(base);

        allInboundContainers().append(TRVInboundContainer::make(custom, 1));
        allOutboundContainers().append(TRVOutboundContainer::make(custom, 2));
        allCustomContainers().append(TRVCustomContainer::make(0));
        // The shared NAT configuration stands first in its list. A save leaves it out and a load
        // puts it back in first place, so only the lab container is stored.
        allNATContainers().append(natConfiguration());
        allNATContainers().append(TRVNATContainer::makeClients(QStringLiteral("lab")));
        allPipes().append(TRVPipe::makePipe(3, 20, true));
        allHiddenContainers().append(TRVInboundContainer::makeHidden(custom));
        allHostsRecords().append(TRVHostsRecord::make(QStringLiteral("192.0.2.7"), QStringLiteral("printer.lan"),
                                                      QStringLiteral("192.0.2.7 printer.lan")));
        // The round trip sets this to 0 before it loads, so a 1 afterwards can only come from the
        // file.
        prefMainInboundPolicy() = 1;
    }

    // Saves the model through the helper's own writer.
    QString save(const QString &name = QStringLiteral("saved.conf"))
    {
        const QString path = dir.filePath(name);
        // Takes the same two steps as a real save, packing the objects and handing the payload to
        // the writer, but with no helper proxy between them. A failed write is recorded and the
        // path is returned all the same.
        const TVConfiguration conf;
        EXPECT_TRUE(saveConfigurationPayload(conf.configurationData(conf.collectObjects()), path));
        return path;
    }

    QString writeBytes(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    // Optional so that capturing begins in SetUp() and ends in TearDown(), not with the life of
    // the fixture object.
    std::optional<conftest::LogCapture> capture;
};

// Gives one tag for each element, an empty one where the element is no dictionary or has no class
// name. Positions therefore match the input, and a list of one element has a first tag to look at.
QStringList tagsOf(const QVariantList &objects)
{
    QStringList tags;
    for (const QVariant &o : objects)
        tags.append(o.toMap().value(QStringLiteral("tarvoClassName")).toString());
    return tags;
}

TEST_F(ConfigurationFileTest, CollectsInFileOrderLeavingOutBuiltInsAndTheNATConfiguration)
{
    // The model holds two groups and two NAT containers, yet one tag of each is expected, since
    // the built-in group and the shared NAT configuration stay out. Tags are part of the file
    // format and need not equal the type's name: a TRVHostsRecord is stored as TRVHostRecord.
    const QVariantList objects = TVConfiguration().collectObjects();
    EXPECT_EQ(tagsOf(objects),
              (QStringList{"TRVPreferences", "TRVGroup", "TRVService", "TRVList", "TRVList", "TRVList",
                           "TRVBaseRuleContainer", "TRVInboundContainer", "TRVOutboundContainer",
                           "TRVCustomContainer", "TRVNATContainer", "TRVPipe", "TRVHiddenContainer",
                           "TRVHostRecord"}));
    // Index 1 follows the preferences, and the name shows that the group kept is the user's.
    EXPECT_EQ(objects.at(1).toMap().value("name").toString(), QStringLiteral("office"));

    // A kind without objects leaves no entry at all, not an empty one.
    allServices().clear();
    EXPECT_FALSE(tagsOf(TVConfiguration().collectObjects()).contains(QStringLiteral("TRVService")));
}

TEST_F(ConfigurationFileTest, FileHasTheDocumentedShape)
{
    const QString path = save();
    const auto root = PropertyList::readFile(path);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->typeId(), QMetaType::QVariantList);
    ASSERT_EQ(root->toList().size(), 1);
    const QVariantMap file = root->toList().first().toMap();
    // The file's own dictionary spells its keys with a capital T, while the archived objects use
    // tarvoClassName. Both spellings belong to the format.
    EXPECT_EQ(file.value("TarvoClassName").toString(), QStringLiteral("Tarvo configuration"));
    EXPECT_FALSE(file.value("TarvoVersion").toString().isEmpty());
    EXPECT_EQ(file.value("creationDate").typeId(), QMetaType::QDateTime);
    EXPECT_EQ(file.value("createdBy").typeId(), QMetaType::QString);
    // Only a profile carries this key; a plain configuration must not look like one.
    EXPECT_FALSE(file.contains("profileName"));
    // The objects are a keyed archive stored as a data value, so reading them takes a second
    // decoding after that of the property list.
    const auto objects = KeyedArchive::unarchive(file.value("TarvoConfiguration").toByteArray());
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->toList(), TVConfiguration().collectObjects());
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_TRUE(raw.readAll().startsWith("<?xml"));
}

TEST_F(ConfigurationFileTest, SaveThenLoadRestoresEveryObject)
{
    const QVariantList before = TVConfiguration().collectObjects();
    const QString path = save();

    // Something else entirely in memory, then the file again.
    allGroups().clear();
    allServices().clear();
    allHostsRecords().clear();
    prefMainInboundPolicy() = 0;
    // load() gives the text of an error, or nothing when it succeeds, so a false result means that
    // the file was loaded.
    const auto error = TVConfiguration().load(path);
    ASSERT_FALSE(error) << error->toStdString();

    const QVariantList after = TVConfiguration().collectObjects();
    ASSERT_EQ(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i) {
        // The base rules come back with their include rule refreshed (below).
        if (tagsOf({after.at(i)}).first() == QStringLiteral("TRVBaseRuleContainer"))
            continue;
        for (auto it = before.at(i).toMap().cbegin(); it != before.at(i).toMap().cend(); ++it)
            EXPECT_EQ(after.at(i).toMap().value(it.key()), it.value()) << i << " " << it.key().toStdString();
        // The loop above notices a key that was lost or changed; comparing the key lists also
        // catches one that the load added.
        EXPECT_EQ(after.at(i).toMap().keys(), before.at(i).toMap().keys()) << i;
    }
    EXPECT_EQ(prefMainInboundPolicy(), 1);
    EXPECT_TRUE(configurationLoaded());
    // Built-in groups and library services are recreated, not duplicated.
    int everyone = 0;
    for (const auto &g : allGroups())
        everyone += g->name == QStringLiteral("Everyone");
    EXPECT_EQ(everyone, 1);
    EXPECT_GT(allServices().size(), 1);
    // Stored services follow those of the library, which is why the custom one is last.
    EXPECT_EQ(allServices().last()->name, QStringLiteral("backup-agent"));
    ASSERT_FALSE(allNATContainers().list().isEmpty());
    EXPECT_EQ(allNATContainers().list().first(), natConfiguration());
    // The include rule always loads the tables file of the working directory.
    const auto include = allBaseRuleContainers().first()->rules.at(1);
    // buildModel() stored /somewhere/else. The load rewrites the path, the comment and the text of
    // the rule, and that is why the comparison above skips the base rules.
    EXPECT_EQ(include->include, QStringLiteral("/etc/tarvo/tarvo.tables"));
    EXPECT_EQ(include->comment, QStringLiteral("Include groups and nation definition"));
    EXPECT_TRUE(include->string.contains(QStringLiteral("/etc/tarvo/tarvo.tables")));
    EXPECT_TRUE(log().contains(QStringLiteral("Loaded Tarvo configuration from ") + path));
}

TEST_F(ConfigurationFileTest, ProfileKeysFollowTheGivenFields)
{
    const TVConfiguration conf;
    const QVariantList objects = conf.collectObjects();
    const QVariantMap plain = conf.profileFileRoot(objects, "Home", std::nullopt, std::nullopt).first().toMap();
    EXPECT_EQ(plain.value("profileName").toString(), QStringLiteral("Home"));
    EXPECT_FALSE(plain.contains("profileDescription"));
    EXPECT_FALSE(plain.contains("locationID"));
    // A null QString inside the optional still counts as given: the key is written with an empty
    // text. Only std::nullopt leaves a key out, as in the plain root above.
    const QVariantMap full = conf.profileFileRoot(objects, "Home", QString(), QStringLiteral("loc-1")).first().toMap();
    ASSERT_TRUE(full.contains("profileDescription"));
    EXPECT_TRUE(full.value("profileDescription").toString().isEmpty());
    EXPECT_EQ(full.value("locationID").toString(), QStringLiteral("loc-1"));
}

// A file whose root array holds two dictionaries loads from the first.
TEST_F(ConfigurationFileTest, SecondFileDictionaryIsIgnored)
{
    const TVConfiguration conf;
    QVariantList root = conf.configurationFileRoot(conf.collectObjects());
    // These bytes are no archive, so the load would fail if it looked at the second dictionary.
    root.append(QVariantMap{{"TarvoConfiguration", QByteArray("junk")}});
    const QString path = dir.filePath("two.conf");
    ASSERT_TRUE(PropertyList::writeFile(path, root));
    EXPECT_FALSE(conf.load(path));
}

// bytes is given the contents of a good file, which a case may cut or ignore. messageStart is only
// the beginning of the error, because the path follows in most messages.
struct BadFile {
    const char *name;
    std::function<QByteArray(const QByteArray &good)> bytes;
    const char *messageStart;
};

// load() must finish its checks before it touches the model: after each case the collected objects
// equal those from before. The messages tell three failures apart: no array could be read
// (invalid), the array holds the wrong things (corrupted), or the preferences lack a usable build
// (unsupported).
TEST_F(ConfigurationFileTest, DamagedFilesLeaveTheModelAlone)
{
    const QByteArray good = [&] {
        QFile f(save(QStringLiteral("good.conf")));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }();
    auto fileWith = [](const QVariant &root) { return PropertyList::toXml(root); };
    // Packs the objects into an otherwise well-formed file, so that a case fails because of its
    // objects alone.
    auto withObjects = [&](const QVariantList &objects) {
        return fileWith(QVariantList{QVariantMap{{"TarvoConfiguration", KeyedArchive::archive(objects)}}});
    };
    // Passes the version check, because its build is a text. Alone it is still refused, for want
    // of base rules.
    const QVariantMap goodPrefs{{"tarvoClassName", "TRVPreferences"}, {"tarvoBuild", "1"}};
    // A keyed archive whose array holds itself.
    QVariantMap cyclic{{"$archiver", "NSKeyedArchiver"},
                       {"$version", qlonglong(100000)},
                       {"$top", QVariantMap{{"root", QVariant::fromValue(PlistUID{1})}}},
                       {"$objects", QVariantList{"$null",
                                                 QVariantMap{{"NS.objects", QVariantList{QVariant::fromValue(PlistUID{1})}},
                                                             {"$class", QVariant::fromValue(PlistUID{2})}},
                                                 QVariantMap{{"$classname", "NSArray"},
                                                             {"$classes", QVariantList{"NSArray", "NSObject"}}}}}};
    const std::vector<BadFile> cases = {
        {"empty", [](const QByteArray &) { return QByteArray(); }, "Invalid Tarvo configuration file at "},
        {"dictionary root", [&](const QByteArray &) { return fileWith(QVariantMap{{"a", 1}}); },
         "Invalid Tarvo configuration file at "},
        {"truncated", [](const QByteArray &g) { return g.left(g.size() / 2); }, "Invalid Tarvo configuration file at "},
        {"empty array", [&](const QByteArray &) { return fileWith(QVariantList{}); },
         "Corrupted Tarvo configuration file at "},
        {"string element", [&](const QByteArray &) { return fileWith(QVariantList{"x"}); },
         "Corrupted Tarvo configuration file at "},
        {"archive not data", [&](const QByteArray &) {
             return fileWith(QVariantList{QVariantMap{{"TarvoConfiguration", "text"}}});
         }, "Corrupted Tarvo configuration file at "},
        {"archive cut short", [&](const QByteArray &) {
             // The file around it is whole, so the property list reads well and the damage shows
             // only when the archive inside is opened.
             const QByteArray a = KeyedArchive::archive(TVConfiguration().collectObjects());
             return fileWith(QVariantList{QVariantMap{{"TarvoConfiguration", a.left(a.size() / 2)}}});
         }, "Corrupted Tarvo configuration file at "},
        {"archive with a cycle", [&](const QByteArray &) {
             // Object 1 is an array whose only element refers to object 1 again. A reader that
             // followed references without keeping track of them would never come to an end.
             return fileWith(QVariantList{QVariantMap{{"TarvoConfiguration", PropertyList::toBinary(cyclic)}}});
         }, "Corrupted Tarvo configuration file at "},
        {"object not a dictionary", [&](const QByteArray &) { return withObjects({goodPrefs, "x"}); },
         "Corrupted Tarvo configuration file at "},
        {"no preferences", [&](const QByteArray &) { return withObjects({QVariantMap{{"tarvoClassName", "TRVGroup"}}}); },
         "Warning: can't open Tarvo configuration file, format is unsupported by this version of Tarvo."},
        {"numeric build", [&](const QByteArray &) {
             // The build has to be a text: the number 5 gets the same message as a file without
             // preferences.
             return withObjects({QVariantMap{{"tarvoClassName", "TRVPreferences"}, {"tarvoBuild", 5}}});
         }, "Warning: can't open Tarvo configuration file, format is unsupported by this version of Tarvo."},
        {"no base rules", [&](const QByteArray &) { return withObjects({goodPrefs}); },
         "Corrupted Tarvo configuration file at "},
    };
    const QVariantList before = TVConfiguration().collectObjects();
    for (const BadFile &c : cases) {
        SCOPED_TRACE(c.name);
        // The percent signs would be taken for placeholders if the path were used as part of a
        // format string. Each case writes over the file of the one before.
        const QString path = writeBytes(QStringLiteral("bad %d%s.conf"), c.bytes(good));
        const auto error = TVConfiguration().load(path);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->startsWith(QLatin1String(c.messageStart))) << error->toStdString();
        // The message about an unsupported format ends with the program's name and holds no path,
        // so only the others are checked for one.
        if (!error->endsWith(QLatin1String("Tarvo."))) {
            EXPECT_TRUE(error->endsWith(path)) << error->toStdString();   // "%" stays literal
        }
        EXPECT_EQ(TVConfiguration().collectObjects(), before);
    }
    // A file that does not exist has a message of its own, apart from one that cannot be
    // understood.
    EXPECT_EQ(*TVConfiguration().load(dir.filePath("missing.conf")),
              QStringLiteral("File not found at ") + dir.filePath("missing.conf"));
}

// The writer checks the shape of a payload before it writes. The logged number follows the level
// that is wrong: 87 when the payload does not unarchive to an array, 84 when the array is empty or
// its element is no dictionary, 81 when the inner configuration is a dictionary.
TEST_F(ConfigurationFileTest, HelperWriterRefusesMisshapenPayloads)
{
    struct Case {
        const char *name;
        QByteArray payload;
        const char *line;
    };
    const std::vector<Case> cases = {
        {"not an archive", QByteArray("nope"), "TARVO: can't save file, error 87"},
        {"root not array", KeyedArchive::archive(QVariantMap{{"a", 1}}), "TARVO: can't save file, error 87"},
        {"empty array", KeyedArchive::archive(QVariantList{}), "TARVO: can't save file, error 84"},
        {"element not dictionary", KeyedArchive::archive(QVariantList{"x"}), "TARVO: can't save file, error 84"},
        {"inner is dictionary", KeyedArchive::archive(QVariantList{QVariantMap{{"tarvoConfiguration", QVariantMap{}}}}),
         "TARVO: can't save file, error 81"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("refused.conf"));
        EXPECT_FALSE(saveConfigurationPayload(c.payload, path));
        EXPECT_TRUE(log().contains(QLatin1String(c.line)));
        // The path is the same for every case, so a file left by any of them would be noticed.
        EXPECT_FALSE(QFile::exists(path));
    }
    EXPECT_FALSE(saveConfigurationPayload(configurationPayload({QVariantMap{}}), dir.filePath("no/such/dir/x.conf")));
}

} // namespace

namespace {

// Feeds objects to rebuildGraph() directly, without a file, so that a test can drop, reorder or
// add single entries.
class RebuildTest : public ConfigurationFileTest {
protected:
    // The result keeps the order of collectObjects(), whatever the order of tags.
    QVariantList objectsOf(const QStringList &tags) const
    {
        const QVariantList all = TVConfiguration().collectObjects();
        QVariantList picked;
        for (const QVariant &o : all)
            if (tags.contains(tagsOf({o}).first()))
                picked.append(o);
        return picked;
    }
};

// The first preferences entry decides: a build in a second one does not help when the first has
// none, and a second one without a build does no harm. A list without preferences fails as well.
TEST_F(RebuildTest, VersionCheckLooksAtTheFirstPreferencesOnly)
{
    const QVariantMap withBuild{{"tarvoClassName", "TRVPreferences"}, {"tarvoBuild", "512"}};
    const QVariantMap withoutBuild{{"tarvoClassName", "TRVPreferences"}};
    const TVConfiguration conf;
    EXPECT_TRUE(conf.checkVersion({withBuild, withoutBuild}));
    EXPECT_FALSE(conf.checkVersion({withoutBuild, withBuild}));
    EXPECT_FALSE(conf.checkVersion({QVariantMap{{"tarvoClassName", "TRVGroup"}}}));
    EXPECT_TRUE(log().contains(QStringLiteral("found configuration file created with Tarvo build 512...")));
    EXPECT_TRUE(log().contains(
        QStringLiteral("WARNING: found configuration created with Tarvo 2.0 public beta 5 build 437 or earlier.")));
}

// Order inside the file does not matter, only the order of the passes.
TEST_F(RebuildTest, ReversedFileOrderRebuildsTheSameModel)
{
    const QVariantList objects = TVConfiguration().collectObjects();
    QVariantList reversed(objects.rbegin(), objects.rend());
    TVConfiguration().rebuildGraph(reversed);
    EXPECT_EQ(tagsOf(TVConfiguration().collectObjects()), tagsOf(objects));
    // In the reversed list these containers come before the custom service they belong to, so they
    // survive only if services are rebuilt in an earlier pass. A count of one also shows that the
    // old model was replaced and not added to.
    EXPECT_EQ(allInboundContainers().list().size(), 1);
    EXPECT_EQ(allHiddenContainers().list().size(), 1);
}

TEST_F(RebuildTest, ContainerOfUnknownServiceIsDroppedAndNeighboursStay)
{
    QVariantList objects = TVConfiguration().collectObjects();
    QVariantList kept;
    for (const QVariant &o : objects)
        if (tagsOf({o}).first() != QStringLiteral("TRVService"))   // the custom service is gone
            kept.append(o);
    // The custom service is still in memory at this moment. The inbound container is dropped all
    // the same, so a service of the old model must not count as known.
    TVConfiguration().rebuildGraph(kept);
    EXPECT_TRUE(allInboundContainers().list().isEmpty());
    EXPECT_EQ(allBaseRuleContainers().size(), 1);
    EXPECT_EQ(allPipes().size(), 1);
}

TEST_F(RebuildTest, MainListsAreCreatedAndPutInOrder)
{
    // Nothing else is given, so each list in the result was either stored by the case or created
    // by the rebuild.
    const QVariantList base = objectsOf({"TRVPreferences", "TRVBaseRuleContainer"});
    struct Case {
        const char *name;
        QList<int> storedTypes;
        QList<int> expectedTypes;
        // True only where both main lists are stored the wrong way round. A missing one is put in
        // its place without the message: block and run-time lists become pass, block and run-time.
        bool reorderPrinted;
    };
    const std::vector<Case> cases = {
        {"none stored", {}, {TRVList::MainPassList, TRVList::MainBlockList}, false},
        {"block first", {TRVList::MainBlockList, TRVList::MainPassList}, {TRVList::MainPassList, TRVList::MainBlockList}, true},
        {"pass missing", {TRVList::MainBlockList, TRVList::RunTime},
         {TRVList::MainPassList, TRVList::MainBlockList, TRVList::RunTime}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantList objects = base;
        for (int type : c.storedTypes)
            objects.append(TRVList::make(type)->toDictionary());
        // Without this, the message printed by one case would still be found in the next.
        capture->clear();
        TVConfiguration().rebuildGraph(objects);
        QList<int> types;
        for (const auto &l : allLists())
            types.append(l->type);
        EXPECT_EQ(types, c.expectedTypes);
        EXPECT_EQ(log().contains(QStringLiteral("restoring main lists order...")), c.reorderPrinted);
    }
}

TEST_F(RebuildTest, AHeldModelRebuildsWithoutAnnouncing)
{
    int posted = 0;
    const ModelChanges::Observer observer = firewallModel().modified().observe([&] { ++posted; });
    const QVariantList objects = TVConfiguration().collectObjects();
    {
        // The hold ends with this block and the count is checked after it, so releasing the hold
        // must not announce anything either. The same rebuild without a hold then has to post,
        // which shows that the observer works and the zero means something.
        const ModelChanges::Hold quiet = firewallModel().modified().hold();
        TVConfiguration().rebuildGraph(objects);
    }
    EXPECT_EQ(posted, 0);
    TVConfiguration().rebuildGraph(objects);
    EXPECT_GT(posted, 0);
}

} // namespace

namespace {

TEST_F(ConfigurationFileTest, DefaultFileLoadsFromTheSystemRoot)
{
    // From here on sysPath() leads into this temporary root, while the messages go on naming the
    // default path without it.
    TestRoot root;
    const QString missing = QStringLiteral("Warning: Tarvo conf file not found at ") + kDefaultConfigurationPath;
    // True means loaded here, the opposite of load(), whose result is an error text.
    EXPECT_FALSE(TVConfiguration().loadDefaultConfiguration());
    EXPECT_TRUE(log().contains(missing));

    root.writeFile(kDefaultConfigurationPath, QByteArray("not a plist"));
    EXPECT_FALSE(TVConfiguration().loadDefaultConfiguration());
    EXPECT_TRUE(log().contains(QStringLiteral("Warning: Tarvo conf file at ") + kDefaultConfigurationPath +
                               QStringLiteral(" cannot be loaded: it is cut short or holds something other than a "
                                              "configuration")));
    // Neither the missing file nor the unreadable one may mark the configuration as loaded.
    EXPECT_FALSE(configurationLoaded());

    const QVariantList before = TVConfiguration().collectObjects();
    ASSERT_TRUE(saveConfigurationPayload(TVConfiguration().configurationData(before), sysPath(kDefaultConfigurationPath)));
    // Emptied so that the pipe counted below can only come from the file.
    allPipes().clear();
    EXPECT_TRUE(TVConfiguration().loadDefaultConfiguration());
    EXPECT_TRUE(configurationLoaded());
    EXPECT_EQ(allPipes().size(), 1);
}

} // namespace

namespace {

// A helper that writes what it is sent with the helper's own writer.
class WritingHelper : public PFHelperProtocol {
public:
    // Replies before it returns and passes on the writer's own result, so a path that cannot be
    // written reaches the caller as a failed save.
    void saveTarvoConfigurationWithConf(QByteArray conf, QString path, BoolReply reply) override
    {
        reply(saveConfigurationPayload(conf, path));
    }
};

// A helper that notes every save it is asked for and writes nothing.
class NotingHelper : public PFHelperProtocol {
public:
    // The refusal makes sure that a save sent here by mistake cannot pass for a successful one.
    void saveTarvoConfigurationWithConf(QByteArray, QString path, BoolReply reply) override
    {
        asked.append(path);
        reply(false);
    }
    QStringList asked;
};

TEST_F(ConfigurationFileTest, ExportIsWrittenByTheConfiguratorItself)
{
    auto helper = std::make_shared<NotingHelper>();
    // A working proxy is in place on purpose: the export could use it, and the empty list below
    // shows that it does not.
    setHelperProxySource([helper](HelperErrorHandler) { return helper; });
    QStringList alerts;
    const AlertPresenter previous = alertPresenter();
    // Joins the title and the text of each alert with a bar, so that one comparison covers both.
    // The lambda refers to the local list, so the previous presenter is put back before the test
    // ends.
    alertPresenter() = [&](TRVAlert &alert) {
        alerts.append(alert.message + QLatin1Char('|') + alert.informativeText);
        return 0;
    };
    // The percent sign checks that the path goes into log lines and alerts unchanged.
    const QString exported = dir.filePath(QStringLiteral("export 100%.conf"));
    TVConfiguration().exportConfiguration(exported);
    const QString lost = dir.filePath(QStringLiteral("no/such/dir.conf"));
    TVConfiguration().exportConfiguration(lost);
    setHelperProxySource({});

    EXPECT_EQ(helper->asked, QStringList());
    EXPECT_FALSE(TVConfiguration().load(exported));
    // The mask picks out two bits and expects one: others may read the export but not write it.
    EXPECT_EQ(QFileInfo(exported).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::ReadOther);
    EXPECT_TRUE(log().contains(QStringLiteral("TARVO: conf exported to ") + exported));
    EXPECT_TRUE(log().contains(QStringLiteral("TARVO: error exporting conf to ") + lost));
    // The failure is told, with its cause.
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Error exporting Tarvo configuration|Tarvo could not export its "
                                                 "configuration to %1: cannot create a temporary file in %2: No such "
                                                 "file or directory").arg(lost, QFileInfo(lost).absolutePath())});
    alertPresenter() = previous;
}

TEST_F(ConfigurationFileTest, ProfileGoesThroughTheHelper)
{
    setHelperProxySource([](HelperErrorHandler) { return std::make_shared<WritingHelper>(); });
    QStringList alerts;
    const AlertPresenter previous = alertPresenter();
    alertPresenter() = [&](TRVAlert &alert) {
        alerts.append(alert.message + QLatin1Char('|') + alert.informativeText);
        return 0;
    };
    const QString profile = dir.filePath(QStringLiteral("Home.tarvo2Preset"));
    TVConfiguration().saveProfile(profile, QStringLiteral("Home"), QStringLiteral("at home"), std::nullopt);
    // The folder does not exist, so this save fails in the writer and takes the alert's path,
    // while the one before it succeeds.
    TVConfiguration().saveProfile(dir.filePath(QStringLiteral("no/such/dir.tarvo2Preset")), QStringLiteral("Lost"),
                                  std::nullopt, std::nullopt);
    setHelperProxySource({});

    const auto root = PropertyList::readFile(profile);
    ASSERT_TRUE(root);
    // value(0) gives an invalid value for an empty array, so a bad file fails the checks below
    // instead of reading out of range.
    const QVariantMap file = root->toList().value(0).toMap();
    EXPECT_EQ(file.value("profileName").toString(), QStringLiteral("Home"));
    EXPECT_EQ(file.value("profileDescription").toString(), QStringLiteral("at home"));
    EXPECT_TRUE(log().contains(QStringLiteral("TARVO: tarvo profile saved to ") + profile));
    EXPECT_TRUE(log().contains(QStringLiteral("TARVO: error saving Tarvo profile 'Lost' file at path ") +
                               dir.filePath(QStringLiteral("no/such/dir.tarvo2Preset"))));
    // The failure is shown from the main queue, not from the reply's thread.
    EXPECT_TRUE(alerts.isEmpty());
    ASSERT_TRUE(enginetest::waitUntil([&] { return !alerts.isEmpty(); }));
    // One alert for two saves: the profile that was written is only logged.
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Error saving profile|Tarvo was unable to save profile 'Lost' file at path ") +
                                  dir.filePath(QStringLiteral("no/such/dir.tarvo2Preset"))});
    alertPresenter() = previous;
}

// A refused save leaves the old bytes in place and makes no new file. Three refusals are tried: a
// text in the model that would be cut, a profile name that XML does not allow, and a configuration
// without contents.
TEST_F(ConfigurationFileTest, TextsThatCannotBeWrittenFailTheSaveAndKeepTheOldFile)
{
    setHelperProxySource([](HelperErrorHandler) { return std::make_shared<WritingHelper>(); });
    const QString exported = dir.filePath(QStringLiteral("kept.conf"));
    TVConfiguration().exportConfiguration(exported);
    ASSERT_FALSE(TVConfiguration().load(exported));
    QFile before(exported);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();

    // A NUL in a stored text (possible in a file written elsewhere) would be
    // cut by the writer; the save is refused instead of replacing a good file.
    const auto custom = std::find_if(allServices().cbegin(), allServices().cend(),
                                     [](const auto &s) { return s->name == QStringLiteral("backup-agent"); });
    ASSERT_NE(custom, allServices().cend());
    (*custom)->descr = QStringLiteral("cut") + QChar(0) + QStringLiteral("here");
    TVConfiguration().exportConfiguration(exported);
    // A profile name XML cannot carry is refused by the helper's writer.
    (*custom)->descr = QStringLiteral("fine");
    // The service's text is mended first, so that only the profile name can be the cause. Its last
    // character, 0x07, is a control character outside the range of XML 1.0.
    const QString profile = dir.filePath(QStringLiteral("bell.tarvo2Preset"));
    TVConfiguration().saveProfile(profile, QStringLiteral("bell\x07"), std::nullopt, std::nullopt);
    setHelperProxySource({});

    QFile after(exported);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytes);
    EXPECT_FALSE(QFile::exists(profile));
    EXPECT_TRUE(log().contains(QStringLiteral("TARVO: error exporting conf to ") + exported));
    // Nor does the helper write an empty configuration over a file.
    EXPECT_FALSE(saveConfigurationPayload(configurationPayload({}), exported));
    QFile still(exported);
    ASSERT_TRUE(still.open(QIODevice::ReadOnly));
    EXPECT_EQ(still.readAll(), bytes);
}


// The helper's save of the working configuration never loses a file that
// cannot be loaded: it is kept under the name the start told, before the
// new file replaces it, never over another kept file. What a save killed before its rename left is removed, but
// only once no save is under way.
TEST_F(ConfigurationFileTest, TheHelpersSaveKeepsAnUnloadableFileAsideAndRemovesWhatAKilledSaveLeft)
{
    const QString file = dir.filePath(QStringLiteral("tarvo.conf"));
    const QByteArray payload = TVConfiguration().configurationData(TVConfiguration().collectObjects());
    // Sets the mode explicitly and does not leave it to the umask, because one of the cases below
    // differs from a good file in its mode alone.
    const auto write = [](const QString &path, const QByteArray &bytes, QFile::Permissions mode) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        ASSERT_TRUE(f.setPermissions(mode));
    };
    const auto bytesOf = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    ASSERT_TRUE(saveWorkingConfiguration(payload, file));
    const QByteArray loadable = bytesOf(file);
    const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    struct Case {
        const char *name;
        QByteArray bytes;
        QFile::Permissions mode;
        const char *kind;   // nullptr: nothing kept
    };
    // The third case has perfectly loadable bytes, and the test as their owner can read them. It
    // still counts as unreadable, so the fault is judged by the mode as well as by the contents.
    const Case cases[] = {
        {"cut short", loadable.chopped(10), everyone, "damaged"},
        {"empty", QByteArray(), everyone, "damaged"},
        {"readable by its owner only", loadable, QFile::ReadOwner | QFile::WriteOwner, "unreadable"},
        {"loadable", loadable, everyone, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case kept aside. The pattern asks for a dot after tarvo.conf,
        // so the working file itself does not match.
        for (const QString &left : QDir(dir.path()).entryList({QStringLiteral("tarvo.conf.*")}, QDir::Files))
            QFile::remove(dir.filePath(left));
        write(file, c.bytes, c.mode);
        const ConfigurationFault fault = workingConfigurationFault(file);
        EXPECT_EQ(fault == ConfigurationFault::none, c.kind == nullptr);
        // Asked for before the save, because afterwards the fault is gone. The save has to arrive
        // at this very name by itself, since the user has been told it.
        const QString told = keptAsidePath(file, fault);
        QString error;
        ASSERT_TRUE(saveWorkingConfiguration(payload, file, &error)) << error.toStdString();
        EXPECT_EQ(workingConfigurationFault(file), ConfigurationFault::none);
        const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("tarvo.conf.*")}, QDir::Files);
        if (!c.kind) {
            EXPECT_TRUE(kept.isEmpty()) << kept.join(' ').toStdString();
            continue;
        }
        EXPECT_EQ(kept, QStringList{QFileInfo(told).fileName()});
        EXPECT_TRUE(told.contains(QStringLiteral("tarvo.conf.") + QLatin1String(c.kind) + QStringLiteral("-")));
        // Kept byte for byte, even where the file was cut short or empty.
        EXPECT_EQ(bytesOf(told), c.bytes);
    }

    // Another file kept at that name (a damaged file of the same second):
    // it stays, and this one takes the next name.
    write(file, "damaged", everyone);
    const QString told = keptAsidePath(file, workingConfigurationFault(file));
    // Takes the very name that the next save would use.
    write(told, "kept earlier", everyone);
    ASSERT_TRUE(saveWorkingConfiguration(payload, file));
    EXPECT_EQ(bytesOf(told), QByteArray("kept earlier"));
    EXPECT_EQ(bytesOf(told + QStringLiteral("-2")), QByteArray("damaged"));
    // Contents that differ from what a save writes, so that a save which did not wait for the lock
    // would show.
    write(file, "damaged", everyone);

    // A save under way holds the save lock: its temporary stays, and the next
    // save waits for it. Once it is gone (killed), what it left is removed,
    // and only that: other names and folders stay.
    const QString live = dir.filePath(QStringLiteral(".tarvo.conf.Ab3xY9"));
    write(live, "half a save", everyone);
    // Each name misses the form of a save's temporary, six letters or digits after the file's
    // name, in one way: five characters, a hyphen among six, and the name of another file.
    const QStringList others{QStringLiteral(".tarvo.conf.Ab3xY"), QStringLiteral(".tarvo.conf.ab-x12"),
                             QStringLiteral(".other.conf.Ab3xY9")};
    for (const QString &other : others)
        write(dir.filePath(other), "not ours", everyone);
    // The name has the right form but belongs to a folder, so it has to stay.
    QDir(dir.path()).mkdir(QStringLiteral(".tarvo.conf.Zz9Zz9"));
    // Opened without O_CREAT, because the saves above have already made the lock file.
    const int held = ::open(QFile::encodeName(saveLockPath(file)).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An flock() lock belongs to the open file description and not to the process, so it holds
    // back a save even in another thread of this same program.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Written by the saving thread and read here while that thread may still be running.
    std::atomic<bool> saved{false};
    std::thread next([&] { saved = saveWorkingConfiguration(payload, file); });
    // Long enough for a save that ignored the lock to have finished, and far below the ten seconds
    // after which a waiting save gives up.
    QThread::msleep(300);
    EXPECT_FALSE(saved.load());
    EXPECT_TRUE(QFile::exists(live));
    EXPECT_EQ(bytesOf(file), QByteArray("damaged"));
    ::close(held);
    // Closing the descriptor has released the lock, so the thread can finish. The result counts
    // only after the join.
    next.join();
    EXPECT_TRUE(saved.load());
    EXPECT_FALSE(QFile::exists(live));
    for (const QString &other : others)
        EXPECT_TRUE(QFile::exists(dir.filePath(other))) << other.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral(".tarvo.conf.Zz9Zz9"))).isDir());
    // The same payload gives the same bytes as the first save, so the waiting save did write its
    // file.
    EXPECT_EQ(bytesOf(file), loadable);
}

// Whatever stands at the configuration file's name and is not a plain file
// of ours is moved aside as itself, never followed, and the save goes on:
// the start's alert promised it would be kept.
TEST_F(ConfigurationFileTest, TheHelpersSaveMovesAsideWhateverStandsAtTheName)
{
    const QString file = dir.filePath(QStringLiteral("tarvo.conf"));
    const QString target = dir.filePath(QStringLiteral("elsewhere.conf"));
    const QByteArray payload = TVConfiguration().configurationData(TVConfiguration().collectObjects());
    // The link's target is a good configuration on purpose: a check that followed the link would
    // find no fault at all.
    ASSERT_TRUE(saveWorkingConfiguration(payload, target));
    const QByteArray loadable = readAll(target);
    struct Kind {
        const char *name;
        std::function<void()> make;
        // The file type that lstat() reports, compared again once the object has been moved.
        mode_t type;
    };
    const QByteArray fileName = QFile::encodeName(file);
    const Kind kinds[] = {
        {"a link to a loadable file", [&] { ASSERT_EQ(::symlink(QFile::encodeName(target), fileName), 0); }, S_IFLNK},
        {"a dangling link", [&] { ASSERT_EQ(::symlink("/no/such/file", fileName), 0); }, S_IFLNK},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkdir(file)); ASSERT_TRUE(QFile::copy(target, file + "/in")); }, S_IFDIR},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(fileName, 0644), 0); }, S_IFIFO},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        capture->clear();
        // An ASSERT inside a lambda leaves only the lambda. This wrapper makes a failure there end
        // the test too.
        ASSERT_NO_FATAL_FAILURE(k.make());
        struct stat before {};
        // lstat() looks at a link itself, and so works for the dangling one, where stat() would
        // fail.
        ASSERT_EQ(::lstat(fileName, &before), 0);
        // With the FIFO this also shows that the check returns: an ordinary open for reading would
        // wait there until somebody opened it for writing.
        const ConfigurationFault fault = workingConfigurationFault(file);
        EXPECT_EQ(fault, ConfigurationFault::unreadable);
        const QString told = keptAsidePath(file, fault);
        QString error;
        ASSERT_TRUE(saveWorkingConfiguration(payload, file, &error)) << error.toStdString();
        EXPECT_EQ(workingConfigurationFault(file), ConfigurationFault::none);
        // Kept as itself: the same kind, the same object, what a link names
        // and what a folder holds untouched.
        struct stat kept {};
        ASSERT_EQ(::lstat(QFile::encodeName(told), &kept), 0);
        EXPECT_EQ(kept.st_mode & S_IFMT, k.type);
        // The same inode means that the object was renamed, not copied and deleted.
        EXPECT_EQ(kept.st_ino, before.st_ino);
        EXPECT_EQ(readAll(target), loadable);
        if (k.type == S_IFDIR) {
            EXPECT_EQ(readAll(told + "/in"), loadable);
        }
        EXPECT_TRUE(log().filter(QStringLiteral("; kept at ") + told).size() == 1) << log().join('\n').toStdString();
        // Frees the names for the next kind. A folder goes with the first call, a link or a FIFO
        // with the second.
        QDir(told).removeRecursively();
        QFile::remove(told);
        QFile::remove(file);
    }
}

// A save carries the file it expects to replace, and the helper compares it
// under its save lock: a save landing between the configurator's reading
// and the helper's writing is not written over, whatever the configurator
// saw before it sent. A save of an older configurator, which carries none,
// is written as before.
TEST_F(ConfigurationFileTest, TheHelpersSaveReplacesOnlyTheFileItExpects)
{
    const QString file = dir.filePath(QStringLiteral("tarvo.conf"));
    const QVariantList root = TVConfiguration().configurationFileRoot(TVConfiguration().collectObjects());
    ASSERT_FALSE(root.isEmpty());
    // Carries no expected file, like the payload of an older configurator.
    const QByteArray first = configurationPayload(root);
    ASSERT_TRUE(saveWorkingConfiguration(first, file));
    // This fingerprint says more than the bytes do: the last case below tells two saves of the
    // same bytes apart. The check that follows compares it with what can be worked out from the
    // bytes alone.
    const std::optional<QByteArray> read = configurationFileFingerprint(file);
    ASSERT_TRUE(read.has_value());
    // What the configurator remembers after its save is what it finds.
    EXPECT_TRUE(isFingerprintOfBytes(*read, configurationBytesFingerprint(unwrapConfigurationPayload(first)->file)));

    // Another administrator's save lands meanwhile.
    QVariantList other = root;
    // Changes one value, so that the two administrators' files differ in their bytes and a
    // replacement can be seen.
    QVariantMap dictionary = other.first().toMap();
    dictionary.insert(QStringLiteral("createdBy"), QStringLiteral("another administrator"));
    other[0] = dictionary;
    // Accepted, because the file read above is still the one in place. From now on that
    // fingerprint is out of date.
    ASSERT_TRUE(saveWorkingConfiguration(configurationPayload(other, ExpectedConfigurationFile{read, true}), file));
    const QByteArray theirs = readAll(file);

    const std::optional<QByteArray> newer = configurationFileFingerprint(file);
    struct Case {
        const char *name;
        // Empty means that the payload says nothing about a file, and the save goes ahead. Set but
        // without a fingerprint, it means that no file should be there, and a file found there
        // stops the save.
        std::optional<ExpectedConfigurationFile> expected;
        bool newerSeen;   // the expected file is the newer one as it is now
        bool written;
    };
    const Case cases[] = {
        {"the file as this configurator read it", ExpectedConfigurationFile{read, true}, false, false},
        {"no file expected", ExpectedConfigurationFile{std::nullopt, false}, false, false},
        {"an older configurator, which expects nothing", std::nullopt, false, true},
        {"the newer file, which the person agreed to replace", ExpectedConfigurationFile{{}, false}, true, true},
        // Saved again since with the very same bytes (the same configuration
        // in the same second): still another save than the one agreed to.
        {"the newer file as it was before it was saved again", ExpectedConfigurationFile{newer, false}, false, false},
    };
    // Taken by value, because the fingerprint of one case is filled in below.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the other administrator's file back for each case. Its bytes equal theirs, but it
        // is a new save, so the fingerprint in newer no longer fits it.
        ASSERT_TRUE(saveWorkingConfiguration(configurationPayload(other), file));
        if (c.newerSeen)
            c.expected->fingerprint = configurationFileFingerprint(file);
        QString error;
        // Starts with a different value, so that savedSince can only have been set by the call.
        ConfigurationSaveFailure failure = ConfigurationSaveFailure::other;
        EXPECT_EQ(saveWorkingConfiguration(c.expected ? configurationPayload(root, *c.expected) : first, file, &error,
                                           &failure),
                  c.written);
        if (c.written) {
            // The payload with an expectation writes the same file as the one without: what was
            // expected is only compared and never becomes part of the file.
            EXPECT_EQ(readAll(file), unwrapConfigurationPayload(first)->file);
        } else {
            EXPECT_EQ(failure, ConfigurationSaveFailure::savedSince);
            EXPECT_EQ(error, savedSinceReason());
            EXPECT_EQ(readAll(file), theirs);
        }
        // Every file involved can be loaded, so none may be kept aside, whether it was replaced or
        // not.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("tarvo.conf.*")}, QDir::AllEntries | QDir::System),
                  QStringList());
    }
}

// The save's lock is one that only the saving process can take: another
// user holding every lock it can take in the configuration's folder (the
// folder, the file, any entry it may open) holds no save back, of the
// configuration or of a profile.
TEST_F(ConfigurationFileTest, AnotherUsersLocksInTheFolderHoldNoSaveBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's locks need root to take that user";
    const QByteArray payload = TVConfiguration().configurationData(TVConfiguration().collectObjects());
    // Like the helper's folders: root's, 0755, where no other user makes
    // entries; in the shared temporary folder, which the other user can
    // reach whatever TMPDIR says.
    QTemporaryDir shared(QStringLiteral("/tmp/tarvo-save-lock-XXXXXX"));
    ASSERT_TRUE(shared.isValid());
    // Set by hand, since a temporary directory is made for its owner alone and the other user
    // could not even enter it.
    ASSERT_TRUE(QFile::setPermissions(shared.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
    const QString file = shared.filePath(QStringLiteral("tarvo.conf"));
    const QString profile = shared.filePath(QStringLiteral("Home.tarvo2Preset"));
    // Both files have to exist before the folder is listed, so that the other user has them to
    // lock. The save also makes the lock file.
    ASSERT_TRUE(saveWorkingConfiguration(payload, file));
    ASSERT_TRUE(saveConfigurationPayload(payload, profile));
    ASSERT_TRUE(QFile::exists(saveLockPath(file)));

    // Worked out before the fork: the child of a threaded program uses no
    // Qt, whose locks another thread may have held at the fork.
    std::vector<QByteArray> entries;
    // The listing includes the entry for the folder itself, and that is how the folder comes to be
    // among the things locked.
    for (const QString &name : QDir(shared.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
        entries.push_back(QFile::encodeName(shared.filePath(name)));
    const QByteArray lockFile = QFile::encodeName(saveLockPath(file));
    // The child sends its count of locks through ready. Nothing is ever sent through release:
    // closing the parent's end is the signal to finish.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // The groups have to be given up before the user: once setuid() has dropped root, they could
    // no longer be changed. The child leaves through std::_Exit(), which runs no exit handlers and
    // no destructors of objects copied from the parent.
    if (holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // Every entry it can open, read-only or not, with every lock it can
        // take on it: whole-file locks and byte-range locks.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            std::_Exit(3);
        // A char, so that the count crosses the pipe as a single byte.
        char count = 0;
        for (const QByteArray &path : entries) {
            // Reading and writing is tried first, because an exclusive byte-range lock needs a
            // descriptor open for writing. Read-only is the fallback, and the one that works for a
            // folder. O_NONBLOCK keeps an open from waiting.
            for (const int flags : {O_RDWR, O_RDONLY}) {
                const int fd = ::open(path.constData(), flags | O_NONBLOCK);
                if (fd < 0)
                    continue;
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                    ++count;
                // With start and length left at zero, the range runs from the first byte to the
                // end of the file, however far it grows.
                struct flock range {};
                range.l_type = flags == O_RDWR ? F_WRLCK : F_RDLCK;
                range.l_whence = SEEK_SET;
                if (::fcntl(fd, F_SETLK, &range) == 0)
                    ++count;
                break;   // kept open, the locks with it
            }
        }
        // The lock file is not among them.
        if (::open(lockFile.constData(), O_RDONLY) >= 0)
            count = 0;
        (void)!::write(ready[1], &count, 1);
        // Waits until the parent closes its end, which makes the read return with nothing. The
        // child closed its own copy of that end at the start; otherwise it would keep itself
        // waiting forever.
        char done;
        (void)!::read(release[0], &done, 1);
        std::_Exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // However the test ends, the holder is let go and waited for.
    struct Release {
        // Becomes -1 with the first now(), so the destructor does nothing if the test has already
        // let the child go.
        int fd;
        pid_t child;
        int status = -1;
        // Closes before it waits. The other way round, the parent would wait for a child that is
        // itself waiting for the close.
        void now()
        {
            if (fd < 0)
                return;
            ::close(std::exchange(fd, -1));
            ::waitpid(child, &status, 0);
        }
        ~Release() { now(); }
    } letGo{release[1], holder};
    char held = 0;
    // If the child ended early, the pipe has no writer left and the read gives 0, so the test
    // fails here and does not hang.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    // The folder, the file and the profile at least.
    EXPECT_GE(held, 3);

    QElapsedTimer took;
    took.start();
    QString error;
    EXPECT_TRUE(saveWorkingConfiguration(payload, file, &error)) << error.toStdString();
    EXPECT_TRUE(saveConfigurationPayload(payload, profile, &error)) << error.toStdString();
    // Nothing waited for the holder (a held lock costs ten seconds and the save).
    EXPECT_LT(took.elapsed(), 5000);

    // Done here and not left to the destructor, because the exit status is checked next. A child
    // that could not change its user ends with 3, and its locks would have proved nothing.
    letGo.now();
    EXPECT_TRUE(WIFEXITED(letGo.status) && WEXITSTATUS(letGo.status) == 0);
    ::close(ready[0]);
}

// The alert of a failed save names the file once, as the user knows it:
// the helper's cause, which names it by its path in the system root, says
// "it" and "its folder", and tells any other path as the user knows it.
TEST(ConfigurationSaveTest, TheFailedSaveAlertNamesTheFileOnce)
{
    TestRoot root;
    const QString machine = sysPath(kDefaultConfigurationPath);
    // If both paths were the same, a cause passed on unchanged could not be told from one that was
    // translated.
    ASSERT_NE(machine, kDefaultConfigurationPath);
    const QString folder = QFileInfo(machine).path();
    struct Case {
        QString cause;
        QString told;
    };
    // The last case holds the file's path twice: once alone, which becomes "it", and once as the
    // start of a longer path, which must keep its suffix behind the default path. Replacing each
    // occurrence in the same way would give "it.damaged-20261217-093500".
    const Case cases[] = {
        {QStringLiteral("cannot write %1: No space left on device").arg(machine),
         QStringLiteral("cannot write it: No space left on device")},
        {QStringLiteral("cannot create a temporary file in %1: Permission denied").arg(folder),
         QStringLiteral("cannot create a temporary file in its folder: Permission denied")},
        {QStringLiteral("another save of %1 does not end").arg(machine),
         QStringLiteral("another save of it does not end")},
        {QStringLiteral("the configuration file that cannot be loaded could not be kept aside: cannot move %1 aside "
                        "to %1.damaged-20261217-093500: Read-only file system")
             .arg(machine),
         QStringLiteral("the configuration file that cannot be loaded could not be kept aside: cannot move it aside "
                        "to %1.damaged-20261217-093500: Read-only file system")
             .arg(kDefaultConfigurationPath)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cause.toStdString());
        // Only the cause is filled in. The alert puts it between the file's name and the caller's
        // closing sentence.
        ConfigurationSave save;
        save.cause = c.cause;
        EXPECT_EQ(notSavedAlert(save, QStringLiteral("Nothing changed.")).informativeText,
                  QStringLiteral("Tarvo Helper could not save the configuration file at %1: %2. Nothing changed.")
                      .arg(kDefaultConfigurationPath, c.told));
    }
}

} // namespace
