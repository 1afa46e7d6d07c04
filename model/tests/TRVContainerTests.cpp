/*
 * Checks a container's starting values, the mapping from raw numbers to container types, and the
 * trip of a rule list through its stored dictionary form and back. The two storage tests turn
 * rules into dictionaries and read them again, first intact and then with damaged entries mixed
 * in. The damaged case sends the system log into a shared capture list, so that list is cleared
 * and the sink installed before the reading starts, and the sink is taken out right after it.
 */
#include "model/TRVContainer.h"
#include "model/tests/LogCapture.h"
#include "platform/foundation/SystemLog.h"

#include <gtest/gtest.h>

namespace {

TEST(TRVContainer, FreshContainerHoldsTheInitialValues)
{
    TRVContainer c;
    EXPECT_EQ(c.type, ContainerType::model);
    EXPECT_TRUE(c.name.isEmpty() && c.ports.isEmpty() && c.descr.isEmpty());
    EXPECT_TRUE(c.image.isEmpty() && c.actionImage.isEmpty());
    EXPECT_TRUE(c.rules.isEmpty() && c.dummynetRules.isEmpty());
    EXPECT_FALSE(c.log || c.isUnmanagedOperPorts || c.isHidden || c.isPolicy || c.isHiddenTitle
                 || c.boldTitle || c.italicTitle);
    EXPECT_EQ(c.labelColor, TextColour::label);
    EXPECT_TRUE(c.rulesToDictionaries().isEmpty());
    EXPECT_TRUE(rulesFromDictionaries({}).isEmpty());
}

TEST(TRVContainer, ContainerTypeRawValues)
{
    EXPECT_EQ(containerTypeFromRaw(0), ContainerType::model);
    EXPECT_EQ(containerTypeFromRaw(4), ContainerType::nat);
    EXPECT_EQ(containerTypeFromRaw(5), ContainerType::custom);
    // The result is an optional, so a number outside the range comes back empty rather than as
    // some wrong type: 6 is one past custom, -1 one below model.
    EXPECT_FALSE(containerTypeFromRaw(6).has_value());
    EXPECT_FALSE(containerTypeFromRaw(-1).has_value());
}

TEST(TRVContainer, RuleListKeepsItsOrderThroughDictionaries)
{
    TRVContainer c;
    c.rules << TRVRule::makeOptionRule(std::nullopt, "skip on lo0", false)
            << TRVRule::makeFilteringRule({.action = RuleAction::block, .direction = false})
            << TRVRule::makeScrubRule(std::nullopt, QString("en0"), 1400, false);
    c.dummynetRules << TRVRule::makeDummynetRule({.pipe = "1"});

    const QVariantList stored = c.rulesToDictionaries();
    ASSERT_EQ(stored.size(), 3) << "dummynet rules are never stored";
    const TRVRuleList back = rulesFromDictionaries(stored);
    ASSERT_EQ(back.size(), 3);
    // The lists hold pointers, so both sides are dereferenced to compare content; comparing the
    // pointers would ask for the same object.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(*back[i] == *c.rules[i]) << i;
}

using modeltest::capture;
using modeltest::logged;

TEST(TRVContainer, DamagedEntriesAreLeftOutWithAWarning)
{
    auto good = TRVRule::makeOptionRule(std::nullopt, "skip on lo0", false);
    // The second entry has type 42 and the third is no dictionary at all, so two of four survive,
    // with one warning for each entry left out.
    const QVariantList stored = {good->toDictionary(), QVariantMap{{"type", qlonglong(42)}},
                                 QString("not a dictionary"), good->toDictionary()};
    logged.clear();
    setLogSink(capture);
    const TRVRuleList back = rulesFromDictionaries(stored);
    setLogSink(nullptr);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0]->string, "set skip on lo0");
    EXPECT_EQ(back[1]->string, "set skip on lo0");
    EXPECT_EQ(logged.size(), 2);
}

} // namespace
