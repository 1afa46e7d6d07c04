/*
 * Checks that a list wrapper reports each change through its callback, and that the process
 * model's container lists turn such reports into model announcements. The model and its lists are
 * shared by the whole process, so the tests empty the lists they fill. Holding the model silences
 * the reports.
 */
#include "model/state/FirewallModel.h"
#include "model/state/ObservedList.h"

#include <gtest/gtest.h>

namespace {

// Counts the process model's announced changes while it lives.
class NeedsUpdateCounter {
public:
    NeedsUpdateCounter() : m_observer(firewallModel().modified().observe([this] { ++count; })) {}
    int count = 0;

private:
    ModelChanges::Observer m_observer;
};

// Needs no content, as the list compares shared pointers by address.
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
    // The list goes from {a} to {a, b}, then {b, a, b}, and this replaces the middle to give {b,
    // b, b}.
    list.replace(1, b);
    EXPECT_EQ(list.list(), QList<std::shared_ptr<Item>>({b, b, b}));
    list.removeAt(0);
    // Removes two entries but reports once, bringing the count from 5 to 6.
    EXPECT_EQ(list.removeAll(b), 2);
    EXPECT_EQ(changes, 6);
    EXPECT_EQ(list.removeAll(a), 0);
    EXPECT_EQ(changes, 6) << "removing nothing changes nothing";
    list.clear();
    EXPECT_EQ(changes, 7);
    EXPECT_TRUE(list.isEmpty());
}

// The container classes live in their own files; empty pointers are enough
// to see the process model's lists announce their changes.
template <class List>
void expectChangesPost(List &list)
{
    NeedsUpdateCounter counter;
    // Counts as a change even when the list is already empty; with append, insert, removeAt and
    // clear that makes 5.
    list = {};
    list.append({});
    list.insert(0, {});
    EXPECT_EQ(list.size(), 2);
    list.removeAt(0);
    list.clear();
    EXPECT_EQ(counter.count, 5);
}

TEST(ModelLists, TheFiveContainerListsAnnounceEveryChange)
{
    expectChangesPost(allInboundContainers());
    expectChangesPost(allOutboundContainers());
    expectChangesPost(allCustomContainers());
    expectChangesPost(allNATContainers());
    expectChangesPost(allHiddenContainers());
}

TEST(ModelLists, AHeldModelSilencesTheChangeReports)
{
    NeedsUpdateCounter counter;
    {
        const ModelChanges::Hold quiet = firewallModel().modified().hold();
        allInboundContainers().append({});
        allNATContainers() = {};
        firewallModel().markAsModified();
    }
    EXPECT_EQ(counter.count, 0);
    // Takes away the entry added under the hold, so the shared list ends empty, and proves that
    // the model speaks again without catching up.
    allInboundContainers().clear();
    EXPECT_EQ(counter.count, 1);
}

TEST(ModelLists, OtherListsAnnounceNothing)
{
    NeedsUpdateCounter counter;
    // This list is not one of the five that announce, so changing it must leave the counter alone.
    allGroups().append(nullptr);
    allGroups().clear();
    EXPECT_EQ(counter.count, 0);
}

} // namespace
