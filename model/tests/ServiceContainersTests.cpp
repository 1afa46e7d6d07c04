/*
 * Checks what the inbound and outbound service containers produce: PF rule texts from buildRules,
 * traffic shaping rules from makeDummynetRules, the main policy rows that follow the preferences,
 * and the dictionaries that are stored and read back. The fixture fills shared lists of services,
 * groups, nations, lists and pipes before each test, because reading a container looks up its
 * service and address references there. Most rule tests run a table of cases, each applied to a
 * new container and compared with the expected lines in order. The last test hands stored
 * dictionaries to ConfigurationView and checks the ports it collects for log notices.
 */
#include "model/BuiltInDefaults.h"
#include "model/LogNotificationPorts.h"
#include "model/store/ConfigurationView.h"
#include "model/tests/LogCapture.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVPipe.h"
#include "model/state/FirewallModel.h"
#include "model/state/Preferences.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"

#include "ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The library the containers refer to, and the pipes their references name:
// pipe 1 holds queue 4, pipe 2 holds queue 5.
class ServiceContainers : public ::testing::Test {
protected:
    // GoogleTest creates a new fixture object for each test, so these objects are new each time.
    // The round-trip tests compare pointers with them to prove that reading found the library's
    // own object and did not make a copy.
    TRVService::Ptr ssh = TRVService::make("SSH", {"22"}, QStringList{"tcp"}, QString("Secure shell"), std::nullopt, false);
    TRVService::Ptr dns = TRVService::make("DNS", {"53"}, QStringList{"udp"}, QString("Name service"), std::nullopt, false);
    TRVService::Ptr web = TRVService::make("Web", {"80", "8000:8080"}, QStringList{"tcp", "udp"}, QString("Web"),
                                           std::nullopt, false);
    TRVGroup::Ptr office = TRVGroup::make(firewallModel(), "office", QStringList{"192.168.7.0/24"}, false, std::nullopt);
    // The table name in a rule is not the code given here: "us" appears as <_United_States> and
    // the block list as <_blocklist>, while the group appears under its plain name.
    TRVNation::Ptr nation = TRVNation::make("us", {"3.0.0.0/8"});
    TRVList::Ptr blockList = TRVList::make(TRVList::MainBlockList);

    void SetUp() override
    {
        // The accessors return references to shared lists. Assigning, and clearing the pipes
        // before appending, replaces whatever was in them.
        allServices() = {ssh, dns, web};
        allGroups() = {office};
        allNations() = {nation};
        allLists() = {blockList};
        allPipes().clear();
        // The queue numbers differ from both pipe numbers, so a lookup that took one for the other
        // would show up in the rule text.
        for (auto [pipeNumber, queueNumber] : {std::pair{1, 4}, std::pair{2, 5}}) {
            TRVPipe::Ptr pipe = TRVPipe::makePipe(pipeNumber, 10, true);
            pipe->queues.append(TRVPipe::makeQueue(queueNumber, 50));
            allPipes().append(pipe);
        }
        // Several tests change the preferences and TearDown leaves them as they are, so each test
        // has to start by setting them back to 0.
        prefMainInboundPolicy() = 0;
        prefMainInboundPolicyLogging() = 0;
        prefMainOutboundPolicy() = 0;
        prefMainOutboundPolicyLogging() = 0;
        prefMainOutboundOnlySyn() = 0;
        prefMainOutboundPassDynamic() = 0;
        prefMainOutboundPassLAN() = 0;
        prefMainOutboundAllProtocols() = 0;
    }
    void TearDown() override
    {
        allServices().clear();
        allGroups().clear();
        allNations().clear();
        allLists().clear();
        allPipes().clear();
    }
};

// One row of the inbound table: a text printed on failure, a function that changes a new container
// for ssh, and the rule lines expected afterwards in their exact order.
struct InboundCase {
    const char *what;
    std::function<void(TRVInboundContainer &)> set;
    QStringList lines;
};

// An empty function leaves the container as make creates it, so the first row shows the defaults:
// pass everything and keep state. Expected texts are compared exactly, including the space that
// ends a pass rule without a label.
TEST_F(ServiceContainers, InboundRulesForEverySetting)
{
    // adaptive_conns and adaptive_secs become the two halves of the rate, so 5 and 60 give 5/60:
    // PF moves an address that opens more than 5 connections in 60 seconds into the bruteforce
    // table. The space at the end separates the limits from a label.
    const QString rate = "(max-src-conn-rate 5/60, overload <bruteforce> flush global) ";
    const InboundCase cases[] = {
        {"pass all, stateful", [](auto &) {},
         {"pass in proto tcp from any to any port {22} flags S/SA keep state "}},
        {"pass all, any flags", [](auto &c) { c.filteringType = 1; },
         {"pass in proto tcp from any to any port {22} flags any keep state "}},
        {"pass all, unknown filtering type counts as stateful", [](auto &c) { c.filteringType = 7; },
         {"pass in proto tcp from any to any port {22} flags S/SA keep state "}},
        {"pass all, stateless with replies, passes logged",
         [](auto &c) {
             // Filtering type 2 keeps no state, so PF would not recognise the replies by itself. A
             // second rule in the other direction lets them out, with the service port as the
             // source.
             c.filteringType = 2;
             // 1 logs passes, 2 logs blocks and 3 logs both; a rule of the kind that is not chosen
             // gets no log keyword.
             c.setLogging(1);
         },
         {"pass in log (user) proto tcp from any to any port {22} flags any no state ",
          "pass out log (user) proto tcp from any port {22} to any flags any no state"}},
        {"UDP only, stateful: no flags", [this](auto &c) { c.setService(dns); },
         {"pass in proto udp from any to any port {53} keep state "}},
        {"UDP only, any flags: still no flags",
         [this](auto &c) {
             // TCP flags mean nothing for a UDP packet, so a service with UDP alone gets a
             // stateful rule without a flags part, whichever of the two stateful types is chosen.
             c.setService(dns);
             c.filteringType = 1;
         },
         {"pass in proto udp from any to any port {53} keep state "}},
        {"UDP only, stateless",
         [this](auto &c) {
             c.setService(dns);
             // The stateless form does write "flags any" for UDP alone, on the rule and on its
             // reply.
             c.filteringType = 2;
         },
         {"pass in proto udp from any to any port {53} flags any no state ",
          "pass out proto udp from any port {53} to any flags any no state"}},
        {"TCP and UDP with a range",
         [this](auto &c) { c.setService(web); },
         {"pass in proto {tcp, udp} from any to any port {80, 8000:8080} flags S/SA keep state "}},
        {"block all, blocks logged",
         [](auto &c) {
             // Only the logging choice reaches a block rule. The filtering type, the connection
             // limits and the label set below leave no trace in the text, and there is no reply
             // rule.
             c.policy = InboundPolicy::blockAll;
             c.setLogging(2);
             c.filteringType = 2;
             c.adaptive = true;
             c.traffic = true;
         },
         {"block in log (user) proto tcp from any to any port {22}"}},
        {"block all, only passes logged",
         [](auto &c) {
             c.policy = InboundPolicy::blockAll;
             c.setLogging(1);
         },
         {"block in proto tcp from any to any port {22}"}},
        {"adaptive limits and label",
         [](auto &c) {
             // Fixes the order at the end of the rule: state first, then the limits, then the
             // label with the service name.
             c.adaptive = true;
             c.adaptive_conns = 5;
             c.adaptive_secs = 60;
             c.traffic = true;
         },
         {"pass in proto tcp from any to any port {22} flags S/SA keep state " + rate + "label \"SSH\""}},
        {"label alone",
         [](auto &c) { c.traffic = true; },
         {"pass in proto tcp from any to any port {22} flags S/SA keep state label \"SSH\""}},
        // PF keeps source limits in state entries and refuses them on a
        // stateless rule: the protected rule keeps state, its replies do not.
        {"adaptive limits under stateless filtering keep state",
         [](auto &c) {
             // Type 2 still decides the flags here, so the rule says "flags any" although it keeps
             // state.
             c.filteringType = 2;
             c.adaptive = true;
             c.adaptive_conns = 5;
             c.adaptive_secs = 60;
         },
         {"pass in proto tcp from any to any port {22} flags any keep state " + rate,
          "pass out proto tcp from any port {22} to any flags any no state"}},
        {"block by default, nothing listed", [](auto &c) { c.policy = InboundPolicy::passListed; },
         {"block in proto tcp from any to any port {22}"}},
        {"block by default, pass a group and a nation, stateless, all logged",
         [this](auto &c) {
             // PF applies the last rule that matches unless one is marked quick. The general block
             // therefore has to come first and the passes for listed addresses after it.
             c.policy = InboundPolicy::passListed;
             c.filteringType = 2;
             c.setLogging(3);
             // Each listed container brings its own pass rule and, without state, its own reply
             // rule: one block plus two pairs makes five lines, in the order of this list.
             c.addressesContainers = {office, nation};
         },
         {"block in log (user) proto tcp from any to any port {22}",
          "pass in log (user) proto tcp from <office> to any port {22} flags any no state ",
          "pass out log (user) proto tcp from any port {22} to <office> flags any no state",
          "pass in log (user) proto tcp from <_United_States> to any port {22} flags any no state ",
          "pass out log (user) proto tcp from any port {22} to <_United_States> flags any no state"}},
        {"pass by default, nothing listed, stateless",
         [](auto &c) {
             // With nothing listed there is no exception to write, so the result equals that of
             // passing everything.
             c.policy = InboundPolicy::passAllExceptListed;
             c.filteringType = 2;
         },
         {"pass in proto tcp from any to any port {22} flags any no state ",
          "pass out proto tcp from any port {22} to any flags any no state"}},
        {"pass by default, block a group and a list, UDP only, blocks logged",
         [this](auto &c) {
             // The label goes on the default pass rule only, and logging choice 2 marks only the
             // blocks. Each listed container adds one block rule after the pass.
             c.setService(dns);
             c.policy = InboundPolicy::passAllExceptListed;
             c.setLogging(2);
             c.traffic = true;
             c.addressesContainers = {office, blockList};
         },
         {"pass in proto udp from any to any port {53} keep state label \"DNS\"",
          "block in log (user) proto udp from <office> to any port {53}",
          "block in log (user) proto udp from <_blocklist> to any port {53}"}},
        {"hidden", [](auto &c) { c.policy = InboundPolicy::hidden; }, {}},
        {"custom", [](auto &c) { c.policy = InboundPolicy::custom; }, {}},
        {"policy out of range", [](auto &c) { c.policy = static_cast<InboundPolicy>(6); }, {}},
        {"negative policy", [](auto &c) { c.policy = static_cast<InboundPolicy>(-1); }, {}},
        {"logging out of range", [](auto &c) { c.setLogging(4); }, {}},
        {"no service", [](auto &c) { c.setService(nullptr); }, {}},
    };
    // The rows at the end of the table expect an empty list: the hidden and custom policies, a
    // policy or logging value outside the known range, and a missing service build no rule. An
    // unknown filtering type is different and counts as stateful.
    for (const InboundCase &c : cases) {
        // Each case gets its own container, so no setting carries over from the row before.
        TRVInboundContainer::Ptr container = TRVInboundContainer::make(ssh);
        c.set(*container);
        const QStringList got = ruleTexts(container->buildRules(firewallModel()));
        EXPECT_EQ(got, c.lines) << c.what << showLines(got);
    }
}

TEST_F(ServiceContainers, InboundCommentsNameServiceAndTable)
{
    // Policy 2 is passListed. Without state, the one group gives a default block, a pass and a
    // reply rule, three in all.
    TRVInboundContainer::Ptr c = TRVInboundContainer::make(ssh, 2);
    c->filteringType = 2;
    c->addressesContainers = {office};
    const TRVRuleList rules = c->buildRules(firewallModel());
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules[0]->comment, "Block by default all connections to service SSH");
    EXPECT_EQ(rules[1]->comment, "Pass inbound connections to service SSH from addresses in PF table office");
    EXPECT_EQ(rules[2]->comment,
              "Pass inbound connections outgoing replies from service SSH to addresses in PF table office");
    // A quick rule would end the evaluation at once, so a quick default rule in front would keep
    // the rules for listed addresses from being reached.
    for (const TRVRule::Ptr &r : rules) {
        EXPECT_EQ(r->targetAnchor, TargetAnchor::inbound);
        EXPECT_TRUE(r->isHardcoded);
        EXPECT_FALSE(r->quick);
    }
    // The count is three again but made up differently: the default pass has a reply rule, while
    // the blocked group needs only its block.
    c->policy = InboundPolicy::passAllExceptListed;
    const TRVRuleList byDefault = c->buildRules(firewallModel());
    ASSERT_EQ(byDefault.size(), 3);
    EXPECT_EQ(byDefault[0]->comment, "Pass by default all connections to service SSH");
    EXPECT_EQ(byDefault[1]->comment, "Pass by default inbound connections outgoing replies from service SSH");
    EXPECT_EQ(byDefault[2]->comment, "Block inbound connections to service SSH from PF table office");
}

// An exception that cannot be written never lets the excepted addresses in:
// the service is blocked until the group is there again, and the stored
// reference is kept meanwhile. Missing passes only pass fewer.
TEST_F(ServiceContainers, InboundMissingExceptionBlocksTheService)
{
    // Policy 3 is passAllExceptListed, which makes the group an exception that has to be blocked.
    TRVInboundContainer::Ptr c = TRVInboundContainer::make(ssh, 3);
    c->addressesContainers = {office};
    c->rules = c->buildRules(firewallModel());
    const QVariantMap stored = c->toDictionary();
    // The dictionary was written while the group still existed. Emptying the library now leaves a
    // stored reference that reading cannot resolve.
    allGroups().clear();

    const TRVInboundContainer::Ptr read = TRVInboundContainer::fromDictionary(stored, firewallModel());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->rules.size(), 1);
    EXPECT_EQ(read->rules[0]->string, "block in proto tcp from any to any port {22}");
    // Writing the container again must give back the reference that was not found; otherwise
    // saving once without the group would lose the exception for good.
    EXPECT_EQ(read->toDictionary().value("addressesContainers"), stored.value("addressesContainers"));
    // A second way for an exception to lack a table: a null entry in the list itself. The
    // unresolved references are cleared first, so the null entry alone has to cause the block.
    read->addressesContainers = {nullptr};
    read->unresolvedAddressContainers.clear();
    EXPECT_EQ(read->buildRules(firewallModel()).size(), 1) << "a listed container without a table";

    // With the group back, the same dictionary gives the default pass and the block for the group
    // again.
    allGroups() = {office};
    const TRVInboundContainer::Ptr again = TRVInboundContainer::fromDictionary(stored, firewallModel());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rules.size(), 2);
    EXPECT_TRUE(again->unresolvedAddressContainers.isEmpty());

    allGroups().clear();
    QVariantMap passSome = stored;
    // Under policy 2 the missing group would only have been let in, so the default block is all
    // that remains.
    passSome.insert("policy", 2);
    const TRVInboundContainer::Ptr narrower = TRVInboundContainer::fromDictionary(passSome, firewallModel());
    ASSERT_TRUE(narrower);
    ASSERT_EQ(narrower->rules.size(), 1);
    EXPECT_EQ(narrower->rules[0]->action, "block");
}

TEST_F(ServiceContainers, InboundPassAndBlockAllForgetTheListedContainers)
{
    for (InboundPolicy policy : {InboundPolicy::passAll, InboundPolicy::blockAll}) {
        TRVInboundContainer::Ptr c = TRVInboundContainer::make(ssh, InboundPolicy::passAllExceptListed);
        c->addressesContainers = {office, nation};
        // Filled by hand so that changePolicy has both kinds of reference to drop: the ones that
        // were found and the ones that were not.
        c->unresolvedAddressContainers = {{{"tarvoClassName", "TRVGroup"}, {"name", "gone"}}};
        const TRVRuleList listing = c->buildRules(firewallModel());
        EXPECT_EQ(c->addressesContainers.size(), 2) << "building rules changes nothing";
        c->changePolicy(policy);
        EXPECT_TRUE(c->addressesContainers.isEmpty()) << qlonglong(policy);
        EXPECT_TRUE(c->unresolvedAddressContainers.isEmpty()) << qlonglong(policy);
        // The references must also be absent from the stored form, or they would return the next
        // time the container is read.
        EXPECT_FALSE(c->toDictionary().contains("addressesContainers")) << qlonglong(policy);
    }
    TRVInboundContainer::Ptr c = TRVInboundContainer::make(ssh, InboundPolicy::passListed);
    c->addressesContainers = {office};
    // Between the two listing policies the same addresses keep their place and only their meaning
    // turns round, from passed to blocked.
    c->changePolicy(InboundPolicy::passAllExceptListed);
    EXPECT_EQ(c->addressesContainers.size(), 1) << "the other listing policy keeps them";
}

TEST_F(ServiceContainers, InboundMainPolicyRowFollowsThePreferences)
{
    const struct {
        qlonglong policy, logging;
        const char *line;
        const char *actionImage;
    } cases[] = {
        {0, 0, "pass in proto {tcp, udp}", "NSStatusAvailable"},
        {1, 0, "block in proto {tcp, udp}", "action_block"},
        {1, 1, "block in log (user) proto {tcp, udp}", "action_block"},
        // Only exactly 1 blocks; the image still shows any other value as blocking.
        {2, 0, "pass in proto {tcp, udp}", "action_block"},
        {0, 2, "pass in proto {tcp, udp}", "NSStatusAvailable"},
    };
    for (const auto &c : cases) {
        // The accessors return references, so these assignments set the values that
        // makeMainPolicyRow reads. They have to come before the row is made.
        prefMainInboundPolicy() = c.policy;
        prefMainInboundPolicyLogging() = c.logging;
        const TRVInboundContainer::Ptr row = TRVInboundContainer::makeMainPolicyRow(firewallModel());
        // The row arrives with its rules already built, so buildRules is not called here.
        EXPECT_EQ(ruleTexts(row->rules), QStringList{c.line}) << c.policy << c.logging;
        EXPECT_EQ(row->actionImage, c.actionImage) << c.policy;
        EXPECT_EQ(row->rules[0]->comment, "Default Inbound policy rule");
        // In contrast to the rules built for a service, the rule of this row is not marked as
        // hardcoded.
        EXPECT_FALSE(row->rules[0]->isHardcoded);
    }
}

TEST_F(ServiceContainers, DummynetRulesResolveQueuesToTheirPipe)
{
    struct Case {
        const char *what;
        // The sign tells the two kinds of target apart: a positive number is a pipe and a negative
        // one a queue. So 3 gives "pipe 3", and -5 is looked up as queue 5, found in pipe 2, and
        // written as "pipe 2 queue 5". No value means no rule for that direction.
        std::optional<qlonglong> upload, download;
        QStringList inbound, outbound;
    };
    // Upload always leaves the machine and download always enters it, but the service port changes
    // sides. For an inbound container upload is the reply traffic, so port 22 is the source; for
    // an outbound container upload goes to the service, so port 22 is the target.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt, {}, {}},
        {"download pipe 3", std::nullopt, 3,
         {"dummynet in proto tcp from any to any port {22} pipe 3"},
         {"dummynet in proto tcp from any port {22} to any pipe 3"}},
        {"upload queue 5 of pipe 2, download queue 4 of pipe 1", -5, -4,
         {"dummynet out proto tcp from any port {22} to any pipe 2 queue 5",
          "dummynet in proto tcp from any to any port {22} pipe 1 queue 4"},
         {"dummynet out proto tcp from any to any port {22} pipe 2 queue 5",
          "dummynet in proto tcp from any port {22} to any pipe 1 queue 4"}},
        {"orphan queue", -9, std::nullopt,
         {"dummynet out proto tcp from any port {22} to any pipe  queue 9"},
         {"dummynet out proto tcp from any to any port {22} pipe  queue 9"}},
    };
    for (const Case &c : cases) {
        TRVInboundContainer::Ptr in = TRVInboundContainer::make(ssh);
        in->upload = c.upload;
        in->download = c.download;
        const TRVRuleList inRules = in->makeDummynetRules(allPipes());
        EXPECT_EQ(ruleTexts(inRules), c.inbound) << c.what << showLines(ruleTexts(inRules));
        TRVOutboundContainer::Ptr out = TRVOutboundContainer::make(ssh);
        out->upload = c.upload;
        out->download = c.download;
        const TRVRuleList outRules = out->makeDummynetRules(allPipes());
        EXPECT_EQ(ruleTexts(outRules), c.outbound) << c.what << showLines(ruleTexts(outRules));
        // Every rule goes to the dummynet anchor, whichever container made it, and not to the
        // inbound or outbound anchor of the filter rules.
        for (const TRVRule::Ptr &r : inRules + outRules) {
            EXPECT_EQ(r->type, RuleType::dummynet);
            EXPECT_EQ(r->targetAnchor, TargetAnchor::dummynet);
        }
    }
    // When both directions are set, the upload rule comes first; the comments checked below depend
    // on that order.
    TRVInboundContainer::Ptr in = TRVInboundContainer::make(ssh);
    in->upload = -5;
    in->download = 3;
    const TRVRuleList rules = in->makeDummynetRules(allPipes());
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0]->comment, "SSH inbound upload");
    EXPECT_EQ(rules[1]->comment, "SSH inbound download");
    TRVOutboundContainer::Ptr out = TRVOutboundContainer::make(ssh);
    out->upload = 1;
    ASSERT_EQ(out->makeDummynetRules(allPipes()).size(), 1);
    EXPECT_EQ(out->makeDummynetRules(allPipes())[0]->comment, "SSH outbound upload");
    // Upload and download are still set, but without a service there are no ports or protocols to
    // match, so no rule is made.
    in->setService(nullptr);
    EXPECT_TRUE(in->makeDummynetRules(allPipes()).isEmpty());
    // The lookup takes and returns texts. Queue 4 lies in pipe 1; there is no queue 1, only a pipe
    // of that number, so the second call gives an empty text.
    EXPECT_EQ(pipeNumberForQueue(allPipes(), "4"), "1");
    EXPECT_EQ(pipeNumberForQueue(allPipes(), "1"), "");
}

// The outbound counterpart of InboundCase. It is a type of its own because its function takes the
// other container class.
struct OutboundCase {
    const char *what;
    std::function<void(TRVOutboundContainer &)> set;
    QStringList lines;
};

// Outbound containers know three policies, 0 to 2, so 3 is already out of range and builds
// nothing. The rows follow the inbound ones without the address lists and the connection limits.
TEST_F(ServiceContainers, OutboundRulesForEverySetting)
{
    const OutboundCase cases[] = {
        {"pass all, stateful", [](auto &) {},
         {"pass out proto tcp from any to any port {22} flags S/SA keep state "}},
        {"UDP only, stateful", [this](auto &c) { c.setService(dns); },
         {"pass out proto udp from any to any port {53} keep state "}},
        {"any flags", [](auto &c) { c.filteringType = 1; },
         {"pass out proto tcp from any to any port {22} flags any keep state "}},
        {"stateless with replies, labelled, passes logged",
         [](auto &c) {
             // The reply rule is mirrored compared with the inbound case: it passes traffic in,
             // with the service port as the source. Logging and the label appear on both rules.
             c.filteringType = 2;
             c.traffic = true;
             c.setLogging(3);
         },
         {"pass out log (user) proto tcp from any to any port {22} flags any no state label \"SSH\"",
          "pass in log (user) proto tcp from any port {22} to any flags any no state label \"SSH\""}},
        {"block all, blocks logged",
         [](auto &c) {
             // As with inbound blocks, the label is left out although traffic is on.
             c.policy = OutboundPolicy::blockAll;
             c.setLogging(2);
             c.traffic = true;
         },
         {"block out log (user) proto tcp from any to any port {22}"}},
        {"block all, passes logged only", [](auto &c) {
             c.policy = OutboundPolicy::blockAll;
             c.setLogging(1);
         },
         {"block out proto tcp from any to any port {22}"}},
        {"custom", [](auto &c) { c.policy = OutboundPolicy::custom; }, {}},
        {"policy out of range", [](auto &c) { c.policy = static_cast<OutboundPolicy>(3); }, {}},
        {"logging out of range", [](auto &c) { c.setLogging(9); }, {}},
        {"no service", [](auto &c) { c.setService(nullptr); }, {}},
    };
    for (const OutboundCase &c : cases) {
        TRVOutboundContainer::Ptr container = TRVOutboundContainer::make(ssh);
        c.set(*container);
        const QStringList got = ruleTexts(container->buildRules(firewallModel()));
        EXPECT_EQ(got, c.lines) << c.what << showLines(got);
    }
    // Checked outside the table because the table compares only texts, not the comments and the
    // anchor.
    TRVOutboundContainer::Ptr c = TRVOutboundContainer::make(ssh, 0);
    c->filteringType = 2;
    const TRVRuleList rules = c->buildRules(firewallModel());
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0]->comment, "Pass all outbound connections to service SSH");
    EXPECT_EQ(rules[1]->comment, "Pass all outbound connections incoming replies from service SSH");
    EXPECT_EQ(rules[0]->targetAnchor, TargetAnchor::outbound);
}

TEST_F(ServiceContainers, OutboundMainPolicyRowFollowsThePreferences)
{
    struct Case {
        const char *what;
        qlonglong policy, logging, onlySyn, dynamic, lan, allProtocols;
        QStringList lines;
    };
    // With only openings allowed, the row starts with a plain block and then passes packets
    // matching S/SA. Since the last match counts in PF, a packet that the pass does not match is
    // left with the block. The switch for all protocols removes the proto part from both lines.
    const Case cases[] = {
        {"pass, only openings, all protocols", 0, 0, 1, 0, 0, 1, {"block out", "pass out flags S/SA"}},
        {"block ignores only openings", 1, 0, 1, 0, 0, 0, {"block out proto {tcp, udp}"}},
        {"pass any flags, logged", 0, 1, 0, 0, 0, 0, {"pass out log (user) proto {tcp, udp} flags any"}},
        // The LAN rule names the table of the built-in group of local networks.
        {"dynamic ports and LAN after the default", 2, 0, 0, 1, 1, 0,
         {"pass out proto {tcp, udp} flags any",
          "pass out quick proto {tcp, udp} from any to any port {49152:65535} flags any",
          "pass out quick from any to <all-local-nets> flags any"}},
        {"only exactly 1 counts as on", 0, 2, 2, 2, 2, 2, {"pass out proto {tcp, udp} flags any"}},
    };
    // The rules for dynamic ports and the LAN follow the default and are quick, so a match there
    // is final. The LAN rule names no protocol, while the one for dynamic ports is limited to TCP
    // and UDP.
    for (const Case &c : cases) {
        prefMainOutboundPolicy() = c.policy;
        prefMainOutboundPolicyLogging() = c.logging;
        prefMainOutboundOnlySyn() = c.onlySyn;
        prefMainOutboundPassDynamic() = c.dynamic;
        prefMainOutboundPassLAN() = c.lan;
        prefMainOutboundAllProtocols() = c.allProtocols;
        const TRVOutboundContainer::Ptr row = TRVOutboundContainer::makeMainPolicyRow(firewallModel());
        EXPECT_EQ(ruleTexts(row->rules), c.lines) << c.what << showLines(ruleTexts(row->rules));
        EXPECT_EQ(row->actionImage, c.policy != 0 ? "action_block" : "NSStatusAvailable") << c.what;
    }
    // The other preferences still hold the values of the last case, where every switch is 2 and so
    // counts as off. The LAN rule is then the only addition and stands last.
    prefMainOutboundPassLAN() = 1;
    const TRVRuleList rules = TRVOutboundContainer::makeMainPolicyRow(firewallModel())->rules;
    EXPECT_EQ(rules.last()->comment, "Always pass LAN");
    EXPECT_EQ(rules.last()->targetTable, "all-local-nets");
    // Empties the list first so that the search below can only find groups that builtInGroups put
    // there, not the fixture's own.
    allGroups().clear();
    builtInGroups(firewallModel());
    bool declared = false;
    for (const TRVGroup::Ptr &g : allGroups())
        declared = declared || g->name == *rules.last()->targetTable;
    EXPECT_TRUE(declared) << "the table is one the built-in groups declare";
}

TEST_F(ServiceContainers, TextsImagesAndEquality)
{
    // Has two ports and an icon, neither of which the fixture's tcp service offers, to show how
    // ports are joined and that the image is taken over.
    TRVService::Ptr service =
        TRVService::make("Shell", {"22", "2222"}, QStringList{"tcp"}, QString("Remote shell"), QString("shellIcon"), false);
    // Has to be in the library because the hidden container is read back further down, and reading
    // fails for a service that is not found there.
    allServices().append(service);
    const TRVInboundContainer::Ptr in = TRVInboundContainer::make(service, 2, 3);
    EXPECT_EQ(in->name, "Shell");
    // The same ports are joined in two ways: with a space in ports, with a comma in the
    // description.
    EXPECT_EQ(in->ports, "22 2222");
    EXPECT_EQ(in->descr, "Remote shell (22,2222 tcp)");
    EXPECT_EQ(in->image, "shellIcon");
    // Logging choice 3 turns the log flag on; the outbound container below, made without a choice,
    // has it off.
    EXPECT_TRUE(in->log);
    EXPECT_EQ(in->actionImage, "yellowdown");
    // The position in the array is the policy number. Both listing policies, 2 and 3, share one
    // image.
    const char *inboundImages[] = {"passeddown", "blockeddown", "yellowdown", "yellowdown", "ghostTemplate", "greydown"};
    for (qlonglong p = 0; p <= 5; ++p) {
        in->policy = static_cast<InboundPolicy>(p);
        // Setting the policy field does not change the image by itself, so the update has to be
        // called after it.
        in->updateActionImage();
        EXPECT_EQ(in->actionImage, inboundImages[p]);
    }
    // The loop above ended with policy 5, so the image left in place is the one for custom.
    in->policy = static_cast<InboundPolicy>(9);
    in->updateActionImage();
    EXPECT_EQ(in->actionImage, "greydown") << "unknown policies keep the image";
    const char *outboundImages[] = {"passedup", "blockedup", "greyup"};
    const TRVOutboundContainer::Ptr out = TRVOutboundContainer::make(service);
    for (qlonglong p = 0; p <= 2; ++p) {
        out->policy = static_cast<OutboundPolicy>(p);
        out->updateActionImage();
        EXPECT_EQ(out->actionImage, outboundImages[p]);
    }
    EXPECT_FALSE(out->log);

    // A hidden container still holds its service, but it shows no ports, logs nothing and has no
    // rules.
    const TRVInboundContainer::Ptr hidden = TRVInboundContainer::makeHidden(service);
    EXPECT_EQ(hidden->policy, InboundPolicy::hidden);
    EXPECT_TRUE(hidden->isHidden);
    EXPECT_EQ(hidden->ports, "");
    EXPECT_EQ(hidden->logging(), 0);
    EXPECT_EQ(hidden->actionImage, "ghostTemplate");
    EXPECT_TRUE(hidden->rules.isEmpty());
    const TRVInboundContainer::Ptr back = TRVInboundContainer::fromDictionary(hidden->hiddenToDictionary(), firewallModel());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isHidden);
    EXPECT_EQ(back->ports, "22 2222") << "read back, the ports come from the service";

    // Equality looks at the class and the service, not at the settings: the left container has
    // policy 9 by now, the right one policy 0. Two containers without a service are equal as well.
    EXPECT_TRUE(in->isEqual(*TRVInboundContainer::make(service, 0)));
    EXPECT_FALSE(in->isEqual(*TRVInboundContainer::make(ssh)));
    EXPECT_FALSE(in->isEqual(*out)) << "another class";
    EXPECT_TRUE(out->isEqual(*TRVOutboundContainer::make(service, 1)));
    EXPECT_FALSE(in->isEqual(*TRVInboundContainer::make(nullptr)));
    EXPECT_TRUE(TRVInboundContainer::make(nullptr)->isEqual(*TRVInboundContainer::make(nullptr)));

    // Both rows have fixed names instead of a service name. The title row is marked as hidden
    // besides being a title, so code that looks for hidden containers has to check isHiddenTitle
    // too.
    const TRVInboundContainer::Ptr unmanaged = TRVInboundContainer::makeUnmanagedRow();
    EXPECT_EQ(unmanaged->name, "Unmanaged Open Ports");
    EXPECT_TRUE(unmanaged->isUnmanagedOperPorts);
    EXPECT_EQ(unmanaged->image, "icon_portrange");
    EXPECT_EQ(unmanaged->actionImage, "");
    const TRVInboundContainer::Ptr title = TRVInboundContainer::makeHiddenServicesTitleRow();
    EXPECT_EQ(title->name, "Hidden Services:");
    EXPECT_TRUE(title->isHiddenTitle && title->isHidden);
    EXPECT_EQ(title->policy, InboundPolicy::hidden);
}

TEST_F(ServiceContainers, InboundDictionaryRoundTripKeepsLibraryObjects)
{
    // Shares its name with the fixture's group but not its addresses. It is added behind it, so a
    // lookup that took the last match would be noticed.
    TRVGroup::Ptr sameName = TRVGroup::make(firewallModel(), "office", QStringList{"10.0.0.0/8"}, false, std::nullopt);
    allGroups().append(sameName);
    TRVInboundContainer::Ptr c = TRVInboundContainer::make(ssh, 2, 1);
    // One container of each class, in an order that differs from the library's setup, to show that
    // the stored order is kept.
    c->addressesContainers = {nation, blockList, office};
    c->filteringType = 2;
    c->traffic = true;
    c->adaptive = true;
    c->adaptive_conns = 7;
    c->adaptive_secs = 90;
    c->logNotifications = 2;
    // One queue and one pipe, so that the sign must survive storing as well as the number.
    c->download = -5;
    c->upload = 3;
    // Built here only for the comparison with the rules that reading builds on its own; the
    // dictionary does not contain them.
    c->rules = c->buildRules(firewallModel());

    const QVariantMap stored = throughArchive(c->toDictionary());
    // This key starts with a small letter, while the dictionary of a single rule uses
    // "TarvoClassName". The two are different keys and must not be mixed.
    EXPECT_EQ(stored.value("tarvoClassName"), "TRVInboundContainer");
    EXPECT_EQ(stored.value("type").toLongLong(), 2);
    const QVariantList refs = stored.value("addressesContainers").toList();
    ASSERT_EQ(refs.size(), 3);
    // A nation is stored by its code and class alone. The list and the group are stored with their
    // full dictionaries.
    EXPECT_EQ(refs[0].toMap(), (QVariantMap{{"_NATION_ISO_CODE_", "us"}, {"tarvoClassName", "TRVNation"}}));
    EXPECT_EQ(refs[1].toMap(), blockList->toDictionary());
    EXPECT_EQ(refs[2].toMap(), office->toDictionary());
    EXPECT_FALSE(stored.contains("rules"));

    const TRVInboundContainer::Ptr back = TRVInboundContainer::fromDictionary(stored, firewallModel());
    ASSERT_TRUE(back);
    // Compares pointers, not contents, as do the checks on the address containers below.
    EXPECT_EQ(back->service, ssh) << "the library's own service";
    ASSERT_EQ(back->addressesContainers.size(), 3);
    EXPECT_EQ(back->addressesContainers[0], nation);
    EXPECT_EQ(back->addressesContainers[1], blockList);
    EXPECT_EQ(back->addressesContainers[2], office) << "the first group of that name";
    EXPECT_EQ(back->toDictionary(), c->toDictionary());
    EXPECT_EQ(ruleTexts(back->rules), ruleTexts(c->rules));
    EXPECT_EQ(back->download, -5);
    EXPECT_EQ(back->upload, 3);
    EXPECT_EQ(back->actionImage, "yellowdown");
    EXPECT_TRUE(back->log);

    // Policy 5 keeps the stored rules as they were.
    TRVInboundContainer::Ptr custom = TRVInboundContainer::make(ssh, 0);
    custom->policy = InboundPolicy::custom;
    // No setting of an ssh container produces this text, so finding it after reading proves that
    // it came from the stored rules.
    custom->rules.append(TRVRule::makeOptionRule(TargetAnchor::inbound, "skip on lo0", false));
    const QVariantMap customStored = throughArchive(custom->toDictionary());
    EXPECT_FALSE(customStored.contains("addressesContainers"));
    const TRVInboundContainer::Ptr customBack = TRVInboundContainer::fromDictionary(customStored, firewallModel());
    ASSERT_TRUE(customBack);
    EXPECT_EQ(ruleTexts(customBack->rules), ruleTexts(custom->rules));
    EXPECT_EQ(customBack->actionImage, "greydown");
}

TEST_F(ServiceContainers, InboundDictionaryDefaultsAndHiddenTie)
{
    const QVariantMap service = ssh->toDictionary();
    // The hidden flag and policy 4 each imply the other: the flag overrides a stored policy of 0,
    // and policy 4 sets the flag when it is missing.
    const struct {
        const char *what;
        QVariantMap stored;
        InboundPolicy policy;
        bool hidden;
    } cases[] = {
        {"hidden flag wins", {{"service", service}, {"isHidden", true}, {"policy", qlonglong(0)}}, InboundPolicy::hidden, true},
        {"policy 4 hides", {{"service", service}, {"policy", qlonglong(4)}}, InboundPolicy::hidden, true},
        {"neither", {{"service", service}, {"policy", qlonglong(3)}}, InboundPolicy::passAllExceptListed, false},
    };
    for (const auto &c : cases) {
        const TRVInboundContainer::Ptr back = TRVInboundContainer::fromDictionary(c.stored, firewallModel());
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->policy, c.policy) << c.what;
        EXPECT_EQ(back->isHidden, c.hidden) << c.what;
        // None of the stored dictionaries holds the connection limits, so these are the values
        // used for missing keys: 3 connections in 30 seconds.
        EXPECT_EQ(back->adaptive_conns, 3);
        EXPECT_EQ(back->adaptive_secs, 30);
        EXPECT_FALSE(back->download);
    }
    const TRVInboundContainer::Ptr nulls = TRVInboundContainer::fromDictionary(
        {{"service", service}, {"download", QVariant::fromValue(PlistNull{})}, {"upload", QString("3")}}, firewallModel());
    ASSERT_TRUE(nulls);
    // An explicit null counts as no value, just like a missing key.
    EXPECT_FALSE(nulls->download);
    EXPECT_FALSE(nulls->upload) << "a text is no reference";

    // References to nothing in the library are skipped.
    const TRVInboundContainer::Ptr refs = TRVInboundContainer::fromDictionary(
        {{"service", service},
         {"policy", qlonglong(2)},
         {"addressesContainers",
          QVariantList{QVariantMap{{"tarvoClassName", "TRVGroup"}, {"name", "gone"}},
                       QVariantMap{{"name", "office"}},
                       QVariantMap{{"tarvoClassName", "TRVNation"}, {"_NATION_ISO_CODE_", "zz"}},
                       QVariantMap{{"tarvoClassName", "TRVList"}, {"name", "No such list"}},
                       QVariantMap{{"tarvoClassName", "TRVHiddenThing"}, {"name", "office"}},
                       QString("junk"),
                       QVariantMap{{"tarvoClassName", "TRVGroup"}, {"name", "office"}}}}}, firewallModel());
    ASSERT_TRUE(refs);
    // Seven entries are stored and only the last one resolves. The others fail on an unknown name
    // or code, a missing class name, an unknown class, or an entry that is no dictionary.
    ASSERT_EQ(refs->addressesContainers.size(), 1);
    EXPECT_EQ(refs->addressesContainers[0], office);
}

using modeltest::capture;
using modeltest::logged;

TEST_F(ServiceContainers, UnknownServiceGivesNoContainer)
{
    TRVService::Ptr stranger = TRVService::make("Gopher", {"70"}, QStringList{"tcp"}, QString("Menus"), std::nullopt, false);
    // Has the name of a library service but a different port. The name alone is therefore not
    // enough for a match.
    TRVService::Ptr changed = TRVService::make("SSH", {"2222"}, QStringList{"tcp"}, QString("Secure shell"), std::nullopt, false);
    for (const TRVService::Ptr &service : {stranger, changed}) {
        TRVInboundContainer::Ptr in = TRVInboundContainer::make(service);
        TRVOutboundContainer::Ptr out = TRVOutboundContainer::make(service);
        logged.clear();
        // The sink is set for this one call and removed right after it, so the comparison sees
        // only what reading the inbound container logs. The outbound read below runs without it.
        setLogSink(capture);
        EXPECT_FALSE(TRVInboundContainer::fromDictionary(throughArchive(in->toDictionary()), firewallModel()));
        setLogSink(nullptr);
        EXPECT_EQ(logged, QStringList{"can't init inbound container " + service->name
                                      + ", corresponding service not found"});
        EXPECT_FALSE(TRVOutboundContainer::fromDictionary(throughArchive(out->toDictionary()), firewallModel()));
    }
    // Without a stored service the container is read, and builds nothing.
    const TRVInboundContainer::Ptr none = TRVInboundContainer::fromDictionary(throughArchive(
        TRVInboundContainer::make(nullptr)->toDictionary()), firewallModel());
    // A missing service is not the same as an unknown one: the first gives an empty container, the
    // second none at all.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->service);
    EXPECT_TRUE(none->rules.isEmpty());
}

TEST_F(ServiceContainers, OutboundDictionaryRoundTrip)
{
    TRVOutboundContainer::Ptr c = TRVOutboundContainer::make(dns, 0, 3);
    c->filteringType = 2;
    c->traffic = true;
    c->logNotifications = 1;
    c->upload = -4;
    c->rules = c->buildRules(firewallModel());
    const QVariantMap stored = throughArchive(c->toDictionary());
    EXPECT_EQ(stored.value("type").toLongLong(), 3);
    EXPECT_FALSE(stored.contains("rules"));
    // An unset direction is written as an explicit null, not left out of the dictionary.
    EXPECT_TRUE(stored.value("download").canConvert<PlistNull>());
    const TRVOutboundContainer::Ptr back = TRVOutboundContainer::fromDictionary(stored, firewallModel());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->service, dns);
    EXPECT_EQ(back->toDictionary(), c->toDictionary());
    EXPECT_EQ(ruleTexts(back->rules), ruleTexts(c->rules));
    // The stored upload of -4 is queue 4, which lies in pipe 1, and the service is the UDP one on
    // port 53.
    EXPECT_EQ(back->makeDummynetRules(allPipes())[0]->string, "dummynet out proto udp from any to any port {53} pipe 1 queue 4");

    // Policy 2 is custom here, whereas for an inbound container the same number means passListed.
    // Its rules come from the dictionary and are not rebuilt.
    TRVOutboundContainer::Ptr custom = TRVOutboundContainer::make(ssh, 2);
    custom->rules.append(TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::outbound,
                                                     .action = RuleAction::block,
                                                     .direction = true,
                                                     .match = {.targetAddress = QString("10.0.0.1")}}));
    const TRVOutboundContainer::Ptr customBack = TRVOutboundContainer::fromDictionary(throughArchive(custom->toDictionary()), firewallModel());
    ASSERT_TRUE(customBack);
    EXPECT_EQ(ruleTexts(customBack->rules), QStringList{"block out to 10.0.0.1"});
    EXPECT_EQ(customBack->actionImage, "greyup");
}

} // namespace

// What the logging daemon reads at its start: the lists the configurator
// sends, found from the stored services alone.
TEST_F(ServiceContainers, StoredServicesGiveTheLogNotificationPorts)
{
    TRVInboundContainer::Ptr sshIn = TRVInboundContainer::make(ssh);
    // 1 asks for notices about passed connections, 2 about blocked ones and 3 about both, so the
    // web service below lands in two lists.
    sshIn->logNotifications = 1;
    TRVInboundContainer::Ptr webIn = TRVInboundContainer::make(web);
    webIn->logNotifications = 3;
    TRVInboundContainer::Ptr dnsIn = TRVInboundContainer::make(dns);   // no notices
    TRVOutboundContainer::Ptr dnsOut = TRVOutboundContainer::make(dns);
    dnsOut->logNotifications = 2;
    // Only three of these entries should add ports. The service without notices, the main policy
    // row, the hidden container and the entry whose service is a plain text have to be passed over
    // without disturbing the rest.
    const QVariantList stored{sshIn->toDictionary(), webIn->toDictionary(), dnsIn->toDictionary(),
                              dnsOut->toDictionary(), TRVInboundContainer::makeMainPolicyRow(firewallModel())->toDictionary(),
                              TRVInboundContainer::makeHidden(ssh)->toDictionary(),
                              QVariantMap{{"tarvoClassName", "TRVInboundContainer"}, {"service", "damaged"}}};
    const LogNotificationPorts ports = ConfigurationView(stored).logNotificationPorts();
    // The lists hold single ports, so the range 8000:8080 has to appear as 81 separate numbers.
    QList<quint16> web8000To8080;
    for (quint16 port = 8000; port <= 8080; ++port)
        web8000To8080.append(port);
    // The ports follow the order of the stored containers: 22 from ssh, then 80 and the range from
    // the web service.
    EXPECT_EQ(ports.passin, QList<quint16>({22, 80}) + web8000To8080);
    EXPECT_EQ(ports.blockin, QList<quint16>({80}) + web8000To8080);
    EXPECT_EQ(ports.passout, QList<quint16>());
    EXPECT_EQ(ports.blockout, QList<quint16>({53}));
}
