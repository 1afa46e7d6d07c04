#pragma once
#include "configurator/engine/Globals.h"
#include "configurator/engine/Preferences.h"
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

// The model and the preferences of one ruleset test, put back afterwards.
class RulesetModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = preferencesDictionary();
        clearModel();
        assistantRunning() = true;   // no "tarvoNeedsUpdate" for every list change
    }
    void TearDown() override
    {
        clearModel();
        assistantRunning() = false;
        ASSERT_TRUE(loadPreferences(saved));
    }

    static void clearModel()
    {
        allGroups().clear();
        allLists().clear();
        allNations().clear();
        allServices().clear();
        allBaseRuleContainers().clear();
        allPipes().clear();
        allInboundContainers().clear();
        allOutboundContainers().clear();
        allCustomContainers().clear();
        allNATContainers().clear();
        allHiddenContainers().clear();
    }

    static TRVRule::Ptr option(const QString &text)
    {
        return TRVRule::makeOptionRule(TargetAnchor::root, text, true);
    }
    static TRVRule::Ptr filtering(const TRVRule::FilteringFields &f) { return TRVRule::makeFilteringRule(f); }

    // The three base-rule containers a configuration always carries.
    static void addBaseRules(const TRVRuleList &options, const TRVRuleList &first, const TRVRuleList &second)
    {
        const TRVRuleList parts[] = {options, first, second};
        const char *names[] = {"PF Options", "System Anchors", "Pass Interfaces"};
        for (int i = 0; i < 3; ++i) {
            auto c = std::make_shared<TRVBaseRuleContainer>();
            c->name = QString::fromLatin1(names[i]);
            c->subtype = static_cast<BaseRulesSubType>(i);
            c->rules = parts[i];
            allBaseRuleContainers().append(c);
        }
    }

    static TRVService::Ptr service(const QString &name, const QStringList &ports)
    {
        auto s = TRVService::make(name, ports, std::nullopt, std::nullopt, std::nullopt, false);
        allServices().append(s);
        return s;
    }

    static TRVGroup::Ptr group(const QString &name, const QStringList &addresses)
    {
        auto g = TRVGroup::make(name, addresses, false, std::nullopt);
        allGroups().append(g);
        return g;
    }

    static TRVList::Ptr list(int type, int policy, const QString &name, const QString &table,
                             const QStringList &addresses)
    {
        auto l = TRVList::make(type);
        if (type != TRVList::MainBlockList && type != TRVList::MainPassList) {
            l->name = name;
            l->tableName = table;
            l->policy = policy;
        }
        for (const QString &a : addresses)
            l->addresses.append(TVAddress::make(a));
        allLists().append(l);
        return l;
    }

    // A custom container of the subtype holding the rules, refreshed.
    static void custom(qlonglong subtype, const TRVRuleList &rules)
    {
        auto c = TRVCustomContainer::make(subtype);
        for (const TRVRule::Ptr &r : rules)
            r->refreshText();
        c->rules = rules;
        allCustomContainers().append(c);
    }

    QVariantMap saved;
};
