#include "configurator/engine/Globals.h"
#include "platform/foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <QObject>
#include <set>
#include <thread>
#include <vector>

namespace {

class NeedsUpdateCounter {
public:
    NeedsUpdateCounter()
    {
        m_token = appNotificationCenter().addObserver(kTarvoNeedsUpdate, [this](const auto &note) {
            EXPECT_FALSE(note.object.isValid());
            EXPECT_TRUE(note.userInfo.isEmpty());
            ++count;
        });
    }
    ~NeedsUpdateCounter() { appNotificationCenter().removeObserver(m_token); }
    int count = 0;

private:
    NotificationCenter::Token m_token;
};

struct Item {};

TEST(ObservedList, ReportsEveryChangeAndNothingElse)
{
    int changes = 0;
    ObservedList<Item> list([&] { ++changes; });
    auto a = std::make_shared<Item>();
    auto b = std::make_shared<Item>();
    list = {a};
    list.append(b);
    list.insert(0, b);
    list.replace(1, b);
    EXPECT_EQ(list.list(), QList<std::shared_ptr<Item>>({b, b, b}));
    list.removeAt(0);
    EXPECT_EQ(list.removeAll(b), 2);
    EXPECT_EQ(changes, 6);
    EXPECT_EQ(list.removeAll(a), 0);
    EXPECT_EQ(changes, 6) << "removing nothing changes nothing";
    list.clear();
    EXPECT_EQ(changes, 7);
    EXPECT_TRUE(list.isEmpty());
}

// The container classes live in their own files; empty pointers are enough
// to see the global lists report their changes.
template <class List>
void expectChangesPost(List &list)
{
    NeedsUpdateCounter counter;
    list = {};
    list.append({});
    list.insert(0, {});
    EXPECT_EQ(list.size(), 2);
    list.removeAt(0);
    list.clear();
    EXPECT_EQ(counter.count, 5);
}

TEST(Globals, TheFiveContainerListsPostOnEveryChange)
{
    expectChangesPost(allInboundContainers());
    expectChangesPost(allOutboundContainers());
    expectChangesPost(allCustomContainers());
    expectChangesPost(allNATContainers());
    expectChangesPost(allHiddenContainers());
}

TEST(Globals, AssistantSilencesTheChangeReports)
{
    NeedsUpdateCounter counter;
    assistantRunning() = true;
    allInboundContainers().append({});
    allNATContainers() = {};
    postNeedsUpdate();
    assistantRunning() = false;
    EXPECT_EQ(counter.count, 0);
    allInboundContainers().clear();
    EXPECT_EQ(counter.count, 1);
}

TEST(Globals, OtherListsPostNothing)
{
    NeedsUpdateCounter counter;
    allGroups().append(nullptr);
    allGroups().clear();
    EXPECT_EQ(counter.count, 0);
}

TEST(Globals, CreatedOnceFromAnyThread)
{
    // Many threads racing for the first use all get the same objects.
    constexpr int kThreads = 8;
    std::vector<const void *> seen(kThreads * 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            seen[t * 4 + 0] = &appNotificationCenter();
            seen[t * 4 + 1] = &searchQueue();
            seen[t * 4 + 2] = &allHiddenContainers();
            seen[t * 4 + 3] = &views();
        });
    }
    for (auto &t : threads)
        t.join();
    for (int k = 0; k < 4; ++k) {
        std::set<const void *> distinct;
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
    mainOpQueue().sync([&] { ranOn = DispatchQueue::current()->label(); });
    EXPECT_EQ(ranOn, "mainOpQueue");
}

class Pane : public QObject {};
class Window : public QObject {};

TEST(Globals, RegistriesStoreReplaceLookUpAndRemove)
{
    auto first = std::make_shared<Pane>();
    auto second = std::make_shared<Pane>();
    views().store("rightview", first);
    views().store("rightview", second);
    EXPECT_EQ(views().lookup("rightview"), second);
    EXPECT_EQ(views().lookup<Pane>("rightview"), second);
    EXPECT_EQ(views().lookup<Window>("rightview"), nullptr) << "the caller tests the class";
    EXPECT_EQ(windowControllers().lookup("rightview"), nullptr);
    EXPECT_EQ(views().lookup("helpview"), nullptr);

    std::weak_ptr<Pane> held = second;
    second.reset();
    EXPECT_FALSE(held.expired()) << "the registry holds a strong reference";
    views().remove("rightview");
    EXPECT_TRUE(held.expired());
    EXPECT_FALSE(views().contains("rightview"));
}

TEST(Globals, FlagsTablesAndConstants)
{
    EXPECT_FALSE(configurationLoaded());
    EXPECT_EQ(workingDirectory, "/etc/tarvo/");
    EXPECT_TRUE(pfLogDatabaseURL().isLocalFile());
    EXPECT_TRUE(pfLogDatabaseURL().toLocalFile().endsWith("/var/log/pf.db"));
    portNames().insert("22", "ssh");
    EXPECT_EQ(portNames().value("22"), "ssh");
    portNames().clear();
}

} // namespace
