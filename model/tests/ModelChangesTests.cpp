/*
 * Checks how a firewall model tells its observers about changes. Edits made through the model's
 * own methods or its lists reach that model's observers once each, after the edit is done.
 * Observers and holds are objects whose lifetime is the subscription or the silence: moving one
 * hands its role on, and destroying it ends that role. Changes made under a hold are not announced
 * later either.
 */
#include "model/TRVCustomContainer.h"
#include "model/state/FirewallModel.h"

#include <gtest/gtest.h>

namespace {

// Counts the announcements of one model while it lives.
struct Announcements {
    // The callback captures this, so the struct must stay where it was built. Because observer is
    // declared last it is destroyed first, before the count it writes to.
    explicit Announcements(FirewallModel &model) : observer(model.modified().observe([this] { ++count; })) {}
    int count = 0;
    ModelChanges::Observer observer;
};

TRVRule::Ptr optionRule(const QString &text)
{
    return TRVRule::makeOptionRule(std::nullopt, text, false);
}

TEST(ModelDoor, AChangeIsAnnouncedOnceToTheChangedModelOnly)
{
    FirewallModel changed, other;
    Announcements heard(changed), notHeard(other);
    auto container = TRVCustomContainer::make(CustomRuleSubtype::filtering);

    const TRVRule::Ptr first = optionRule("skip on lo0"), second = optionRule("block-policy drop");
    changed.appendRule(*container, first);
    EXPECT_EQ(container->rules, TRVRuleList({first}));
    EXPECT_EQ(heard.count, 1);

    changed.replaceRules(*container, {second, first});
    EXPECT_EQ(container->rules, TRVRuleList({second, first}));
    EXPECT_EQ(heard.count, 2);

    bool editedFirst = false;
    changed.change([&] {
        // Two announcements came before, so a count still at 2 inside the edit proves that the
        // third has not gone out yet.
        editedFirst = heard.count == 2;
        changed.preferences.portKnockingLogHidden = true;
    });
    EXPECT_TRUE(editedFirst) << "the edit runs before the announcement";
    EXPECT_TRUE(changed.preferences.portKnockingLogHidden);
    EXPECT_EQ(heard.count, 3);
    EXPECT_EQ(notHeard.count, 0);
}

TEST(ModelDoor, ObserversHearUntilTheyAreGone)
{
    FirewallModel model;
    int first = 0, second = 0;
    ModelChanges::Observer a = model.modified().observe([&] { ++first; });
    {
        // The second observer hears one change as b and one as moved, then ends with the block.
        // The first hears these two and the one after the block, hence 3 against 2.
        ModelChanges::Observer b = model.modified().observe([&] { ++second; });
        model.markAsModified();
        // Moved, it still observes; the moved-from one removes nothing.
        ModelChanges::Observer moved = std::move(b);
        EXPECT_FALSE(b);
        model.markAsModified();
    }
    model.markAsModified();
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 2);
    // Assigning an empty observer ends the old subscription, so the next change leaves the count
    // at 3.
    a = {};
    model.markAsModified();
    EXPECT_EQ(first, 3);
}

// Whatever changes a held model, lists included, is announced by nobody;
// the model speaks again once the last hold ends.
TEST(ModelDoor, AHeldModelAnnouncesNothing)
{
    FirewallModel model;
    Announcements heard(model);
    auto container = TRVCustomContainer::make(CustomRuleSubtype::filtering);
    {
        ModelChanges::Hold outer = model.modified().hold();
        EXPECT_TRUE(model.modified().held());
        model.customContainers.append(container);
        model.appendRule(*container, optionRule("skip on lo0"));
        model.markAsModified();
        {
            ModelChanges::Hold inner = model.modified().hold();
            // When this block ends, only the moved-to hold releases anything. If the moved-from
            // one released too, the outer hold would be cancelled and the check below would fail.
            ModelChanges::Hold moved = std::move(inner);
            model.natContainers = {};
        }
        EXPECT_TRUE(model.modified().held()) << "the outer hold still lives";
        model.inboundContainers.append({});
        EXPECT_EQ(heard.count, 0);
    }
    EXPECT_FALSE(model.modified().held());
    EXPECT_EQ(model.customContainers.size(), 1);
    EXPECT_EQ(container->rules.size(), 1);
    // A count of 1 after this shows that the changes made under the hold were dropped, not saved
    // up.
    model.customContainers.clear();
    EXPECT_EQ(heard.count, 1);
}

} // namespace
