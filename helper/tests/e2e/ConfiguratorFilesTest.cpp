// The configuration save and the files the helper keeps for the
// configurator, through the real helper under launchd: each request writes
// or removes only the suite's own files, and refuses anything else.
#include "helper/testing/HelperFixture.h"
#include "model/state/PrivateTempFolder.h"
#include "model/store/ConfigurationPayload.h"
#include "model/CountryNames.h"
#include "model/NationsDatabase.h"
#include "model/state/SuiteFolders.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace helpertest;

namespace {

// Requests carry these paths as they stand, while checks on disk go through sysPath(). kProfiles
// ends in a slash, so a file name is appended to it directly.
const QString kConfiguration = QStringLiteral("/Library/Application Support/Tarvo/Configuration/tarvo.conf");
const QString kProfiles = QStringLiteral("/Library/Application Support/Tarvo/Profiles/");
const QString kNations = QStringLiteral("/Library/Application Support/Tarvo/NationsDB/worldCIDR.plist");

// The tests send a request with call() or save() and then compare the files under the test root
// and the helper's last log line. Requests without a reply show a refusal in no other way.
class ConfiguratorFilesTest : public BlessedHelperFixture {
protected:
    // The version request that follows is answered after this one was handled, so files and log
    // can be checked as soon as call() returns, even where the request itself has no reply.
    ProbeRun call(const QString &selector, const QVariantList &args, bool reply = false)
    {
        const ProbeRun run = callThenVersion(kConfiguratorService, selector, args, reply);
        // One event belongs to the version's reply, and a second comes first when the request
        // waits for its own.
        EXPECT_EQ(run.events.size(), reply ? 2 : 1) << run.output.toStdString();
        return run;
    }
    // A save that fails ends with its cause (kept in saveError): false.
    std::optional<bool> save(const QByteArray &payload, const QString &path)
    {
        // The save's event comes before the version's. With no events at all, value(0) gives an
        // empty object, which ends as nullopt below.
        const QJsonObject outcome = call(QStringLiteral("saveTarvoConfigurationWithConf:path:reply:"),
                                         {payload, path}, true).events.value(0);
        // Set anew by each save: without an error in the outcome it becomes empty, so no earlier
        // cause is left in it.
        saveError = outcome.value(QStringLiteral("error")).toString();
        if (outcome.value(QStringLiteral("outcome")).toString() == QStringLiteral("error"))
            return false;
        // Neither an answer nor an error, such as a closed connection. An empty optional equals
        // neither true nor false, so a test expecting either one fails.
        if (outcome.value(QStringLiteral("outcome")).toString() != QStringLiteral("reply"))
            return std::nullopt;
        return outcome.value(QStringLiteral("values")).toArray().first().toBool();
    }
    QString saveError;
    QString lastLogLine() const
    {
        const QStringList log = helperLog();
        return log.isEmpty() ? QString() : log.last();
    }
    // The smallest root a save accepts here: an array holding one dictionary. The name differs
    // between saves, so a file read back shows which save wrote it.
    static QVariantList configurationRoot(const QString &name)
    {
        return {QVariantMap{{QStringLiteral("version"), QStringLiteral("2.3")}, {QStringLiteral("name"), name}}};
    }
};

// An archive of a class the unarchiver does not read.
QByteArray foreignArchive()
{
    // The numbers are indexes into $objects: the root is object 1, whose $class points to object
    // 2, the class description. The references are whole, and what is foreign is the class NSTask.
    const QVariantMap archive{
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$version"), qlonglong(100000)},
        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), QVariant::fromValue(PlistUID{1})}}},
        {QStringLiteral("$objects"),
         QVariantList{QStringLiteral("$null"),
                      QVariantMap{{QStringLiteral("$class"), QVariant::fromValue(PlistUID{2})},
                                  {QStringLiteral("NS.command"), QStringLiteral("rm -rf /")}},
                      QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSTask")},
                                  {QStringLiteral("$classes"), QVariantList{QStringLiteral("NSTask"),
                                                                            QStringLiteral("NSObject")}}}}},
    };
    return PropertyList::toBinary(archive);
}

// The refused payloads come first, while no configuration file exists, so that any file appearing
// would show. The path cases and the link at the file's own name then build on a saved file.
TEST_F(ConfiguratorFilesTest, SaveWritesTheConfigurationFileAndProfilesOnly)
{
    root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/Configuration"));
    root.makeDir(kProfiles);
    const QString file = sysPath(kConfiguration);

    struct PayloadCase {
        const char *what;
        QByteArray payload;
        QString line;
    };
    // The logged number tells how far the payload got: 87 when the root is not a readable array,
    // 84 when the array does not hold a dictionary, 81 when the dictionary is there but its
    // configuration is itself a dictionary or is empty.
    const PayloadCase payloads[] = {
        {"no array", KeyedArchive::archive(QStringLiteral("conf")), QStringLiteral("TARVO: can't save file, error 87")},
        {"another class", foreignArchive(), QStringLiteral("TARVO: can't save file, error 87")},
        {"not an archive", QByteArray("conf"), QStringLiteral("TARVO: can't save file, error 87")},
        {"no dictionary", KeyedArchive::archive(QVariantList{QStringLiteral("conf")}),
         QStringLiteral("TARVO: can't save file, error 84")},
        {"an empty array", KeyedArchive::archive(QVariantList{}), QStringLiteral("TARVO: can't save file, error 84")},
        {"a dictionary inside", KeyedArchive::archive(QVariantList{QVariantMap{
                                    {QStringLiteral("tarvoConfiguration"), QVariantMap{}}}}),
         QStringLiteral("TARVO: can't save file, error 81")},
        {"an empty configuration", configurationPayload({}), QStringLiteral("TARVO: can't save file, error 81")},
    };
    for (const PayloadCase &c : payloads) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(save(c.payload, kConfiguration), false);
        // The client is told the same sentence in all these cases; the log alone tells them apart.
        EXPECT_EQ(saveError, QStringLiteral("what was sent to be saved is not a configuration"));
        EXPECT_EQ(lastLogLine(), c.line);
        EXPECT_FALSE(QFileInfo::exists(file));
    }

    // Saved, and read back as it was sent; readable by the configurator.
    EXPECT_EQ(save(configurationPayload(configurationRoot(QStringLiteral("first"))), kConfiguration), true);
    // The log names the mapped path, not the one the request carried.
    EXPECT_EQ(lastLogLine(), QStringLiteral("Writing file to ") + file + QStringLiteral("..."));
    EXPECT_EQ(PropertyList::readFile(file), QVariant(configurationRoot(QStringLiteral("first"))));
    // Both bits are masked but one is expected, so others must be able to read and not write: 0644
    // leaves ReadOther and passes, 0666 leaves both and fails.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::ReadOther);

    root.writeFile(QStringLiteral("/outside/target"), "target");
    // The link has a proper profile name and place, so its being a link is the one reason left to
    // refuse it.
    ASSERT_TRUE(QFile::link(sysPath(QStringLiteral("/outside/target")),
                            sysPath(kProfiles) + QStringLiteral("link.tarvo2Preset")));
    struct PathCase {
        const char *what;
        QString path;
        bool saved;
        QString written;   // the file that holds it afterwards
    };
    // A path is accepted in its plain and in its mapped form. The refused ones mostly differ from
    // a good path in one point. In the climb, the four steps up from Profiles pass Tarvo,
    // Application Support and Library to the root, so it would end at /etc/x.tarvo2Preset.
    const PathCase paths[] = {
        {"the configuration file", kConfiguration, true, file},
        {"the configuration file, mapped", file, true, file},
        {"a profile", kProfiles + QStringLiteral("aB3x9.tarvo2Preset"), true,
         sysPath(kProfiles) + QStringLiteral("aB3x9.tarvo2Preset")},
        {"an export path", QStringLiteral("/Users/admin/Desktop/export.conf"), false, {}},
        {"a profile's name without the ending", kProfiles + QStringLiteral("home.conf"), false, {}},
        {"a climb out of the profiles", kProfiles + QStringLiteral("../../../../etc/x.tarvo2Preset"), false, {}},
        {"a link in the profiles", kProfiles + QStringLiteral("link.tarvo2Preset"), false, {}},
        {"a folder below the profiles", kProfiles + QStringLiteral("a/b.tarvo2Preset"), false, {}},
    };
    for (const PathCase &c : paths) {
        SCOPED_TRACE(c.what);
        // The case's own name is the saved content. The first two cases write the same file, and
        // the name proves that the second one really replaced it.
        EXPECT_EQ(save(configurationPayload(configurationRoot(QString::fromLatin1(c.what))), c.path), c.saved);
        if (c.saved)
            EXPECT_EQ(PropertyList::readFile(c.written), QVariant(configurationRoot(QString::fromLatin1(c.what))));
        else
            EXPECT_TRUE(lastLogLine().startsWith(QStringLiteral("TARVO: can't save file at ") + c.path))
                << lastLogLine().toStdString();
    }
    // Refusals in the log do not prove that nothing was written, so the link's target and the end
    // of the climb are looked at themselves.
    EXPECT_EQ(readAll(sysPath(QStringLiteral("/outside/target"))), QByteArray("target"));
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/etc/x.tarvo2Preset"))));

    // A link at the configuration file's name is no file of ours: it is
    // kept aside as itself, never followed, and the save goes on.
    ASSERT_TRUE(QFile::remove(file));
    // The link leads to a file that exists, so a save that followed it would succeed and overwrite
    // the target.
    ASSERT_TRUE(QFile::link(sysPath(QStringLiteral("/outside/target")), file));
    EXPECT_EQ(save(configurationPayload(configurationRoot(QStringLiteral("over a link"))), kConfiguration), true)
        << saveError.toStdString();
    EXPECT_EQ(PropertyList::readFile(file), QVariant(configurationRoot(QStringLiteral("over a link"))));
    // Reading the configuration back would also work through a link that was followed; the
    // unchanged target rules that out.
    EXPECT_EQ(readAll(sysPath(QStringLiteral("/outside/target"))), QByteArray("target"));
    // The System filter also lists links whose target is gone, so the kept link is found whatever
    // became of its target.
    const QStringList keptLink = QDir(QFileInfo(file).path()).entryList({QStringLiteral("tarvo.conf.unreadable-*")},
                                                                        QDir::AllEntries | QDir::System);
    ASSERT_EQ(keptLink.size(), 1);
    // It still points to the old target, so the link itself was moved aside and not a copy of what
    // it led to.
    EXPECT_EQ(QFileInfo(QFileInfo(file).path() + QLatin1Char('/') + keptLink.first()).symLinkTarget(),
              sysPath(QStringLiteral("/outside/target")));
    // The refused export must not leave even a parent folder behind.
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/Users/admin"))));
}

// A save the disk has no room for ends with its cause; the saved file
// stays byte for byte and the same save works once there is room. A save
// killed before its rename left a temporary: the next save removes it. A
// file there that no configurator could load is kept aside, not lost.
TEST_F(ConfiguratorFilesTest, AFullDiskIsToldWithItsCauseAndNothingIsLostOrLeftOver)
{
    const QString folder = sysPath(QFileInfo(kConfiguration).path());
    // The folder has to exist before the small disk can be mounted on it.
    root.makeDir(QFileInfo(kConfiguration).path());
    const SmallDisk disk(folder);
    if (!disk.mounted())
        GTEST_SKIP() << "a small disk could not be mounted (that needs root)";
    const QString file = sysPath(kConfiguration);
    // This save provides the file that the failing one could lose. ASSERT, because the comparisons
    // below mean nothing without it.
    ASSERT_EQ(save(configurationPayload(configurationRoot(QStringLiteral("before"))), kConfiguration), true);
    const QByteArray before = readAll(file);
    const QString killed = folder + QStringLiteral("/.tarvo.conf.Qw12Er");
    // writeFile() takes the unmapped path; this is the same file that killed names in its mapped
    // form.
    root.writeFile(QFileInfo(kConfiguration).path() + QStringLiteral("/.tarvo.conf.Qw12Er"), "half of a killed save");

    disk.fill();
    // A name of 8192 letters makes the payload much larger than the first one, so that it does not
    // slip into a few bytes still free on the full disk.
    const QByteArray large = QByteArray(8192, 'y');
    EXPECT_EQ(save(configurationPayload(configurationRoot(QString::fromLatin1(large))), kConfiguration), false);
    // The client sees the system's own text for the failure, not just that the save failed.
    EXPECT_TRUE(saveError.contains(QStringLiteral("No space left on device"))) << saveError.toStdString();
    EXPECT_EQ(readAll(file), before);
    // The old temporary goes even though this save fails, so the clean-up does not depend on
    // success.
    EXPECT_FALSE(QFileInfo::exists(killed));
    // The whole folder is compared, hidden names included: a temporary left by the failed save
    // would be one entry too many. The lock file is meant to stay.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral(".saves.lock"), QStringLiteral("filler"), QStringLiteral("tarvo.conf")}));

    // Room again: saved. The file it replaces holds no configuration a
    // configurator loads, so it is kept beside it.
    ASSERT_TRUE(disk.free());
    // The same payload as the failed save, so the room on the disk is what makes the difference.
    ASSERT_EQ(save(configurationPayload(configurationRoot(QString::fromLatin1(large))), kConfiguration), true);
    EXPECT_EQ(PropertyList::readFile(file), QVariant(configurationRoot(QString::fromLatin1(large))));
    // A regular file without a loadable configuration is kept under the name damaged, while a link
    // in its place is kept as unreadable.
    const QStringList kept = QDir(folder).entryList({QStringLiteral("tarvo.conf.damaged-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readAll(folder + QLatin1Char('/') + kept.first()), before);
}

// First every folder of the suite is asked for, with one name blocked by a file, then one that
// exists, then names that are not on the suite's list.
TEST_F(ConfiguratorFilesTest, FoldersAreMadeOnlyForTheSuite)
{
    root.writeFile(QStringLiteral("/usr/local/bin"), "a file in the way");
    // All requests are sent before the first check, so the loop below also shows that the blocked
    // folder did not stop the ones after it.
    for (const QString &folder : tarvoDirectories())
        call(QStringLiteral("createDirectoryWithPath:"), {folder});
    for (const QString &folder : tarvoDirectories()) {
        SCOPED_TRACE(folder.toStdString());
        const QFileInfo made(sysPath(folder));
        if (folder == QStringLiteral("/usr/local/bin")) {
            // The file in the way is neither replaced nor removed.
            EXPECT_TRUE(made.isFile());
            continue;
        }
        EXPECT_TRUE(made.isDir());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(made.filePath()).constData(), &st), 0);
        // All permission bits are compared, so a set-group-ID or sticky bit would fail as well as
        // a wider mode.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    // Again: they exist, nothing changes.
    call(QStringLiteral("createDirectoryWithPath:"), {tarvoDirectories().first()});
    EXPECT_TRUE(QFileInfo(sysPath(tarvoDirectories().first())).isDir());
    // A folder elsewhere, an unlisted one inside the suite's own folder, and a path that starts
    // like the suite's but leads through .. to /Library/Application Support/Evil/.
    for (const QString &other : {QStringLiteral("/etc/cron.d/"), QStringLiteral("/Library/Application Support/Tarvo/x/"),
                                 QStringLiteral("/Library/Application Support/Tarvo/../Evil/")}) {
        call(QStringLiteral("createDirectoryWithPath:"), {other});
        EXPECT_FALSE(QFileInfo::exists(sysPath(other))) << other.toStdString();
        // The refusal quotes the path as the client sent it, with its .. still in place.
        EXPECT_EQ(lastLogLine(),
                  QStringLiteral("TARVO: refusing to create the folder %1: not a folder of Tarvo").arg(other));
    }
}

// Each case puts a file in place, asks for the move and compares the installed database byte for
// byte. It stays the old one until a case is accepted.
TEST_F(ConfiguratorFilesTest, NationsDatabaseIsReplacedOnlyByAValidStagedOne)
{
    root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/NationsDB"));
    // In the client's own staging folder, never at a shared name.
    const QString stagedPath = stagingFilePath(QStringLiteral("worldCIDR.plist"), ::geteuid());
    const QString staged = sysPath(stagedPath);
    const QString installed = sysPath(kNations);
    const QByteArray valid = PropertyList::toXml(QVariantMap{{QStringLiteral("fr"), QVariantList{QStringLiteral("2.0.0.0/12")}},
                                                             {QStringLiteral("de"), QVariantList{QStringLiteral("5.1.0.0/16")}}});
    // Its content differs from the valid database, so the bytes tell whether the old file was kept
    // or replaced.
    const QByteArray old = PropertyList::toXml(QVariantMap{{QStringLiteral("it"), QVariantList{QStringLiteral("1.0.0.0/8")}}});
    root.writeFile(kNations, old);
    // The configurator's database of two registry records, in binary form.
    NationsWorld world;
    // The first record's 1048576 addresses are 2 to the power of 20, exactly one /12. The second's
    // 98304 are 65536 plus 32768, no power of two, so one block cannot hold them: it takes a /16
    // and a /17.
    world.parseDelegatedData("2|ripencc|1700000000|3|19830705|20231231|+0100\n"
                             "ripencc|FR|ipv4|2.0.0.0|1048576|20100712|allocated\n"
                             "ripencc|DE|ipv4|5.1.0.0|98304|20100712|allocated\n");
    const QByteArray built = PropertyList::toBinary(world.database(countryNames()));
    // An empty result would make the last case a test of an empty file instead of a real database.
    ASSERT_FALSE(built.isEmpty());
    struct Case {
        const char *what;
        std::function<void()> stage;
        QByteArray installed;
    };
    // Returns the staging step for later instead of running it. The data is captured by value
    // because the argument is gone when the loop calls the step; the locals captured by reference
    // outlive the loop.
    auto write = [&](const QByteArray &data) {
        return [&, data] {
            root.writeFile(stagedPath, data);
            ::chmod(QFile::encodeName(staged).constData(), 0644);
        };
    };
    // The order matters: the refused cases expect the old database, so they must come before the
    // two accepted ones, which replace it one after the other. A new refused case belongs above
    // "valid".
    std::vector<Case> cases = {
        {"missing", [] {}, old},
        {"at the shared name", [&] {
             // Valid content with a proper mode, so the place is the one thing wrong.
             root.writeFile(QStringLiteral("/tmp/worldCIDR.plist"), valid);
             ::chmod(QFile::encodeName(sysPath(QStringLiteral("/tmp/worldCIDR.plist"))).constData(), 0644);
         }, old},
        {"a link", [&] {
             // The target is a valid database, so following the link would install it and change
             // the bytes compared below.
             root.writeFile(QStringLiteral("/tmp/elsewhere"), valid);
             QFile::link(sysPath(QStringLiteral("/tmp/elsewhere")), staged);
         }, old},
        {"group-writable", [&] {
             // The write sets 0644 first and the wider mode comes after it; the other way round
             // the file would end up acceptable.
             write(valid)();
             ::chmod(QFile::encodeName(staged).constData(), 0664);
         }, old},
        {"oversized", [&] {
             write({})();
             // One byte over 64 MiB, 67108865 in all. A failed ASSERT in here leaves the lambda
             // only, and the loop goes on.
             ASSERT_TRUE(QFile::resize(staged, 64LL * 1024 * 1024 + 1));
         }, old},
        {"not a dictionary", write(PropertyList::toXml(QVariantList{})), old},
        {"a bad country code", write(PropertyList::toXml(QVariantMap{{QStringLiteral("FRA"), QVariantList{}}})), old},
        {"a bad block", write(PropertyList::toXml(QVariantMap{{QStringLiteral("fr"), QVariantList{QStringLiteral("2.0.0.0/33")}}})), old},
        {"not a property list", write("<plist"), old},
        {"valid", write(valid), valid},
        {"as the configurator builds it", write(built), built},
    };
    // Giving a file to another user needs root, so the case is left out for other users.
    if (::geteuid() == 0) {
        // Put at the front and not at the end, because it expects the old database, which is gone
        // once an accepted case has run.
        cases.insert(cases.begin(), Case{"another owner's", [&] {
                                             write(valid)();
                                             ASSERT_EQ(::chown(QFile::encodeName(staged).constData(), 65534, 65534), 0);
                                         }, old});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.stage();
        call(QStringLiteral("moveNationsDB"), {});
        // Equal bytes also mean that an accepted database keeps its form: the binary one is not
        // rewritten as XML.
        EXPECT_EQ(readAll(installed), c.installed);
        // Nothing staged may reach the next case. Removing a link takes the link and not its
        // target, and removing a file that is not there merely returns false.
        QFile::remove(staged);
        QFile::remove(sysPath(QStringLiteral("/tmp/elsewhere")));
        QFile::remove(sysPath(QStringLiteral("/tmp/worldCIDR.plist")));
    }
}

// The parts share one test root and run in order: hosts, profiles, PF files, then PF itself. Most
// requests here have no reply, so files, log and pfctl show the result.
TEST_F(ConfiguratorFilesTest, HostsProfilesAndPFFiles)
{
    // Hosts: written in place and the DNS cache flushed, or left as it was.
    const QString hosts = root.writeFile(QStringLiteral("/etc/hosts"), "127.0.0.1 localhost\n");
    call(QStringLiteral("updateHostsfileWithString:"), {QStringLiteral("10.0.0.1 nas\n")});
    EXPECT_EQ(readAll(hosts), QByteArray("10.0.0.1 nas\n"));
    // The last two lines in their order: the cache is flushed after the file is written.
    EXPECT_EQ(helperLog().mid(helperLog().size() - 2),
              QStringList({QStringLiteral("updating hosts file..."), QStringLiteral("flushing DNS cache...")}));
    // Each # is one byte in UTF-8, so this text is one byte over 16 MiB. The hosts file must keep
    // the earlier text, not a part of the new one.
    call(QStringLiteral("updateHostsfileWithString:"), {QString(16 * 1024 * 1024 + 1, QLatin1Char('#'))});
    EXPECT_EQ(readAll(hosts), QByteArray("10.0.0.1 nas\n"));
    EXPECT_TRUE(lastLogLine().startsWith(QStringLiteral("error updating hosts file: "))) << lastLogLine().toStdString();
    // An empty text is a valid request: it empties the file and still flushes the cache.
    call(QStringLiteral("updateHostsfileWithString:"), {QString()});
    EXPECT_EQ(QFileInfo(hosts).size(), 0);
    EXPECT_EQ(lastLogLine(), QStringLiteral("flushing DNS cache..."));
    // A write that fails logs and does not flush.
    QFile::remove(hosts);
    // A folder under the file's name makes the write fail even for root, whom permission bits
    // would not stop.
    root.makeDir(QStringLiteral("/etc/hosts"));
    call(QStringLiteral("updateHostsfileWithString:"), {QStringLiteral("10.0.0.1 nas\n")});
    // The error is the last line, so no flush was logged after it.
    EXPECT_TRUE(lastLogLine().startsWith(QStringLiteral("error updating hosts file: "))) << lastLogLine().toStdString();

    // Profiles: only a regular profile file directly in the folder goes.
    root.writeFile(kConfiguration, "conf");
    root.writeFile(kProfiles + QStringLiteral("home.tarvo2Preset"), "home");
    root.writeFile(kProfiles + QStringLiteral("notes.txt"), "notes");
    root.writeFile(QStringLiteral("/outside/target.tarvo2Preset"), "target");
    ASSERT_TRUE(QFile::link(sysPath(QStringLiteral("/outside/target.tarvo2Preset")),
                            sysPath(kProfiles) + QStringLiteral("link.tarvo2Preset")));
    // The first path leads to the existing configuration file through .., and the second is the
    // folder itself. The one profile that may go comes last, so its removal also shows that the
    // refusals before it did not stop the helper.
    for (const QString &path : {kProfiles + QStringLiteral("../Configuration/tarvo.conf"), kProfiles,
                                kProfiles + QStringLiteral("missing.tarvo2Preset"), kProfiles + QStringLiteral("notes.txt"),
                                kProfiles + QStringLiteral("link.tarvo2Preset"), kProfiles + QStringLiteral("home.tarvo2Preset")})
        call(QStringLiteral("deleteTarvoCustomProfileWithPath:"), {path});
    EXPECT_FALSE(QFileInfo::exists(sysPath(kProfiles) + QStringLiteral("home.tarvo2Preset")));
    EXPECT_EQ(readAll(sysPath(kConfiguration)), QByteArray("conf"));
    EXPECT_EQ(readAll(sysPath(kProfiles) + QStringLiteral("notes.txt")), QByteArray("notes"));
    // The link must survive as a link, and its target is checked on its own, since a deletion
    // could have hit either one.
    EXPECT_TRUE(QFileInfo(sysPath(kProfiles) + QStringLiteral("link.tarvo2Preset")).isSymLink());
    EXPECT_EQ(readAll(sysPath(QStringLiteral("/outside/target.tarvo2Preset"))), QByteArray("target"));
    EXPECT_TRUE(QFileInfo(sysPath(kProfiles)).isDir());

    // One PF file, inside the PF files folder only.
    root.makeDir(QStringLiteral("/etc/tarvo"));
    call(QStringLiteral("savePFFileWithRuleset:path:"), {QStringLiteral("pass all\n"), QStringLiteral("/etc/tarvo/pf.conf")});
    EXPECT_EQ(readAll(sysPath(QStringLiteral("/etc/tarvo/pf.conf"))), QByteArray("pass all\n"));
    // The path begins with the PF folder but resolves to /etc/passwd. The test root has no such
    // file, so its mere existence would show a write.
    call(QStringLiteral("savePFFileWithRuleset:path:"), {QStringLiteral("x\n"), QStringLiteral("/etc/tarvo/../passwd")});
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/etc/passwd"))));

    // PF off, and the configurator's scratch folder removed.
    root.writeFile(QStringLiteral("/tmp/tarvo/scratch"), "x");
    QProcess enable;
    enable.start(QStringLiteral(TARVO_PFCTL), {QStringLiteral("-e")});
    // PF is switched on first; otherwise the disabled status below could be the state it was in
    // all along.
    ASSERT_TRUE(enable.waitForFinished(20000));
    call(QStringLiteral("disablePF"), {});
    QProcess status;
    status.start(QStringLiteral(TARVO_PFCTL), {QStringLiteral("-si")});
    status.waitForFinished(20000);
    // pfctl is asked directly, so the result does not rest on the helper's own word.
    EXPECT_TRUE(status.readAllStandardOutput().contains("Status: Disabled"));
    call(QStringLiteral("deletePFConfiguration"), {});
    // The folder goes together with the file in it, while /tmp above it must stay.
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/tmp/tarvo"))));
    EXPECT_TRUE(QFileInfo::exists(sysPath(QStringLiteral("/tmp"))));
}

} // namespace
