/*
 * Checks delivery in a notification center: a post calls the matching blocks at once, in the order
 * they were added, and passes them the name, object and user info. Blocks may change the center
 * while it is posting, so delivery has to survive observers being removed or added and posts being
 * nested.
 */
#include "model/state/NotificationCenter.h"

#include <gtest/gtest.h>

namespace {

TEST(NotificationCenter, DeliversToMatchingObserversInOrder)
{
    NotificationCenter center;
    QStringList calls;
    center.addObserver("a", [&](const auto &n) { calls << "first:" + n.name; });
    center.addObserver("b", [&](const auto &n) { calls << "other:" + n.name; });
    center.addObserver("", [&](const auto &n) { calls << "all:" + n.name; });
    center.addObserver("a", [&](const auto &n) {
        calls << "second:" + n.userInfo.value("k").toString() + n.object.toString();
    });
    center.post("a", "obj", {{"k", "v"}});
    EXPECT_EQ(calls, QStringList({"first:a", "all:a", "second:vobj"}));
}

TEST(NotificationCenter, RemovedObserversAreNotCalled)
{
    NotificationCenter center;
    int later = 0;
    // Declared ahead of the first block, which captures it by reference and reads the token only
    // when the post runs.
    NotificationCenter::Token second = 0;
    // The first block removes the second during the same post.
    center.addObserver("x", [&](const auto &) { center.removeObserver(second); });
    second = center.addObserver("x", [&](const auto &) { ++later; });
    center.post("x");
    center.post("x");
    EXPECT_EQ(later, 0);
}

TEST(NotificationCenter, BlocksMayPostAndObserve)
{
    NotificationCenter center;
    int inner = 0;
    center.addObserver("inner", [&](const auto &) { ++inner; });
    center.addObserver("outer", [&](const auto &) {
        center.post("inner");
        center.addObserver("inner", [&](const auto &) { ++inner; });
    });
    center.post("outer");
    // The nested post ran before the new observer was added, so only one block counted. The next
    // post reaches both, giving 1 + 2 = 3.
    EXPECT_EQ(inner, 1);
    center.post("inner");
    EXPECT_EQ(inner, 3);
}

} // namespace
