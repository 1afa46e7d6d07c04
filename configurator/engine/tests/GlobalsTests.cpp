#include "configurator/engine/Globals.h"
#include "platform/foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <QObject>
#include <set>
#include <thread>
#include <vector>

// The model lists hold classes defined elsewhere; a stand-in is enough to
// see the lists report their changes.
class TRVInboundContainer {};
class TRVOutboundContainer {};
class TRVCustomContainer {};
class TRVNATContainer {};
class TRVGroup {};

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

template <class List>
void expectEveryChangePosts(List &list)
{
    using T = typename List::Ptr::element_type;
    NeedsUpdateCounter counter;
    auto a = std::make_shared<T>();
    auto b = std::make_shared<T>();
    list = {a};
    list.append(b);
    list.insert(0, b);
    list.replace(1, b);
    list.removeAt(0);
    EXPECT_EQ(list.removeAll(b), 2);
    EXPECT_EQ(list.removeAll(b), 0) << "removing nothing changes nothing";
    list.clear();
    EXPECT_EQ(counter.count, 7);
    EXPECT_TRUE(list.isEmpty());
}

TEST(Globals, TheFiveContainerListsPostOnEveryChange)
{
    expectEveryChangePosts(allInboundContainers());
    expectEveryChangePosts(allOutboundContainers());
    expectEveryChangePosts(allCustomContainers());
    expectEveryChangePosts(allNATContainers());
    expectEveryChangePosts(allHiddenContainers());
}

TEST(Globals, AssistantSilencesTheChangeReports)
{
    NeedsUpdateCounter counter;
    assistantRunning() = true;
    allInboundContainers().append(std::make_shared<TRVInboundContainer>());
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
    allGroups().append(std::make_shared<TRVGroup>());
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
