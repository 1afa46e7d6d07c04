// The nations database built from the registries' files: a hand-checked
// fixture of five small files, the staged file handed to the helper, and
// what a failed write leaves alone.
#include "platform/foundation/TestHelpers.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/TRVNationsDownload.h"
#include "configurator/engine/clients/TRVNationsRegistries.h"
#include "configurator/engine/startup/TVStartup.h"
#include "model/TRVNation.h"
#include "model/state/FirewallModel.h"
#include "model/state/PrivateTempFolder.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/testing/FullDisk.h"
#include "platform/auth/tests/RootUsersFixture.h"
#include "platform/launchd/testing/PlatformFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using enginetest::waitUntil;

namespace {

// The build supplies TARVO_TEST_DATA as a string literal, which the compiler joins with the text
// after it.
const QString kFixtures = QStringLiteral(TARVO_TEST_DATA "/nations/");
// Kept as a system path and passed through sysPath at each use. This constant is made before any
// test has its root, so it could not be resolved here.
const QString kInstalled = QStringLiteral("/Library/Application Support/Tarvo/NationsDB/worldCIDR.plist");

// Counts moveNationsDB and installs the staged file as the helper does.
class NationsHelper : public PFHelperProtocol {
public:
    int moves = 0;
    // Leaves the staged file where it is, for a test to look at.
    bool keepStaged = false;
    void moveNationsDB() override
    {
        ++moves;
        QDir().mkpath(QFileInfo(sysPath(kInstalled)).absolutePath());
        // QFile::copy does not overwrite, so the database of an earlier build has to go first, or
        // the old one would stay installed.
        QFile::remove(sysPath(kInstalled));
        QFile::copy(stagedNationsDatabasePath(), sysPath(kInstalled));
        if (!keepStaged)
            QFile::remove(stagedNationsDatabasePath());
    }
    // Answered after the move, as the helper serves a connection's requests.
    void getVersionWithReply(TextReply reply) override { reply(QStringLiteral("2.0")); }
};

class RecordingView : public TRVNationsDownload::View {
public:
    // One label for each of the five registries, made in advance so that setLabel can index
    // straight into the list.
    QStringList labels = QStringList(5, QString());
    QString statestr;
    QStringList outcomes;
    void setProgress(int, double) override {}
    void setLabel(int registry, const QString &text) override { labels[registry] = text; }
    void setStatestr(const QString &text) override { statestr = text; }
    void buildEnded(const QString &outcome, bool) override
    {
        // The outcome is kept twice: the state line is emptied again after a delay, while this
        // list keeps the outcomes of all builds for later checks.
        outcomes.append(outcome);
        statestr = outcome;
    }
};

// Reduces a database to nation codes and subnet texts, so that the one in memory and the one read
// from a file compare equal whatever kind of list holds their values.
QMap<QString, QStringList> texts(const QVariantMap &database)
{
    QMap<QString, QStringList> made;
    for (auto it = database.cbegin(); it != database.cend(); ++it)
        made.insert(it.key(), it.value().toStringList());
    return made;
}

// A file that cannot be read gives an empty array, so a caller that needs a real starting point
// has to check for that.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString fixtureFile(const char *whois)
{
    return kFixtures + QStringLiteral("delegated-%1-extended-latest").arg(QLatin1String(whois));
}

class NationsDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.makeDir(QStringLiteral("/tmp"));
        // The nations and their subnets are global, so without clearing them a test would see what
        // the previous one built.
        allNations().clear();
        worldCIDR().clear();
        setHelperProxySource([this](HelperErrorHandler) { return helper; });
    }
    void TearDown() override
    {
        setHelperProxySource({});
        allNations().clear();
        worldCIDR().clear();
    }

    // One update over the fixture files of the given registries, in
    // registry order, as the downloads would leave them.
    void build(const QStringList &registries)
    {
        const auto download = TRVNationsDownload::make(&view);
        const QString folder = download->downloadFolder();
        // A failing ASSERT only leaves this function; the test that called build goes on.
        ASSERT_FALSE(folder.isEmpty());
        for (const QString &whois : registries) {
            const QString saved = nationsDownloadFile(folder, whois);
            // The folder can hold a file from an earlier build, and QFile::copy fails when its
            // target exists.
            QFile::remove(saved);
            ASSERT_TRUE(QFile::copy(fixtureFile(qPrintable(whois)), saved));
            download->parseDelegatedFile(0, saved);
        }
        download->buildNationsDatabase();
        // Each call makes a new download, so its count is one no matter how often a test builds.
        EXPECT_EQ(download->builds(), 1);
        for (const QString &whois : registries)
            EXPECT_FALSE(QFile::exists(nationsDownloadFile(folder, whois))) << qPrintable(whois);
        // Keeps the download alive after the return, so that a test can still ask for its folder.
        // A second build replaces it here, which lets the first one go.
        last = download;
    }

    TestRoot root;
    std::shared_ptr<NationsHelper> helper = std::make_shared<NationsHelper>();
    // The outcome line clears soon, so that a test can wait for it.
    testhelpers::ScopedValue<std::chrono::milliseconds> clearDelay{TRVNationsDownload::outcomeClearDelay(),
                                                                   std::chrono::milliseconds(50)};
    // Declared before last, so it is destroyed after it: the download was given this view's
    // address.
    RecordingView view;
    std::shared_ptr<TRVNationsDownload> last;
};

// The registry order in which build parses the files.
const QStringList kAll{"afrinic", "arin", "ripe", "apnic", "lacnic"};

} // namespace

TEST_F(NationsDatabaseTest, BuildMatchesTheHandCheckedDictionary)
{
    const auto expected = PropertyList::readFile(kFixtures + QStringLiteral("worldCIDR-expected.plist"));
    ASSERT_TRUE(expected);
    // The helper would otherwise remove the staged file during the build, before it can be
    // examined.
    helper->keepStaged = true;
    enginetest::PrintCapture logs;
    build(kAll);

    // Staged for the helper, as a binary list we made ourselves.
    QFile staged(stagedNationsDatabasePath());
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_TRUE(staged.read(8).startsWith("bplist00"));
    // lstat does not follow links, so a link at this path would fail the check for a regular file.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(staged.fileName()).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask includes the setuid, setgid and sticky bits, so none of them may be set. Mode 0644
    // lets others read the file but only its owner write it.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // A single link means that no other name leads to the same file.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, ::getuid());
    const auto written = PropertyList::readFile(staged.fileName());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->toMap(), expected->toMap());
    EXPECT_EQ(texts(worldCIDR()), texts(expected->toMap()));

    EXPECT_EQ(view.outcomes, QStringList{"Downloaded 21 subnets for 10 nations"});
    ASSERT_EQ(allNations().size(), 10);
    // The first and last names show the order of the list, which is by name.
    EXPECT_EQ(allNations().first()->name, "Asia Pacific");
    EXPECT_EQ(allNations().last()->name, "Unknown");
    // The unreadable records are counted once per file.
    EXPECT_TRUE(logs.logs().contains(QStringLiteral("TARVO: 2 records of %1 have an unreadable address or count and were skipped")
                                          .arg(nationsDownloadFile(last->downloadFolder(), "ripe"))))
        << logs.logs().join('\n').toStdString();
    // Two of the five files hold unreadable records. The RIPE file has two such records and still
    // gets one line.
    EXPECT_EQ(logs.logs().filter("unreadable").size(), 2);
    // The outcome line goes after the delay.
    EXPECT_TRUE(waitUntil([&] { return view.statestr.isEmpty(); }));
}

TEST_F(NationsDatabaseTest, EachBuildStartsAfreshAndIsInstalledByTheHelper)
{
    build(kAll);
    EXPECT_EQ(helper->moves, 1);
    // Without AFRINIC its countries go, from memory and from the file.
    build({"arin", "ripe", "apnic", "lacnic"});
    EXPECT_EQ(helper->moves, 2);
    // AFRINIC's part is what separates this from the full build: 21 - 19 = 2 subnets and 10 - 8 =
    // 2 nations, the za and zz checked below.
    EXPECT_EQ(view.outcomes.last(), "Downloaded 19 subnets for 8 nations");
    EXPECT_FALSE(worldCIDR().contains("za"));
    EXPECT_FALSE(worldCIDR().contains("zz"));
    EXPECT_FALSE(QFile::exists(stagedNationsDatabasePath())) << "the helper took it";

    // What the helper installed is what the next start reads.
    const QList<TRVNation::Ptr> built = allNations();
    allNations().clear();
    enginetest::PrintCapture prints;
    TVStartup startup;
    startup.loadNations();
    // The sizes have to agree before the loop uses one index for both lists.
    ASSERT_EQ(allNations().size(), built.size());
    for (qsizetype i = 0; i < built.size(); ++i) {
        EXPECT_EQ(allNations()[i]->isoName, built[i]->isoName);
        EXPECT_EQ(allNations()[i]->nationAddresses, built[i]->nationAddresses);
    }
    EXPECT_TRUE(prints.prints().contains("reading local nations db..."));
}

TEST_F(NationsDatabaseTest, AFailedWriteChangesNothingAndSendsNothing)
{
    build(kAll);
    // Taken by value before anything is blocked. The list of nations holds pointers, so comparing
    // it later proves that the very same objects are still in place, not equal ones built anew.
    const QVariantMap before = worldCIDR();
    const QList<TRVNation::Ptr> nations = allNations();

    struct Case {
        const char *name;
        std::function<void()> block;
        QString outcome;
    };
    // The order of the cases matters: the second starts by removing the folder that the first left
    // behind. An empty outcome marks the case in which the build is expected to succeed.
    const QList<Case> cases{
        {"a folder in its place", [] { QDir().mkpath(stagedNationsDatabasePath()); },
         "Error saving nations database: File exists"},
        {"a link in its place",
         [this] {
             QDir(stagedNationsDatabasePath()).removeRecursively();
             // Nothing exists at the link's target, so writing through the link would create the
             // file there, which the check below would find.
             QFile::link(root.path() + "/elsewhere", stagedNationsDatabasePath());
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.block();
        // Read for each case, since a build that succeeds raises the count.
        const int moves = helper->moves;
        build({"arin"});
        if (!c.outcome.isEmpty()) {
            EXPECT_EQ(view.outcomes.last(), c.outcome);
            EXPECT_EQ(helper->moves, moves);
            EXPECT_EQ(worldCIDR(), before);
            EXPECT_EQ(allNations(), nations);
        } else {
            // Our own link is removed, never followed.
            EXPECT_EQ(view.outcomes.last(), "Downloaded 3 subnets for 1 nations");
            EXPECT_FALSE(QFile::exists(root.path() + "/elsewhere"));
        }
    }
}

// A registry file that is not whole (an error page, a file cut short,
// zeroed or of another format) stops the update with its reason on the
// sheet: nothing is built, the helper is asked for nothing, and the
// database in place stays.
TEST_F(NationsDatabaseTest, ARegistryFileThatIsNotWholeStopsTheUpdateAndKeepsTheDatabase)
{
    build(kAll);
    const QByteArray installed = bytesOf(sysPath(kInstalled));
    ASSERT_FALSE(installed.isEmpty());
    const int moves = helper->moves;
    // The damaged files are cut from this whole one. Its summary line announces 8 IPv4 records,
    // and the readable ones are counted against that number.
    const QByteArray good = bytesOf(fixtureFile("ripe"));
    const struct {
        const char *what;
        QByteArray bytes;
        const char *problem;
    } cases[] = {
        {"cut inside its last IPv4 record", good.left(good.indexOf("ripencc|DE|ipv4|1.2.3.4|") + 20),
         "it holds 7 of the 8 IPv4 records"},
        {"cut to half", good.left(good.size() / 2), "it holds 3 of the 8 IPv4 records"},
        {"cut before its summary", good.left(good.indexOf('\n') + 1), "no IPv4 summary line"},
        {"zeroed", QByteArray(good.size(), '\0'), "not a registry's delegation file"},
        {"an error page", "<html><body>Service unavailable</body></html>\n", "not a registry's delegation file"},
        {"empty", QByteArray(), "the file is empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        enginetest::PrintCapture log;
        const auto download = TRVNationsDownload::make(&view);
        const QString folder = download->downloadFolder();
        for (const QString &whois : kAll) {
            const QString saved = nationsDownloadFile(folder, whois);
            QFile::remove(saved);
            QFile file(saved);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Only the RIPE file is damaged; the other four are whole, so a single bad file has to
            // be enough to stop the update.
            file.write(whois == "ripe" ? c.bytes : bytesOf(fixtureFile(qPrintable(whois))));
            file.close();
            // Unlike build, which parses and builds by direct calls, this reports each file as
            // downloaded and leaves it to the download to accept it and to decide about building.
            download->whoisDownloaded({whois, QString(), whois});
        }
        // All five files were reported, so the missing build comes from the refusal and not from
        // waiting for another file.
        EXPECT_EQ(download->builds(), 0);
        EXPECT_EQ(helper->moves, moves);
        EXPECT_EQ(bytesOf(sysPath(kInstalled)), installed);
        EXPECT_EQ(view.labels[*nationsRegistryIndex("ripe")], "error");
        EXPECT_TRUE(view.statestr.startsWith("Error downloading the RIPE NCC file: ")) << view.statestr.toStdString();
        EXPECT_TRUE(view.statestr.contains(QLatin1String(c.problem))) << view.statestr.toStdString();
        // The reason is also logged, once for each refused file.
        EXPECT_EQ(log.logs().filter("delegated-ripe-extended-latest is refused: ").size(), 1)
            << log.logs().join('\n').toStdString();
    }
}

// The staged database on a full disk: the sheet says so with the cause,
// nothing changes, and the same update works once there is room.
TEST_F(NationsDatabaseTest, OnAFullDiskTheUpdateFailsInWordsAndWorksOnceThereIsRoom)
{
    build(kAll);
    const QByteArray installed = bytesOf(sysPath(kInstalled));
    const QVariantMap before = worldCIDR();
    const int moves = helper->moves;
    // The folder has to exist first, as the small disk is mounted on it.
    ASSERT_TRUE(prepareStagingFolderOfUser());
    FullDisk disk(QFileInfo(stagedNationsDatabasePath()).absolutePath());
    // Where a disk cannot be mounted the test is skipped with the reason, not failed.
    if (!disk.mounted())
        GTEST_SKIP() << disk.problem().toStdString();
    ASSERT_TRUE(disk.fill());
    build({"arin"});
    EXPECT_EQ(view.outcomes.last(),
              "Error saving nations database: " + QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_EQ(helper->moves, moves);
    EXPECT_EQ(worldCIDR(), before);
    EXPECT_EQ(bytesOf(sysPath(kInstalled)), installed);
    EXPECT_FALSE(QFile::exists(stagedNationsDatabasePath())) << "no part of a file stays";

    disk.free();
    build({"arin"});
    EXPECT_EQ(view.outcomes.last(), "Downloaded 3 subnets for 1 nations");
    // The failed attempt did not count, so this is one more than before the disk was full.
    EXPECT_EQ(helper->moves, moves + 1);
    // The new database holds ARIN's nations only, so its bytes must differ from those of the full
    // build.
    EXPECT_NE(bytesOf(sysPath(kInstalled)), installed);
}

namespace {

// On a root that platform-up brought up, as a system's: its folders root's,
// the nations download run by users who are not root.
class NationsDownloadOfAUser : public PlatformFixture {
protected:
    void SetUp() override
    {
        // Comes before anything is set up: changing to another user's id needs root. A skip in
        // SetUp also keeps the test's body from running.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run as other users";
        // The users and the opened folders come before the base SetUp, so that the platform starts
        // on a root that already has them.
        ASSERT_NE(rootusers::giveRootUsers(root.path(), {administrator, nobody}), gid_t(0));
        clientgrouptest::openFoldersToOthers(root.path(), root.path());
        PlatformFixture::SetUp();
    }

    const rootusers::User administrator{"tarvoadmin", rootusers::unknownUid(61000), true, {}};
    const rootusers::User nobody{"nobody", 65534, false, {}};
};

TEST_F(NationsDownloadOfAUser, SavesTheRegistriesFilesInAFolderOfTheUsersOwn)
{
    // The root's temporary folder is shared as the system's is.
    EXPECT_EQ(QFileInfo(sysPath(QStringLiteral("/tmp"))).permissions() & QFileDevice::WriteOther,
              QFileDevice::WriteOther);
    struct stat tmp {};
    ASSERT_EQ(::stat(QFile::encodeName(sysPath(QStringLiteral("/tmp"))).constData(), &tmp), 0);
    // With the sticky bit, everyone may create entries in the shared folder but not remove or
    // rename those of others.
    EXPECT_TRUE(tmp.st_mode & S_ISVTX);
    for (const rootusers::User &user : {administrator, nobody}) {
        SCOPED_TRACE(user.name.constData());
        QProcess download;
        // Only the child process changes its user; the test stays root and can examine what the
        // child made.
        rootusers::runAs(download, user.uid, user.uid);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A home that does not exist shows that the download does not depend on one.
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        download.setProcessEnvironment(environment);
        // The test program starts itself again in a mode that prints the download's folder on its
        // standard output.
        download.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--nations-folder")});
        ASSERT_TRUE(download.waitForFinished(30000));
        EXPECT_EQ(download.exitCode(), 0) << download.readAllStandardError().constData();
        const QString folder = QString::fromLocal8Bit(download.readAllStandardOutput()).trimmed();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0) << folder.toStdString();
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, user.uid);
        // Nobody but the user may list, enter or write the folder, although others share the
        // temporary folder.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // The child saved its files there and did not just name a folder.
        EXPECT_TRUE(QFile::exists(nationsDownloadFile(folder, QStringLiteral("lacnic"))));
    }
}

} // namespace

TEST_F(NationsDatabaseTest, AFolderMadeInTheSharedTemporaryFolderGoesWithItsDownload)
{
    // The user's own folder cannot be had: a file stands in its place.
    const QString own = sysPath(privateTempFolderPath(QStringLiteral("tarvo-nations"), ::getuid()));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(own).absolutePath()));
    QFile blocker(own);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Hidden and system entries are listed too, so that a broken link or a name starting with a
    // dot would not go unnoticed.
    const auto leftInTmp = [] {
        return QDir(sysPath(QStringLiteral("/tmp"))).entryList({QStringLiteral("tarvo-nations-*")},
                                                               QDir::AllEntries | QDir::System | QDir::Hidden);
    };

    build({"arin"});
    EXPECT_EQ(view.outcomes.last(), "Downloaded 3 subnets for 1 nations");
    // The download is still held in last at this point, so the folder was removed by the build
    // itself and not by the download's destruction.
    EXPECT_EQ(leftInTmp(), QStringList());

    // A download given up before its build, files and all.
    {
        // This one is never built, so its folder can only go when the download is destroyed at the
        // end of the block. The file copied in makes sure that a folder with contents is removed
        // as well.
        const auto download = TRVNationsDownload::make(&view);
        const QString folder = download->downloadFolder();
        // Proves that the blocked path led to a folder in the shared one; otherwise the empty
        // listing afterwards would mean nothing.
        ASSERT_TRUE(folder.startsWith(sysPath(QStringLiteral("/tmp/tarvo-nations-")))) << folder.toStdString();
        ASSERT_TRUE(QFile::copy(fixtureFile("ripe"), nationsDownloadFile(folder, "ripe")));
    }
    EXPECT_EQ(leftInTmp(), QStringList());
    last.reset();
}
