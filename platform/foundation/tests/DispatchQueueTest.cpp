/*
 * Drives DispatchQueue through its public calls: serial order, suspension, delays, claims, the
 * shared global and main queues, and the check against a sync that would deadlock. Blocks report
 * through promises, atomics or plain locals, and a plain local is read only after a sync, a
 * future, the end of an event loop or a run on the same thread has put the block before the read.
 * A wait of 50 ms is one expected to time out, so it proves that a block is held back. Tests that
 * need the main queue build their own QCoreApplication and let it go before they end, because Qt
 * allows one at a time.
 */
#include "platform/foundation/DispatchQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(DispatchQueue, SerialQueueRunsBlocksInOrderOneAtATime)
{
    auto q = DispatchQueue::create("pfControlQueue");
    EXPECT_EQ(q->label(), "pfControlQueue");
    // The vector has no lock: the queue running one block at a time is what keeps these writes
    // apart.
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        q->async([&, i] {
            // fetch_add answers the count before the addition, so a block that is alone sees 0 and
            // one that overlaps another sees 1 or more.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    // This empty block queues behind the 200 others, so its return means they are done and their
    // writes can be read here.
    q->sync([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    EXPECT_FALSE(overlapped);
}

TEST(DispatchQueue, CurrentNamesTheRunningQueue)
{
    auto q = DispatchQueue::create("mainOpQueue");
    DispatchQueue *seen = nullptr;
    q->sync([&] { seen = DispatchQueue::current(); });
    EXPECT_EQ(seen, q.get());
    // The mark of the running queue must not outlast the sync, whichever thread ran the block.
    EXPECT_EQ(DispatchQueue::current(), nullptr);
}

TEST(DispatchQueue, SuspendedQueueHoldsBlocksUntilResumed)
{
    auto q = DispatchQueue::create("held");
    // Suspensions are counted: after two of them the first resume below leaves one in force, and
    // only the second lets the block run.
    q->suspend();
    q->suspend();
    std::promise<void> ran;
    auto f = ran.get_future();
    q->async([&] { ran.set_value(); });
    EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
    q->resume();
    EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout); // still one suspension left
    q->resume();
    EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
}

TEST(DispatchQueue, AsyncAfterWaitsAtLeastTheDelay)
{
    auto q = DispatchQueue::create("later");
    QElapsedTimer timer;
    // Started before the block is queued, so the measured time includes the whole delay and cannot
    // come out short of 100 ms by the order of these lines.
    timer.start();
    std::promise<qint64> ran;
    q->asyncAfter(100ms, [&] { ran.set_value(timer.elapsed()); });
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_GE(f.get(), 100);
}

TEST(DispatchQueue, AsyncAfterOnAQueueThatIsGoneDoesNothing)
{
    // Declared outside the scope of the queue, so that a block running late would still write to a
    // live variable and be noticed.
    std::atomic<bool> ran{false};
    {
        auto q = DispatchQueue::create("gone");
        // The scope ends right after this, dropping the test's only reference well before the 30
        // ms are over.
        q->asyncAfter(30ms, [&] { ran = true; });
    }
    // A second queue serves as the clock: its block comes at 80 ms, some 50 ms after the lost
    // block would have been due.
    auto probe = DispatchQueue::create("probe");
    std::promise<void> p;
    probe->asyncAfter(80ms, [&] { p.set_value(); });
    p.get_future().wait();
    EXPECT_FALSE(ran);
}

TEST(DispatchQueue, AQueueReleasedByItsOwnBlockFinishesCleanly)
{
    auto q = DispatchQueue::create("selfReleasing");
    // The pointer lives on the heap so that the block can destroy it while it runs; a captured
    // shared_ptr would go only with the block itself.
    std::shared_ptr<DispatchQueue> *holder = new std::shared_ptr<DispatchQueue>(q);
    std::promise<void> done;
    std::atomic<int> ran{0};
    q->async([&] { ++ran; });
    q->async([holder, &done, &ran] {
        ++ran;
        delete holder; // drops the last reference from inside the queue
        // Reached after the holder is gone, so the running block and its captures have to outlive
        // the reference it dropped.
        done.set_value();
    });
    q.reset();
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(ran.load(), 2);
}

TEST(DispatchQueue, GlobalQueueRunsConcurrently)
{
    // Shared with the blocks, which may still be returning from their wait
    // when the test ends.
    struct Pair {
        // Members are initialised in the order they are declared, so the promises must stand
        // before the futures taken from them.
        std::promise<void> first, second;
        std::shared_future<void> f1 = first.get_future().share();
        std::shared_future<void> f2 = second.get_future().share();
    };
    auto pair = std::make_shared<Pair>();
    // Each block waits for the other: only concurrent execution finishes both.
    DispatchQueue::global().async([pair] {
        // Each block sets its own promise before it waits for the other's. Waiting first would
        // leave both blocked even on a concurrent queue.
        pair->first.set_value();
        pair->f2.wait();
    });
    DispatchQueue::global().async([pair] {
        pair->second.set_value();
        pair->f1.wait();
    });
    EXPECT_EQ(pair->f1.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pair->f2.wait_for(5s), std::future_status::ready);
}

TEST(DispatchQueue, MainQueueRunsOnTheEventLoopThread)
{
    // QCoreApplication keeps a reference to argc and the argv pointer, so these have to be
    // declared before it and outlive it.
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name};
    QCoreApplication app(argc, argv);
    Qt::HANDLE mainThread = QThread::currentThreadId();
    Qt::HANDLE ranOn = nullptr;
    auto worker = DispatchQueue::create("worker");
    worker->async([&] {
        // The worker blocks here until exec() below runs the block, so the test thread must reach
        // its event loop and not wait for the worker first.
        DispatchQueue::main().sync([&] { ranOn = QThread::currentThreadId(); });
        // Queued only after the sync has returned, so ranOn is set by the time the loop ends.
        DispatchQueue::main().async([&] { app.quit(); });
    });
    app.exec();
    EXPECT_EQ(ranOn, mainThread);
}

TEST(DispatchQueue, BlocksDueAfterTheApplicationEndedNeverRun)
{
    // Outlives the application, since both blocks hold a reference to it past the end of the inner
    // scope.
    std::atomic<int> ran{0};
    {
        int argc = 1;
        char name[] = "test";
        char *argv[] = {name};
        QCoreApplication app(argc, argv);
        DispatchQueue::global().asyncAfter(30ms, [&] { ++ran; });
        DispatchQueue::main().asyncAfter(30ms, [&] { ++ran; });
    }
    // Their time comes while nothing is left to run them.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(ran, 0);
}

// What was queued for one application, or posted from another thread while
// it ended, never runs in the next; the next one's main queue works.
TEST(DispatchQueue, TheNextApplicationRunsOnlyItsOwnMainQueueBlocks)
{
    // Static because qAddPostRoutine takes a plain function pointer, so the lambda given to it can
    // capture nothing.
    static std::atomic<int> stale{0};
    // A static keeps its value when the test is repeated in one process, so it is set back here.
    stale = 0;
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name};
    {
        // Registered before the application, so it runs after the queue's
        // own post routine: the application is ending but not yet gone.
        qAddPostRoutine([] {
            // The join makes sure that the block is posted before this routine returns, while the
            // application is still being destroyed.
            std::thread([] { DispatchQueue::main().async([] { ++stale; }); }).join();
        });
        QCoreApplication first(argc, argv);
        DispatchQueue::main().async([] { ++stale; });
        // Ends without its event loop ever running.
    }
    QCoreApplication next(argc, argv);
    bool ran = false;
    DispatchQueue::main().async([&] {
        ran = true;
        next.quit();
    });
    // If the block never comes, this ends the loop after 10 s and the test fails on `ran` instead
    // of hanging.
    QTimer::singleShot(10s, &next, [&] { next.quit(); });
    next.exec();
    EXPECT_TRUE(ran);
    EXPECT_EQ(stale, 0);
}

TEST(DispatchQueue, ClaimedBlockRunsOnTheCallerAsTheQueueBeforeLaterBlocks)
{
    auto q = DispatchQueue::create("claimed");
    auto claim = DispatchQueue::tryClaim(q);
    ASSERT_TRUE(claim);
    std::vector<int> order;
    std::promise<void> laterRan;
    auto later = laterRan.get_future();
    DispatchQueue *seen = nullptr;
    std::thread::id ranOn, laterRanOn;
    bool claimedAgain = true;
    // run() executes the block on this thread, so the locals written in it need no lock when they
    // are read afterwards.
    claim.run([&] {
        seen = DispatchQueue::current();
        ranOn = std::this_thread::get_id();
        // A queue under a claim counts as busy even for the thread that holds the claim.
        claimedAgain = bool(DispatchQueue::tryClaim(q));
        q->async([&] { order.push_back(2); });
        q->async([&] {
            order.push_back(3);
            laterRanOn = std::this_thread::get_id();
            laterRan.set_value();
        });
        // Blocks queued meanwhile wait for the claimed one.
        EXPECT_EQ(later.wait_for(50ms), std::future_status::timeout);
        // Added last in time, 50 ms after 2 and 3 were queued, yet it has to come first in
        // `order`.
        order.push_back(1);
    });
    // Running the block uses the claim up, and it then tests as false.
    EXPECT_FALSE(claim);
    EXPECT_EQ(seen, q.get());
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(claimedAgain);
    EXPECT_EQ(DispatchQueue::current(), nullptr);
    // What was queued meanwhile ran before the claim was let go, on the
    // same thread.
    ASSERT_EQ(later.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(laterRanOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // Returns only if the queue still takes work after the claim has ended.
    q->sync([] {});
}

TEST(DispatchQueue, OnlyAnIdleSerialQueueCanBeClaimed)
{
    auto running = DispatchQueue::create("running");
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    running->async([&, releaseFuture] {
        entered.set_value();
        releaseFuture.wait();
    });
    // Without this wait the block might not have started, and the case would test a queued block
    // instead of a running one.
    entered.get_future().wait();

    auto pending = DispatchQueue::create("pending");
    // Suspended before the block is added, so that the block is sure to be still queued when the
    // claim is tried.
    pending->suspend();
    pending->async([] {});
    auto suspended = DispatchQueue::create("suspended");
    suspended->suspend();
    // The deleter does nothing because the global and main queues are not owned by these pointers.
    const std::shared_ptr<DispatchQueue> unowned(&DispatchQueue::global(), [](DispatchQueue *) {});
    const std::shared_ptr<DispatchQueue> mainQueue(&DispatchQueue::main(), [](DispatchQueue *) {});

    const struct {
        const char *what;
        std::shared_ptr<DispatchQueue> queue;
    } cases[] = {{"a block running", running},
                 {"a block queued", pending},
                 {"suspended", suspended},
                 {"global", unowned},
                 {"main", mainQueue},
                 {"none", nullptr}};
    for (const auto &c : cases)
        EXPECT_FALSE(DispatchQueue::tryClaim(c.queue)) << c.what;

    // Once its block is over the queue can be claimed again (its thread may
    // still be finishing the block when the waiter wakes).
    release.set_value();
    bool claimed = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         !claimed && std::chrono::steady_clock::now() < deadline;) {
        claimed = bool(DispatchQueue::tryClaim(running));
        if (!claimed)
            std::this_thread::yield();
    }
    EXPECT_TRUE(claimed);
    // The queues are not left suspended at their end, and the block held in `pending` is free to
    // run.
    pending->resume();
    suspended->resume();
}

TEST(DispatchQueue, AQueueSuspendedUnderAClaimKeepsWhatWasQueuedUntilResumed)
{
    auto q = DispatchQueue::create("suspendedClaim");
    std::promise<void> ran;
    auto f = ran.get_future();
    // The claim is a temporary that ends with this statement, so the queue is already let go, but
    // still suspended, when the wait below begins.
    DispatchQueue::tryClaim(q).run([&] {
        q->suspend();
        q->async([&] { ran.set_value(); });
    });
    EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
    q->resume();
    EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
}

TEST(DispatchQueue, AClaimLetGoUnusedRunsWhatWasQueuedBehindIt)
{
    auto q = DispatchQueue::create("unused");
    std::promise<void> ran;
    auto f = ran.get_future();
    {
        auto claim = DispatchQueue::tryClaim(q);
        ASSERT_TRUE(claim);
        q->async([&] { ran.set_value(); });
        EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
        // The claim changes hands here. The moved-from one must let nothing go, and the queued
        // block becomes free when `moved` leaves the scope.
        DispatchQueue::Claim moved = std::move(claim);
        EXPECT_TRUE(moved);
    }
    EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
}

using DispatchQueueDeathTest = ::testing::Test;

// The name ends in DeathTest so that GoogleTest runs these before the other suites, while fewer
// threads exist.
TEST(DispatchQueueDeathTest, SyncOntoTheRunningQueueIsCaught)
{
    // In this style the child process starts the test binary afresh instead of going on from a
    // bare fork, which would carry over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto q = DispatchQueue::create("self");
            q->sync([&] { q->sync([] {}); });
        },
        "would deadlock");
}

// Here the outer block runs on the caller's own thread through a claim, so the check cannot rest
// on the queue's own thread alone.
TEST(DispatchQueueDeathTest, SyncOntoAClaimedQueueFromItsBlockIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto q = DispatchQueue::create("claimedSelf");
            DispatchQueue::tryClaim(q).run([&] { q->sync([] {}); });
        },
        "would deadlock");
}
