/*
 * Checks address lists that come from local files, downloads and stored dictionaries: validation,
 * reading, the choice between replacing entries and keeping them, and file watching. A reload
 * first validates the list, then reads or downloads its text, and sets the entries on the model's
 * thread. The fixture plays that thread by hand, so a change posted from elsewhere shows only
 * after run(). Lists, groups, nations and the model's effects are shared by the whole program, so
 * the fixture sets them up before each test and clears them afterwards. Log lines gather in one
 * locked buffer.
 */
#include "ListTestSupport.h"
#include "LocalServer.h"
#include "model/DictionaryValues.h"
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"
#include "model/URLSession.h"
#include "model/state/FirewallModel.h"
#include "model/state/ModelEffects.h"
#include "platform/foundation/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Collects log lines that may come from several threads. The sink is a plain function without an
// object of its own, so it reaches the buffer through the single instance.
struct Printed {
    std::mutex mutex;
    QStringList lines;
    static Printed &instance()
    {
        static Printed printed;
        return printed;
    }
    static void sink(int, const QString &message, bool)
    {
        std::lock_guard lock(instance().mutex);
        instance().lines << message;
    }
    QStringList take()
    {
        std::lock_guard lock(mutex);
        // Handing over the lines and emptying the buffer happen under one lock, so a line logged
        // meanwhile lands either in this result or in the next one, never in both and never in
        // neither.
        return std::exchange(lines, {});
    }
};

// The program's watches of list files, by table.
struct Watches : ListFileWatcher {
    QMap<QString, QString> paths;
    int started = 0;
    void watchListFile(const QString &tableName, const QString &path) override
    {
        // Compared before the path is stored. Only a new table or a changed path counts as a
        // start, so a repeated request for the same watch leaves the number alone.
        if (paths.value(tableName) != path)
            ++started;
        paths.insert(tableName, path);
    }
    void stopWatchingListFile(const QString &tableName) override { paths.remove(tableName); }
};

// The model's thread, run by hand: the test's own thread is it, and blocks
// posted from elsewhere wait until the test runs them.
struct HeldThread : ModelThread {
    // Taken when the object is built, so the fixture has to be created on the thread that later
    // calls run().
    const std::thread::id owner = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::function<void()>> blocks;
    bool isCurrent() const override { return std::this_thread::get_id() == owner; }
    void post(std::function<void()> block) override
    {
        std::lock_guard lock(mutex);
        blocks.push_back(std::move(block));
    }
    // Runs what was posted; the number of blocks run.
    int run()
    {
        // The blocks are moved out under the lock and run after it is released. A block may itself
        // call post, which would deadlock on a mutex still held here; what it posts waits for the
        // next run.
        std::vector<std::function<void()>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(blocks);
        }
        for (const auto &block : taken)
            block();
        return int(taken.size());
    }
};

class ListFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        // Validation refuses names and tables that are already in use, so leftovers of an earlier
        // test would make this one's lists invalid.
        allLists().clear();
        allGroups().clear();
        allNations().clear();
        firewallModel().effects.listFiles = watches;
        firewallModel().effects.listSession = session;
        firewallModel().effects.modelThread = thread;
        // Emptied before the sink goes in, because tests count lines and would otherwise see those
        // of the test before.
        Printed::instance().take();
        setLogSink(&Printed::sink);
        // If the folder could not be made, gtest skips the test body but still runs TearDown, so
        // the sink and the effects are taken out all the same.
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        setLogSink(nullptr);
        // The model lets go of the watcher, session and thread here, while the fixture's own
        // shared pointers keep them alive until it is destroyed.
        firewallModel().effects = {};
        allLists().clear();
        allGroups().clear();
        allNations().clear();
    }

    QString writeFile(const QString &name, const QByteArray &contents)
    {
        const QString path = dir.filePath(name);
        // Opening for writing only truncates, so a second call with the same name replaces the
        // contents. The file is flushed and closed when this object goes out of scope, before the
        // caller uses the path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    // The list gets a name, a table and a path that can pass validation and is registered in
    // allLists(). A test that makes several one after another clears allLists() in between, since
    // name and table would be taken.
    TRVList::Ptr fileList(const QString &path, const QString &table = QStringLiteral("office_list"))
    {
        TRVList::Ptr list = TRVList::make(TRVList::LocalFile);
        list->name = QStringLiteral("Office");
        list->tableName = table;
        list->url = QUrl::fromLocalFile(path);
        allLists().append(list);
        return list;
    }

    static QStringList texts(const TRVList &list)
    {
        QStringList out;
        for (const TVAddress::Ptr &entry : list.addresses)
            out << entry->address;
        return out;
    }

    // Runs the model's thread until the condition holds.
    bool runUntil(const std::function<bool()> &condition)
    {
        // A posted block takes effect only when it is run, so the blocks are run before each check
        // of the condition. A plain waitFor would never see a change that was posted.
        return waitFor([&] {
            thread->run();
            return condition();
        });
    }

    QTemporaryDir dir;
    std::shared_ptr<Watches> watches = std::make_shared<Watches>();
    std::shared_ptr<URLSession> session = std::make_shared<URLSession>();
    std::shared_ptr<HeldThread> thread = std::make_shared<HeldThread>();
};

TEST_F(ListFixture, NewListsOfEachType)
{
    // Types 0 to 2 start with a placeholder name and no table, and so are neither valid nor
    // configured. The main lists, 3 and 4, come with a name, table and policy of their own and are
    // valid from the start.
    const struct {
        int type;
        const char *name, *image, *actionImage, *table;
        bool valid;
        int policy;
    } cases[] = {
        {0, "New List", "tarvolist_url", "NSUser", "", false, 0},
        {1, "New List", "tarvolist_file", "NSUser", "", false, 0},
        {2, "New List", "tarvolist_empty", "NSUser", "", false, 0},
        {3, "Main Block List", "divacc", "action_block", "_blocklist", true, 1},
        {4, "Main Pass List", "whitelisticon", "NSStatusAvailable", "_passlist", true, 2},
    };
    for (const auto &c : cases) {
        const TRVList::Ptr list = TRVList::make(c.type);
        EXPECT_EQ(list->name, c.name);
        EXPECT_EQ(list->image, c.image);
        EXPECT_EQ(list->actionImage, c.actionImage);
        EXPECT_EQ(list->tableName, c.table);
        EXPECT_EQ(list->valid, c.valid);
        EXPECT_EQ(list->configured, c.valid);
        EXPECT_EQ(list->policy, c.policy);
        EXPECT_FALSE(list->log);
        EXPECT_FALSE(list->url);
    }
    EXPECT_EQ(TRVList::make(2)->descr,
              "This list creates a PF table that should be populated at runtime by external apps or scripts");
    const TRVList::Ptr list = TRVList::make(0);
    list->policy = 7;
    list->updateActionImage();
    EXPECT_EQ(list->actionImage, "NSUser") << "an unknown policy keeps the image";
}

TEST_F(ListFixture, ValidationMessages)
{
    // The group's table is also called "10-net", which lets a row below ask for a table that is
    // taken by a group and not by a list.
    allGroups().append(TRVGroup::make(firewallModel(), "10-net", QStringList {"10.0.0.0/8"}, true, std::nullopt));
    const TRVList::Ptr twin = TRVList::make(0);
    twin->name = QStringLiteral("Twin");
    allLists().append(twin);
    const QString existing = writeFile("list.txt", "1.2.3.4\n");

    // Each refused row breaks one rule and is right in the rest, so its message cannot come from
    // another check. Two letters are too short for a table and 21 too long, and an underscore in
    // front or a space inside is an invalid character. A remote URL needs https and a host, while
    // signs such as "$" or a quote in its path are accepted.
    const struct {
        int type;
        const char *name, *table;
        std::optional<QUrl> url;
        const char *message;
    } cases[] = {
        {0, "New List", "spam", QUrl("https://lists.test/a"), "Please change list name"},
        {0, "Twin", "spam", QUrl("https://lists.test/a"), "List name: already in use"},
        {0, "Spam", "", QUrl("https://lists.test/a"), "Please enter PF table name"},
        {0, "Spam", "ab", QUrl("https://lists.test/a"), "PF table name too short"},
        {0, "Spam", "abcdefghijklmnopqrstu", QUrl("https://lists.test/a"), "PF table name too long"},
        {0, "Spam", "_spam", QUrl("https://lists.test/a"), "PF table name: invalid char"},
        {0, "Spam", "spam list", QUrl("https://lists.test/a"), "PF table name: invalid char"},
        {0, "Spam", "10-net", QUrl("https://lists.test/a"), "PF table name: already in use"},
        {0, "Spam", "spam", std::nullopt, "Please enter http URL"},
        {0, "Spam", "spam", QUrl("http://lists.test/a"), "Invalid URL"},
        {0, "Spam", "spam", QUrl("ftp://lists.test/a"), "Invalid URL"},
        {0, "Spam", "spam", QUrl("https:///nohost"), "Invalid URL"},
        {0, "Spam", "spam", QUrl("https://lists.test/a$b(c)'d`e"), ""},
        {0, "Spam", "spam", QUrl("https://lists.test/a"), ""},
        {1, "Spam", "spam", std::nullopt, "Please enter file path"},
        {1, "Spam", "spam", QUrl::fromLocalFile(dir.filePath("missing.txt")), "File not found"},
        {1, "Spam", "spam", QUrl::fromLocalFile(existing), ""},
        {2, "Spam", "spam", std::nullopt, ""},
    };
    for (const auto &c : cases) {
        const TRVList::Ptr list = TRVList::make(c.type);
        list->name = c.name;
        list->tableName = c.table;
        list->url = c.url;
        // Both flags start out true, so a refused row passes only if validation itself clears
        // them.
        list->valid = list->configured = true;
        // The list is registered while it is validated, so the accepted rows also show that it
        // does not count its own name and table as taken.
        allLists().append(list);
        const auto [ok, message] = list->validate(firewallModel());
        allLists().removeLast();
        const bool expectOk = *c.message == '\0';
        EXPECT_EQ(ok, expectOk) << c.name << " " << c.table;
        EXPECT_EQ(message, c.message) << c.name << " " << c.table;
        EXPECT_EQ(list->valid, expectOk);
        EXPECT_EQ(list->configured, expectOk);
    }
    // The main lists are valid as they are.
    const TRVList::Ptr block = TRVList::make(3);
    // Even with its table name taken away a main list passes, so none of the rules above are
    // applied to it.
    block->tableName.clear();
    EXPECT_EQ(block->validate(firewallModel()), std::make_pair(true, QString()));
}

TEST_F(ListFixture, LocalFileReadsItsEntries)
{
    // The rows cover both line break styles, Windows pairs and bare carriage returns, a last line
    // without a break, and words after an address, with or without a "#".
    const struct {
        QByteArray contents;
        QStringList entries;
    } cases[] = {
        {"1.2.3.4\r\n5.6.7.0/24\r\n", {"1.2.3.4", "5.6.7.0/24"}},
        {"1.2.3.4\r5.6.7.0/24\r", {"1.2.3.4", "5.6.7.0/24"}},
        {"1.2.3.4", {"1.2.3.4"}},
        {"5.6.7.0/24 # spam\n1.2.3.4 dropped host\n# none\n", {"5.6.7.0/24", "1.2.3.4"}},
        {"", {}},
    };
    for (const auto &c : cases) {
        const TRVList::Ptr list = fileList(writeFile("list.txt", c.contents));
        // This entry must be gone after every row, which shows that a reload replaces and does not
        // add. It goes even with the empty file: no good read came before, so there are no last
        // good addresses to keep.
        list->addresses.append(TVAddress::make("9.9.9.9"));
        list->reloadAddresses(firewallModel());
        EXPECT_EQ(texts(*list), c.entries) << c.contents.toStdString();
        allLists().clear();
    }
    const QStringList printed = Printed::instance().take();
    ASSERT_FALSE(printed.isEmpty());
    EXPECT_TRUE(printed.first().startsWith("getlistFromURL file://")) << printed.first().toStdString();
}

// A file read well once and then damaged, emptied or made unreadable keeps
// the addresses it gave, and the log says why; a good file is read again
// as soon as it is back.
TEST_F(ListFixture, ADamagedOrUnreadableFileKeepsTheLastGoodAddresses)
{
    const QByteArray good = "1.2.3.4\n5.6.7.0/24\n";
    // Each row replaces a file that has just given two addresses. The PNG row passes its length of
    // 16, since its text holds zero bytes and would otherwise end at the first. "1.2.3." breaks
    // off inside its only address, so no entry is left. The last row puts a folder at the path,
    // which exists but cannot be read as a file.
    const struct {
        const char *what;
        QByteArray contents;
        bool unreadable;
        const char *said;
    } cases[] = {
        {"emptied", QByteArray(), false, "holds no address"},
        {"zeroed", QByteArray(good.size(), '\0'), false, "holds no address"},
        {"another format", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false, "holds no address"},
        {"an error page", "<html><body>\n<h1>502 Bad Gateway</h1>\n</body></html>\n", false, "holds no address"},
        {"cut inside its first address", "1.2.3.", false, "holds no address"},
        {"a folder", QByteArray(), true, "could not be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeFile("list.txt", good);
        const TRVList::Ptr list = fileList(path);
        list->reloadAddresses(firewallModel());
        ASSERT_EQ(texts(*list), QStringList({"1.2.3.4", "5.6.7.0/24"}));
        // Drops the lines of the good read, so that the search below sees only what the damaged
        // file caused.
        Printed::instance().take();
        if (c.unreadable) {
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(QDir().mkdir(path));
        } else {
            writeFile("list.txt", c.contents);
        }
        list->reloadAddresses(firewallModel());
        EXPECT_EQ(texts(*list), QStringList({"1.2.3.4", "5.6.7.0/24"}));
        const QStringList said = Printed::instance().take().filter(QLatin1String(c.said));
        // Exactly one line may give the reason; it has to name the file and the number of
        // addresses kept.
        ASSERT_EQ(said.size(), 1);
        EXPECT_TRUE(said[0].contains(path) && said[0].contains("keeps its 2 addresses")) << said[0].toStdString();
        if (c.unreadable) {
            // The folder has to go before a file can be written at the same path again.
            ASSERT_TRUE(QDir().rmdir(path));
        }
        writeFile("list.txt", "9.9.9.9\n");
        list->reloadAddresses(firewallModel());
        // The new address replaces the two kept ones, so keeping them was no lasting state.
        EXPECT_EQ(texts(*list), QStringList {"9.9.9.9"});
        allLists().clear();
    }
    // Comments and blank lines alone are a list the user emptied.
    const TRVList::Ptr list = fileList(writeFile("list.txt", good));
    list->reloadAddresses(firewallModel());
    writeFile("list.txt", "# nothing blocked now\n\n");
    list->reloadAddresses(firewallModel());
    EXPECT_TRUE(texts(*list).isEmpty());
}

TEST_F(ListFixture, InvalidOrMissingFileLeavesTheListEmpty)
{
    // This path never existed, so validation fails, and the reload ends with the entries cleared
    // and the list invalid. That differs from a path that exists but cannot be read, where the
    // addresses of the last good read stay.
    const TRVList::Ptr list = fileList(dir.filePath("gone.txt"));
    list->addresses.append(TVAddress::make("9.9.9.9"));
    list->reloadAddresses(firewallModel());
    EXPECT_TRUE(list->addresses.isEmpty());
    EXPECT_FALSE(list->valid);
}

// A list that is not UTF-8 still gives its addresses, and says how it was
// read; lines without an address are dropped silently.
TEST_F(ListFixture, ForeignEncodingsAreReadAndReported)
{
    // The byte e9 is an accented letter in Latin-1, but in UTF-8 it must be followed by
    // continuation bytes, and here a line break follows. The address on the next line is plain
    // ASCII and reads the same either way.
    const TRVList::Ptr list = fileList(writeFile("list.txt", "caf\xe9\n1.2.3.4\nnothing here\n"));
    list->reloadAddresses(firewallModel());
    EXPECT_EQ(texts(*list), QStringList {"1.2.3.4"});
    const QString log = Printed::instance().take().join('\n');
    EXPECT_TRUE(log.contains("is not UTF-8 text")) << log.toStdString();
    EXPECT_FALSE(log.contains("skipped")) << log.toStdString();
}

TEST_F(ListFixture, AMillionLinesLoad)
{
    QByteArray contents;
    contents.reserve(30 * 1000 * 1000);
    for (int i = 0; i < 1000000; ++i) {
        // The counter is split into bytes, so every number fits an address part; the highest stays
        // at 15 for a million lines. For example 70000 gives 1, 17 and 112, and as it divides by
        // four the line reads 10.1.17.112.
        const int a = i >> 16, b = (i >> 8) & 255, c = i & 255;
        switch (i % 4) {
        case 0: contents += QByteArray("10.") + QByteArray::number(a) + '.' + QByteArray::number(b) + '.' + QByteArray::number(c) + '\n'; break;
        case 1: contents += QByteArray("172.16.") + QByteArray::number(b) + ".0/24 # block " + QByteArray::number(i) + '\n'; break;
        case 2: contents += QByteArray("2001:db8::") + QByteArray::number(c, 16) + '\n'; break;
        default: contents += QByteArray("# comment ") + QByteArray::number(i) + '\n'; break;
        }
    }
    const TRVList::Ptr list = fileList(writeFile("big.txt", contents));
    list->reloadAddresses(firewallModel());
    // Repeated entries are kept: the 172.16 lines can form at most 256 different networks, yet all
    // 250000 of them count.
    EXPECT_EQ(list->addresses.size(), 750000) << "three of four lines hold an entry";
    EXPECT_EQ(list->addresses.at(1)->address, "172.16.0.0/24");
}

TEST_F(ListFixture, ReadingOffTheModelThreadSetsEntriesThere)
{
    const TRVList::Ptr list = fileList(writeFile("list.txt", "1.2.3.4\n5.6.7.8\n"));
    // This thread is not the model's, so isCurrent() is false in it and each reload leaves its
    // result as a posted block instead of touching the list.
    std::thread reader([list] {
        list->reloadAddresses(firewallModel());
        list->reloadAddresses(firewallModel());
    });
    // After the join both reloads have finished reading and posting, so the empty list and the
    // count of two blocks below do not depend on timing.
    reader.join();
    EXPECT_TRUE(list->addresses.isEmpty()) << "nothing is set before the model's thread runs";
    EXPECT_EQ(thread->run(), 2);
    EXPECT_EQ(texts(*list), QStringList({"1.2.3.4", "5.6.7.8"})) << "two quick reloads do not add up";
}

// A model given no thread belongs to whichever thread reads it (a tool's).
TEST_F(ListFixture, AModelWithoutAThreadSetsEntriesWhereTheyAreRead)
{
    firewallModel().effects.modelThread = nullptr;
    const TRVList::Ptr list = fileList(writeFile("list.txt", "1.2.3.4\n"));
    std::thread reader([list] { list->reloadAddresses(firewallModel()); });
    // With no thread in the effects the entries are set by the reader itself. Joining it first
    // makes it correct to read them here, and the zero below confirms that nothing was posted.
    reader.join();
    EXPECT_EQ(texts(*list), QStringList {"1.2.3.4"});
    EXPECT_EQ(thread->run(), 0);
}

TEST_F(ListFixture, DownloadSetsEntriesAndRefreshesTheListsPane)
{
    struct Pane : ListChangeObserver {
        int shown = 0;
        void listChanged() override { ++shown; }
    };
    auto pane = std::make_shared<Pane>();
    LocalServer server;
    server.routes["/list.txt"] = "# spam sources\r\n1.2.3.4\r\n5.6.7.0/24 spam\r\n";
    server.routes["/empty"] = "";
    const TRVList::Ptr list = TRVList::make(TRVList::RemoteURL);
    // Stands for earlier contents, which the first two answers must leave alone and the third must
    // replace.
    list->addresses.append(TVAddress::make("9.9.9.9"));

    // Not found, and an empty answer: nothing changes, and each says why.
    ModelEffects effects = firewallModel().effects;
    // Only this copy of the effects knows the pane. The download is handed its effects directly,
    // so the shared model stays as it was.
    effects.listChanges = pane;
    list->downloadAddresses(server.url("/missing"), effects);
    // Waits until the first request has been answered before the second starts, so the server sees
    // them one at a time.
    ASSERT_TRUE(waitFor([&] { return server.served == 1; }));
    list->downloadAddresses(server.url("/empty"), effects);
    ASSERT_TRUE(waitFor([&] { return server.served == 2; }));
    QStringList said;
    ASSERT_TRUE(runUntil([&] {
        // Each take() empties the buffer, so the lines are added up across turns. The line about
        // status 404 may arrive in an earlier turn than the one waited for, and it is checked
        // afterwards.
        said += Printed::instance().take();
        return said.filter("holds no address; the list keeps its 1 addresses").size() == 1;
    })) << said.join('\n').toStdString();
    EXPECT_EQ(said.filter("not downloaded: the server answered with status 404; the list keeps its addresses").size(), 1)
        << said.join('\n').toStdString();
    EXPECT_EQ(texts(*list), QStringList {"9.9.9.9"});
    list->downloadAddresses(server.url("/list.txt"), effects);
    ASSERT_TRUE(runUntil([&] { return list->addresses.size() == 2; }));
    EXPECT_EQ(texts(*list), QStringList({"1.2.3.4", "5.6.7.0/24"}));
    // Three downloads but one refresh: the missing page and the empty answer changed nothing and
    // so did not notify the pane.
    EXPECT_EQ(pane->shown, 1);
}

// A download that did not arrive whole never reaches the list: fewer bytes
// than announced, or an answer that stalls, keep what the list holds and
// say why. Without an announced end, a last line without its line break may
// be an address cut short and is left out.
TEST_F(ListFixture, ADownloadThatDidNotArriveWholeIsNotLoaded)
{
    LocalServer server;
    const QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    // The body is 17 bytes, 8 for the first line and 9 for the second, against the 40 announced.
    // The first address is whole, but none of it may be used.
    server.rawRoutes["/short"] = head + "Content-Length: 40\r\n\r\n1.2.3.4\n192.0.2.1";
    server.rawRoutes["/stalls"] = head + "Content-Length: 40\r\n\r\n1.2.3.4\n192.0.2.1";
    // Sends the same 17 bytes as the short answer but then falls silent, so the download ends by
    // the stall timeout and not by a closed connection.
    server.stalls.append("/stalls");
    server.rawRoutes["/unannounced"] = head + "\r\n1.2.3.4\n192.0.2.1";
    // The 300 milliseconds appear in the expected message as 0.3 seconds. The session belongs to
    // this fixture object, so other tests keep the normal timeout.
    session->setStallTimeout(std::chrono::milliseconds(300));
    const struct {
        const char *path;
        QStringList addresses;
        const char *said;
    } cases[] = {
        {"/short", {"9.9.9.9"}, "did not arrive whole"},
        {"/stalls", {"9.9.9.9"}, "The server sent nothing for 0.3 seconds"},
        {"/unannounced", {"1.2.3.4"}, "its last line was left out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const TRVList::Ptr list = TRVList::make(TRVList::RemoteURL);
        list->addresses.append(TVAddress::make("9.9.9.9"));
        Printed::instance().take();
        list->downloadAddresses(server.url(c.path), firewallModel().effects);
        QStringList said;
        ASSERT_TRUE(runUntil([&] {
            said += Printed::instance().take();
            // The message and the entries can become visible in different turns, so the wait ends
            // only when both are there.
            return !said.filter(QLatin1String(c.said)).isEmpty() && texts(*list) == c.addresses;
        })) << said.join('\n').toStdString();
        EXPECT_EQ(texts(*list), c.addresses);
    }
}

TEST_F(ListFixture, FailedDownloadPrintsTheError)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // Listening on port 0 makes the system pick a free port. Once the server is closed nothing
    // answers there, and the connection fails without any outside host.
    const quint16 port = closed.serverPort();
    closed.close();
    const TRVList::Ptr list = TRVList::make(TRVList::RemoteURL);
    list->downloadAddresses(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)), firewallModel().effects);
    // Looks at the buffer under its lock and leaves it as it is. With take() the first line would
    // be gone by the time the error arrives, and the count might never reach two.
    ASSERT_TRUE(waitFor([] {
        std::lock_guard lock(Printed::instance().mutex);
        return Printed::instance().lines.size() == 2;
    }));
    EXPECT_TRUE(Printed::instance().take().at(1).startsWith("ERROR "));
    EXPECT_TRUE(list->addresses.isEmpty());
}

// A program that gives its model no session downloads nothing, and says so.
TEST_F(ListFixture, ADownloadWithoutASessionIsRefusedAndLogged)
{
    // A working server with the right page stands ready, so the zero requests at the end show that
    // the download was refused and did not merely fail.
    LocalServer server;
    server.routes["/list.txt"] = "1.2.3.4\n";
    const TRVList::Ptr list = TRVList::make(TRVList::RemoteURL);
    list->addresses.append(TVAddress::make("9.9.9.9"));
    ModelEffects effects = firewallModel().effects;
    effects.listSession = nullptr;
    list->downloadAddresses(server.url("/list.txt"), effects);
    const QStringList printed = Printed::instance().take();
    // No waiting is needed, since the refusal is logged before downloadAddresses returns. The
    // first line comes before the error, which is the second.
    ASSERT_EQ(printed.size(), 2) << printed.join('\n').toStdString();
    EXPECT_TRUE(printed.at(1).startsWith("ERROR list http://127.0.0.1:")) << printed.at(1).toStdString();
    EXPECT_TRUE(printed.at(1).contains("no download session")) << printed.at(1).toStdString();
    EXPECT_EQ(texts(*list), QStringList {"9.9.9.9"});
    EXPECT_EQ(server.served, 0);
}

// The whole road of a remote list: validation (https only), the download
// over TLS, the entries on the main queue.
TEST_F(ListFixture, RemoteListReloadsOverHTTPS)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    const std::optional<TestCertificate> made = TestCertificate::make(dir.path());
    if (!made)
        GTEST_SKIP() << "openssl could not make a test certificate";
    // The server presents a certificate made for this test, which no system store knows. It is
    // added to the default CA certificates before the first request, or the TLS handshake would
    // fail.
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificate(made->certificate);
    QSslConfiguration::setDefaultConfiguration(trusted);
    LocalServer server(made->server());
    server.routes["/spam.txt"] = "1.2.3.4\n5.6.7.0/24 # spam\n2001:db8::/48\n";

    const TRVList::Ptr list = TRVList::make(TRVList::RemoteURL);
    list->name = QStringLiteral("Spam");
    list->tableName = QStringLiteral("spam");
    list->url = server.url("/spam.txt", "https");
    allLists().append(list);
    // Goes through the whole reload, validation included, where the earlier tests called the
    // download directly and could therefore use plain HTTP.
    list->reloadAddresses(firewallModel());
    EXPECT_TRUE(list->valid);
    ASSERT_TRUE(runUntil([&] { return list->addresses.size() == 3; })) << Printed::instance().take().join('\n').toStdString();
    EXPECT_EQ(texts(*list), QStringList({"1.2.3.4", "5.6.7.0/24", "2001:db8::/48"}));

    // The same list over plain HTTP is refused before anything is fetched.
    list->url = server.url("/spam.txt", "http");
    // Validation turns the list invalid and empties its three entries. The server's count stays at
    // the one HTTPS request.
    list->reloadAddresses(firewallModel());
    EXPECT_FALSE(list->valid);
    EXPECT_TRUE(list->addresses.isEmpty());
    EXPECT_EQ(server.served, 1);
}

TEST_F(ListFixture, StoredFormOfListsOfEachKind)
{
    const TRVList::Ptr remote = TRVList::make(0);
    // Still named "New List": reading it back fetches nothing.
    remote->tableName = QStringLiteral("spam");
    remote->url = QUrl(QStringLiteral("https://127.0.0.1:1/spam.txt"));
    remote->update = 1;
    remote->log = true;
    remote->addresses.append(TVAddress::make("1.2.3.4"));
    const QVariantMap stored = remote->toDictionary();
    EXPECT_EQ(stored.value("tarvoClassName"), "TRVList");
    EXPECT_EQ(stored.value("url").toUrl(), *remote->url);
    // A remote list stores where its entries come from, not the entries themselves. The main lists
    // have no such source, so they store their addresses and the containers listed in them.
    EXPECT_FALSE(stored.contains("addrs"));
    EXPECT_FALSE(stored.contains("listedContainers"));
    EXPECT_EQ(stored.value("type").metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(TRVList::make(2)->toDictionary().value("url"), DictionaryValues::nullValue());

    const TRVList::Ptr back = TRVList::fromDictionary(stored, firewallModel());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "New List");
    EXPECT_EQ(back->descr, "Remote URL list");
    EXPECT_EQ(back->tableName, "spam");
    EXPECT_EQ(back->url, remote->url);
    EXPECT_EQ(back->update, 1);
    EXPECT_TRUE(back->log);
    // The placeholder name fails validation, so the list comes back unconfigured and without
    // entries, though all its stored settings are there.
    EXPECT_FALSE(back->configured || back->valid);
    EXPECT_TRUE(back->addresses.isEmpty());
    EXPECT_TRUE(back->isEqual(*remote));

    const TRVGroup::Ptr group = TRVGroup::make(firewallModel(), "office", QStringList {"10.1.0.0/16"}, false, std::nullopt);
    // The group and the nation must be registered before the list is read back, because listed
    // containers are looked up among the existing ones and not built anew.
    allGroups().append(group);
    const TRVNation::Ptr nation = TRVNation::make("fr", {"2.0.0.0/12"});
    allNations().append(nation);
    const TRVList::Ptr main = TRVList::make(3);
    main->addresses.append(TVAddress::make("6.6.6.6"));
    main->listedContainers = {group, nation};
    const QVariantMap mainStored = main->toDictionary();
    EXPECT_EQ(mainStored.value("addrs").toStringList(), QStringList {"6.6.6.6"});
    const QVariantList listed = mainStored.value("listedContainers").toList();
    ASSERT_EQ(listed.size(), 2);
    // A nation is stored by its code alone; its networks are not written, so they come from the
    // live nation when the list is read.
    EXPECT_EQ(listed[1].toMap(), (QVariantMap {{"_NATION_ISO_CODE_", "fr"}, {"tarvoClassName", "TRVNation"}}));
    const TRVList::Ptr mainBack = TRVList::fromDictionary(mainStored, firewallModel());
    ASSERT_TRUE(mainBack);
    ASSERT_EQ(mainBack->listedContainers.size(), 2);
    EXPECT_EQ(mainBack->listedContainers[0], group) << "the live group, not a copy";
    EXPECT_EQ(mainBack->listedContainers[1], nation);
    EXPECT_TRUE(TRVList::make(4)->toDictionary().contains("addrs"));
    EXPECT_TRUE(TRVList::make(4)->toDictionary().contains("listedContainers"));
}

TEST_F(ListFixture, ReadingStoredMainListsAndDamagedOnes)
{
    QVariantMap stored = TRVList::make(4)->toDictionary();
    stored["name"] = "Main White List";
    stored["addrs"] = QStringList {"1.1.1.1", "not an address"};
    // None of the three can be resolved: a group that is not registered, a nation without its
    // code, and a class that is neither of the two.
    stored["listedContainers"] = QVariantList {
        QVariantMap {{"tarvoClassName", "TRVGroup"}, {"name", "deleted-group"}},
        QVariantMap {{"tarvoClassName", "TRVNation"}},
        QVariantMap {{"tarvoClassName", "TRVService"}, {"name", "x"}},
    };
    const TRVList::Ptr list = TRVList::fromDictionary(stored, firewallModel());
    ASSERT_TRUE(list);
    // The stored main list name is replaced by the current one during reading.
    EXPECT_EQ(list->name, "Main Pass List");
    EXPECT_EQ(texts(*list), QStringList {"1.1.1.1"});
    EXPECT_TRUE(list->listedContainers.isEmpty());
    EXPECT_TRUE(list->valid);
    // What names nothing known is kept as read, so a save never drops it.
    EXPECT_EQ(list->unresolvedListedContainers.size(), 3);
    EXPECT_EQ(list->toDictionary().value("listedContainers"), stored["listedContainers"]);
    // The record is still of type 4, yet the name becomes that of the block list, so the
    // replacement follows the stored name and not the type.
    stored["name"] = "Main Black List";
    EXPECT_EQ(TRVList::fromDictionary(stored, firewallModel())->name, "Main Block List");

    // Each of these keys is required, so the list is refused when one is missing. It is refused as
    // well when the value is a boolean, which is the wrong type for the texts and the numbers
    // alike.
    for (const char *key : {"name", "descr", "type", "policy", "update"}) {
        QVariantMap damaged = stored;
        damaged.remove(key);
        EXPECT_FALSE(TRVList::fromDictionary(damaged, firewallModel())) << key;
        damaged[key] = true;
        EXPECT_FALSE(TRVList::fromDictionary(damaged, firewallModel())) << key;
    }
    QVariantMap unknownType = stored;
    // List types run from 0 to 4, so a number of the right type but out of range is refused too.
    unknownType["type"] = qlonglong(9);
    EXPECT_FALSE(TRVList::fromDictionary(unknownType, firewallModel()));
    QVariantMap textURL = stored;
    textURL["url"] = "https://127.0.0.1:1/";
    EXPECT_FALSE(TRVList::fromDictionary(textURL, firewallModel())->url) << "a URL stored as text is no URL";
}

TEST_F(ListFixture, StoredWatchedFileListStartsOneObserver)
{
    const QString path = writeFile("list.txt", "1.2.3.4\n");
    const TRVList::Ptr list = fileList(path);
    list->name = QStringLiteral("Office");
    // This update setting is stored with the list, and reading it back starts the watch without a
    // further call.
    list->update = TRVList::kWatchFile;
    const TRVList::Ptr back = TRVList::fromDictionary(list->toDictionary(), firewallModel());
    ASSERT_TRUE(back);
    EXPECT_EQ(texts(*back), QStringList {"1.2.3.4"});
    ASSERT_EQ(watches->paths.size(), 1);
    EXPECT_EQ(watches->paths.value("office_list"), path);
    // The watch has been running since the list was read, so these two calls pass on the same
    // table and path again and must not count as new starts.
    back->startFileObserver(watches.get());
    back->startFileObserver(watches.get());
    EXPECT_EQ(watches->paths.size(), 1) << "one watch per table";
    EXPECT_EQ(watches->started, 1);

    // A missing file stops the table's watch.
    QFile::remove(path);
    // Validation alone ends the watch; neither a reload nor an explicit stop is called here.
    EXPECT_EQ(back->validate(firewallModel()).second, "File not found");
    EXPECT_TRUE(watches->paths.isEmpty());
}

} // namespace
