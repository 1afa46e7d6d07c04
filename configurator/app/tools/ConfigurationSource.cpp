/*
 * Turns a JSON description of a firewall setup into the list of objects a configuration file is
 * written from, and reads two smaller inputs: a preset's name with its description, and a table of
 * port names. A source is first resolved through its "extends" chain into one object; its sections
 * are then read in a fixed order into the process's shared firewall model, because inbound and
 * outbound entries look up services and groups by name. The store finally collects the file's
 * content from that model. The readers report through one Reader that keeps the first fault, so an
 * empty optional may mean either absent or malformed until ok() has been asked. A value read this
 * way may be dereferenced only after that check.
 */
#include "ConfigurationSource.h"

#include "configurator/engine/process/Globals.h"
#include "model/state/AppVersion.h"
#include "model/state/Preferences.h"
#include "configurator/engine/store/TVConfiguration.h"

#include "model/BuiltInDefaults.h"
#include "model/DictionaryValues.h"
#include "model/NameValidators.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVRule.h"
#include "model/TRVService.h"
#include "model/TVAddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

// Reads JSON values with their place in the source, keeping the first fault.
class Reader {
public:
    // Empty means no fault so far. This text is the whole success state, so a fault reported
    // without any words would count as success.
    QString error;

    // The result is false in each case, so a bool reader can record a fault and leave with one
    // "return r.fail(...)".
    bool fail(const QString &where, const QString &what)
    {
        // Reading often goes on for a while after a fault, and what fails later may only follow
        // from the first one, so later reports are dropped.
        if (error.isEmpty())
            error = where.isEmpty() ? what : where + QStringLiteral(": ") + what;
        return false;
    }
    bool ok() const { return error.isEmpty(); }

    // A misspelt key would otherwise be ignored silently.
    bool onlyKeys(const QJsonObject &object, const QString &where, const QStringList &allowed)
    {
        // Stops at the first key outside the list. The message names the allowed keys, so the
        // source can be corrected without looking here.
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!allowed.contains(it.key()))
                return fail(where, QStringLiteral("unknown key \"%1\" (allowed: %2)").arg(it.key(), allowed.join(", ")));
        return true;
    }

    // A member that is missing reaches this as an undefined value, which is no object either.
    // Required members therefore need no separate check for presence; the same holds for the
    // readers below.
    std::optional<QJsonObject> object(const QJsonValue &v, const QString &where)
    {
        if (!v.isObject()) {
            fail(where, QStringLiteral("expected an object"));
            return std::nullopt;
        }
        return v.toObject();
    }
    std::optional<QJsonArray> array(const QJsonValue &v, const QString &where)
    {
        if (!v.isArray()) {
            fail(where, QStringLiteral("expected an array"));
            return std::nullopt;
        }
        return v.toArray();
    }
    // Empty text is refused unless the caller allows it, so a required name given as "" fails here
    // and not in a later lookup.
    std::optional<QString> text(const QJsonValue &v, const QString &where, bool allowEmpty = false)
    {
        if (!v.isString() || (!allowEmpty && v.toString().isEmpty())) {
            fail(where, allowEmpty ? QStringLiteral("expected a text") : QStringLiteral("expected a non-empty text"));
            return std::nullopt;
        }
        return v.toString();
    }
    // Both bounds are inclusive. JSON has one number type, so 2 and 2.0 are both taken as 2, while
    // 2.5 is refused.
    std::optional<qlonglong> integer(const QJsonValue &v, const QString &where, qlonglong low, qlonglong high)
    {
        const double d = v.toDouble();
        if (!v.isDouble() || std::floor(d) != d || d < double(low) || d > double(high)) {
            fail(where, QStringLiteral("expected an integer from %1 to %2").arg(low).arg(high));
            return std::nullopt;
        }
        // The range was checked on the double, before this conversion, because converting a double
        // that does not fit the integer type is undefined.
        return qlonglong(d);
    }
    std::optional<bool> boolean(const QJsonValue &v, const QString &where)
    {
        if (!v.isBool()) {
            fail(where, QStringLiteral("expected true or false"));
            return std::nullopt;
        }
        return v.toBool();
    }
    // All or nothing: one bad element refuses the whole list, and the fault names its place, such
    // as "ports[1]". An empty array is accepted and gives an empty list, so a caller that needs an
    // element must check for it.
    std::optional<QStringList> texts(const QJsonValue &v, const QString &where)
    {
        const auto list = array(v, where);
        if (!list)
            return std::nullopt;
        QStringList out;
        for (qsizetype i = 0; i < list->size(); ++i) {
            const auto t = text(list->at(i), QStringLiteral("%1[%2]").arg(where).arg(i));
            if (!t)
                return std::nullopt;
            out << *t;
        }
        return out;
    }

    // Optional members: absent gives the fallback, present must be well formed.
    template <class F>
    auto optional(const QJsonObject &o, const QString &key, F read) -> decltype(read(QJsonValue()))
    {
        // Presence is decided by the key alone. An explicit null counts as present and goes to the
        // reader, which refuses it as the wrong kind. Absent and malformed both come back empty,
        // so callers must ask ok() before they take empty for absent.
        if (!o.contains(key))
            return std::nullopt;
        return read(o.value(key));
    }
};

// A reader that builds what it reads into a model.
class ModelReader : public Reader {
public:
    explicit ModelReader(FirewallModel &built) : model(built) {}
    // A reference, not a copy: what the section readers append stays in the caller's model even
    // when a later section fails.
    FirewallModel &model;
};

// Builds the path shown in a fault, one step at a time: at(at("inbound", 0), "service") gives
// "inbound[0].service".
QString at(const QString &where, const QString &key) { return where + QLatin1Char('.') + key; }
QString at(const QString &where, qsizetype index) { return QStringLiteral("%1[%2]").arg(where).arg(index); }

// Gives the top-level object, or records where the parser stopped.
std::optional<QJsonObject> parseDocument(const QByteArray &source, Reader &r)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(source, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The parser reports a byte offset, which is turned into a line and column counted from 1.
        // With "{\n  x" and offset 4, one newline lies before the fault, so the line is 2; that
        // newline is at 1, so the column is 4 - 2 + 1 = 3. On the first line lastIndexOf() gives
        // -1 and the column is the offset plus 1.
        const QByteArray before = source.left(parseError.offset);
        const qsizetype line = before.count('\n') + 1;
        const qsizetype column = parseError.offset - (before.lastIndexOf('\n') + 1) + 1;
        r.fail(QStringLiteral("line %1, column %2").arg(line).arg(column), parseError.errorString());
        return std::nullopt;
    }
    // An array at the top is well-formed JSON and passes the parser, but the sections are looked
    // up by key.
    if (!doc.isObject()) {
        r.fail(QString(), QStringLiteral("the source is not a JSON object"));
        return std::nullopt;
    }
    return doc.object();
}

// A source that names another under "extends" starts from that one: its own
// keys replace the other's, except "preferences", which are merged key by
// key. The chain is followed a few steps at most, so a loop ends in an error.
std::optional<QJsonObject> resolveSource(const QByteArray &source, const QDir &dir, Reader &r, int depth = 0)
{
    // The source is parsed before its base is opened, so a fault in its own text is reported ahead
    // of one in the base.
    std::optional<QJsonObject> own = parseDocument(source, r);
    if (!own || !own->contains("extends"))
        return own;
    const auto name = r.text(own->value("extends"), QStringLiteral("extends"));
    if (!name)
        return std::nullopt;
    // The first source has depth 0, so up to eight links are followed. The source reached at depth
    // 8 is still read if it extends nothing; if it names another, the chain is refused, whether or
    // not it really loops.
    if (depth >= 8) {
        r.fail(QStringLiteral("extends"), QStringLiteral("sources extend each other in a loop"));
        return std::nullopt;
    }
    // A relative name is looked up in the directory of the source that gives it; an absolute one
    // is used as it stands.
    const QString path = dir.filePath(*name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.fail(QStringLiteral("extends"), QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // The base gets a reader of its own, so that its fault can be put behind its path. Through
    // several levels the paths line up from the outermost file to the one at fault.
    Reader inner;
    // The directory passed on is the base's own, so a name inside the base is resolved from where
    // the base lies and not from where the first source lies.
    std::optional<QJsonObject> merged = resolveSource(file.readAll(), QFileInfo(path).dir(), inner, depth + 1);
    if (!merged) {
        r.fail(path, inner.error);
        return std::nullopt;
    }
    for (auto it = own->begin(); it != own->end(); ++it) {
        // The key has done its work and must not reach the result, where configurationFile() would
        // refuse it as unknown. The base's object has already lost its own in the same way.
        if (it.key() == QLatin1String("extends"))
            continue;
        // Merging needs an object on both sides. Otherwise the value given here replaces the other
        // whole, so one of the wrong kind survives to be reported by readPreferences(). The merge
        // goes one level deep: a preference that is itself an object is replaced, not combined.
        if (it.key() == QLatin1String("preferences") && it.value().isObject()
            && merged->value(it.key()).isObject()) {
            QJsonObject preferences = merged->value(it.key()).toObject();
            const QJsonObject given = it.value().toObject();
            for (auto p = given.begin(); p != given.end(); ++p)
                preferences.insert(p.key(), p.value());
            // toObject() gave a copy, so the merged preferences must be put back.
            merged->insert(it.key(), preferences);
        } else {
            merged->insert(it.key(), it.value());
        }
    }
    return merged;
}

// ---- Preferences ---------------------------------------------------------

// Stored values from JSON: numbers that are whole become integers, arrays
// of texts text arrays, objects dictionaries of them.
QVariant storedValue(const QJsonValue &v)
{
    // 5 and 5.0 become the integer 5, while 0.5 stays a double. The limit lies just below 2^53, up
    // to which a double holds each integer exactly; larger numbers stay doubles.
    if (v.isDouble() && std::floor(v.toDouble()) == v.toDouble() && std::fabs(v.toDouble()) < 9.0e15)
        return qlonglong(v.toDouble());
    // Elements go through the same conversion, so whole numbers inside arrays and objects become
    // integers too.
    if (v.isArray()) {
        QVariantList list;
        for (const QJsonValue &e : v.toArray())
            list << storedValue(e);
        return list;
    }
    if (v.isObject()) {
        QVariantMap map;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            map.insert(it.key(), storedValue(it.value()));
        return map;
    }
    // What is left is texts, booleans, null and the numbers not converted above.
    return v.toVariant();
}

// The named preferences over the built-in ones, through the preferences'
// own reader; a value it would not take as given (a wrong kind falls back
// silently there) is refused here.
bool readPreferences(const QJsonValue &value, ModelReader &r)
{
    const QString where = QStringLiteral("preferences");
    const auto given = r.object(value, where);
    if (!given)
        return false;
    // null stands for an absent optional value.
    auto expected = [](const QJsonValue &v) { return v.isNull() ? DictionaryValues::nullValue() : storedValue(v); };
    // The full dictionary of the model's preferences serves twice: its keys decide which names are
    // accepted, and its values stand for the preferences the source does not mention.
    QVariantMap stored = preferencesDictionary(r.model.preferences, appBuildString());
    for (auto it = given->begin(); it != given->end(); ++it) {
        // The two keys named here are refused even when the dictionary holds them, so a source
        // cannot set them as if they were preferences.
        if (!stored.contains(it.key()) || it.key() == QLatin1String("tarvoClassName")
            || it.key() == QLatin1String("tarvoBuild"))
            return r.fail(at(where, it.key()), QStringLiteral("not a preference"));
        stored.insert(it.key(), expected(it.value()));
    }
    QString why;
    if (!loadPreferences(stored, r.model.preferences, &why))
        return r.fail(where, why);
    // Written out again after loading, each given preference must come back as it went in. A value
    // replaced by a fallback differs here and is reported by name. The same expected() is used on
    // both sides, so null is compared in the form in which it was stored.
    const QVariantMap taken = preferencesDictionary(r.model.preferences, appBuildString());
    for (auto it = given->begin(); it != given->end(); ++it)
        if (taken.value(it.key()) != expected(it.value()))
            return r.fail(at(where, it.key()), QStringLiteral("a value of the wrong kind"));
    return true;
}

// ---- Rules ---------------------------------------------------------------

std::optional<FlagsOption> flagsFromText(const QString &text)
{
    // The word "any" is matched here and never reaches flagsOptionFromRaw(); other texts are
    // accepted or refused by that function.
    if (text == QLatin1String("any"))
        return FlagsOption::any;
    return flagsOptionFromRaw(text);
}

// Compares with the model's own spelling of each state, so the words are not repeated here. The
// match is exact, including case and spaces. No match gives an empty result, which the caller
// reports with the key's place.
std::optional<StateOption> stateFromText(const QString &text)
{
    for (StateOption s : {StateOption::keepState, StateOption::modulateState, StateOption::noState})
        if (rawValue(s) == text)
            return s;
    return std::nullopt;
}

// An action is found by its whole text, so "block" and "block drop" stay distinct and neither is
// taken as the start of the other.
std::optional<RuleAction> actionFromText(const QString &text)
{
    for (RuleAction a : {RuleAction::pass, RuleAction::block, RuleAction::blockDrop, RuleAction::blockReturn})
        if (rawValue(a) == text)
            return a;
    return std::nullopt;
}

// Only the kinds listed in this loop can be named in a source; a new kind must be added here and
// to the message in readRule().
std::optional<AnchorKind> anchorKindFromText(const QString &text)
{
    for (AnchorKind k : {AnchorKind::anchor, AnchorKind::scrubAnchor, AnchorKind::natAnchor, AnchorKind::rdrAnchor,
                         AnchorKind::dummynetAnchor})
        if (rawValue(k) == text)
            return k;
    return std::nullopt;
}

// Accepts a single port from 1 to 65535 or a range that isValidPortRange() takes.
bool isPortText(const QString &text)
{
    // No leading zero and at most five digits, so "0" and "080" do not count as single ports and
    // toInt() cannot overflow. The pattern still lets 70000 through, which the comparison with
    // 65535 refuses.
    static const QRegularExpression single(QStringLiteral("^[1-9][0-9]{0,4}$"));
    if (single.match(text).hasMatch())
        return text.toInt() <= 65535;
    return isValidPortRange(text);
}

// A filtering rule: the fields of the rule record under readable names.
TRVRule::Ptr readFilteringRule(const QJsonObject &o, const QString &where, Reader &r)
{
    // This check comes first, so a misspelt key is reported ahead of any fault in the values.
    if (!r.onlyKeys(o, where,
                    {"kind", "action", "direction", "log", "quick", "interface", "inet", "protocols", "from",
                     "fromTable", "fromPorts", "to", "toTable", "toPorts", "flags", "state", "comment", "hardcoded",
                     "preference"}))
        return nullptr;
    TRVRule::FilteringFields f;
    f.targetAnchor = TargetAnchor::baserules;
    f.isHardcoded = true;
    const QString actionText = r.text(o.value("action"), at(where, "action")).value_or(QString());
    if (!r.ok())
        return nullptr;
    const auto action = actionFromText(actionText);
    if (!action) {
        r.fail(at(where, "action"), QStringLiteral("expected pass, block, block drop or block return"));
        return nullptr;
    }
    f.action = *action;
    // A direction that is no text gives an empty result and skips this block; its fault is caught
    // by the ok() check near the end.
    if (const auto direction = r.optional(o, "direction", [&](const QJsonValue &v) {
            return r.text(v, at(where, "direction"));
        })) {
        if (*direction != QLatin1String("in") && *direction != QLatin1String("out")) {
            r.fail(at(where, "direction"), QStringLiteral("expected in or out"));
            return nullptr;
        }
        // true stands for out and false for in. A rule without the key keeps the field as it was,
        // so it is not the same as "in".
        f.direction = *direction == QLatin1String("out");
    }
    // These helpers use one key for both the lookup and the fault's path, so the two cannot drift
    // apart. Each gives an empty result for an absent and for a malformed member.
    auto flag = [&](const char *key) {
        return r.optional(o, key, [&](const QJsonValue &v) { return r.boolean(v, at(where, key)); });
    };
    auto word = [&](const char *key) {
        return r.optional(o, key, [&](const QJsonValue &v) { return r.text(v, at(where, key)); });
    };
    auto words = [&](const char *key) {
        return r.optional(o, key, [&](const QJsonValue &v) { return r.texts(v, at(where, key)); });
    };
    // A bad port is recorded but the list is still returned. That does no harm, since no rule is
    // made once a fault is recorded.
    auto ports = [&](const char *key) {
        auto list = words(key);
        for (const QString &p : list.value_or(QStringList()))
            if (!isPortText(p))
                r.fail(at(where, key), QStringLiteral("\"%1\" is no port or low:high range").arg(p));
        return list;
    };
    // The fields are filled without a check after each one. The first fault is kept, and the
    // single ok() check below decides for all of them.
    f.log = flag("log");
    f.quick = flag("quick");
    f.match.interface = word("interface");
    f.match.inet = word("inet");
    f.match.protocols = words("protocols");
    f.match.sourceAddress = word("from");
    f.match.sourceTable = word("fromTable");
    f.match.sourcePorts = ports("fromPorts");
    f.match.targetAddress = word("to");
    f.match.targetTable = word("toTable");
    f.match.targetPorts = ports("toPorts");
    f.comment = word("comment");
    // Rules are hardcoded unless the source says false.
    f.isHardcoded = flag("hardcoded").value_or(true);
    // The filtering-preferences box that stands for the rule (its tag): the
    // Option Rules pane shows the box ticked and keeps the rule's meaning
    // when another box changes.
    f.tag = r.optional(o, "preference", [&](const QJsonValue &v) { return r.integer(v, at(where, "preference"), 0, 8); });
    // A text that is given but unknown must be reported; otherwise the empty field would look the
    // same as a rule without flags.
    if (const auto flags = word("flags")) {
        f.flags = flagsFromText(*flags);
        if (!f.flags)
            r.fail(at(where, "flags"), QStringLiteral("unknown flags \"%1\"").arg(*flags));
    }
    if (const auto state = word("state")) {
        f.stateful = stateFromText(*state);
        if (!f.stateful)
            r.fail(at(where, "state"), QStringLiteral("expected keep state, modulate state or no state"));
    }
    // Source and target obey the same two rules. "any" is let through because it is a word and not
    // an address to parse. Leaving out both address and table is accepted; giving "from" together
    // with "fromTable" is refused under the "from" key.
    for (const auto &[address, table, key] : {std::tuple{f.match.sourceAddress, f.match.sourceTable, "from"},
                                              std::tuple{f.match.targetAddress, f.match.targetTable, "to"}}) {
        if (address && *address != QLatin1String("any") && !TVAddress::parse(*address))
            r.fail(at(where, key), QStringLiteral("\"%1\" is no address, block or any").arg(*address));
        if (address && table)
            r.fail(at(where, key), QStringLiteral("an address and a table together"));
    }
    // Gathers the faults of all the fields above, so a rule is built only from members that were
    // absent or well formed.
    if (!r.ok())
        return nullptr;
    return TRVRule::makeFilteringRule(f);
}

// Picks the reader by "kind" and gives null on failure. Each kind has its own list of allowed
// keys, so a key that belongs to another kind is refused and not ignored.
TRVRule::Ptr readRule(const QJsonValue &value, const QString &where, Reader &r)
{
    const auto o = r.object(value, where);
    if (!o)
        return nullptr;
    const auto kind = r.text(o->value("kind"), at(where, "kind"));
    if (!kind)
        return nullptr;
    // Called only by the kinds other than "filter", which reads the key itself. A malformed value
    // yields true here, but the recorded fault still refuses the rule at the end.
    auto hardcoded = [&] {
        return r.optional(*o, "hardcoded", [&](const QJsonValue &v) { return r.boolean(v, at(where, "hardcoded")); })
            .value_or(true);
    };
    TRVRule::Ptr rule;
    if (*kind == QLatin1String("filter")) {
        rule = readFilteringRule(*o, where, r);
    } else if (*kind == QLatin1String("set")) {
        if (!r.onlyKeys(*o, where, {"kind", "options", "comment", "hardcoded"}))
            return nullptr;
        // The option text is handed over as written; here it only has to be non-empty.
        if (const auto options = r.text(o->value("options"), at(where, "options")))
            rule = TRVRule::makeOptionRule(TargetAnchor::baserules, *options, hardcoded());
    } else if (*kind == QLatin1String("scrub")) {
        // The one normalisation the base rules use: reassemble every fragment.
        if (!r.onlyKeys(*o, where, {"kind", "comment", "hardcoded"}))
            return nullptr;
        rule = TRVRule::makeScrubRule(TargetAnchor::baserules, std::nullopt, 0, true);
        // Set after the rule is made, since the call above is not given the value.
        rule->isHardcoded = hardcoded();
    } else if (*kind == QLatin1String("include")) {
        if (!r.onlyKeys(*o, where, {"kind", "path", "comment", "hardcoded"}))
            return nullptr;
        const auto path = r.text(o->value("path"), at(where, "path"));
        if (path && !path->startsWith(QLatin1Char('/'))) {
            r.fail(at(where, "path"), QStringLiteral("expected an absolute path"));
            return nullptr;
        }
        if (path) {
            // An include rule is put together field by field. Its type must be set, because
            // readBaseRules() searches the first container for exactly this type.
            rule = std::make_shared<TRVRule>();
            rule->type = RuleType::include;
            rule->targetAnchor = TargetAnchor::baserules;
            rule->include = *path;
            rule->isHardcoded = hardcoded();
        }
    } else if (*kind == QLatin1String("anchor")) {
        if (!r.onlyKeys(*o, where, {"kind", "name", "anchorType", "comment", "hardcoded"}))
            return nullptr;
        const auto name = r.text(o->value("name"), at(where, "name"));
        const auto type = r.optional(*o, "anchorType", [&](const QJsonValue &v) {
            return r.text(v, at(where, "anchorType"));
        });
        // An absent type means a plain "anchor". A malformed one falls back to it too, but its
        // fault is already recorded and stops the rule below.
        const auto anchorKind = anchorKindFromText(type.value_or(QStringLiteral("anchor")));
        if (!anchorKind)
            r.fail(at(where, "anchorType"), QStringLiteral("expected anchor, scrub-anchor, nat-anchor, rdr-anchor or "
                                                           "dummynet-anchor"));
        // Passing this check also means that the name and the kind hold values, which makes the
        // dereferences valid.
        if (r.ok())
            rule = TRVRule::makeAnchorRule(TargetAnchor::baserules, *name, *anchorKind, hardcoded(), std::nullopt);
    } else if (*kind == QLatin1String("load-anchor")) {
        if (!r.onlyKeys(*o, where, {"kind", "name", "file", "comment", "hardcoded"}))
            return nullptr;
        const auto name = r.text(o->value("name"), at(where, "name"));
        const auto file = r.text(o->value("file"), at(where, "file"));
        // As with the anchor above, both texts are known to be present once ok() holds.
        if (r.ok())
            rule = TRVRule::makeLoadAnchorRule(TargetAnchor::baserules, *name, *file, hardcoded(), std::nullopt);
    } else {
        r.fail(at(where, "kind"), QStringLiteral("expected filter, set, scrub, include, anchor or load-anchor"));
    }
    if (!rule || !r.ok())
        return nullptr;
    // A filtering rule received its comment together with its other fields; the remaining kinds
    // get theirs here, in one place.
    if (*kind != QLatin1String("filter")) {
        if (const auto comment = r.optional(*o, "comment", [&](const QJsonValue &v) {
                return r.text(v, at(where, "comment"));
            }))
            rule->comment = *comment;
    }
    // Called after the last field is set, the comment included. A field changed below this line
    // would come too late for it.
    rule->refreshText();
    // Asked again because the comment was read after the previous check and may be malformed.
    return r.ok() ? rule : nullptr;
}

// ---- Model objects -------------------------------------------------------

bool readGroups(const QJsonValue &value, ModelReader &r)
{
    const auto list = r.array(value, QStringLiteral("groups"));
    // If the value was no array, the loop does not run and the final ok() returns false. The same
    // pattern is used by the service, inbound and outbound readers.
    for (qsizetype i = 0; list && i < list->size(); ++i) {
        const QString where = at(QStringLiteral("groups"), i);
        const auto o = r.object(list->at(i), where);
        if (!o || !r.onlyKeys(*o, where, {"name", "descr", "addresses"}))
            return false;
        const auto name = r.text(o->value("name"), at(where, "name"));
        const auto addresses = r.texts(o->value("addresses"), at(where, "addresses"));
        // Unlike the name, a description may be given as empty text.
        const auto descr = r.optional(*o, "descr", [&](const QJsonValue &v) {
            return r.text(v, at(where, "descr"), true);
        });
        if (!r.ok())
            return false;
        // The list already holds the built-in groups and those read earlier in this loop, so a
        // source can neither redefine a built-in group nor name its own twice.
        if (!groupsNamed(r.model.groups, *name).isEmpty())
            return r.fail(at(where, "name"), QStringLiteral("a group \"%1\" exists already").arg(*name));
        // Each entry must parse as an address or block; "any" has no exception here, unlike in a
        // filtering rule. An empty list passes.
        for (const QString &address : *addresses)
            if (!TVAddress::parse(address))
                return r.fail(at(where, "addresses"), QStringLiteral("\"%1\" is no address or block").arg(address));
        TRVGroup::Ptr group = TRVGroup::make(r.model, *name, *addresses, false, std::nullopt);
        if (!group)
            return r.fail(at(where, "name"), QStringLiteral("a group needs a name"));
        // An absent description and an empty one end up the same.
        group->descr = descr.value_or(QString());
        r.model.groups.append(group);
    }
    return r.ok();
}

bool readServices(const QJsonValue &value, ModelReader &r)
{
    const auto list = r.array(value, QStringLiteral("services"));
    for (qsizetype i = 0; list && i < list->size(); ++i) {
        const QString where = at(QStringLiteral("services"), i);
        const auto o = r.object(list->at(i), where);
        if (!o || !r.onlyKeys(*o, where, {"name", "descr", "ports", "protocols"}))
            return false;
        const auto name = r.text(o->value("name"), at(where, "name"));
        // Ports stay texts, because an entry may be a range such as "6000:6063" as well as a
        // single port.
        const auto ports = r.texts(o->value("ports"), at(where, "ports"));
        const auto protocols = r.optional(*o, "protocols", [&](const QJsonValue &v) {
            return r.texts(v, at(where, "protocols"));
        });
        const auto descr = r.optional(*o, "descr", [&](const QJsonValue &v) {
            return r.text(v, at(where, "descr"));
        });
        if (!r.ok())
            return false;
        if (!isValidServiceName(*name))
            return r.fail(at(where, "name"), QStringLiteral("\"%1\" is no service name").arg(*name));
        // The library was loaded before this runs, so its names are taken as well: a source adds
        // services but cannot replace one from the library.
        if (!servicesNamed(r.model.services, *name).isEmpty())
            return r.fail(at(where, "name"), QStringLiteral("a service \"%1\" exists already").arg(*name));
        // texts() accepts an empty array, so the need for at least one port is enforced here.
        if (ports->isEmpty())
            return r.fail(at(where, "ports"), QStringLiteral("a service needs a port"));
        for (const QString &port : *ports)
            if (!isPortText(port))
                return r.fail(at(where, "ports"), QStringLiteral("\"%1\" is no port or low:high range").arg(port));
        // Absent protocols pass this loop as an empty list, but are handed on below as absent.
        for (const QString &proto : protocols.value_or(QStringList()))
            if (proto != QLatin1String("tcp") && proto != QLatin1String("udp"))
                return r.fail(at(where, "protocols"), QStringLiteral("expected tcp or udp"));
        // Protocols and description go in as optionals, so the difference between absent and given
        // is kept.
        r.model.services.append(TRVService::make(*name, *ports, protocols, descr, std::nullopt, true));
    }
    return r.ok();
}

// The first service of that name, library services before custom ones.
TRVService::Ptr serviceNamed(const QJsonValue &value, const QString &where, ModelReader &r)
{
    // A null result comes with a recorded fault, whether the name was malformed or unknown. The
    // caller may go on reading other members, but must ask ok() before it uses the service.
    const auto name = r.text(value, where);
    if (!name)
        return nullptr;
    const QList<TRVService::Ptr> found = servicesNamed(r.model.services, *name);
    if (found.isEmpty()) {
        r.fail(where, QStringLiteral("no service \"%1\" in the library or the custom services").arg(*name));
        return nullptr;
    }
    return found.first();
}

// This is the one section a source cannot do without. It is called even when the key is missing,
// and then reports "baseRules: expected an array".
bool readBaseRules(const QJsonValue &value, ModelReader &r)
{
    const QString top = QStringLiteral("baseRules");
    const auto list = r.array(value, top);
    if (!list)
        return false;
    // The ruleset generator reads the first three by position.
    if (list->size() < 3)
        return r.fail(top, QStringLiteral("the ruleset needs at least three base-rule containers, found %1")
                               .arg(list->size()));
    // Containers are appended in the order of the source, and that order matters: the first three
    // are used by position, so swapping two entries changes their meaning.
    for (qsizetype i = 0; i < list->size(); ++i) {
        const QString where = at(top, i);
        const auto o = r.object(list->at(i), where);
        if (!o || !r.onlyKeys(*o, where, {"name", "descr", "subtype", "editable", "rules"}))
            return false;
        auto container = std::make_shared<TRVBaseRuleContainer>();
        container->name = r.text(o->value("name"), at(where, "name")).value_or(QString());
        container->descr = r.optional(*o, "descr", [&](const QJsonValue &v) {
            return r.text(v, at(where, "descr"), true);
        }).value_or(QString());
        // Required, with no default.
        const auto subtype = r.integer(o->value("subtype"), at(where, "subtype"), 0, 3);
        container->isEditable = r.optional(*o, "editable", [&](const QJsonValue &v) {
            return r.boolean(v, at(where, "editable"));
        }).value_or(false);
        container->image = QStringLiteral("optionsTemplate");
        const auto rules = r.array(o->value("rules"), at(where, "rules"));
        if (!r.ok())
            return false;
        // The conversion comes after the ok() check, which proves that a number is present and
        // lies from 0 to 3.
        container->subtype = static_cast<BaseRulesSubType>(*subtype);
        // The index is added to the path, so a fault deep inside reads like
        // "baseRules[0].rules[2].action".
        for (qsizetype k = 0; k < rules->size(); ++k) {
            TRVRule::Ptr rule = readRule(rules->at(k), at(at(where, "rules"), k), r);
            if (!rule)
                return false;
            container->rules.append(rule);
        }
        r.model.baseRuleContainers.append(container);
    }
    // Only the first container's include rules load the tables file; without
    // one every table the ruleset names would be missing.
    bool hasInclude = false;
    // There is a first container, since fewer than three were refused above. The include rule may
    // stand anywhere among its rules; one in a later container does not count.
    for (const TRVRule::Ptr &rule : r.model.baseRuleContainers.first()->rules)
        hasInclude = hasInclude || rule->type == RuleType::include;
    if (!hasInclude)
        return r.fail(at(top, 0), QStringLiteral("the PF options container needs the include rule of the tables file"));
    return true;
}

// Needs the services and groups in the model already, since entries refer to both by name. Each
// entry becomes a container with its rules already built.
bool readInbound(const QJsonValue &value, ModelReader &r)
{
    const auto list = r.array(value, QStringLiteral("inbound"));
    for (qsizetype i = 0; list && i < list->size(); ++i) {
        const QString where = at(QStringLiteral("inbound"), i);
        const auto o = r.object(list->at(i), where);
        if (!o || !r.onlyKeys(*o, where, {"service", "policy", "logging", "notifications", "addresses", "traffic",
                                          "filteringType", "bruteForce"}))
            return false;
        // May be null at this point; the ok() check below comes before its first use.
        const TRVService::Ptr service = serviceNamed(o->value("service"), at(where, "service"), r);
        // Hidden and custom-rule policies are not described by a source.
        const auto policy = r.integer(o->value("policy"), at(where, "policy"), 0, 3);
        // Reads an optional code from 0 up to the limit given, which differs between the keys that
        // use it.
        auto code = [&](const char *key, qlonglong high) {
            return r.optional(*o, key, [&](const QJsonValue &v) { return r.integer(v, at(where, key), 0, high); });
        };
        const auto logging = code("logging", 3);
        const auto notifications = code("notifications", 3);
        const auto filteringType = code("filteringType", 2);
        const auto traffic = r.optional(*o, "traffic", [&](const QJsonValue &v) {
            return r.boolean(v, at(where, "traffic"));
        });
        const auto addresses = r.optional(*o, "addresses", [&](const QJsonValue &v) {
            return r.texts(v, at(where, "addresses"));
        });
        const auto bruteForce = r.optional(*o, "bruteForce", [&](const QJsonValue &v) {
            return r.object(v, at(where, "bruteForce"));
        });
        if (!r.ok())
            return false;
        // The comparison works both ways: policy 2 without addresses is refused, and so is policy
        // 1 with them. What counts is that the key was given, so policy 2 with an empty list
        // passes.
        const bool listsAddresses = *policy == 2 || *policy == 3;
        if (listsAddresses != addresses.has_value())
            return r.fail(at(where, "addresses"), listsAddresses ? QStringLiteral("policies 2 and 3 need addresses")
                                                                 : QStringLiteral("only policies 2 and 3 take addresses"));
        auto container = TRVInboundContainer::make(service, policy, logging);
        container->logNotifications = notifications.value_or(0);
        container->filteringType = filteringType.value_or(0);
        container->traffic = traffic.value_or(false);
        for (const QString &name : addresses.value_or(QStringList())) {
            const QList<TRVGroup::Ptr> groups = groupsNamed(r.model.groups, name);
            if (groups.isEmpty())
                return r.fail(at(where, "addresses"), QStringLiteral("no group \"%1\"").arg(name));
            container->addressesContainers.append(groups.first());
        }
        // Giving the object turns the limit on, and then both numbers are required. Zero is
        // refused for either, so the feature is switched off by leaving the object out.
        if (bruteForce) {
            const QString bf = at(where, "bruteForce");
            if (!r.onlyKeys(*bruteForce, bf, {"connections", "seconds"}))
                return false;
            const auto connections = r.integer(bruteForce->value("connections"), at(bf, "connections"), 1, 10000);
            const auto seconds = r.integer(bruteForce->value("seconds"), at(bf, "seconds"), 1, 86400);
            if (!r.ok())
                return false;
            container->adaptive = true;
            container->adaptive_conns = *connections;
            container->adaptive_secs = *seconds;
        }
        // The rules are built from the finished container, so the settings above must all be in
        // place first; one changed afterwards would not be reflected in them.
        container->rules = container->buildRules(r.model);
        container->updateActionImage();
        // The new container is compared before it is appended, otherwise it would meet itself and
        // each entry would be refused.
        for (const TRVInboundContainer::Ptr &other : r.model.inboundContainers.list())
            if (other->isEqual(*container))
                return r.fail(at(where, "service"), QStringLiteral("\"%1\" has an inbound container already")
                                                        .arg(service->name));
        r.model.inboundContainers.append(container);
    }
    return r.ok();
}

// Works like readInbound() with fewer keys: there are no addresses or brute-force limits, and the
// policy is 0 or 1. It needs the services, but looks up no group by name.
bool readOutbound(const QJsonValue &value, ModelReader &r)
{
    const auto list = r.array(value, QStringLiteral("outbound"));
    for (qsizetype i = 0; list && i < list->size(); ++i) {
        const QString where = at(QStringLiteral("outbound"), i);
        const auto o = r.object(list->at(i), where);
        if (!o || !r.onlyKeys(*o, where, {"service", "policy", "logging", "notifications", "traffic"}))
            return false;
        const TRVService::Ptr service = serviceNamed(o->value("service"), at(where, "service"), r);
        // The custom-rule policy is not described by a source.
        const auto policy = r.integer(o->value("policy"), at(where, "policy"), 0, 1);
        // Logging and notifications share the range 0 to 3, so no limit is passed in here.
        auto code = [&](const char *key) {
            return r.optional(*o, key, [&](const QJsonValue &v) { return r.integer(v, at(where, key), 0, 3); });
        };
        const auto logging = code("logging");
        const auto notifications = code("notifications");
        const auto traffic = r.optional(*o, "traffic", [&](const QJsonValue &v) {
            return r.boolean(v, at(where, "traffic"));
        });
        if (!r.ok())
            return false;
        auto container = TRVOutboundContainer::make(service, policy, logging);
        container->logNotifications = notifications.value_or(0);
        container->traffic = traffic.value_or(false);
        // As for inbound containers, this must follow the last setting.
        container->rules = container->buildRules(r.model);
        container->updateActionImage();
        // Compares with the outbound containers alone, so a service may have one inbound and one
        // outbound entry.
        for (const TRVOutboundContainer::Ptr &other : r.model.outboundContainers.list())
            if (other->isEqual(*container))
                return r.fail(at(where, "service"), QStringLiteral("\"%1\" has an outbound container already")
                                                        .arg(service->name));
        r.model.outboundContainers.append(container);
    }
    return r.ok();
}

// Carries the two texts from the source to the caller; it is filled only when both were read.
struct Profile {
    QString name;
    QString descr;
};

std::optional<Profile> readProfile(const QJsonValue &value, Reader &r)
{
    const QString where = QStringLiteral("profile");
    const auto o = r.object(value, where);
    if (!o || !r.onlyKeys(*o, where, {"name", "descr"}))
        return std::nullopt;
    const auto name = r.text(o->value("name"), at(where, "name"));
    // Required and non-empty, in contrast to the optional descriptions of groups, services and
    // base rules.
    const auto descr = r.text(o->value("descr"), at(where, "descr"));
    if (!r.ok())
        return std::nullopt;
    return Profile{*name, *descr};
}

// Keeps the first fault for the caller.
template <class T>
std::optional<T> answer(std::optional<T> value, const Reader &r, QString *error)
{
    // A value does not count once a fault is recorded, so a half-read result cannot get out.
    if (r.ok() && value)
        return value;
    // The caller may pass null when it does not want the reason. On success the text is left
    // untouched.
    if (error)
        *error = r.error;
    return std::nullopt;
}

} // namespace

namespace ConfigurationSource {

// Works on the process-wide model, whose lists are emptied and refilled. Whatever they held before
// is gone afterwards, also when a later section fails, so this must not run while something else
// relies on that model.
std::optional<QVariantList> configurationFile(const QByteArray &source, const QDir &sourceDir,
                                              const QString &servicesLibraryPath, QString *error)
{
    // The store collects what it writes from the process's model.
    ModelReader r(firewallModel());
    // Resolved and checked before the model is emptied, so a source with broken JSON or an unknown
    // top-level key leaves the model as it was.
    const auto root = resolveSource(source, sourceDir, r);
    if (!root || !r.onlyKeys(*root, QString(), {"profile", "preferences", "groups", "services", "baseRules",
                                                "inbound", "outbound"}))
        return answer<QVariantList>(std::nullopt, r, error);

    // The model as a load leaves it: built-in groups, then the library.
    emptyModelLists();
    // Built-in groups go in before the source's own, which lets readGroups() refuse a name that is
    // already taken.
    builtInGroups(r.model);
    QString why;
    const auto library = loadServicesLibrary(servicesLibraryPath, &why);
    if (!library) {
        r.fail(servicesLibraryPath, why);
        return answer<QVariantList>(std::nullopt, r, error);
    }
    // The library comes ahead of the source's services, which gives its names precedence and makes
    // them known to readServices().
    r.model.services.append(*library);

    std::optional<Profile> profile;
    if (root->contains("profile"))
        profile = readProfile(root->value("profile"), r);
    // The readers' results are not used here; each step asks ok() instead, so after the first
    // fault all later sections are skipped.
    if (r.ok() && root->contains("preferences"))
        readPreferences(root->value("preferences"), r);
    if (r.ok() && root->contains("groups"))
        readGroups(root->value("groups"), r);
    if (r.ok() && root->contains("services"))
        readServices(root->value("services"), r);
    // No test for the key, unlike the other sections: a source without base rules has to fail.
    if (r.ok())
        readBaseRules(root->value("baseRules"), r);
    // Placed after groups and services because the entries are resolved against them at once.
    // Moved further up, a reference to one of the source's own services would be refused as
    // unknown.
    if (r.ok() && root->contains("inbound"))
        readInbound(root->value("inbound"), r);
    if (r.ok() && root->contains("outbound"))
        readOutbound(root->value("outbound"), r);
    if (!r.ok())
        return answer<QVariantList>(std::nullopt, r, error);

    const TVConfiguration store;
    const QVariantList objects = store.collectObjects();
    // A source with a profile gives a profile file with its name and description; one without
    // gives a plain configuration.
    QVariantList file = profile ? store.profileFileRoot(objects, profile->name, profile->descr, std::nullopt)
                                : store.configurationFileRoot(objects);
    if (file.isEmpty()) {
        r.fail(QString(), QStringLiteral("the configuration cannot be written"));
        return answer<QVariantList>(std::nullopt, r, error);
    }
    // Carried files name the suite as their maker, not whoever built them.
    QVariantMap first = file.first().toMap();
    // toMap() returned a copy, so the changed map has to be written back into the list below.
    first.insert(QStringLiteral("createdBy"), QStringLiteral("Tarvo"));
    file[0] = first;
    return file;
}

// Reads just the profile of a source, without touching the firewall model. The other sections are
// not looked at, so an entry returned here does not mean that configurationFile() would accept the
// source.
std::optional<QVariantMap> presetEntry(const QByteArray &source, const QDir &sourceDir, QString *error)
{
    Reader r;
    // The chain is followed here too, so a preset may inherit its profile from the source it
    // extends.
    const auto root = resolveSource(source, sourceDir, r);
    // Without this, a missing profile would be reported only as "expected an object".
    if (root && !root->contains("profile"))
        r.fail(QString(), QStringLiteral("a preset needs a \"profile\" with its name and description"));
    std::optional<Profile> profile;
    // ok() also means that there is a root, since resolveSource() records a fault whenever it
    // returns nothing.
    if (r.ok())
        profile = readProfile(root->value("profile"), r);
    if (!profile)
        return answer<QVariantMap>(std::nullopt, r, error);
    return QVariantMap{{QStringLiteral("name"), profile->name}, {QStringLiteral("descr"), profile->descr}};
}

// Reads one "<port> <name>" entry per line into a map from port text to name. Reading stops at the
// first fault and then gives nothing; a text without entries gives an empty map, which is a
// success.
std::optional<QVariantMap> portNames(const QByteArray &text, QString *error)
{
    Reader r;
    QVariantMap names;
    const QList<QByteArray> lines = text.split('\n');
    // The name runs to the end of the line and may contain spaces: "443  https server # web" loses
    // its comment and is stored as "443" with "https server".
    static const QRegularExpression entry(QStringLiteral("^([0-9]+)\\s+(\\S.*)$"));
    for (qsizetype i = 0; i < lines.size() && r.ok(); ++i) {
        QString line = QString::fromUtf8(lines[i]);
        // Cut at the first # wherever it stands, so a name cannot contain that character.
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        // Trimming also removes the carriage return left by Windows line ends, since the text was
        // split at newlines alone.
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // Blank and comment lines are counted as well, so the number matches what an editor shows.
        const QString where = QStringLiteral("line %1").arg(i + 1);
        const QRegularExpressionMatch m = entry.match(line);
        if (!m.hasMatch()) {
            r.fail(where, QStringLiteral("expected \"<port> <name>\""));
            break;
        }
        // The pattern allows any number of digits, so a port too large for an int is caught
        // through ok and refused like one out of range.
        bool ok = false;
        const int port = m.captured(1).toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            r.fail(where, QStringLiteral("port %1 is outside 1 to 65535").arg(m.captured(1)));
            break;
        }
        // The key is written anew from the number, so "080" and "80" are the same port and the
        // second one is refused as listed twice.
        const QString key = QString::number(port);
        if (names.contains(key)) {
            r.fail(where, QStringLiteral("port %1 is listed twice").arg(key));
            break;
        }
        names.insert(key, m.captured(2));
    }
    return answer<QVariantMap>(r.ok() ? std::optional(names) : std::nullopt, r, error);
}

} // namespace ConfigurationSource
