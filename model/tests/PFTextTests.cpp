/*
 * Pins the exact pf.conf line that TRVRule::pfText writes for many kinds of rule, using a table of
 * field settings and expected texts. Further tests cover the fields refreshText derives, such as
 * string, image and the coloured copy, and the reasons ruleWriteProblem gives for a rule pf would
 * not accept. pfText still gives a line for some of those rules, so a caller learns of the problem
 * only by asking ruleWriteProblem.
 */
#include "model/state/Preferences.h"
#include "model/TRVRule.h"
#include "model/RuleWriteProblems.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One row of the table: fields starts from a fresh TRVRule, so what a row leaves out keeps its
// default.
struct Case {
    const char *name;
    RuleType type;
    std::function<void(TRVRule &)> fields;
    const char *expected;
};

TRVRule ruleFrom(const Case &c)
{
    TRVRule r;
    r.type = c.type;
    c.fields(r);
    return r;
}

class PFTextTable : public ::testing::TestWithParam<Case> {
protected:
    // Gives the process-wide preference one known value, since tests run earlier can leave it
    // changed; the nat rows expect lines without inet.
    void SetUp() override { prefNATForceIPv4() = false; }
};

TEST_P(PFTextTable, GivesTheExactLine)
{
    const Case &c = GetParam();
    TRVRule r = ruleFrom(c);
    // Compared character for character, so spacing counts: the row with empty args expects "pass "
    // with its trailing space.
    EXPECT_EQ(r.pfText().toStdString(), std::string(c.expected));
    // The same fields always give the same text.
    EXPECT_EQ(r.pfText(), ruleFrom(c).pfText());
}

using R = TRVRule &;
const QStringList tcp = {"tcp"};

// The rows pin which clauses appear as well as their order. A lone protocol goes without braces
// while a lone matched port keeps them. Where scrubinall is set, the interface and the segment
// size are left out: en0 and 1400 give just "scrub in all fragment reassemble". A plain scrub
// without an interface yields the text "Error". In a nat rule a source address replaces the LAN
// network, so en1 does not show once <clients> is given.
const Case kCases[] = {
    // Filtering rules.
    {"pass_in_quick_on", RuleType::filtering,
     [](R r) { r.action = "pass"; r.direction = "in"; r.quick = true; r.interface = "en0"; },
     "pass in quick on en0"},
    {"action_only", RuleType::filtering, [](R r) { r.action = "block drop"; }, "block drop"},
    {"log_is_log_user", RuleType::filtering,
     [](R r) { r.action = "block"; r.direction = "in"; r.log = true; r.quick = true; },
     "block in log (user) quick"},
    {"one_protocol_without_braces", RuleType::filtering,
     [](R r) { r.action = "pass"; r.protocols = QStringList{"tcp"}; }, "pass proto tcp"},
    {"two_protocols_in_braces", RuleType::filtering,
     [](R r) { r.action = "pass"; r.protocols = QStringList{"tcp", "udp"}; },
     "pass proto {tcp, udp}"},
    {"empty_protocol_list_no_clause", RuleType::filtering,
     [](R r) { r.action = "pass"; r.protocols = QStringList{}; }, "pass"},
    {"single_source_port_in_braces", RuleType::filtering,
     [](R r) { r.action = "pass"; r.sourceAddress = "any"; r.sourcePorts = QStringList{"22"}; },
     "pass from any port {22}"},
    {"negated_source_table", RuleType::filtering,
     [](R r) { r.action = "block"; r.sourceNot = true; r.sourceTable = "blocked"; },
     "block from ! <blocked>"},
    {"negation_without_address_or_table", RuleType::filtering,
     [](R r) {
         r.action = "pass";
         // Both flags are set with nothing to negate. No lone "!" may come out, as it would then
         // stand before the port clause.
         r.sourceNot = true;
         r.targetNot = true;
         r.sourcePorts = QStringList{"1"};
     },
     "pass port {1}"},
    {"address_and_table_both_written", RuleType::filtering,
     [](R r) {
         r.action = "pass";
         // One flag covers both the address and the table, so "!" is written in front of each.
         r.targetNot = true;
         r.targetAddress = "10.0.0.1";
         r.targetTable = "lan";
     },
     "pass to ! 10.0.0.1 to ! <lan>"},
    {"ports_without_address", RuleType::filtering,
     [](R r) { r.action = "pass"; r.targetPorts = QStringList{"80", "443"}; },
     "pass port {80, 443}"},
    {"empty_port_list_no_clause", RuleType::filtering,
     [](R r) {
         r.action = "pass";
         r.sourceAddress = "any";
         // A present but empty list counts as no ports, so no "port {}" with nothing inside is
         // written.
         r.sourcePorts = QStringList{};
         r.targetAddress = "any";
         r.targetPorts = QStringList{};
     },
     "pass from any to any"},
    {"empty_flags_and_state_skipped", RuleType::filtering,
     [](R r) { r.action = "pass"; r.flags = ""; r.stateful = ""; }, "pass"},
    {"keep_state", RuleType::filtering,
     [](R r) { r.action = "pass"; r.stateful = "keep state"; }, "pass keep state"},
    {"present_empty_args_adds_space", RuleType::filtering,
     [](R r) { r.action = "pass"; r.args = ""; }, "pass "},
    {"every_clause_in_order", RuleType::filtering,
     [](R r) {
         // Every clause is filled to fix their order: on each side the address comes before the
         // table, and both before the one port clause; user, flags, state and args follow the
         // destination.
         r.action = "pass";
         r.direction = "out";
         r.log = true;
         r.quick = true;
         r.interface = "en1";
         r.inet = "inet6";
         r.protocols = QStringList{"tcp", "udp"};
         r.sourceAddress = "fe80::/10";
         r.sourceTable = "src";
         r.sourcePorts = QStringList{"1000:2000"};
         r.targetAddress = "any";
         r.targetTable = "dst";
         r.targetPorts = QStringList{"53", "853"};
         r.user = "root";
         r.flags = "S/SA";
         r.stateful = "modulate state";
         // Written as given at the end of the line, quotes included.
         r.args = "label \"x\"";
     },
     "pass out log (user) quick on en1 inet6 proto {tcp, udp} from fe80::/10 from <src> port "
     "{1000:2000} to any to <dst> port {53, 853} user root flags S/SA modulate state label \"x\""},

    // Dummynet rules.
    {"dummynet_pipe_and_queue", RuleType::dummynet,
     [](R r) {
         r.action = "dummynet";
         r.direction = "in";
         r.quick = true;
         r.log = true; // never written
         r.protocols = tcp;
         r.targetPorts = QStringList{"80"};
         r.pipe = "1";
         r.queue = "3";
     },
     "dummynet in quick proto tcp port {80} pipe 1 queue 3"},
    {"dummynet_empty_pipe_still_written", RuleType::dummynet,
     [](R r) { r.action = "dummynet"; }, "dummynet pipe "},
    {"no_dummynet_ends_after_destination", RuleType::dummynet,
     [](R r) {
         // A rule that exempts traffic names no pipe or queue, so the two set below are dropped.
         r.action = "no dummynet";
         r.quick = true;
         r.interface = "lo0";
         r.sourceAddress = "any";
         r.pipe = "1";
         r.queue = "2";
     },
     "no dummynet quick on lo0 from any"},

    // Redirection rules.
    {"rdr_action_as_pf_spells_it", RuleType::rdr,
     [](R r) {
         r.action = "rdr pass";
         r.interface = "en0";
         r.targetAddress = "1.2.3.4";
         r.redirectToAddress = "127.0.0.1";
     },
     "rdr pass on en0 to 1.2.3.4 -> 127.0.0.1"},
    {"rdr_log_no_quick_and_a_port_range", RuleType::rdr,
     [](R r) {
         r.action = "rdr";
         // Written as plain "log" here, while a filtering rule gets "log (user)".
         r.log = true;
         r.quick = true; // never written: PF refuses it on a redirection
         r.protocols = tcp;
         r.targetPorts = QStringList{"80"};
         r.redirectToAddress = "10.0.0.2";
         // The target port of a redirection is written without braces, unlike the matched port 80.
         // One port or one range fits there, and ruleWriteProblem refuses two ports further down.
         r.redirectToPorts = QStringList{"8080:8081"};
     },
     "rdr log proto tcp port {80} -> 10.0.0.2 port 8080:8081"},
    {"rdr_nothing_but_target", RuleType::rdr, [](R r) { r.redirectToAddress = "::1"; },
     "rdr -> ::1"},

    // NAT, anchors, include, options, scrub, manual.
    {"nat_lan_network", RuleType::nat,
     [](R r) { r.natWAN = "en0"; r.natLAN = "bridge100"; },
     "nat on en0 from bridge100:network to any -> (en0)"},
    {"nat_source_address", RuleType::nat,
     [](R r) { r.natWAN = "en0"; r.natLAN = "en1"; r.sourceAddress = "<clients>"; },
     "nat on en0 from <clients> to any -> (en0)"},
    {"init_anchor", RuleType::initAnchor,
     [](R r) { r.anchorType = "rdr-anchor"; r.initAnchorName = "tarvo.rdr"; },
     "rdr-anchor 'tarvo.rdr'"},
    {"load_anchor", RuleType::loadAnchor,
     [](R r) { r.loadAnchorName = "tarvo.inbound"; r.filePath = "/etc/tarvo/tarvo.inbound"; },
     "load anchor 'tarvo.inbound' from '/etc/tarvo/tarvo.inbound'"},
    {"include", RuleType::include, [](R r) { r.include = "/etc/tarvo/x"; },
     "include '/etc/tarvo/x'"},
    {"set_option", RuleType::set, [](R r) { r.setOptions = "skip on lo0"; }, "set skip on lo0"},
    {"scrub_in_all", RuleType::scrub,
     [](R r) { r.scrubinall = true; r.interface = "en0"; r.maxSegmentSize = 1400; },
     "scrub in all fragment reassemble"},
    {"scrub_on_interface", RuleType::scrub,
     [](R r) { r.interface = "en0"; r.maxSegmentSize = 1440; },
     "scrub on en0 all max-mss 1440"},
    {"scrub_without_interface_is_error", RuleType::scrub,
     [](R r) { r.maxSegmentSize = 1440; }, "Error"},
    {"manual_text_unchanged", RuleType::manual,
     [](R r) { r.string = "pass  quick  weird"; r.action = "block"; }, "pass  quick  weird"},
    {"manual_empty_text", RuleType::manual, [](R) {}, ""},
};

// The row names become part of the test names. GoogleTest takes only letters, digits and
// underscores there and no name twice, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(AllKinds, PFTextTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PFText, NATForceIPv4AddsInetAfterTheWANInterface)
{
    TRVRule r;
    r.type = RuleType::nat;
    r.natWAN = "en0";
    r.natLAN = "en1";
    // The inet clause follows the rule's own natInet, which this test changes without touching the
    // preference.
    r.natInet = true;
    EXPECT_EQ(r.pfText(), "nat on en0 inet from en1:network to any -> (en0)");
    r.natInet = false;
    EXPECT_EQ(r.pfText(), "nat on en0 from en1:network to any -> (en0)");
}

TEST(PFText, RefreshTextKeepsManualTextAndRebuildsDerivedFields)
{
    TRVRule r;
    r.type = RuleType::manual;
    r.string = "pass in all";
    // For a manual rule string is the source and not a derived field, so the refresh must leave it
    // alone and bring only the image and the coloured text into line.
    r.refreshText();
    EXPECT_EQ(r.string, "pass in all");
    EXPECT_EQ(r.image, "passeddown");
    EXPECT_EQ(r.attributedString.text, "pass in all");
    EXPECT_EQ(r.attributedString.fontSize, 11);
    EXPECT_FALSE(r.attributedString.bold);
    EXPECT_FALSE(r.attributedString.wordWrap);
    EXPECT_EQ(r.attributedString.colourAt(0), TextColour::systemGreen);
}

TEST(PFText, DerivedFieldsShowTheOldTextUntilRefreshed)
{
    auto r = TRVRule::makeOptionRule(std::nullopt, "block-policy drop", false);
    r->setOptions = "skip on lo0";
    // Made from "block-policy drop" when the rule was created. Changing setOptions alone does not
    // reach it, so code that edits a field must call refreshText before showing string.
    EXPECT_EQ(r->string, "set block-policy drop");
    r->refreshText();
    EXPECT_EQ(r->string, "set skip on lo0");
    EXPECT_EQ(r->image, "optionsTemplate");
}

// What PF refuses, or would take for another rule, is named before it is
// written.
TEST(PFText, RulesPfCannotReadSayWhy)
{
    struct Case {
        const char *name;
        RuleType type;
        std::function<void(TRVRule &)> setUp;
        const char *problem;   // "" when it can be written
    };
    // Ports are checked by form and value: 65535 is the highest, "*" may close an open range, and
    // a name with a dash such as http-alt passes while 80-90 does not. A blank address counts as
    // missing.
    const Case cases[] = {
        {"one port", RuleType::rdr, [](TRVRule &r) { r.redirectToAddress = "10.0.0.2"; r.redirectToPorts = {"8080"}; }, ""},
        {"no port", RuleType::rdr, [](TRVRule &r) { r.redirectToAddress = "10.0.0.2"; }, ""},
        {"a range", RuleType::rdr,
         [](TRVRule &r) { r.redirectToAddress = "10.0.0.2"; r.redirectToPorts = {"8000:8010"}; }, ""},
        {"open range", RuleType::rdr, [](TRVRule &r) { r.redirectToAddress = "h"; r.redirectToPorts = {"8000:*"}; }, ""},
        {"service name", RuleType::rdr, [](TRVRule &r) { r.redirectToAddress = "h"; r.redirectToPorts = {"http-alt"}; }, ""},
        {"two ports", RuleType::rdr,
         [](TRVRule &r) { r.redirectToAddress = "10.0.0.2"; r.redirectToPorts = {"8080", "8081"}; },
         "A redirection goes to one port or to one range a:b."},
        {"a dash range", RuleType::rdr, [](TRVRule &r) { r.redirectToAddress = "h"; r.redirectToPorts = {"80-90"}; },
         "\"80-90\" is not a port or a range a:b."},
        {"past 65535", RuleType::rdr, [](TRVRule &r) { r.redirectToAddress = "h"; r.redirectToPorts = {"1:65536"}; },
         "\"1:65536\" is not a port or a range a:b."},
        {"nowhere", RuleType::rdr, [](TRVRule &r) { r.redirectToAddress = " "; },
         "A redirection needs the address it goes to."},
        {"dummynet without a pipe", RuleType::dummynet, [](TRVRule &r) { r.action = "dummynet"; },
         "A dummynet rule needs a pipe or a queue."},
        {"no dummynet needs none", RuleType::dummynet, [](TRVRule &r) { r.action = "no dummynet"; }, ""},
    };
    for (const Case &c : cases) {
        // Names the row in a failure message; these names can hold spaces since they are not test
        // names.
        SCOPED_TRACE(c.name);
        TRVRule rule;
        rule.type = c.type;
        c.setUp(rule);
        EXPECT_EQ(ruleWriteProblem(rule), QString::fromUtf8(c.problem));
    }
}

} // namespace
