/*
 * Builds country containers from a map of codes to address blocks, finds the block that covers an
 * address, and finds the countries a rule refers to. Tables and rules meet through pfTableName():
 * make() stores its result and referencedNations() computes it again, so both follow any change to
 * it.
 */
#include "TRVNation.h"

#include "CountryNames.h"
#include "DictionaryValues.h"
#include "KPBIPTools.h"
#include "PFTableName.h"
#include "TRVRule.h"
#include "TVMatchIP.h"

#include <algorithm>

TRVNation::Ptr TRVNation::make(const QString &isoName, const QStringList &nationAddresses)
{
    auto nation = std::make_shared<TRVNation>();
    nation->isoName = isoName;
    nation->name = countryNames().value(isoName.toUpper(),
                                        QStringLiteral("Unknown (ISO:") + isoName + QLatin1Char(')'));
    nation->nationAddresses = nationAddresses;
    // Flag pictures are named by the lower-case code; the display layer
    // shows none when there is no such picture.
    nation->image = isoName;
    // Needs the name set above. It is computed once, so changing the name later leaves tableName
    // as it was.
    nation->tableName = nation->pfTableName();
    return nation;
}

QString TRVNation::pfTableName() const
{
    return pfTableNameFrom(QLatin1Char('_') + name);
}

std::optional<QString> TRVNation::firstMatchingAddress(const QString &text) const
{
    if (!text.contains(QLatin1Char('/'))) {
        if (!ipv4AddressValue(text))
            return std::nullopt;
        for (const QString &block : nationAddresses) {
            if (TVMatchIP::matchIP(text, block))
                return block;
        }
        return std::nullopt;
    }
    const std::optional<IPv4Bounds> query = ipv4CIDRRange(text);
    if (!query)
        return std::nullopt;
    for (const QString &block : nationAddresses) {
        const std::optional<IPv4Bounds> b = ipv4CIDRRange(block);
        if (b && b->first <= query->first && query->last <= b->last)
            return block;
    }
    return std::nullopt;
}

bool TRVNation::isEqual(const TRVAddressesContainer &other) const
{
    const auto *nation = dynamic_cast<const TRVNation *>(&other);
    return nation && nation->isoName == isoName;
}

QList<TRVNation::Ptr> nationsFromDatabase(const QVariantMap &database)
{
    QList<TRVNation::Ptr> nations;
    nations.reserve(database.size());
    for (auto it = database.cbegin(); it != database.cend(); ++it) {
        if (const std::optional<QStringList> blocks = DictionaryValues::textList(it.value()))
            nations.append(TRVNation::make(it.key(), *blocks));
    }
    // A QVariantMap iterates in key order, so the stable sort leaves nations of equal name ordered
    // by code.
    std::stable_sort(nations.begin(), nations.end(), [](const TRVNation::Ptr &a, const TRVNation::Ptr &b) {
        return a->name.toLower() < b->name.toLower();
    });
    return nations;
}

QList<TRVNation::Ptr> referencedNations(const QList<TRVNation::Ptr> &nations, const TRVRule &rule)
{
    // The rule matches "_" + name with blanks as "_"; handing it each table
    // name without its "_" makes it match the table names exactly.
    QStringList names;
    names.reserve(nations.size());
    for (const TRVNation::Ptr &nation : nations)
        names << nation->pfTableName().mid(1);
    QList<TRVNation::Ptr> found;
    // The indexes count in `names` but are used on `nations`, so the loop above must add one name
    // per nation and skip none.
    for (qsizetype index : rule.referencedNationIndexes(names))
        found << nations[index];
    return found;
}
