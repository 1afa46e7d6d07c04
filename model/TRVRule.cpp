/*
 * Turns the fields of a PF rule into its ruleset line and builds finished rules of several kinds.
 * The make functions share one path: newRule() sets the anchor, the fields of the kind are filled
 * in, and refreshText() comes last to derive the line, the icon and the coloured text. pfText()
 * chooses the fields by type and passes over the rest, so a field foreign to the kind does not
 * show in the line. Nothing refreshes by itself: after a later change the old line stays, and
 * comparison looks at that line too.
 */
#include "TRVRule.h"

#include "PFSyntaxColouring.h"

namespace {

const QString kNoComment = QStringLiteral("No comment available");

// Reads the optional without a check, so callers must test it first.
QString directionText(std::optional<bool> out)
{
    return *out ? QStringLiteral("out") : QStringLiteral("in");
}

// The clauses of the match, from the interface to the destination ports.
// Every clause brings its leading space.
void appendMatchClauses(const RuleMatch &r, QString &line)
{
    const QString sep = QStringLiteral(", ");
    if (r.interface)
        line += QLatin1String(" on ") + *r.interface;
    if (r.inet)
        line += QLatin1Char(' ') + *r.inet;
    // One protocol is written bare, " proto tcp", several in braces, " proto {tcp, udp}"; an empty
    // list writes nothing.
    if (r.protocols) {
        if (r.protocols->size() >= 2)
            line += QLatin1String(" proto {") + r.protocols->join(sep) + QLatin1Char('}');
        else if (r.protocols->size() == 1)
            line += QLatin1String(" proto ") + r.protocols->first();
    }

    // Writes one side of the match. The word goes before the address or the table, with "! " after
    // it when negated: a negated target table "lan" gives " to ! <lan>". Ports follow, so "80" and
    // "443" add " port {80, 443}".
    auto endpoint = [&](const char *word, bool negated, const std::optional<QString> &address,
                        const std::optional<QString> &table,
                        const std::optional<QStringList> &ports) {
        const QString mark = negated ? QStringLiteral("! ") : QString();
        if (address)
            line += QLatin1String(word) + mark + *address;
        if (table)
            line += QLatin1String(word) + mark + QLatin1Char('<') + *table + QLatin1Char('>');
        // An empty list restricts nothing; " port {}" would only make pfctl
        // refuse the whole ruleset.
        if (ports && !ports->isEmpty())
            line += QLatin1String(" port {") + ports->join(sep) + QLatin1Char('}');
    };
    endpoint(" from ", r.sourceNot, r.sourceAddress, r.sourceTable, r.sourcePorts);
    endpoint(" to ", r.targetNot, r.targetAddress, r.targetTable, r.targetPorts);
}

// Without an anchor the rule goes to root, not to the none that a default-constructed rule starts
// with.
TRVRule::Ptr newRule(std::optional<TargetAnchor> anchor)
{
    auto rule = std::make_shared<TRVRule>();
    rule->targetAnchor = anchor.value_or(TargetAnchor::root);
    return rule;
}

} // namespace

QString TRVRule::pfText() const
{
    QString line;
    switch (type) {
    // PF's grammar fixes the order from the action to the ports, so a new clause has to go in at
    // its proper place. Action "block", direction "in", quick and interface "en0" start the line
    // as "block in quick on en0".
    case RuleType::filtering:
        line = action;
        if (direction)
            line += QLatin1Char(' ') + *direction;
        if (log)
            line += QLatin1String(" log (user)");
        if (quick)
            line += QLatin1String(" quick");
        appendMatchClauses(match(), line);
        if (user)
            line += QLatin1String(" user ") + *user;
        // An empty text counts as absent here and for the state, so no bare " flags " is left in
        // the line.
        if (flags && !flags->isEmpty())
            line += QLatin1String(" flags ") + *flags;
        if (stateful && !stateful->isEmpty())
            line += QLatin1Char(' ') + *stateful;
        if (args)
            line += QLatin1Char(' ') + *args;
        return line;
    // Log, user, flags, state and args are not written for this kind, even when they are set.
    case RuleType::dummynet:
        line = action;
        if (direction)
            line += QLatin1Char(' ') + *direction;
        if (quick)
            line += QLatin1String(" quick");
        appendMatchClauses(match(), line);
        // Must match exactly: "no dummynet" exempts traffic and so names no pipe. With pipe "1"
        // and queue "2" the line ends in " pipe 1 queue 2"; an empty queue leaves only the pipe.
        if (action == QLatin1String("dummynet")) {
            line += QLatin1String(" pipe ") + pipe;
            if (!queue.isEmpty())
                line += QLatin1String(" queue ") + queue;
        }
        return line;
    case RuleType::rdr:
        // PF's translation rules take "pass" and "log" but never "quick".
        line = QStringLiteral("rdr");
        // The pass form depends on the action being exactly "rdr pass"; makeRedirectionRule() sets
        // plain "rdr".
        if (action == QLatin1String("rdr pass"))
            line += QLatin1String(" pass");
        if (log)
            line += QLatin1String(" log");
        appendMatchClauses(match(), line);
        line += QLatin1String(" -> ") + redirectToAddress;
        if (!redirectToPorts.isEmpty())
            line += QLatin1String(" port ") + redirectToPorts.join(QLatin1Char(' '));
        return line;
    case RuleType::nat:
        line = QLatin1String("nat on ") + natWAN;
        if (natInet)
            line += QLatin1String(" inet");
        line += QLatin1String(" from ");
        // A source address wins over the LAN interface. Without one, WAN "en0" and LAN "en1" give
        // "nat on en0 from en1:network to any -> (en0)". The parentheses make PF follow the
        // interface's address when it changes.
        if (sourceAddress)
            line += *sourceAddress + QLatin1String(" to any -> (");
        else
            line += natLAN + QLatin1String(":network to any -> (");
        return line + natWAN + QLatin1Char(')');
    case RuleType::initAnchor:
        return anchorType + QLatin1String(" '") + initAnchorName + QLatin1Char('\'');
    case RuleType::loadAnchor:
        return QLatin1String("load anchor '") + loadAnchorName + QLatin1String("' from '")
               + filePath + QLatin1Char('\'');
    case RuleType::include:
        return QLatin1String("include '") + include + QLatin1Char('\'');
    case RuleType::set:
        return QLatin1String("set ") + setOptions;
    case RuleType::scrub:
        // This form wins over an interface and drops the segment size. Otherwise interface "en0"
        // with 1460 gives "scrub on en0 all max-mss 1460". A scrub rule needs one of the two,
        // because "Error" is not a PF line.
        if (scrubinall)
            return QStringLiteral("scrub in all fragment reassemble");
        if (interface)
            return QLatin1String("scrub on ") + *interface + QLatin1String(" all max-mss ")
                   + QString::number(maxSegmentSize);
        return QStringLiteral("Error");
    // The typed text is its own source: handing it back lets refreshText() renew the icon and the
    // colours without changing it.
    case RuleType::manual:
        return string;
    }
    // Reached only with a type that no case names; the text is then kept, as for a manual rule.
    return string;
}

// The icon and the colouring are both made from string, so it has to be set first.
void TRVRule::refreshText()
{
    string = pfText();
    image = pfLineIcon(string);
    attributedString = pfSyntaxColouring(false, std::nullopt, false, string, 11);
}

QString TRVRule::targetAnchorName() const
{
    return QLatin1Char('/') + rawValue(targetAnchor);
}

QList<qsizetype> TRVRule::referencedNationIndexes(const QStringList &nationNames) const
{
    QList<qsizetype> found;
    auto lookUp = [&](const std::optional<QString> &table) {
        if (!table || !table->startsWith(QLatin1Char('_')))
            return;
        for (qsizetype i = 0; i < nationNames.size(); ++i) {
            // A copy, because replace() changes the string in place. "South Korea" becomes
            // "_South_Korea" for the comparison, which is case-sensitive.
            QString name = nationNames[i];
            if (QLatin1Char('_') + name.replace(QLatin1Char(' '), QLatin1Char('_')) == *table) {
                // Source and destination may use the same table; its position is then listed once.
                if (!found.contains(i))
                    found.append(i);
                // Ends the search at the first match, so of "A B" and "A_B", which give the same
                // table name, the earlier one counts.
                return;
            }
        }
    };
    // The result follows this order, not the order of the list: a source at position 4 and a
    // destination at 0 give 4, 0.
    lookUp(sourceTable);
    lookUp(targetTable);
    return found;
}

// Some fields left out below still count through string: two filtering rules with different state
// texts have different lines. This relies on both rules having been refreshed. Comparing two Ptr
// values compares the pointers and does not come here.
bool TRVRule::operator==(const TRVRule &o) const
{
    // tag, negations, stateful, pipe, queue, scrub fields and the derived
    // fields other than string take no part.
    return string == o.string && action == o.action && direction == o.direction
           && log == o.log && quick == o.quick && type == o.type
           && targetAnchor == o.targetAnchor && interface == o.interface && inet == o.inet
           && protocols == o.protocols && sourceAddress == o.sourceAddress
           && sourceTable == o.sourceTable && sourcePorts == o.sourcePorts
           && targetAddress == o.targetAddress && targetTable == o.targetTable
           && targetPorts == o.targetPorts && user == o.user && flags == o.flags
           && args == o.args && natWAN == o.natWAN && natLAN == o.natLAN
           && redirectToAddress == o.redirectToAddress && redirectToPorts == o.redirectToPorts
           && initAnchorName == o.initAnchorName && anchorType == o.anchorType
           && loadAnchorName == o.loadAnchorName && filePath == o.filePath
           && include == o.include && setOptions == o.setOptions && comment == o.comment
           && isHardcoded == o.isHardcoded;
}

TRVRule::Ptr TRVRule::makeFilteringRule(const FilteringFields &f)
{
    auto r = newRule(f.targetAnchor);
    r->type = RuleType::filtering;
    r->action = rawValue(f.action);
    // An absent direction must be caught here, since directionText() reads the value unchecked;
    // the rule then matches both ways.
    if (f.direction)
        r->direction = directionText(f.direction);
    r->log = f.log.value_or(false);
    r->quick = f.quick.value_or(false);
    // Assigns just the RuleMatch base, all match fields in one go, and leaves the rule's own
    // fields as set above.
    r->match() = f.match;
    if (f.flags)
        r->flags = rawValue(*f.flags);
    if (f.stateful)
        r->stateful = rawValue(*f.stateful);
    r->args = f.args;
    r->user = f.user;
    r->comment = f.comment.value_or(kNoComment);
    r->isHardcoded = f.isHardcoded;
    r->tag = f.tag;
    r->refreshText();
    return r;
}

// Takes no anchor from the caller, as these rules go into the dummynet one. Pipe and queue are
// stored even with `no`, though the line then omits them.
TRVRule::Ptr TRVRule::makeDummynetRule(const DummynetFields &f)
{
    auto r = newRule(TargetAnchor::dummynet);
    r->type = RuleType::dummynet;
    r->action = f.no ? QStringLiteral("no dummynet") : QStringLiteral("dummynet");
    if (f.direction)
        r->direction = directionText(f.direction);
    r->quick = f.quick.value_or(false);
    r->match() = f.match;
    r->pipe = f.pipe;
    r->queue = f.queue;
    r->comment = f.comment.value_or(kNoComment);
    r->refreshText();
    return r;
}

TRVRule::Ptr TRVRule::makeNATRule(std::optional<TargetAnchor> targetAnchor, const QString &natWAN,
                                  std::optional<QString> natLAN,
                                  std::optional<QString> sourceAddress, bool isHardcoded, bool inetOnly)
{
    auto r = newRule(targetAnchor);
    r->type = RuleType::nat;
    r->natInet = inetOnly;
    r->natWAN = natWAN;
    r->natLAN = natLAN.value_or(QString());
    r->sourceAddress = sourceAddress;
    r->isHardcoded = isHardcoded;
    // Names the LAN interface when there is one, else the source address, else nothing.
    r->comment = QLatin1String("Network Address Translation rule on WAN interface ") + natWAN
                 + QLatin1String(" from LAN clients ")
                 + (natLAN ? *natLAN : sourceAddress.value_or(QString()));
    r->refreshText();
    return r;
}

TRVRule::Ptr TRVRule::makeAnchorRule(std::optional<TargetAnchor> targetAnchor,
                                     const QString &initAnchorName, AnchorKind kind,
                                     bool isHardcoded, std::optional<qlonglong> tag)
{
    auto r = newRule(targetAnchor);
    r->type = RuleType::initAnchor;
    r->initAnchorName = initAnchorName;
    // The kind's raw value becomes the first word of the line, ahead of the quoted name.
    r->anchorType = rawValue(kind);
    r->isHardcoded = isHardcoded;
    r->tag = tag;
    r->comment = QLatin1String("Anchor ") + initAnchorName;
    r->refreshText();
    return r;
}

// Name and path are only text here: nothing opens the file or checks that it exists.
TRVRule::Ptr TRVRule::makeLoadAnchorRule(std::optional<TargetAnchor> targetAnchor,
                                         const QString &loadAnchorName, const QString &filePath,
                                         bool isHardcoded, std::optional<qlonglong> tag)
{
    auto r = newRule(targetAnchor);
    r->type = RuleType::loadAnchor;
    r->loadAnchorName = loadAnchorName;
    r->filePath = filePath;
    r->isHardcoded = isHardcoded;
    r->tag = tag;
    r->comment = QLatin1String("Load anchor ") + loadAnchorName;
    r->refreshText();
    return r;
}

// setOptions is what follows the word "set", so callers leave that word out: "skip on lo0" gives
// "set skip on lo0".
TRVRule::Ptr TRVRule::makeOptionRule(std::optional<TargetAnchor> targetAnchor,
                                     const QString &setOptions, bool isHardcoded)
{
    auto r = newRule(targetAnchor);
    r->type = RuleType::set;
    r->setOptions = setOptions;
    r->isHardcoded = isHardcoded;
    r->comment = QStringLiteral("PF option rule");
    r->refreshText();
    return r;
}

TRVRule::Ptr TRVRule::makeRedirectionRule(const RedirectionFields &f)
{
    auto r = newRule(f.targetAnchor);
    r->type = RuleType::rdr;
    r->action = QStringLiteral("rdr");
    // Kept on the rule and compared by ==, but it does not reach the line.
    r->quick = f.quick.value_or(false);
    r->match() = f.match;
    r->redirectToAddress = f.redirectToAddress;
    r->redirectToPorts = f.redirectToPorts;
    r->comment = f.comment.value_or(QStringLiteral("Redirection rule"));
    r->isHardcoded = f.isHardcoded;
    r->refreshText();
    return r;
}

// Sets no comment, unlike the other make functions. The segment size matters only when scrubinall
// is false and an interface is given.
TRVRule::Ptr TRVRule::makeScrubRule(std::optional<TargetAnchor> targetAnchor,
                                    std::optional<QString> interface, qlonglong maxSegmentSize,
                                    bool scrubinall)
{
    auto r = newRule(targetAnchor);
    r->type = RuleType::scrub;
    r->interface = interface;
    r->maxSegmentSize = maxSegmentSize;
    r->scrubinall = scrubinall;
    r->refreshText();
    return r;
}
