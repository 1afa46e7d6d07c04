// Every line the rule containers write must be one the packet filter's
// parser takes: a refused line fails the whole apply.
#include "ContainerTestSupport.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVPipe.h"
#include "model/state/FirewallModel.h"
#include "model/state/Preferences.h"
#include "platform/pf/PfParser.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

namespace {

// Parses the lines as the text of one anchor and returns the parser's complaints, so an empty list
// means that every line was accepted. The load request is local and dropped on return.
QStringList parseErrors(const QStringList &lines, const QString &anchor)
{
    PfParser parser;
    // Answers the same address for any interface name, so that rules naming en0, ppp0 or en1 parse
    // alike on a machine without those interfaces.
    parser.setInterfaceResolver([](const QString &) {
        PfIp ip;
        parsePfIp(QStringLiteral("192.0.2.1"), &ip);
        return std::vector<PfIp>{ip};
    });
    PfLoadRequest request;
    // join puts a newline only between lines, so the last one needs its own.
    parser.parseText(lines.join('\n') + '\n', QStringLiteral("anchor"), anchor, &request);
    return parser.errors();
}

TEST(ContainerRulesParse, EveryFormIsAccepted)
{
    // The process's preferences are changed below; later tests in this
    // process expect them as they found them.
    const FirewallPreferences saved = firewallModel().preferences;
    // The guard runs on every way out, including the return an ASSERT makes. It holds saved by
    // reference, so saved must be declared first and thus outlive it. Only the preferences are put
    // back; the pipes and NAT containers are emptied by hand further down.
    const auto restore = qScopeGuard([&] { firewallModel().preferences = saved; });
    // The two services cover both shapes of a port and protocol list: one port with one protocol,
    // and a port plus a range with two protocols.
    TRVService::Ptr ssh = TRVService::make("SSH", {"22"}, QStringList{"tcp"}, QString("Shell"), std::nullopt, false);
    TRVService::Ptr dns = TRVService::make("DNS", {"53", "5353:5354"}, QStringList{"udp", "tcp"}, QString("Names"),
                                           std::nullopt, false);
    TRVGroup::Ptr office = TRVGroup::make(firewallModel(), "office", QStringList{"192.168.7.0/24"}, false, std::nullopt);
    // The 2 and 5 given here are the numbers that the containers below use as 2 and -5 for upload
    // and download. Inbound and outbound swap them, so each direction is built with both values.
    // The pipes must be in place before makeDummynetRules reads them.
    allPipes() = {TRVPipe::makePipe(2, 10, true)};
    allPipes()[0]->queues.append(TRVPipe::makeQueue(5, 50));

    QStringList inbound, outbound, bandwidth;
    // The loops build 48 inbound containers (2 services, 4 policies, 3 filterings, adaptive or
    // not) and 24 outbound ones. Each container gives filter rules for its own direction, while
    // the bandwidth rules of both directions gather in one list, since they are parsed under one
    // anchor.
    for (const TRVService::Ptr &service : {ssh, dns}) {
        for (qlonglong policy : {0, 1, 2, 3}) {
            for (qlonglong filtering : {0, 1, 2}) {
                for (bool adaptive : {false, true}) {
                    TRVInboundContainer::Ptr in = TRVInboundContainer::make(service, policy, 3);
                    in->filteringType = filtering;
                    in->adaptive = adaptive;
                    in->traffic = true;
                    in->addressesContainers = {office};
                    in->upload = -5;
                    in->download = 2;
                    inbound << ruleTexts(in->buildRules(firewallModel()));
                    bandwidth << ruleTexts(in->makeDummynetRules(allPipes()));
                }
                // Outbound containers get only policies 0 and 1 here, so policies 2 and 3 of the
                // loop repeat them.
                TRVOutboundContainer::Ptr out = TRVOutboundContainer::make(service, policy % 2, 3);
                out->filteringType = filtering;
                out->traffic = true;
                out->upload = 2;
                out->download = -5;
                outbound << ruleTexts(out->buildRules(firewallModel()));
                bandwidth << ruleTexts(out->makeDummynetRules(allPipes()));
            }
        }
    }
    // These preferences must be set before makeMainPolicyRow, which builds its rules from the
    // model as it stands at the call.
    prefMainOutboundPassDynamic() = 1;
    prefMainOutboundPassLAN() = 1;
    for (qlonglong allProtocols : {0, 1}) {
        for (qlonglong onlySyn : {0, 1}) {
            prefMainOutboundAllProtocols() = allProtocols;
            prefMainOutboundOnlySyn() = onlySyn;
            outbound << ruleTexts(TRVOutboundContainer::makeMainPolicyRow(firewallModel())->rules);
        }
    }
    inbound << ruleTexts(TRVInboundContainer::makeMainPolicyRow(firewallModel())->rules);

    prefNATEnable() = true;
    prefNATWan() = {"en0", "ppp0"};
    prefNATLan() = {"en1"};
    prefNATBlockLANtoWAN() = true;
    QStringList nat, natClients;
    // Both interface modes are built in turn. The container list is assigned, not appended to, so
    // the second round does not carry the first round's clients.
    for (bool lazy : {false, true}) {
        prefNATLazyInterfaces() = lazy;
        TRVNATContainer::Ptr clients = TRVNATContainer::makeClients(std::nullopt, 2);
        clients->addressesContainers = {office};
        clients->services = {ssh, dns};
        allNATContainers() = {natConfiguration(), clients};
        // The NAT configuration yields rules for more than one anchor. Those aimed at the nat
        // anchor are kept apart, and the rest join the clients' own rules, so that each line is
        // parsed under the anchor name used for its list.
        for (const TRVRule::Ptr &r : natConfiguration()->buildRules(firewallModel()))
            (r->targetAnchor == TargetAnchor::nat ? nat : natClients) << r->string;
        natClients << ruleTexts(clients->buildRules(firewallModel()));
    }
    // The guard does not cover these two lists. They are emptied before the checks, because a
    // failing ASSERT below would return and leave them filled for later tests.
    allNATContainers().clear();
    allPipes().clear();

    const struct {
        const char *anchor;
        QStringList lines;
    } files[] = {{"tarvo.inbound", inbound}, {"tarvo.outbound", outbound}, {"tarvo.bw", bandwidth},
                 {"tarvo.nat", nat}, {"tarvo.natclients", natClients}};
    for (const auto &f : files) {
        // An empty list would parse without errors and pass while proving nothing.
        ASSERT_FALSE(f.lines.isEmpty()) << f.anchor;
        EXPECT_EQ(parseErrors(f.lines, f.anchor), QStringList()) << f.anchor << showLines(f.lines);
    }
    // Acceptance alone would not notice a form that is no longer written, so two exact lines are
    // pinned. This one limits a source to 3 connections in 30 seconds, then puts it in the
    // bruteforce table and drops its states.
    EXPECT_TRUE(inbound.contains("pass in log (user) proto tcp from any to any port {22} flags any keep state "
                                 "(max-src-conn-rate 3/30, overload <bruteforce> flush global) label \"SSH\""));
    EXPECT_TRUE(outbound.contains("pass out quick from any to <all-local-nets> flags any"));
}

// The forms the containers no longer write, refused as a check on the check.
TEST(ContainerRulesParse, SourceLimitsOnAStatelessRuleAreRefused)
{
    // The two rules differ only in "no state" and "keep state", so the refusal can come from
    // nothing else. The limits count tracked connections, which a stateless rule does not have.
    EXPECT_FALSE(parseErrors({"pass in proto tcp from any to any port {22} flags any no state "
                              "(max-src-conn-rate 3/30, overload <bruteforce> flush global) "},
                             "tarvo.inbound")
                     .isEmpty());
    EXPECT_TRUE(parseErrors({"pass in proto tcp from any to any port {22} flags any keep state "
                             "(max-src-conn-rate 3/30, overload <bruteforce> flush global) "},
                            "tarvo.inbound")
                    .isEmpty());
}

} // namespace
