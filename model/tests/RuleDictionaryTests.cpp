/*
 * Checks how a firewall rule is written to a dictionary by toDictionary and rebuilt from one by
 * fromDictionary. The rules from sampleRules feed two tests: one compares the written keys with a
 * table for each rule type, the other sends every dictionary through KeyedArchive and compares the
 * rebuilt rule with its source. The other tests change single fields or start from small
 * dictionaries made by hand, and pin down the defaults, the handling of values of the wrong type,
 * and the input for which reading returns a null pointer. The tests keep no state between them, so
 * their order does not matter.
 */
#include "model/TRVRule.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

// Compares the type id instead of asking QVariant::isNull. A missing key yields an invalid
// QVariant, whose type id differs, so a true result also proves that the key was written.
bool isNull(const QVariant &v)
{
    return v.typeId() == qMetaTypeId<PlistNull>();
}

// One rule of every kind with each field its kind carries set to a
// non-default value, so a lost key shows up as a difference.
QList<TRVRule::Ptr> sampleRules()
{
    QList<TRVRule::Ptr> rules;
    rules << TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::inbound,
                                         .action = RuleAction::blockReturn,
                                         .direction = false,
                                         .log = true,
                                         .quick = true,
                                         .match = {.interface = "en0",
                                                   .inet = "inet",
                                                   .protocols = QStringList{"tcp", "udp"},
                                                   .sourceNot = true,
                                                   .sourceAddress = "10.0.0.0/8",
                                                   .sourceTable = "src",
                                                   .sourcePorts = QStringList{"1:1024"},
                                                   .targetNot = true,
                                                   .targetAddress = "any",
                                                   .targetTable = "dst",
                                                   .targetPorts = QStringList{"22"}},
                                         .flags = FlagsOption::sSA,
                                         .stateful = StateOption::keepState,
                                         .args = "label \"ssh\"",
                                         .user = "root",
                                         .comment = "ssh guard",
                                         .isHardcoded = true,
                                         .tag = 4});
    rules << TRVRule::makeAnchorRule(TargetAnchor::root, "tarvo.inbound", AnchorKind::anchor, true, 1);
    rules << TRVRule::makeLoadAnchorRule(TargetAnchor::root, "tarvo.inbound",
                                         "/etc/tarvo/tarvo.inbound", true, 2);
    auto include = std::make_shared<TRVRule>();
    include->type = RuleType::include;
    include->targetAnchor = TargetAnchor::custom;
    include->include = "/etc/tarvo/extra.conf";
    // The fields above are assigned directly, so the text has to be refreshed after them; the
    // archive test compares it with the text of the rebuilt rule.
    include->refreshText();
    rules << include;
    rules << TRVRule::makeDummynetRule({.direction = true,
                                        .quick = true,
                                        .match = {.interface = "en1",
                                                  .inet = "inet6",
                                                  .protocols = QStringList{"udp"},
                                                  .targetNot = true,
                                                  .targetAddress = "fe80::1",
                                                  .targetPorts = QStringList{"53"}},
                                        .pipe = "3",
                                        .queue = "7",
                                        .comment = "dns"});
    rules << TRVRule::makeRedirectionRule({.targetAnchor = TargetAnchor::rdr,
                                           .quick = true,
                                           .match = {.interface = "lo0",
                                                     .inet = "inet",
                                                     .protocols = QStringList{"tcp"},
                                                     .sourceAddress = "any",
                                                     .sourceTable = "clients",
                                                     .sourcePorts = QStringList{"1000"},
                                                     .targetAddress = "127.0.0.1",
                                                     .targetTable = "servers",
                                                     .targetPorts = QStringList{"80"}},
                                           .redirectToAddress = "127.0.0.1",
                                           .redirectToPorts = {"8080"},
                                           .comment = "web",
                                           .isHardcoded = true});
    rules << TRVRule::makeNATRule(TargetAnchor::nat, "en0", QString("bridge100"),
                                  QString("192.168.2.0/24"), true);
    rules << TRVRule::makeOptionRule(TargetAnchor::baserules, "block-policy return", false);
    rules << TRVRule::makeScrubRule(TargetAnchor::nat, QString("en0"), 1380, false);
    auto manual = std::make_shared<TRVRule>();
    manual->type = RuleType::manual;
    manual->targetAnchor = TargetAnchor::none;
    manual->string = "pass quick on lo0 all";
    // This flag is written as a key, but reading does not restore it: the archive test expects
    // false on every rebuilt rule, this one included.
    manual->isManuallyTyped = true;
    manual->refreshText();
    rules << manual;
    return rules;
}

QSet<QString> keysOf(const QVariantMap &d)
{
    // The list is kept in a local because both iterators must come from the same list; two calls
    // of keys() would give iterators into two different temporaries.
    const QStringList keys = d.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// Compares whole sets, so a missing key and an extra key both fail. A newly stored field has to be
// added to the table here, either to the common keys or to those of its rule type.
TEST(RuleDictionary, WritesExactlyTheKeysOfEachKind)
{
    // These keys are written for every type, even where the rule type makes no use of them: a
    // scrub rule still has tag and sourceNot.
    const QSet<QString> common = {"TarvoClassName", "type", "targetAnchor", "comment", "isHardcoded",
                                  "tag", "sourceNot", "targetNot", "isManuallyTyped"};
    const QSet<QString> endpoints = {"protocols", "sourceAddress", "sourceTable", "sourcePorts",
                                     "targetAddress", "targetTable", "targetPorts"};
    // Types that match on both ends add the endpoint keys with a set union. A nat rule stores
    // sourceAddress without the rest of that group, so it lists the key itself.
    const QMap<RuleType, QSet<QString>> byKind = {
        {RuleType::filtering,
         QSet<QString>{"action", "direction", "log", "quick", "interface", "inet", "flags",
                       "stateful", "args", "user"} | endpoints},
        {RuleType::initAnchor, {"initAnchorName", "anchorType"}},
        {RuleType::loadAnchor, {"loadAnchorName", "filePath"}},
        {RuleType::include, {"include"}},
        {RuleType::dummynet,
         QSet<QString>{"action", "direction", "quick", "interface", "inet", "pipe", "queue"} | endpoints},
        {RuleType::rdr,
         QSet<QString>{"action", "interface", "inet", "quick", "redirectToAddress", "redirectToPorts"} | endpoints},
        {RuleType::nat, {"natWAN", "natLAN", "sourceAddress"}},
        {RuleType::set, {"setOptions"}},
        {RuleType::scrub, {"interface", "maxSegmentSize", "scrubinall"}},
        {RuleType::manual, {"string"}},
    };
    for (const auto &rule : sampleRules()) {
        const QVariantMap d = rule->toDictionary();
        // A type without an entry in the table yields an empty set here, so its rule is compared
        // with the common keys alone.
        EXPECT_EQ(keysOf(d), common | byKind.value(rule->type)) << int(rule->type);
        EXPECT_EQ(d.value("TarvoClassName"), QVariant("TRVRule"));
        // The type is stored as a number, the anchor as the text that rawValue gives for it.
        EXPECT_EQ(d.value("type").toLongLong(), qlonglong(rule->type));
        EXPECT_EQ(d.value("targetAnchor").toString(), rawValue(rule->targetAnchor));
    }
}

// Tells an unset optional from one set to an empty text: the first is written as an explicit null
// and read back without a value, the second stays an empty text in both directions.
TEST(RuleDictionary, AbsentOptionalsAreWrittenAsNull)
{
    TRVRule r;
    // A filtering rule is refused on reading unless it has an action text, so one is set to let
    // the second half of the test run.
    r.action = "pass";
    r.flags = "";
    const QVariantMap d = r.toDictionary();
    for (const char *key : {"direction", "interface", "inet", "protocols", "sourceAddress",
                            "sourceTable", "sourcePorts", "targetAddress", "targetTable",
                            "targetPorts", "stateful", "args", "user", "tag"})
        EXPECT_TRUE(isNull(d.value(key))) << key;
    EXPECT_EQ(d.value("flags"), QVariant(QString("")));

    auto back = TRVRule::fromDictionary(d);
    // ASSERT leaves the test here on a null pointer, before the lines below would dereference it.
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->direction.has_value());
    EXPECT_FALSE(back->tag.has_value());
    EXPECT_EQ(back->flags, QString(""));
}

TEST(RuleDictionary, EveryKindSurvivesAKeyedArchive)
{
    for (const auto &rule : sampleRules()) {
        QString error;
        const QByteArray data = KeyedArchive::archive(rule->toDictionary(), &error);
        // A failed archive shows as empty data, with the reason in error. ASSERT ends the whole
        // test, so the rule types after a failing one are not tried in that run.
        ASSERT_FALSE(data.isEmpty()) << error.toStdString();
        const auto root = KeyedArchive::unarchive(data, &error);
        ASSERT_TRUE(root.has_value()) << error.toStdString();
        auto back = TRVRule::fromDictionary(root->toMap());
        ASSERT_TRUE(back) << int(rule->type);
        EXPECT_TRUE(*back == *rule) << back->string.toStdString() << " vs " << rule->string.toStdString();
        // The fields are also compared one by one, so a failure names the field and the test does
        // not depend on which fields operator== looks at.
        EXPECT_EQ(back->string, rule->string);
        EXPECT_EQ(back->tag, rule->tag);
        EXPECT_EQ(back->sourceNot, rule->sourceNot);
        EXPECT_EQ(back->targetNot, rule->targetNot);
        EXPECT_EQ(back->stateful, rule->stateful);
        EXPECT_EQ(back->pipe, rule->pipe);
        EXPECT_EQ(back->queue, rule->queue);
        EXPECT_EQ(back->maxSegmentSize, rule->maxSegmentSize);
        EXPECT_EQ(back->scrubinall, rule->scrubinall);
        EXPECT_EQ(back->image, rule->image);
        EXPECT_EQ(back->attributedString, rule->attributedString);
        EXPECT_FALSE(back->isManuallyTyped);
    }
}

// A redirection has no key for log or direction, so both are set here on purpose and must be gone
// after reading, while the action comes back.
TEST(RuleDictionary, RedirectionLogAndDirectionAreNotStored)
{
    auto rdr = TRVRule::makeRedirectionRule({.redirectToAddress = "10.0.0.1"});
    rdr->log = true;
    rdr->direction = "in";
    rdr->refreshText();
    auto back = TRVRule::fromDictionary(rdr->toDictionary());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->log);
    EXPECT_FALSE(back->direction.has_value());
    EXPECT_EQ(back->action, "rdr");
}

TEST(RuleDictionary, ARedirectionKeepsWhetherItPasses)
{
    auto rdr = TRVRule::makeRedirectionRule({.redirectToAddress = "10.0.0.1"});
    rdr->action = "rdr pass";
    auto back = TRVRule::fromDictionary(rdr->toDictionary());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->action, "rdr pass");
    // A file without the word, or with another, redirects without passing.
    for (const QVariant &stored : {QVariant(), QVariant("pass"), QVariant(1)}) {
        // Each round starts from a fresh dictionary whose action is "rdr pass", so the edit below
        // is the only difference. The invalid QVariant in the list means that the key is removed;
        // the number 1 covers a value that is not a text.
        QVariantMap d = rdr->toDictionary();
        if (stored.isValid())
            d.insert("action", stored);
        else
            d.remove("action");
        back = TRVRule::fromDictionary(d);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->action, "rdr");
    }
}

// The smallest dictionary for a type, holding nothing but the type number. It must be a number:
// the refusal test shows that the text "0" and a boolean are not accepted.
QVariantMap base(RuleType type)
{
    return {{"type", qlonglong(type)}};
}

TEST(RuleDictionary, ReadingAppliesTheDefaults)
{
    // Uses the set type because it is accepted with no other key, so the result can be
    // dereferenced without a check.
    auto anchorOf = [](const QVariant &value) {
        QVariantMap d = base(RuleType::set);
        if (value.isValid())
            d.insert("targetAnchor", value);
        return TRVRule::fromDictionary(d)->targetAnchor;
    };
    // Anchor names must match exactly. "none" is a name of its own, while the upper-case spelling,
    // the number and the missing key all fall back to root.
    EXPECT_EQ(anchorOf("tarvo.bw"), TargetAnchor::dummynet);
    EXPECT_EQ(anchorOf("none"), TargetAnchor::none);
    EXPECT_EQ(anchorOf("TARVO.BW"), TargetAnchor::root);
    EXPECT_EQ(anchorOf(qlonglong(9)), TargetAnchor::root);
    EXPECT_EQ(anchorOf(QVariant()), TargetAnchor::root);

    // scrubinall has to be present as a boolean for the rule to be accepted. The missing
    // maxSegmentSize becomes 1440, which shows in the field and in the text.
    QVariantMap scrub = base(RuleType::scrub);
    scrub.insert("scrubinall", false);
    scrub.insert("interface", "en0");
    auto s = TRVRule::fromDictionary(scrub);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->maxSegmentSize, 1440);
    EXPECT_EQ(s->string, "scrub on en0 all max-mss 1440");

    // A manual rule without its string is still accepted and gets a fixed text, unlike a filtering
    // rule without its action.
    auto manual = TRVRule::fromDictionary(base(RuleType::manual));
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->string, "Unknown rule");

    // The address is required for a redirection, the ports are not: without them the text ends
    // after the address.
    QVariantMap rdr = base(RuleType::rdr);
    rdr.insert("redirectToAddress", "10.0.0.1");
    auto r = TRVRule::fromDictionary(rdr);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->redirectToPorts.isEmpty());
    EXPECT_EQ(r->string, "rdr -> 10.0.0.1");

    // None of the extra keys may have an effect: isManuallyTyped is not read back, unknownKey
    // belongs to no type, and setOptions belongs to the set type. The text is therefore the action
    // alone.
    QVariantMap f = base(RuleType::filtering);
    f.insert("action", "pass");
    f.insert("isManuallyTyped", true);
    f.insert("unknownKey", "ignored");
    f.insert("setOptions", "ignored too");
    auto plain = TRVRule::fromDictionary(f);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isManuallyTyped);
    EXPECT_EQ(plain->comment, "");
    EXPECT_FALSE(plain->tag.has_value());
    EXPECT_TRUE(plain->setOptions.isEmpty());
    EXPECT_EQ(plain->string, "pass");
}

// Values are not converted between types: 1 does not count as true and "3" does not count as a
// number. Such a value reads like a missing key, and the rule itself is still accepted.
TEST(RuleDictionary, ValuesOfAnotherKindReadAsAbsent)
{
    QVariantMap f = base(RuleType::filtering);
    f.insert("action", "pass");
    f.insert("direction", qlonglong(1));
    f.insert("quick", qlonglong(1));
    // One element of the wrong type drops the whole list; the result is no protocols at all, not
    // just "tcp".
    f.insert("protocols", QVariantList{"tcp", qlonglong(6)});
    f.insert("tag", "3");
    f.insert("sourceNot", "yes");
    f.insert("interface", QVariant::fromValue(PlistNull{}));
    auto r = TRVRule::fromDictionary(f);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->direction.has_value());
    EXPECT_FALSE(r->quick);
    EXPECT_FALSE(r->protocols.has_value());
    EXPECT_FALSE(r->tag.has_value());
    EXPECT_FALSE(r->sourceNot);
    EXPECT_FALSE(r->interface.has_value());
    EXPECT_EQ(r->string, "pass");
}

// Lists the input that gives no rule: a type that is not a number or is out of range, and a
// missing or wrongly typed value that the rule type cannot do without.
TEST(RuleDictionary, RefusesWhatIsNotARuleDictionary)
{
    auto with = [](RuleType type, std::initializer_list<std::pair<const char *, QVariant>> values) {
        QVariantMap d = base(type);
        for (const auto &[k, v] : values)
            d.insert(k, v);
        return d;
    };
    // A dummynet rule needs pipe and queue together, since either one alone is refused. For scrub,
    // the number 1 does not stand in for the boolean scrubinall.
    const QList<QVariantMap> refused = {
        {},
        {{"type", qlonglong(10)}},
        {{"type", qlonglong(-1)}},
        {{"type", "0"}},
        {{"type", true}},
        base(RuleType::filtering),
        with(RuleType::filtering, {{"action", qlonglong(1)}}),
        with(RuleType::dummynet, {{"action", "dummynet"}, {"pipe", "1"}}),
        with(RuleType::dummynet, {{"action", "dummynet"}, {"queue", "1"}}),
        base(RuleType::rdr),
        base(RuleType::scrub),
        with(RuleType::scrub, {{"scrubinall", qlonglong(1)}}),
    };
    for (const QVariantMap &d : refused)
        EXPECT_EQ(TRVRule::fromDictionary(d), nullptr) << QStringList(d.keys()).join(",").toStdString();
}

} // namespace
