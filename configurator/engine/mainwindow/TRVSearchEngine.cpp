/*
 * Turns one search text into result rows in a fixed order: names and ruleset lines holding the
 * text, then address matches, then port matches. The address pass runs only when the text parses
 * as an address and the port pass only when it reads as a port number, so one object can give
 * several rows. makeSearchResult builds the rows, and searchResultSection maps a row to its
 * sidebar section by the dynamic type of its object. A NationMatcher lives for one search and
 * shares its answers between the nations and the lists that hold them.
 */
#include "configurator/engine/mainwindow/TRVSearchEngine.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/mainwindow/MainWindowLogic.h"
#include "model/KPBIPTools.h"
#include "model/PFSyntaxColouring.h"
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"
#include "model/TRVService.h"
#include "model/TVAddress.h"

#include <QHash>

QString searchCategoryText(SearchCategory category)
{
    switch (category) {
    case SearchCategory::group: return QStringLiteral("Group");
    case SearchCategory::nation: return QStringLiteral("Nation");
    case SearchCategory::list: return QStringLiteral("List");
    case SearchCategory::service: return QStringLiteral("Service");
    case SearchCategory::rule: return QStringLiteral("Rule");
    }
    return {};
}

QString searchMatchTypeText(SearchMatchType type)
{
    switch (type) {
    case SearchMatchType::ipAddress: return QStringLiteral("IP address");
    case SearchMatchType::port: return QStringLiteral("TCP/UDP port");
    case SearchMatchType::string: return QStringLiteral("string");
    }
    return {};
}

SectionType searchResultSection(const TRVSearchResult &result, const QStringList &optionRuleLines)
{
    // A rule row has no object; each cast of the null pointer then gives null, and the row falls
    // through to the test of its line.
    const TRVObject *object = result.representedObject.get();
    if (dynamic_cast<const TRVNation *>(object))
        return SectionType::nations;
    if (dynamic_cast<const TRVGroup *>(object))
        return SectionType::groups;
    if (dynamic_cast<const TRVList *>(object))
        return SectionType::lists;
    if (dynamic_cast<const TRVService *>(object))
        return SectionType::services;
    // Only the option rules answer is taken over from sectionForPfError; whatever other section it
    // names ends as the overview.
    if (sectionForPfError(QString(), result.representedLine, optionRuleLines) == SectionType::baserules)
        return SectionType::baserules;
    return SectionType::overview;
}

std::optional<int> searchPortNumber(const QString &text)
{
    QStringView digits(text);
    if (digits.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    // Five digits at most keep the value at 99999 or less, so the int can't overflow before the
    // range test. It also means "000080" is refused, while "00080" reads as 80.
    if (digits.isEmpty() || digits.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        // Compared with the ASCII digits because QChar::isDigit also accepts digits of other
        // scripts, for which subtracting '0' would give a wrong value.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return value;
}

namespace {

// The bounds of a nation block: the common "a.b.c.d/n" form read at once,
// anything else through the model's reader, so both agree on every text.
std::optional<IPv4Bounds> blockBounds(const QString &block)
{
    const QChar *c = block.constData();
    const QChar *end = c + block.size();
    quint32 network = 0;
    for (int part = 0; part < 4; ++part) {
        int digits = 0;
        quint32 octet = 0;
        while (c < end && c->unicode() >= '0' && c->unicode() <= '9' && digits < 3) {
            octet = octet * 10 + (c->unicode() - '0');
            ++c;
            ++digits;
        }
        // The end is tested before the character is read. An empty part, an octet such as 256, a
        // fourth digit or a missing "/" leaves the fast path, and the whole block goes to
        // ipv4CIDRRange from its start.
        if (digits == 0 || octet > 255 || c == end || *c != QLatin1Char(part < 3 ? '.' : '/'))
            return ipv4CIDRRange(block);
        network = (network << 8) | octet;
        ++c;
    }
    int prefix = 0;
    int digits = 0;
    while (c < end && c->unicode() >= '0' && c->unicode() <= '9' && digits < 2) {
        prefix = prefix * 10 + (c->unicode() - '0');
        ++c;
        ++digits;
    }
    // Reading stops after two digits, so "/240" still has a character left here and goes to the
    // general reader, as do "/33" and an empty prefix.
    if (digits == 0 || c != end || prefix > 32)
        return ipv4CIDRRange(block);
    return KPBIPTools::ipv4Bounds(network, prefix);
}

// A nation's first block holding the searched IPv4 address or block, as
// TRVNation::firstMatchingAddress answers it, with the search text read once
// and each nation looked at once per search (lists name nations again).
class NationMatcher {
public:
    explicit NationMatcher(const QString &text)
    {
        // A single address becomes a range whose two ends are equal, so one containment test
        // serves addresses and blocks. Text that is neither, such as an IPv6 address, leaves the
        // query empty and the matcher unusable.
        if (text.contains(QLatin1Char('/')))
            m_query = ipv4CIDRRange(text);
        else if (const auto value = ipv4AddressValue(text))
            m_query = IPv4Bounds{*value, *value};
    }
    bool usable() const { return m_query.has_value(); }

    std::optional<QString> firstMatchingAddress(const TRVNation &nation)
    {
        if (!m_query)
            return std::nullopt;
        // Misses are remembered too, as an empty optional, so a nation without a match isn't
        // scanned again. The key is the nation's address, so the matcher must not outlive the
        // nations or see their blocks change.
        if (const auto it = m_seen.constFind(&nation); it != m_seen.cend())
            return *it;
        std::optional<QString> found;
        for (const QString &block : nation.nationAddresses) {
            const std::optional<IPv4Bounds> b = blockBounds(block);
            if (b && b->first <= m_query->first && m_query->last <= b->last) {
                found = block;
                break;
            }
        }
        m_seen.insert(&nation, found);
        return found;
    }

private:
    std::optional<IPv4Bounds> m_query;
    QHash<const TRVNation *, std::optional<QString>> m_seen;
};

} // namespace

// The lambda delays the call to rulesLogic() until a search runs, so each search reads the lines
// as they are then, and a replacement set after construction takes effect.
TRVSearchEngine::TRVSearchEngine() : rulesetLines([] { return rulesLogic().rulesetLines(); }) {}

TRVSearchResult TRVSearchEngine::makeSearchResult(const QString &label, SearchCategory category,
                                                  SearchMatchType type, const QString &image,
                                                  std::shared_ptr<TRVObject> object, const QString &line)
{
    TRVSearchResult row;
    row.label = label;
    row.type = searchMatchTypeText(type);
    row.category = searchCategoryText(category);
    // Rule lines get PF syntax colouring; the other rows show their label as plain text in the
    // label colour.
    row.attributedLabel = category == SearchCategory::rule
                              ? pfSyntaxColouring(false, std::nullopt, true, label, 12)
                              : PFAttributedText::make(label, TextColour::label, false, true, 12);
    // Joins the two texts set above, so it must follow them: a group found by address reads "Group
    // IP address".
    row.descr = row.category + QLatin1Char(' ') + row.type;
    row.image = image;
    row.representedObject = std::move(object);
    row.representedLine = line;
    return row;
}

QList<TRVSearchResult> TRVSearchEngine::search(const QString &text) const
{
    QList<TRVSearchResult> rows;
    if (text.isEmpty())
        return rows;
    // Fetched once per search; an engine whose function was cleared searches no ruleset lines
    // instead of throwing on the empty call.
    const QStringList lines = rulesetLines ? rulesetLines() : QStringList();
    // Both sides are lowered, so "WEB" finds "webserver" and names match regardless of case.
    const QString needle = text.toLower();
    auto matches = [&needle](const QString &name) { return name.toLower().contains(needle); };

    for (const auto &group : allGroups())
        if (group && matches(group->name))
            rows << makeSearchResult(group->name, SearchCategory::group, SearchMatchType::string, group->image, group);
    for (const auto &nation : allNations())
        if (nation && matches(nation->name))
            rows << makeSearchResult(nation->name, SearchCategory::nation, SearchMatchType::string, nation->image,
                                     nation);
    for (const auto &service : allServices())
        if (service && matches(service->name))
            rows << makeSearchResult(service->name, SearchCategory::service, SearchMatchType::string,
                                     service->image, service);
    // A rule row carries its line twice, as the label shown and as representedLine, because it has
    // no object to identify it.
    for (const QString &line : lines)
        if (matches(line))
            rows << makeSearchResult(line, SearchCategory::rule, SearchMatchType::string, pfLineIcon(line), nullptr,
                                     line);

    if (TVAddress::parse(text)) {
        auto entryLabel = [](const QString &name, const QString &entry) {
            return name + QStringLiteral(" (") + entry + QLatin1Char(')');
        };
        for (const auto &group : allGroups())
            if (group)
                if (const auto entry = group->firstMatchingAddress(text))
                    rows << makeSearchResult(entryLabel(group->name, *entry), SearchCategory::group,
                                             SearchMatchType::ipAddress, group->image, group);
        // Nations hold IPv4 blocks only.
        NationMatcher nations(text);
        if (nations.usable())
            for (const auto &nation : allNations())
                if (nation)
                    if (const auto entry = nations.firstMatchingAddress(*nation))
                        rows << makeSearchResult(entryLabel(nation->name, *entry), SearchCategory::nation,
                                                 SearchMatchType::ipAddress, nation->image, nation);
        for (const auto &list : allLists()) {
            if (!list)
                continue;
            if (const auto entry = list->firstMatchingAddress(text))
                rows << makeSearchResult(entryLabel(list->name, *entry), SearchCategory::list,
                                         SearchMatchType::ipAddress, list->image, list);
            for (const auto &inner : list->listedContainers) {
                if (!inner)
                    continue;
                const auto *nation = dynamic_cast<const TRVNation *>(inner.get());
                // Nations go through the shared matcher, so one already looked at above is
                // answered from its cache; it answers nothing when the text isn't IPv4. Other
                // containers search themselves.
                if (const auto entry = nation ? nations.firstMatchingAddress(*nation) : inner->firstMatchingAddress(text))
                        rows << makeSearchResult(entryLabel(list->name, *entry) + QStringLiteral(" (in ") +
                                                     inner->name + QLatin1Char(')'),
                                                 SearchCategory::list, SearchMatchType::ipAddress, list->image, list);
            }
        }
    }

    if (const auto port = searchPortNumber(text)) {
        for (const auto &service : allServices()) {
            if (!service)
                continue;
            for (const QString &portText : service->ports) {
                bool hit = false;
                if (portText.contains(QLatin1Char(':'))) {
                    const QStringList parts = portText.split(QLatin1Char(':'));
                    // value() gives an empty string for a missing part, which searchPortNumber
                    // refuses, so an open range such as "1000:" matches nothing.
                    const auto from = searchPortNumber(parts.value(0));
                    const auto to = searchPortNumber(parts.value(1));
                    // Both ends count: 1000, 1500 and 2000 all hit "1000:2000", and 2001 doesn't.
                    hit = from && to && *from <= *port && *port <= *to;
                } else {
                    const auto single = searchPortNumber(portText);
                    // Numbers are compared rather than texts, so a search for "+80" finds a
                    // service with port "80".
                    hit = single && *single == *port;
                }
                if (hit)
                    rows << makeSearchResult(service->name, SearchCategory::service, SearchMatchType::port,
                                             service->image, service);
            }
        }
    }
    return rows;
}
