/*
 * Pins down the values a rule carries from the moment it is built: its identifier, the enum texts,
 * and the defaults and rule text each factory fills in. The factories take typed enums and
 * optionals, while the rule they return holds plain texts, so most checks compare that stored
 * form, with `string` as the assembled line. Two further tests fix which fields take part in
 * equality and how table names lead back to nations. Expected texts are literals, so a change of
 * wording or spacing in the model shows up here.
 */
#include "model/TRVRule.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QSet>
#include <thread>
#include <vector>

namespace {

TEST(TRVObject, IdentifiersRiseByOneAndCopiesGetTheirOwn)
{
    TRVObject a;
    TRVObject b;
    EXPECT_GE(a.id(), 1);
    // The step of exactly one holds only because nothing else draws an identifier between the two
    // constructions. For the copy below, only a higher number is asked.
    EXPECT_EQ(b.id(), a.id() + 1);
    TRVObject c(a);
    EXPECT_GT(c.id(), b.id());
    // Assignment takes over the other fields but must not take over the identifier, or two live
    // objects would share one.
    c = a;
    EXPECT_NE(c.id(), a.id());
}

TEST(TRVObject, IdentifiersStayDistinctAcrossThreads)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    QMutex mutex;
    QSet<qint64> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread gathers its identifiers in a list of its own and takes the mutex only to
        // merge them. Locking around the construction would make the threads take turns and hide a
        // race in the counter.
        threads.emplace_back([&] {
            QList<qint64> mine;
            for (int i = 0; i < kPerThread; ++i)
                mine.append(TRVObject().id());
            QMutexLocker lock(&mutex);
            for (qint64 id : mine)
                ids.insert(id);
        });
    }
    // The threads capture the set and the mutex by reference, so all must be joined before the set
    // is read without the lock.
    for (auto &t : threads)
        t.join();
    // A set drops repeats, so the full 4 * 2000 = 8000 entries remain only if no identifier was
    // handed out twice.
    EXPECT_EQ(ids.size(), kThreads * kPerThread);
}

TEST(RuleTypes, RawValuesConvertExactly)
{
    // 0 and 9 are the two ends of the accepted numbers; the neighbours -1 and 10 must give no
    // value instead of being cast to an enumerator that does not exist.
    EXPECT_EQ(ruleTypeFromRaw(0), RuleType::filtering);
    EXPECT_EQ(ruleTypeFromRaw(9), RuleType::manual);
    EXPECT_FALSE(ruleTypeFromRaw(10).has_value());
    EXPECT_FALSE(ruleTypeFromRaw(-1).has_value());

    // The raw text cannot be derived from the enumerator's name: `dummynet` is "tarvo.bw" and
    // `baserules` is "tarvo.options".
    EXPECT_EQ(rawValue(TargetAnchor::dummynet), "tarvo.bw");
    EXPECT_EQ(rawValue(TargetAnchor::baserules), "tarvo.options");
    EXPECT_EQ(targetAnchorFromRaw("tarvo.whitelists"), TargetAnchor::whitelist);
    EXPECT_EQ(targetAnchorFromRaw("none"), TargetAnchor::none);
    // Matching is exact, case included, so one capital letter is enough for a refusal.
    EXPECT_FALSE(targetAnchorFromRaw("Tarvo.inbound").has_value());
    EXPECT_FALSE(targetAnchorFromRaw("").has_value());

    EXPECT_EQ(flagsOptionFromRaw("S/SAFR"), FlagsOption::sSAFR);
    EXPECT_EQ(flagsOptionFromRaw(""), FlagsOption::none);
    EXPECT_FALSE(flagsOptionFromRaw("s/sa").has_value());
    EXPECT_EQ(rawValue(RuleAction::blockReturn), "block return");
    EXPECT_EQ(rawValue(StateOption::modulateState), "modulate state");
    EXPECT_EQ(rawValue(AnchorKind::dummynetAnchor), "dummynet-anchor");
}

TEST(TRVRule, PlainRuleHasTheDefaults)
{
    TRVRule r;
    EXPECT_EQ(r.type, RuleType::filtering);
    EXPECT_EQ(r.targetAnchor, TargetAnchor::none);
    EXPECT_FALSE(r.tag.has_value());
    EXPECT_FALSE(r.direction.has_value());
    EXPECT_EQ(r.maxSegmentSize, 0);
    EXPECT_TRUE(r.string.isEmpty());
    // The name is a slash followed by the anchor's raw text, even for the anchor that stands for
    // none.
    EXPECT_EQ(r.targetAnchorName(), "/none");
}

TEST(TRVRule, FilteringConstructor)
{
    // Designated initializers must follow the order in which the parameter struct declares its
    // fields, so reordering that struct breaks these calls.
    auto r = TRVRule::makeFilteringRule({.action = RuleAction::blockDrop,
                                         .direction = false,
                                         .quick = true,
                                         .match = {.interface = "en0"},
                                         .flags = FlagsOption::none,
                                         .tag = 7});
    EXPECT_EQ(r->type, RuleType::filtering);
    EXPECT_EQ(r->targetAnchor, TargetAnchor::root);
    EXPECT_EQ(r->action, "block drop");
    // The direction goes in as an optional bool and is stored as text: false becomes "in", true
    // becomes "out", and an absent one adds no word to the rule.
    EXPECT_EQ(r->direction, "in");
    EXPECT_FALSE(r->log);
    EXPECT_TRUE(r->quick);
    // flags none is present but empty; an absent stateful stays absent.
    EXPECT_EQ(r->flags, QString(""));
    EXPECT_FALSE(r->stateful.has_value());
    EXPECT_EQ(r->comment, "No comment available");
    EXPECT_EQ(r->tag, 7);
    // The text is joined from the parts that are set: action, direction, quick, interface. The
    // empty flags add neither a word nor a second space.
    EXPECT_EQ(r->string, "block drop in quick on en0");
    EXPECT_EQ(r->image, "NSStatusUnavailable");
    EXPECT_EQ(r->attributedString.text, r->string);

    // No action is given here, and the text below starts with "pass", which is therefore the
    // default.
    auto out = TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::outbound,
                                           .direction = true,
                                           .stateful = StateOption::keepState,
                                           .comment = "mine"});
    EXPECT_EQ(out->direction, "out");
    EXPECT_EQ(out->targetAnchor, TargetAnchor::outbound);
    EXPECT_EQ(out->targetAnchorName(), "/tarvo.outbound");
    EXPECT_FALSE(out->flags.has_value());
    EXPECT_EQ(out->stateful, QString("keep state"));
    EXPECT_EQ(out->comment, "mine");
    EXPECT_EQ(out->string, "pass out keep state");
}

TEST(TRVRule, DummynetConstructor)
{
    auto no = TRVRule::makeDummynetRule({.no = true, .match = {.interface = "lo0"}, .pipe = "1"});
    EXPECT_EQ(no->type, RuleType::dummynet);
    EXPECT_EQ(no->targetAnchor, TargetAnchor::dummynet);
    EXPECT_EQ(no->action, "no dummynet");
    // A negated rule leaves its pipe out of the text, although "1" was passed in.
    EXPECT_EQ(no->string, "no dummynet on lo0");
    EXPECT_EQ(no->image, "bandwidthTemplate");
    EXPECT_EQ(no->comment, "No comment available");

    auto yes = TRVRule::makeDummynetRule({.direction = false, .pipe = "2", .queue = "5"});
    EXPECT_EQ(yes->string, "dummynet in pipe 2 queue 5");
}

TEST(TRVRule, NATConstructorComment)
{
    // The comment names the LAN interface when there is one, otherwise the source address,
    // otherwise nothing, which leaves the trailing space checked in the last case.
    auto lan = TRVRule::makeNATRule(std::nullopt, "en0", QString("en1"), std::nullopt, true);
    EXPECT_EQ(lan->comment, "Network Address Translation rule on WAN interface en0 from LAN clients en1");
    EXPECT_TRUE(lan->isHardcoded);
    EXPECT_EQ(lan->targetAnchor, TargetAnchor::root);

    auto source = TRVRule::makeNATRule(TargetAnchor::nat, "en0", std::nullopt,
                                       QString("192.168.2.0/24"), false);
    EXPECT_EQ(source->natLAN, "");
    EXPECT_TRUE(source->comment.endsWith(" from LAN clients 192.168.2.0/24"));
    EXPECT_EQ(source->string, "nat on en0 from 192.168.2.0/24 to any -> (en0)");

    auto neither = TRVRule::makeNATRule(TargetAnchor::nat, "en0", std::nullopt, std::nullopt, false);
    EXPECT_TRUE(neither->comment.endsWith(" from LAN clients "));
}

TEST(TRVRule, AnchorOptionRedirectionAndScrubConstructors)
{
    auto anchor = TRVRule::makeAnchorRule(std::nullopt, "tarvo.nat", AnchorKind::natAnchor, true, 3);
    EXPECT_EQ(anchor->type, RuleType::initAnchor);
    EXPECT_EQ(anchor->comment, "Anchor tarvo.nat");
    // The keyword comes from the anchor kind and the name is put in single quotes.
    EXPECT_EQ(anchor->string, "nat-anchor 'tarvo.nat'");
    EXPECT_EQ(anchor->image, "anchorTemplate");
    EXPECT_EQ(anchor->tag, 3);

    auto load = TRVRule::makeLoadAnchorRule(TargetAnchor::root, "tarvo.nat", "/etc/tarvo/tarvo.nat",
                                            true, std::nullopt);
    EXPECT_EQ(load->comment, "Load anchor tarvo.nat");
    EXPECT_EQ(load->string, "load anchor 'tarvo.nat' from '/etc/tarvo/tarvo.nat'");

    auto option = TRVRule::makeOptionRule(std::nullopt, "limit table-entries 300000", true);
    EXPECT_EQ(option->comment, "PF option rule");
    EXPECT_EQ(option->string, "set limit table-entries 300000");

    auto rdr = TRVRule::makeRedirectionRule(
        {.match = {.interface = "en0", .protocols = QStringList{"tcp"}, .targetPorts = QStringList{"80"}},
         .redirectToAddress = "127.0.0.1",
         .redirectToPorts = {"8080"}});
    EXPECT_EQ(rdr->type, RuleType::rdr);
    EXPECT_EQ(rdr->action, "rdr");
    EXPECT_EQ(rdr->comment, "Redirection rule");
    EXPECT_FALSE(rdr->log);
    EXPECT_FALSE(rdr->sourceNot);
    // Ports to match are wrapped in braces, while the port to redirect to is written bare.
    EXPECT_EQ(rdr->string, "rdr on en0 proto tcp port {80} -> 127.0.0.1 port 8080");
    EXPECT_EQ(rdr->image, "redirectTemplate");
    // A redirection takes the whole match, negations included.
    auto negated = TRVRule::makeRedirectionRule(
        {.match = {.sourceNot = true, .sourceAddress = "10.0.0.0/8", .targetAddress = "any"},
         .redirectToAddress = "127.0.0.1"});
    EXPECT_EQ(negated->string, "rdr from ! 10.0.0.0/8 to any -> 127.0.0.1");

    auto scrub = TRVRule::makeScrubRule(std::nullopt, QString("en0"), 1400, false);
    EXPECT_EQ(scrub->type, RuleType::scrub);
    EXPECT_TRUE(scrub->comment.isEmpty());
    EXPECT_FALSE(scrub->isHardcoded);
    // Without any address the text says "all", and the segment size follows as max-mss.
    EXPECT_EQ(scrub->string, "scrub on en0 all max-mss 1400");
}

TEST(TRVRule, EqualityIgnoresTheFieldsOutsideTheComparison)
{
    auto a = TRVRule::makeFilteringRule({.action = RuleAction::pass, .match = {.sourceTable = "x"}, .tag = 1});
    TRVRule b = *a;
    // Rules that differ only in these fields compare equal, so equality cannot tell whether, say,
    // the state option or a negation was changed.
    b.tag = 2;
    b.isManuallyTyped = true;
    b.sourceNot = true;
    b.stateful = "keep state";
    b.pipe = "9";
    b.maxSegmentSize = 5;
    EXPECT_TRUE(*a == b);

    // Every variant starts from a fresh copy of `a`, so a single difference decides the outcome.
    TRVRule c = *a;
    c.comment = "other";
    EXPECT_FALSE(*a == c);
    TRVRule d = *a;
    d.protocols = QStringList{};
    EXPECT_FALSE(*a == d) << "an empty list is not an absent one";
    TRVRule e = *a;
    e.targetAnchor = TargetAnchor::inbound;
    EXPECT_FALSE(*a == e);
}

TEST(TRVRule, ReferencedNationsMatchTablesByNameWithUnderscores)
{
    const QStringList nations = {"France", "United States", "United Kingdom"};
    TRVRule r;
    // A table matches a nation when it is an underscore plus the nation's name with spaces turned
    // into underscores. Both ends name index 1 here, and it is reported once.
    r.sourceTable = "_United_States";
    r.targetTable = "_United_States";
    EXPECT_EQ(r.referencedNationIndexes(nations), QList<qsizetype>({1}));

    r.targetTable = "_France";
    // The source's nation comes first, then the target's, so the result is {1, 0} and not sorted
    // by index.
    EXPECT_EQ(r.referencedNationIndexes(nations), QList<qsizetype>({1, 0}));

    TRVRule noUnderscore;
    noUnderscore.sourceTable = "France";
    EXPECT_TRUE(noUnderscore.referencedNationIndexes(nations).isEmpty());

    TRVRule unknown;
    unknown.sourceTable = "_Atlantis";
    EXPECT_TRUE(unknown.referencedNationIndexes(nations).isEmpty());
    EXPECT_TRUE(TRVRule().referencedNationIndexes(nations).isEmpty());
}

} // namespace
