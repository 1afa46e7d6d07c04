/*
 * Checks the process-wide objects: first uses racing on several threads must yield one instance
 * each, the named queues must be serial and carry their labels, and a few flags, tables and
 * constants must have their expected values.
 */
#include "configurator/engine/process/Globals.h"
#include "platform/foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <QObject>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(Globals, CreatedOnceFromAnyThread)
{
    // Many threads racing for the first use all get the same objects.
    constexpr int kThreads = 8;
    // Each thread writes only its own four slots, so no lock is needed: thread 2 fills slots 8 to
    // 11. The joins come before any slot is read.
    std::vector<const void *> seen(kThreads * 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            seen[t * 4 + 0] = &appNotificationCenter();
            seen[t * 4 + 1] = &searchQueue();
            seen[t * 4 + 2] = &allHiddenContainers();
            seen[t * 4 + 3] = &portNames();
        });
    }
    for (auto &t : threads)
        t.join();
    for (int k = 0; k < 4; ++k) {
        std::set<const void *> distinct;
        // Slot k of every thread holds the address from the same accessor, so the set must end up
        // with one element.
        for (int t = 0; t < kThreads; ++t)
            distinct.insert(seen[t * 4 + k]);
        EXPECT_EQ(distinct.size(), 1u) << k;
    }
    EXPECT_EQ(&allInboundContainers(), &allInboundContainers());
    EXPECT_NE(static_cast<void *>(&allInboundContainers()), static_cast<void *>(&allHiddenContainers()));
}

TEST(Globals, QueuesAreSerialAndLabelled)
{
    const std::pair<DispatchQueue *, const char *> queues[] = {
        {&mainOpQueue(), "mainOpQueue"},     {&reverseQueue(), "ReverseQueue"},
        {&xpcQueue(), "xpcQueue"},           {&mainSelectionQueue(), "mainSelectionQueue"},
        {&pfControlQueue(), "pfControlQueue"}, {&openPortsQueue(), "openPortsQueue"},
        {&tipsQueue(), "tipsQueue"},         {&searchQueue(), "searchQueue"},
        {&hostsFileQueue(), "hostsFileQueue"},
    };
    for (const auto &[queue, label] : queues) {
        EXPECT_EQ(queue->label(), label);
        EXPECT_EQ(queue->kind(), DispatchQueue::Kind::Serial);
    }
    QString ranOn;
    // sync returns after the block has run, so ranOn can be read straight away.
    mainOpQueue().sync([&] { ranOn = DispatchQueue::current()->label(); });
    EXPECT_EQ(ranOn, "mainOpQueue");
}

TEST(Globals, FlagsTablesAndConstants)
{
    EXPECT_FALSE(configurationLoaded());
    EXPECT_EQ(workingDirectory, "/etc/tarvo/");
    portNames().insert("22", "ssh");
    EXPECT_EQ(portNames().value("22"), "ssh");
    // The table outlives this test, so the entry is removed again.
    portNames().clear();
}

} // namespace
