/*
 * Answers membership and equality questions over a container's entries. A query text is parsed
 * once into a TVAddress, then tried against the entries by index, and answers are the entries' own
 * texts rather than the query.
 */
#include "TRVAddressesContainer.h"

PFAttributedText TRVAddressesContainer::makeAttributedName() const
{
    return PFAttributedText::make(name, TextColour::label, true, false, 12);
}

bool TRVAddressesContainer::containsAddress(const QString &text) const
{
    // Goes through the virtual firstMatchingAddress, so a subclass that overrides that one changes
    // this answer as well.
    return firstMatchingAddress(text).has_value();
}

std::optional<QString> TRVAddressesContainer::firstMatchingAddress(const QString &text) const
{
    const std::optional<TVAddress> query = TVAddress::parse(text);
    if (!query)
        return std::nullopt;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        if (addresses.holds(i, *query))
            return addresses.text(i);
    }
    return std::nullopt;
}

QStringList TRVAddressesContainer::matchingAddresses(const QString &text) const
{
    QStringList found;
    const std::optional<TVAddress> query = TVAddress::parse(text);
    if (!query)
        return found;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        if (addresses.holds(i, *query))
            found << addresses.text(i);
    }
    return found;
}

bool TRVAddressesContainer::isEqual(const TRVAddressesContainer &other) const
{
    // The size check must precede the loop, which indexes both lists with one counter.
    if (name != other.name || addresses != other.addresses
        || listedContainers.size() != other.listedContainers.size())
        return false;
    for (qsizetype i = 0; i < listedContainers.size(); ++i) {
        const Ptr &mine = listedContainers[i];
        const Ptr &theirs = other.listedContainers[i];
        // If either pointer is null the pointers themselves are compared: two nulls are equal, one
        // null is not.
        if (!mine || !theirs ? mine != theirs : !mine->isEqual(*theirs))
            return false;
    }
    return true;
}
