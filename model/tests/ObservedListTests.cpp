#include "model/state/AppNotifications.h"
#include "model/state/FirewallModel.h"
#include "model/state/ObservedList.h"

#include <gtest/gtest.h>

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

TEST(ModelLists, TheFiveContainerListsPostOnEveryChange)
{
    expectChangesPost(allInboundContainers());
    expectChangesPost(allOutboundContainers());
    expectChangesPost(allCustomContainers());
    expectChangesPost(allNATContainers());
    expectChangesPost(allHiddenContainers());
}

TEST(ModelLists, AssistantSilencesTheChangeReports)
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

TEST(ModelLists, OtherListsPostNothing)
{
    NeedsUpdateCounter counter;
    allGroups().append(nullptr);
    allGroups().clear();
    EXPECT_EQ(counter.count, 0);
}

} // namespace
