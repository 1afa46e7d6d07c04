/*
 * Looks one search text up in the groups, nations, services, lists and ruleset lines and returns
 * the hits as rows ready to show. search() reads the same text in up to three ways, as part of a
 * name or rule line, as an address and as a port number, so one object can come back in several
 * rows. Each hit goes through makeSearchResult(), which builds the texts and keeps what the row
 * stands for. The ruleset lines come through the callable that the constructor sets.
 */
#include "TRVSearchEngine.h"

#include "configurator/engine/Globals.h"
#include "configurator/engine/TRVRulesLogic.h"
#include "model/KPBIPTools.h"
#include "model/PFSyntaxColouring.h"
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"
#include "model/TRVService.h"
#include "model/TVAddress.h"

QString searchCategoryText(SearchCategory category)
{
    switch (category) {
    case SearchCategory::group: return QStringLiteral("Group");
    case SearchCategory::nation: return QStringLiteral("Nation");
    case SearchCategory::list: return QStringLiteral("List");
    case SearchCategory::service: return QStringLiteral("Service");
    case SearchCategory::rule: return QStringLiteral("Rule");
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new category is left out of the switch.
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

// Gives nothing unless the whole text is a number from 0 to 65535, with one leading plus allowed:
// "+443" gives 443, "80a" gives nothing.
std::optional<int> searchPortNumber(const QString &text)
{
    QStringView digits(text);
    if (digits.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    // Five digits are enough for 65535 and keep the value at or below 99999, so the sum below
    // cannot overflow. Leading zeros count: "00080" is 80, "000080" is refused.
    if (digits.isEmpty() || digits.size() > 5)
        return std::nullopt;
    int value = 0;
    // Compared with the ASCII digits because QChar::isDigit() also accepts digits of other
    // scripts, for which subtracting '0' gives wrong values.
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return value;
}

// rulesLogic() is called when a search runs, not when the engine is made.
TRVSearchEngine::TRVSearchEngine() : rulesetLines([] { return rulesLogic().rulesetLines(); }) {}

TRVSearchResult TRVSearchEngine::makeSearchResult(const QString &label, SearchCategory category,
                                                  SearchMatchType type, const QString &image,
                                                  std::shared_ptr<TRVObject> object, const QString &line)
{
    TRVSearchResult row;
    row.label = label;
    row.type = searchMatchTypeText(type);
    row.category = searchCategoryText(category);
    // A rule is coloured as PF syntax; any other label gets the plain label colour.
    row.attributedLabel = category == SearchCategory::rule
                              ? pfSyntaxColouring(false, std::nullopt, true, label, 12)
                              : PFAttributedText::make(label, TextColour::label, false, true, 12);
    row.descr = row.category + QLatin1Char(' ') + row.type;
    row.image = image;
    row.representedObject = std::move(object);
    row.representedLine = line;
    return row;
}

// Rows keep the order of the passes and are not sorted or merged.
QList<TRVSearchResult> TRVSearchEngine::search(const QString &text) const
{
    QList<TRVSearchResult> rows;
    // Every string contains the empty one, so without this an empty search would list everything.
    if (text.isEmpty())
        return rows;
    // Calling an empty std::function throws, hence the test; without a source there are simply no
    // rule rows.
    const QStringList lines = rulesetLines ? rulesetLines() : QStringList();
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
    // A rule row has no object behind it, so it carries the line itself.
    for (const QString &line : lines)
        if (matches(line))
            rows << makeSearchResult(line, SearchCategory::rule, SearchMatchType::string, pfLineIcon(line), nullptr,
                                     line);

    // Each container gives at most one row here, for its first matching entry, which the label
    // shows in brackets after the name.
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
        const bool ipv4 = text.contains(QLatin1Char('/')) ? ipv4CIDRRange(text).has_value()
                                                           : ipv4AddressValue(text).has_value();
        // Text with a slash is checked as a block, other text as a single address; an IPv6 search
        // skips the nations altogether.
        if (ipv4)
            for (const auto &nation : allNations())
                if (nation)
                    if (const auto entry = nation->firstMatchingAddress(text))
                        rows << makeSearchResult(entryLabel(nation->name, *entry), SearchCategory::nation,
                                                 SearchMatchType::ipAddress, nation->image, nation);
        for (const auto &list : allLists()) {
            if (!list)
                continue;
            if (const auto entry = list->firstMatchingAddress(text))
                rows << makeSearchResult(entryLabel(list->name, *entry), SearchCategory::list,
                                         SearchMatchType::ipAddress, list->image, list);
            for (const auto &inner : list->listedContainers)
                if (inner)
                    if (const auto entry = inner->firstMatchingAddress(text))
                        rows << makeSearchResult(entryLabel(list->name, *entry) + QStringLiteral(" (in ") +
                                                     inner->name + QLatin1Char(')'),
                                                 SearchCategory::list, SearchMatchType::ipAddress, list->image, list);
        }
    }

    // This does not exclude the earlier passes: "80" also finds names and rule lines containing
    // "80".
    if (const auto port = searchPortNumber(text)) {
        for (const auto &service : allServices()) {
            if (!service)
                continue;
            for (const QString &portText : service->ports) {
                bool hit = false;
                // A range includes both ends: 6005 hits "6000:6010", and so do 6000 and 6010.
                // value() gives an empty string for a missing part, so "6000:" has no upper end
                // and cannot hit.
                if (portText.contains(QLatin1Char(':'))) {
                    const QStringList parts = portText.split(QLatin1Char(':'));
                    const auto from = searchPortNumber(parts.value(0));
                    const auto to = searchPortNumber(parts.value(1));
                    hit = from && to && *from <= *port && *port <= *to;
                } else {
                    // Numbers are compared, not texts, so a search for "080" finds port "80"; an
                    // entry that is not a number never hits.
                    const auto single = searchPortNumber(portText);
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
