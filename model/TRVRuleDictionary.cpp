// Dictionary form of a rule, as rule containers store their rule lists in
// the configuration file.
#include "DictionaryValues.h"
#include "TRVRule.h"

using namespace DictionaryValues;

namespace {

// The match's keys but its negations, which every rule stores.
void writeMatch(const RuleMatch &r, QVariantMap &d)
{
    // The nine keys are written for every rule that gets here, whether set or not; the optional
    // helpers choose the stored form of an unset value. A field added to the match needs a line
    // here and one in readMatch.
    d.insert(QStringLiteral("interface"), optionalText(r.interface));
    d.insert(QStringLiteral("inet"), optionalText(r.inet));
    d.insert(QStringLiteral("protocols"), optionalTextArray(r.protocols));
    d.insert(QStringLiteral("sourceAddress"), optionalText(r.sourceAddress));
    d.insert(QStringLiteral("sourceTable"), optionalText(r.sourceTable));
    d.insert(QStringLiteral("sourcePorts"), optionalTextArray(r.sourcePorts));
    d.insert(QStringLiteral("targetAddress"), optionalText(r.targetAddress));
    d.insert(QStringLiteral("targetTable"), optionalText(r.targetTable));
    d.insert(QStringLiteral("targetPorts"), optionalTextArray(r.targetPorts));
}

// Reverses writeMatch key by key. Every field is assigned, so a key that yields no value clears
// what the field held before. The negations are left to the caller, which reads them for all rule
// types.
void readMatch(const QVariantMap &d, RuleMatch &r)
{
    r.interface = text(d, QStringLiteral("interface"));
    r.inet = text(d, QStringLiteral("inet"));
    r.protocols = textList(d, QStringLiteral("protocols"));
    r.sourceAddress = text(d, QStringLiteral("sourceAddress"));
    r.sourceTable = text(d, QStringLiteral("sourceTable"));
    r.sourcePorts = textList(d, QStringLiteral("sourcePorts"));
    r.targetAddress = text(d, QStringLiteral("targetAddress"));
    r.targetTable = text(d, QStringLiteral("targetTable"));
    r.targetPorts = textList(d, QStringLiteral("targetPorts"));
}

} // namespace

// The keys every rule has come first, then those of its type. Fields outside the type's case are
// not stored: a nat rule with an interface loses it on the way to the file and back. Each case
// here has to match the one in fromDictionary.
QVariantMap TRVRule::toDictionary() const
{
    QVariantMap d;
    d.insert(QStringLiteral("TarvoClassName"), QStringLiteral("TRVRule"));
    d.insert(QStringLiteral("type"), qlonglong(type));
    d.insert(QStringLiteral("targetAnchor"), rawValue(targetAnchor));
    d.insert(QStringLiteral("comment"), comment);
    d.insert(QStringLiteral("isHardcoded"), isHardcoded);
    d.insert(QStringLiteral("tag"), optionalInteger(tag));
    d.insert(QStringLiteral("sourceNot"), sourceNot);
    d.insert(QStringLiteral("targetNot"), targetNot);
    d.insert(QStringLiteral("isManuallyTyped"), isManuallyTyped);

    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a rule type is added. Without a case, such a rule would be stored with the common keys
    // alone.
    switch (type) {
    case RuleType::filtering:
        d.insert(QStringLiteral("action"), action);
        d.insert(QStringLiteral("direction"), optionalText(direction));
        d.insert(QStringLiteral("log"), log);
        d.insert(QStringLiteral("quick"), quick);
        writeMatch(match(), d);
        d.insert(QStringLiteral("flags"), optionalText(flags));
        d.insert(QStringLiteral("stateful"), optionalText(stateful));
        d.insert(QStringLiteral("args"), optionalText(args));
        d.insert(QStringLiteral("user"), optionalText(user));
        break;
    case RuleType::initAnchor:
        d.insert(QStringLiteral("initAnchorName"), initAnchorName);
        d.insert(QStringLiteral("anchorType"), anchorType);
        break;
    case RuleType::loadAnchor:
        d.insert(QStringLiteral("loadAnchorName"), loadAnchorName);
        d.insert(QStringLiteral("filePath"), filePath);
        break;
    case RuleType::include:
        d.insert(QStringLiteral("include"), include);
        break;
    case RuleType::dummynet:
        d.insert(QStringLiteral("action"), action);
        d.insert(QStringLiteral("direction"), optionalText(direction));
        d.insert(QStringLiteral("quick"), quick);
        writeMatch(match(), d);
        d.insert(QStringLiteral("pipe"), pipe);
        d.insert(QStringLiteral("queue"), queue);
        break;
    case RuleType::rdr:
        d.insert(QStringLiteral("action"), action);
        d.insert(QStringLiteral("quick"), quick);
        writeMatch(match(), d);
        d.insert(QStringLiteral("redirectToAddress"), redirectToAddress);
        d.insert(QStringLiteral("redirectToPorts"), textArray(redirectToPorts));
        break;
    case RuleType::nat:
        d.insert(QStringLiteral("natWAN"), natWAN);
        d.insert(QStringLiteral("natLAN"), natLAN);
        d.insert(QStringLiteral("sourceAddress"), optionalText(sourceAddress));
        break;
    case RuleType::set:
        d.insert(QStringLiteral("setOptions"), setOptions);
        break;
    case RuleType::scrub:
        d.insert(QStringLiteral("interface"), optionalText(interface));
        d.insert(QStringLiteral("maxSegmentSize"), maxSegmentSize);
        d.insert(QStringLiteral("scrubinall"), scrubinall);
        break;
    case RuleType::manual:
        d.insert(QStringLiteral("string"), string);
        break;
    }
    return d;
}

// Gives nullptr when the type is unusable or when a key that the type cannot do without is
// missing: "action" for filtering and dummynet, "pipe" and "queue" for dummynet,
// "redirectToAddress" for rdr, "scrubinall" for scrub. Other keys fall back to a default or stay
// unset, so callers check the pointer, not the fields.
TRVRule::Ptr TRVRule::fromDictionary(const QVariantMap &d)
{
    const auto rawType = integer(d, QStringLiteral("type"));
    // A missing number and one without a rule type both leave kind empty, so the switch below only
    // works on a known enumerator.
    const auto kind = rawType ? ruleTypeFromRaw(*rawType) : std::nullopt;
    if (!kind)
        return nullptr;

    auto r = std::make_shared<TRVRule>();
    r->type = *kind;
    // An absent anchor and an unknown one both end at root.
    r->targetAnchor = TargetAnchor::root;
    if (const auto anchor = text(d, QStringLiteral("targetAnchor")))
        r->targetAnchor = targetAnchorFromRaw(*anchor).value_or(TargetAnchor::root);
    r->comment = text(d, QStringLiteral("comment")).value_or(QString());
    r->isHardcoded = boolean(d, QStringLiteral("isHardcoded")).value_or(false);
    // The tag stays optional, which keeps a rule without a tag apart from one tagged 0.
    r->tag = integer(d, QStringLiteral("tag"));
    r->sourceNot = boolean(d, QStringLiteral("sourceNot")).value_or(false);
    r->targetNot = boolean(d, QStringLiteral("targetNot")).value_or(false);
    // "isManuallyTyped" is deliberately not read back.

    switch (*kind) {
    case RuleType::filtering:
    // Both types share action, direction, quick and the match; the branch further down reads what
    // only one of them stores. The braces are needed because a jump to a later case label may not
    // pass the initialisation of act.
    case RuleType::dummynet: {
        const auto act = text(d, QStringLiteral("action"));
        if (!act)
            return nullptr;
        r->action = *act;
        r->direction = text(d, QStringLiteral("direction"));
        r->quick = boolean(d, QStringLiteral("quick")).value_or(false);
        readMatch(d, r->match());
        if (*kind == RuleType::filtering) {
            r->log = boolean(d, QStringLiteral("log")).value_or(false);
            r->flags = text(d, QStringLiteral("flags"));
            r->stateful = text(d, QStringLiteral("stateful"));
            r->args = text(d, QStringLiteral("args"));
            r->user = text(d, QStringLiteral("user"));
        } else {
            const auto pipe = text(d, QStringLiteral("pipe"));
            const auto queue = text(d, QStringLiteral("queue"));
            // toDictionary writes both keys for each dummynet rule, so an entry with only one of
            // them is incomplete and is refused as a whole.
            if (!pipe || !queue)
                return nullptr;
            r->pipe = *pipe;
            r->queue = *queue;
        }
        break;
    }
    case RuleType::initAnchor:
        r->initAnchorName = text(d, QStringLiteral("initAnchorName")).value_or(QString());
        r->anchorType = text(d, QStringLiteral("anchorType")).value_or(QString());
        break;
    case RuleType::loadAnchor:
        r->loadAnchorName = text(d, QStringLiteral("loadAnchorName")).value_or(QString());
        r->filePath = text(d, QStringLiteral("filePath")).value_or(QString());
        break;
    case RuleType::include:
        r->include = text(d, QStringLiteral("include")).value_or(QString());
        break;
    case RuleType::rdr: {
        const auto to = text(d, QStringLiteral("redirectToAddress"));
        if (!to)
            return nullptr;
        // Files without the key, or with another word, redirect without passing.
        r->action = text(d, QStringLiteral("action")) == QStringLiteral("rdr pass") ? QStringLiteral("rdr pass")
                                                                                    : QStringLiteral("rdr");
        r->quick = boolean(d, QStringLiteral("quick")).value_or(false);
        readMatch(d, r->match());
        r->redirectToAddress = *to;
        r->redirectToPorts = textList(d, QStringLiteral("redirectToPorts")).value_or(QStringList());
        break;
    }
    case RuleType::nat:
        r->natWAN = text(d, QStringLiteral("natWAN")).value_or(QString());
        r->natLAN = text(d, QStringLiteral("natLAN")).value_or(QString());
        r->sourceAddress = text(d, QStringLiteral("sourceAddress"));
        break;
    case RuleType::set:
        r->setOptions = text(d, QStringLiteral("setOptions")).value_or(QString());
        break;
    case RuleType::scrub: {
        const auto all = boolean(d, QStringLiteral("scrubinall"));
        // The test is on presence, not on the value: a stored false passes and gives a rule with
        // scrubinall false, while an entry without the key is refused.
        if (!all)
            return nullptr;
        r->scrubinall = *all;
        r->interface = text(d, QStringLiteral("interface"));
        // toDictionary always stores the number, so 1440 applies to entries without a usable one;
        // a stored 1400 stays 1400.
        r->maxSegmentSize = integer(d, QStringLiteral("maxSegmentSize")).value_or(1440);
        break;
    }
    case RuleType::manual:
        // A manual rule without its text is kept under this wording rather than refused.
        r->string = text(d, QStringLiteral("string")).value_or(QStringLiteral("Unknown rule"));
        break;
    }
    // Has to stay last: it runs once on the finished rule, and fields set after it would not be
    // seen by this call. The early returns above skip it because they discard the rule.
    r->refreshText();
    return r;
}
