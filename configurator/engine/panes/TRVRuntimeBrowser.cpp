/*
 * Asks the helper for the loaded packet filter rules and table contents, turns pfctl's text into
 * rows and keeps the anchor path being browsed. Navigation changes the path, copies it to the
 * shared runtimeBrowserPath() and sends a new request. A reply is parsed where it arrives, then
 * moves to the main queue, which keeps the raw reply in lastRuntimeData() and emits the signals a
 * view draws from. Because that raw reply is shared, showLastRuntimeData() can rebuild the rows
 * without asking the helper again.
 */
#include "configurator/engine/panes/TRVRuntimeBrowser.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/process/SerialQueues.h"
#include "model/PFSyntaxColouring.h"
#include "platform/foundation/DispatchQueue.h"

#include <QPointer>
#include <QVariantMap>
#include <array>

namespace {

struct RuleTypeName {
    RuntimeRuleType type;
    const char *raw;
};

// Read in both directions by the two lookups below, so each type and each text may appear only
// once. A type without an entry here would give an empty text.
constexpr std::array<RuleTypeName, 5> kRuleTypeNames{{
    {RuntimeRuleType::pf, "Filtering Rule"},
    {RuntimeRuleType::nat, "NAT Rule"},
    {RuntimeRuleType::dummynet, "Dummynet Rule"},
    {RuntimeRuleType::pipe, "Dummynet Pipe"},
    {RuntimeRuleType::queue, "Dummynet Queue"},
}};

const QStringList &anchorKeywords()
{
    // Rules are tested by how they begin, so "nat-anchor" needs its own entry: "anchor" does not
    // match it.
    static const QStringList keywords{QStringLiteral("anchor"), QStringLiteral("scrub-anchor"),
                                      QStringLiteral("nat-anchor"), QStringLiteral("rdr-anchor"),
                                      QStringLiteral("dummynet-anchor")};
    return keywords;
}

QString outputAt(const QVariantList &reply, qsizetype i)
{
    // A reply shorter than expected counts as empty output, so parsing goes on with the outputs
    // that are there.
    if (i >= reply.size())
        return QString();
    return reply.at(i).toMap().value(QStringLiteral("stdOut")).toString();
}

// "@12 pass in quick on lo0 all": index "12" (its "@" dropped), text after
// the first blank.
TRVBrowserRule ruleFromLine(QStringView line, RuntimeRuleType type)
{
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    const QStringView head = blank < 0 ? line : line.first(blank);
    QString index;
    // The last "@" being at position 0 means it is the only one, and a slice is enough; otherwise
    // every "@" is removed from the head. A line without a blank, such as "@12", gives index "12"
    // and an empty rule text.
    if (head.lastIndexOf(QLatin1Char('@')) == 0)
        index = head.sliced(1).toString();
    else
        index = head.toString().remove(QLatin1Char('@'));
    return TRVBrowserRule(blank < 0 ? QString() : line.sliced(blank + 1).toString(), index, type);
}

// Calls `each` with every line of the text, cut at line feeds as split()
// would cut it, without making a list of them.
template<typename Each>
void forEachLine(QStringView text, Each each)
{
    // The test is <= so that the piece after a final line feed is still visited: "a\n" gives "a"
    // and then an empty line, and an empty text gives one empty line.
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        each(text.sliced(start, end - start));
        start = end + 1;
    }
}

} // namespace

QString runtimeRuleTypeRawValue(RuntimeRuleType type)
{
    for (const RuleTypeName &entry : kRuleTypeNames)
        if (entry.type == type)
            return QString::fromLatin1(entry.raw);
    return QString();
}

std::optional<RuntimeRuleType> runtimeRuleTypeFromRaw(const QString &raw)
{
    for (const RuleTypeName &entry : kRuleTypeNames)
        if (raw == QLatin1String(entry.raw))
            return entry.type;
    return std::nullopt;
}

TRVBrowserRule::TRVBrowserRule(const QString &string, const QString &index, RuntimeRuleType type)
    : type(type), index(index), string(string)
{
    for (const QString &keyword : anchorKeywords())
        if (string.startsWith(keyword)) {
            isAnchor = true;
            break;
        }
    if (isAnchor) {
        const qsizetype open = string.indexOf(QLatin1Char('"'));
        const qsizetype close = open < 0 ? -1 : string.indexOf(QLatin1Char('"'), open + 1);
        if (close > open) {
            anchor = string.mid(open + 1, close - open - 1);
            anchor.remove(QStringLiteral("/*"));
        }
    }
    // The colouring is done once, as the rule is built. For a fresh reply that happens before the
    // hop to the main queue, so the main thread is spared the work.
    attributedString = pfSyntaxColouring(false, std::nullopt, false, string, 11);
    getAttributedIndex();
    icon = pfLineIcon(string);
}

PFAttributedText TRVBrowserRule::getAttributedIndex()
{
    attributedIndex = PFAttributedText::make(index, TextColour::label, true, false, 12);
    return attributedIndex;
}

TRVRuntimeData parseRuntimeData(const QVariantList &reply)
{
    // The position in this array is also the position of the output in the reply, and it sets the
    // order of the rows. Reordering it alone would label rules with the wrong type.
    static constexpr std::array<RuntimeRuleType, 3> kinds{RuntimeRuleType::nat, RuntimeRuleType::dummynet,
                                                          RuntimeRuleType::pf};
    std::array<QString, kinds.size()> outputs;
    qsizetype rules = 0;
    for (qsizetype i = 0; i < qsizetype(kinds.size()); ++i) {
        outputs[i] = outputAt(reply, i);
        // Statistics lines follow each rule: count the rules first rather
        // than grow the list through them.
        forEachLine(outputs[i], [&](QStringView line) { rules += line.startsWith(QLatin1Char('@')); });
    }
    TRVRuntimeData data;
    data.rules.reserve(rules);
    for (qsizetype i = 0; i < qsizetype(kinds.size()); ++i)
        forEachLine(outputs[i], [&](QStringView line) {
            if (line.startsWith(QLatin1Char('@')))
                data.rules.append(ruleFromLine(line, kinds[i]));
        });
    // The views point into a temporary text that lives until this call ends, so each name is
    // copied out with toString().
    forEachLine(outputAt(reply, 3), [&](QStringView line) {
        if (!line.isEmpty())
            data.tables.append(line.toString());
    });
    return data;
}

TRVTableLines::TRVTableLines(QString text) : m_text(std::move(text))
{
    // One start for the first line plus one for each line feed, so the list never grows while it
    // is filled.
    m_starts.reserve(m_text.count(QLatin1Char('\n')) + 1);
    m_starts.append(0);
    const QStringView view(m_text);
    for (qsizetype feed = view.indexOf(QLatin1Char('\n')); feed >= 0; feed = view.indexOf(QLatin1Char('\n'), feed + 1))
        m_starts.append(feed + 1);
}

QStringView TRVTableLines::line(qsizetype i) const
{
    const qsizetype start = m_starts.at(i);
    const qsizetype end = i + 1 < m_starts.size() ? m_starts.at(i + 1) - 1 : m_text.size();
    return QStringView(m_text).sliced(start, end - start);
}

QStringList TRVTableLines::toStringList() const
{
    QStringList lines;
    lines.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        lines.append(line(i).toString());
    return lines;
}

TRVRuntimeBrowser::TRVRuntimeBrowser(const QVariantMap &info, QObject *parent) : QObject(parent)
{
    const QVariant given = info.value(QStringLiteral("path"));
    path = given.typeId() == QMetaType::QString ? given.toString() : QStringLiteral("/");
}

void TRVRuntimeBrowser::askPFRulesAndTables()
{
    QPointer<TRVRuntimeBrowser> guard(this);
    const QString requested = path;
    emit busyChanged(true);
    xpcQueue().sync([guard, requested] {
        const auto helper = helperProxyWithErrorHandler(xpcServiceErrorHandler);
        if (!helper)
            return;
        helper->getPfRuntimeDataWithPath(requested, [guard](const QVariantList &reply) {
            TRVRuntimeData data = parseRuntimeData(reply);
            // The shared reply is stored on the main thread, where every
            // browser reads it.
            DispatchQueue::main().async([guard, reply, data = std::move(data)] {
                lastRuntimeData() = reply;
                // The shared reply above is stored even when this browser is gone; only the
                // signals need it alive.
                if (guard) {
                    emit guard->runtimeDataShown(data);
                    emit guard->busyChanged(false);
                    emit guard->pathChanged(guard->path);
                }
            });
        });
    });
}

bool TRVRuntimeBrowser::showLastRuntimeData()
{
    // With nothing stored no signal is sent, and the caller learns from the false result that it
    // has to ask.
    if (!lastRuntimeData())
        return false;
    emit runtimeDataShown(parseRuntimeData(*lastRuntimeData()));
    emit busyChanged(false);
    return true;
}

QString TRVRuntimeBrowser::parentPath(const QString &path)
{
    if (path == QLatin1String("/"))
        return path;
    // "/web/a" gives "/web". A slash at 0, as in "/web", or no slash at all gives "/", so the
    // result is never empty.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString TRVRuntimeBrowser::childPath(const QString &path, const QString &anchor)
{
    return path == QLatin1String("/") ? path + anchor : path + QLatin1Char('/') + anchor;
}

void TRVRuntimeBrowser::clickHome()
{
    // Asks again even when the path is already "/", so it also refreshes the root; clickBack()
    // sends nothing there.
    path = QStringLiteral("/");
    navigated();
}

void TRVRuntimeBrowser::clickBack()
{
    if (path == QLatin1String("/"))
        return;
    path = parentPath(path);
    navigated();
}

bool TRVRuntimeBrowser::enterAnchor(const TRVBrowserRule &rule)
{
    // A nameless anchor would give a path ending in "/".
    if (!rule.isAnchor || rule.anchor.isEmpty())
        return false;
    path = childPath(path, rule.anchor);
    navigated();
    return true;
}

void TRVRuntimeBrowser::navigated()
{
    // Set before the signal, so a listener that reads the shared path already finds the new one.
    runtimeBrowserPath() = path;
    emit pathChanged(path);
    askPFRulesAndTables();
}

void TRVRuntimeBrowser::askTableContent(const QString &table)
{
    QPointer<TRVRuntimeBrowser> guard(this);
    const QString requested = path;
    emit busyChanged(true);
    xpcQueue().sync([guard, requested, table] {
        const auto helper = helperProxyWithErrorHandler(xpcServiceErrorHandler);
        if (!helper)
            return;
        helper->getPfTableContentWithPath(requested, table, [guard, table](const QString &reply) {
            TRVTableLines lines(reply);
            // Whether the reply was empty travels separately, because an empty text still counts
            // as one line in TRVTableLines. Unlike the rules, table contents are not stored
            // anywhere shared, so a reply for a browser that is gone is dropped.
            DispatchQueue::main().async([guard, table, lines = std::move(lines), empty = reply.isEmpty()] {
                if (!guard)
                    return;
                emit guard->tableContentShown(table, lines, empty);
                emit guard->busyChanged(false);
            });
        });
    });
}
