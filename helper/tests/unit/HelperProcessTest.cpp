// The process-level pieces: counting instances, the anchor state, the
// dummynet sanity check and the catalogue of operations.
#include "helper/core/HelperProcess.h"
#include "helper/services/HelperCatalogue.h"
#include "model/CVGetAllPath.h"
#include "platform/foundation/DispatchQueue.h"
#include "protocols/PFHelperProtocol.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <unistd.h>

namespace {

// Tests the parts of the helper that belong to the process as a whole, without starting the
// helper. Instances are counted from lists of program paths, first made up and then taken from the
// running system. The anchor name, the app rule table and the sanity pass are shared state, so the
// tests that set them put them back before they end. The last test holds the catalogue of
// operations against the protocol it describes, entry by entry.
TEST(SingleInstance, CountsOnlyPathsEndingWithTheHelpersName)
{
    struct Case {
        const char *what;
        QStringList paths;
        // Empty counts helpers anywhere; otherwise only those below this folder count.
        QString root;
        int count;
    };
    const QString installed = QStringLiteral("/Library/PrivilegedHelperTools/tarvoapp.pf.helper");
    // The slash before the name is part of the match, so the bare name and "xtarvoapp.pf.helper"
    // count 0. A root has to match as a whole folder: /tmp/ab begins with the same characters as
    // /tmp/a but is not inside it.
    const std::vector<Case> cases = {
        {"no processes", {}, {}, 0},
        {"the helper alone", {installed, "/usr/bin/bash", ""}, {}, 1},
        {"two helpers", {installed, "/root/x/tarvoapp.pf.helper"}, {}, 2},
        {"the name inside a path", {"/opt/tarvoapp.pf.helper/bin/other", "/usr/bin/tarvoapp.pf.helper.old"}, {}, 0},
        {"the name without a folder", {"tarvoapp.pf.helper"}, {}, 0},
        {"a similar name", {"/usr/bin/xtarvoapp.pf.helper"}, {}, 0},
        {"helpers of two roots, seen from one", {"/tmp/a" + installed, "/tmp/b" + installed}, "/tmp/a", 1},
        {"a root whose name starts another's", {"/tmp/ab" + installed}, "/tmp/a", 0},
        {"two helpers in one root", {"/tmp/a" + installed, "/tmp/a/x/tarvoapp.pf.helper"}, "/tmp/a", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(helperInstanceCount(c.paths, c.root), c.count);
    }
}

TEST(SingleInstance, ProcessListAnswersForEveryProcessAndReplacedFilesKeepTheirPath)
{
    const QStringList before = CVGetAllPath().getAllPath();
    EXPECT_FALSE(before.isEmpty());
    // This process is the one program certain to be running, so its own path has to be in the
    // list.
    EXPECT_TRUE(before.contains(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()));

    // A running program whose file was replaced still counts under its name.
    QTemporaryDir dir;
    const QString program = dir.path() + QStringLiteral("/tarvoapp.pf.helper");
    // A copy of sleep under the helper's name is enough, as only the path of the program is looked
    // at. The 60 seconds bound its life if the test ends early.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QProcess running;
    running.start(program, {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted());
    // For a deleted program Linux adds " (deleted)" to the target of /proc/<pid>/exe. The list has
    // to give the path without it, or the name would no longer be at the end.
    ASSERT_TRUE(QFile::remove(program));
    const QStringList after = CVGetAllPath().getAllPath();
    // The list has been taken by now, so the child is ended before the checks.
    running.kill();
    running.waitForFinished();
    EXPECT_TRUE(after.contains(program));
    // Counted inside its own folder: helpers of tests running beside this one
    // come and go machine-wide.
    EXPECT_EQ(helperInstanceCount(after, dir.path()), 1);
}

TEST(AnchorName, BridgeReadsTheSharedState)
{
    EXPECT_EQ(AnchorNameBridge().readanchorname(), QStringLiteral("tarvo.bw"));
    DummynetAnchorState::shared().setAnchorName(QStringLiteral("other.bw"));
    EXPECT_EQ(AnchorNameBridge().readanchorname(), QStringLiteral("other.bw"));
    // Other tests in this process expect this name, as the first line of this one does.
    DummynetAnchorState::shared().setAnchorName(QStringLiteral("tarvo.bw"));
    EXPECT_EQ(DummynetAnchorState::shared().firstPid(), 0);
}

TEST(DummynetSanityCheck, RunsThePassOnTheQueueOnlyWhenTheTableHoldsRules)
{
    // The pass runs on the queue's thread while the test waits on its own, so the counter and the
    // flag are written under this lock.
    std::mutex mutex;
    std::condition_variable ran;
    int passes = 0;
    bool onQueue = false;
    // The pass refers to local variables of this test, so it has to be taken out again before they
    // go.
    setDummynetSanityPass([&] {
        std::lock_guard lock(mutex);
        ++passes;
        onQueue = DispatchQueue::current() == &updatePathsQueue();
        ran.notify_all();
    });
    DummynetAppRules::shared().setRules({});
    EXPECT_FALSE(dummynetSanityCheck());
    // An empty job run with sync waits for whatever was queued before it. A pass queued by mistake
    // would have run by the next line, so the zero is not just read too early.
    updatePathsQueue().sync([] {});
    EXPECT_EQ(passes, 0);

    // One entry is enough, even with no settings in it: what counts is whether the table is empty.
    DummynetAppRules::shared().setRules({{QStringLiteral("/Applications/X.app"), QVariantMap()}});
    EXPECT_TRUE(dummynetSanityCheck());
    {
        std::unique_lock lock(mutex);
        // The condition is tested before waiting, so a pass that has already finished is not
        // missed. Ten seconds is only the bound for a failure.
        ASSERT_TRUE(ran.wait_for(lock, std::chrono::seconds(10), [&] { return passes == 1; }));
        EXPECT_TRUE(onQueue);
    }
    DummynetAppRules::shared().setRules({});
    setDummynetSanityPass(nullptr);
}

TEST(Catalogue, NamesEveryOperationOfTheProtocolInItsOrder)
{
    const auto &operations = XPCInterface::withProtocol<PFHelperProtocol>().operations();
    const auto catalogue = helperCatalogue();
    // Has to stop the test on a difference, since the loop uses one index for both lists.
    ASSERT_EQ(catalogue.size(), operations.size());
    for (size_t i = 0; i < catalogue.size(); ++i) {
        SCOPED_TRACE(catalogue[i].selector);
        EXPECT_STREQ(catalogue[i].selector, operations[i].selector);
        // One ':' per argument, and one more for a reply block.
        const auto colons = QByteArray(catalogue[i].selector).count(':');
        // hasReply counts as 0 or 1. "getVersionWithReply:" has one colon for no arguments and a
        // reply, 0 + 1, and "quitHelper" has none, 0 + 0.
        EXPECT_EQ(colons, qsizetype(std::strlen(catalogue[i].argumentTags)) + catalogue[i].hasReply);
    }
    for (const HelperServiceClass &c : kHelperServiceClasses) {
        EXPECT_TRUE(helperClassServes(c.helperClass, "quitHelper"));
        EXPECT_TRUE(helperClassServes(c.helperClass, "getVersionWithReply:"));
        // The one operation here that depends on the class: DWPFHelperClass must refuse it, and
        // the other classes must serve it.
        EXPECT_EQ(helperClassServes(c.helperClass, "quitHelperAndDisablePf"), c.helperClass != DWPFHelperClass);
    }
}

} // namespace
