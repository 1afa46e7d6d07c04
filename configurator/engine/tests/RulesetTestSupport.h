/*
 * Sets up the firewall model for ruleset tests. A builder makes services, groups, lists and
 * containers and appends them to the model it was given, while rules are only returned and reach
 * the model once the caller passes them on in a container. The fixture points that builder at the
 * process-wide model, saves the preferences and empties the model before a test, and reloads the
 * preferences after it. Change announcements stay held from the end of the set-up until the model
 * has been emptied again.
 */
#pragma once
#include "configurator/engine/process/Globals.h"
#include "model/state/Preferences.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNATContainer.h"
#include "model/TRVNation.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVPipe.h"
#include "model/TRVService.h"
#include "model/TVAddress.h"

#include <gtest/gtest.h>

// Builds the model of a ruleset test: every object made here goes into
// `model`.
class RulesetModelBuilder {
public:
    explicit RulesetModelBuilder(FirewallModel &target) : model(target) {}

    // The rule is returned without entering the model; hand it to addBaseRules() or custom() for
    // that.
    static TRVRule::Ptr option(const QString &text)
    {
        return TRVRule::makeOptionRule(TargetAnchor::root, text, true);
    }
    static TRVRule::Ptr filtering(const TRVRule::FilteringFields &f) { return TRVRule::makeFilteringRule(f); }

    // The three base-rule containers a configuration always carries.
    void addBaseRules(const TRVRuleList &options, const TRVRuleList &first, const TRVRuleList &second)
    {
        const TRVRuleList parts[] = {options, first, second};
        const char *names[] = {"PF Options", "System Anchors", "Pass Interfaces"};
        // The index also becomes the BaseRulesSubType, so both arrays must keep the order of that
        // enum: i = 1 gives "System Anchors" the rules in `first`.
        for (int i = 0; i < 3; ++i) {
            auto c = std::make_shared<TRVBaseRuleContainer>();
            c->name = QString::fromLatin1(names[i]);
            c->subtype = static_cast<BaseRulesSubType>(i);
            c->rules = parts[i];
            model.baseRuleContainers.append(c);
        }
    }

    TRVService::Ptr service(const QString &name, const QStringList &ports)
    {
        auto s = TRVService::make(name, ports, std::nullopt, std::nullopt, std::nullopt, false);
        model.services.append(s);
        return s;
    }

    TRVGroup::Ptr group(const QString &name, const QStringList &addresses)
    {
        auto g = TRVGroup::make(model, name, addresses, false, std::nullopt);
        model.groups.append(g);
        return g;
    }

    TRVList::Ptr list(int type, int policy, const QString &name, const QString &table,
                             const QStringList &addresses)
    {
        auto l = TRVList::make(type);
        // For the two main lists the name, table and policy arguments are ignored, and what make()
        // set stays.
        if (type != TRVList::MainBlockList && type != TRVList::MainPassList) {
            l->name = name;
            l->tableName = table;
            l->policy = policy;
        }
        for (const QString &a : addresses)
            l->addresses.append(TVAddress::make(a));
        model.lists.append(l);
        return l;
    }

    // A custom container of the subtype holding the rules, refreshed.
    void custom(qlonglong subtype, const TRVRuleList &rules)
    {
        auto c = TRVCustomContainer::make(subtype);
        // The refresh works through the pointers, so the caller's own rules are changed too.
        for (const TRVRule::Ptr &r : rules)
            r->refreshText();
        c->rules = rules;
        model.customContainers.append(c);
    }

    FirewallModel &model;
};

// The process model and its preferences for tests of what reads them, put
// back afterwards.
class RulesetModel : public ::testing::Test, protected RulesetModelBuilder {
protected:
    RulesetModel() : RulesetModelBuilder(firewallModel()) {}

    void SetUp() override
    {
        // Read before clearModel(), or the saved copy could lack what the clearing removes.
        saved = preferencesDictionary();
        clearModel();
        quiet = firewallModel().modified().hold();   // no announcement for every list change
    }
    void TearDown() override
    {
        clearModel();
        // Released before the load, so that loading the preferences runs with announcements on
        // again.
        quiet.reset();
        ASSERT_TRUE(loadPreferences(saved));
    }

    static void clearModel()
    {
        firewallModel().clearConfiguration();
        // The nations are kept outside the model and need their own clearing.
        allNations().clear();
    }

    QVariantMap saved;
    // Optional, so that the hold can start in SetUp() and end inside TearDown() rather than with
    // the fixture.
    std::optional<ModelChanges::Hold> quiet;
};
