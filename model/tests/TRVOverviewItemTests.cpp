/*
 * Checks that the two factories, one for a rule line and one for an anchor with child items, fill
 * a tree node's flag, coloured text, icon, info, children and file name, and that a default-made
 * node is empty.
 */
#include "model/PFSyntaxColouring.h"
#include "model/TRVOverviewItem.h"

#include <gtest/gtest.h>

namespace {

TEST(TRVOverviewItem, FactoriesFillTheNode)
{
    const TRVOverviewItem::Ptr rule = TRVOverviewItem::ruleItem("pass quick on lo0 no state", "Always pass loopback interface");
    EXPECT_FALSE(rule->isAnchor);
    // anchor() gives the opposite of isAnchor, here and for the root below, so the two cannot be
    // swapped.
    EXPECT_TRUE(rule->anchor());
    EXPECT_EQ(rule->string, pfSyntaxColouring(false, TextColour::label, false, "pass quick on lo0 no state", 11));
    EXPECT_EQ(rule->string.fontSize, 11);
    EXPECT_FALSE(rule->string.bold || rule->string.wordWrap);
    EXPECT_EQ(rule->image, pfLineIcon("pass quick on lo0 no state"));
    EXPECT_EQ(rule->info, "Always pass loopback interface");
    EXPECT_TRUE(rule->rules.isEmpty() && rule->filename.isEmpty());

    const TRVOverviewItem::Ptr root = TRVOverviewItem::anchorItem("PF Root", {rule}, "Main PF configuration file", "pf.conf");
    EXPECT_TRUE(root->isAnchor);
    EXPECT_FALSE(root->anchor());
    EXPECT_EQ(root->string.text, "PF Root");
    EXPECT_EQ(root->image, "anchorTemplate");
    EXPECT_EQ(root->rules, QList<TRVOverviewItem::Ptr>{rule});
    EXPECT_EQ(root->filename, "pf.conf");

    const TRVOverviewItem plain;
    EXPECT_FALSE(plain.isAnchor);
    EXPECT_TRUE(plain.string.isEmpty() && plain.image.isEmpty() && plain.info.isEmpty());
}

} // namespace
