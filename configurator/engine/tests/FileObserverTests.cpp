/*
 * Checks how a list that watches a local file follows changes to that file. The fixture registers
 * one list in the global lists, points it at a temporary file and puts a counting pane in the
 * shown-pane seam, so a test can wait for a reload and then read the list's entries. The earlier
 * tests hand events or a table name straight to the reload code; the later ones start an observer
 * on a path and change the file on disk. Lists, observers and pane are process-wide, so they are
 * emptied around each test.
 */
#include "platform/foundation/FileEvents.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/store/TRVFileObserver.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVList.h"
#include "model/tests/ListTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The counters are plain integers that tests read without a lock, so the calls have to arrive on
// the thread that runs the test.
struct CountingPane : QObject, TRVListsPane {
    int shown = 0, status = 0, reloaded = 0;
    void showSelectedList() override { ++shown; }
    void updateListStatus() override { ++status; }
    void reloadAddresses() override { ++reloaded; }
};

class ObserverFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        ASSERT_TRUE(dir.isValid());
        allLists().clear();
        fileObservers().clear();
        path = dir.filePath("office.txt");
        write(path, "1.2.3.4\n");
        list = TRVList::make(TRVList::LocalFile);
        list->name = QStringLiteral("Office");
        list->tableName = QStringLiteral("office_list");
        list->url = QUrl::fromLocalFile(path);
        list->update = TRVList::kWatchFile;
        allLists().append(list);
        shownPane().set(pane);
    }
    void TearDown() override
    {
        shownPane().clear();
        fileObservers().clear();
        allLists().clear();
    }

    static void write(const QString &file, const QByteArray &contents, QIODevice::OpenMode mode = QIODevice::WriteOnly)
    {
        // A failed assertion here returns only from this helper: the failure is recorded, but the
        // calling test carries on. The file is flushed and closed when out goes out of scope, so
        // the bytes are written before the caller continues.
        QFile out(file);
        ASSERT_TRUE(out.open(mode));
        out.write(contents);
    }
    QStringList entries() const
    {
        QStringList texts;
        for (const TVAddress::Ptr &entry : list->addresses)
            texts << entry->address;
        return texts;
    }

    QTemporaryDir dir;
    QString path;
    TRVList::Ptr list;
    std::shared_ptr<CountingPane> pane = std::make_shared<CountingPane>();
};

TEST_F(ObserverFixture, DeliveriesChangeTheListOnTheMainQueue)
{
    using E = FileEvent;
    // Each row gives the delivered events, whether the observer picked up a new file at the path,
    // and the list's update mode afterwards. Delete with Attrib keeps the watch, while Delete
    // alone ends it with 0; a rename ends it only if no new file was followed.
    const struct {
        FileEvents events;
        bool followedNewFile;
        int update;
    } cases[] = {
        {E::Write | E::Extend, false, TRVList::kWatchFile},
        {E::Attrib, false, TRVList::kWatchFile},
        {E::Delete | E::Attrib, false, TRVList::kWatchFile},
        {E::Rename, true, TRVList::kWatchFile},
        {E::Delete, false, 0},
        {E::Rename, false, 0},
    };
    int deliveries = 0;
    for (const auto &c : cases) {
        list->update = TRVList::kWatchFile;
        // Emptied so that the single entry expected below can only come from reading the file
        // again.
        list->addresses.clear();
        auto observer = std::make_shared<TRVFileObserver>();
        observer->tableName = list->tableName;
        observer->handleEvents(c.events, c.followedNewFile);
        EXPECT_EQ(list->update, TRVList::kWatchFile) << "nothing changes before the main queue runs";
        ++deliveries;
        // The pane's counters run on through the loop, so the total is compared: the third case
        // waits until reloaded is 3.
        ASSERT_TRUE(waitFor([&] { return pane->reloaded == deliveries; }));
        EXPECT_EQ(list->update, c.update) << int(c.events);
        EXPECT_EQ(entries(), QStringList {"1.2.3.4"}) << "the list read its file again";
        EXPECT_EQ(pane->shown, deliveries);
        EXPECT_EQ(pane->status, deliveries);
    }
}

TEST_F(ObserverFixture, EventsForAListThatIsGoneChangeNothing)
{
    auto observer = std::make_shared<TRVFileObserver>();
    observer->tableName = QStringLiteral("deleted_list");
    // No registered list has this table name, so the lookup finds nothing, the pane is not told
    // and the fixture's own list keeps its mode.
    reloadWatchedList(observer->tableName, true);
    EXPECT_EQ(pane->reloaded, 0);
    EXPECT_EQ(list->update, TRVList::kWatchFile);
}

TEST_F(ObserverFixture, MissingFileLeavesTheObserverIdle)
{
    TRVFileObserver observer;
    observer.path = dir.filePath("nothing.txt");
    observer.startObserving();
    EXPECT_FALSE(observer.isObserving());
    observer.cancel();
}

TEST_F(ObserverFixture, AppendingReloadsAndAnAtomicSaveKeepsWatching)
{
    // The first entry is loaded before watching starts, so the second one can only come from the
    // append.
    list->reloadAddresses(firewallModel());
    list->startFileObserver(firewallModel().effects.listFiles.get());
    ASSERT_EQ(fileObservers().size(), 1);
    ASSERT_TRUE(fileObservers().first()->isObserving());

    write(path, "5.6.7.0/24 # appended\n", QIODevice::Append);
    ASSERT_TRUE(waitFor([&] { return entries() == QStringList({"1.2.3.4", "5.6.7.0/24"}); }))
        << entries().join(' ').toStdString();
    EXPECT_GE(pane->shown, 1);

    // An editor's atomic save: a new file renamed over the old one.
    const QString temporary = dir.filePath("office.txt.new");
    write(temporary, "9.9.9.9\n");
    // rename replaces the name in one step, so the path never lacks a file. The old entry must
    // disappear and the mode must stay, which shows that the change was not taken for a deletion.
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
    ASSERT_TRUE(waitFor([&] { return entries() == QStringList {"9.9.9.9"}; })) << entries().join(' ').toStdString();
    EXPECT_EQ(list->update, TRVList::kWatchFile);
    ASSERT_EQ(fileObservers().size(), 1);
    EXPECT_TRUE(fileObservers().first()->isObserving());

    // The new file is the one watched now.
    write(path, "8.8.8.8\n", QIODevice::Append);
    ASSERT_TRUE(waitFor([&] { return entries() == QStringList({"9.9.9.9", "8.8.8.8"}); }))
        << entries().join(' ').toStdString();
}

TEST_F(ObserverFixture, DeletingTheFileStopsWatching)
{
    list->startFileObserver(firewallModel().effects.listFiles.get());
    ASSERT_EQ(fileObservers().size(), 1);
    const int before = pane->reloaded;
    ASSERT_TRUE(QFile::remove(path));
    // Waits for the mode and the pane together, so the checks below do not run halfway through the
    // reload.
    ASSERT_TRUE(waitFor([&] { return list->update == 0 && pane->reloaded > before; }));
    EXPECT_TRUE(list->addresses.isEmpty());
    EXPECT_TRUE(fileObservers().isEmpty()) << "the list's validation stopped the observer of its table";
}

} // namespace
