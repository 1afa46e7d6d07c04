#pragma once
#include "PFAttributedText.h"
#include "TRVObject.h"
#include "AddressEntries.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// A named set of address entries that becomes one PF table: the common base
// of groups, address lists and nations. It answers the membership questions
// of the groups view and the search.
class TRVAddressesContainer : public TRVObject {
public:
    using Ptr = std::shared_ptr<TRVAddressesContainer>;

    QString name;
    QString descr;
    PFAttributedText attributedName;
    AddressEntries addresses;
    // Image name; the display layer loads it.
    QString image;
    // Groups and nations gathered into a main list; empty for groups.
    QList<Ptr> listedContainers;
    QString tableName;
    bool isNation = false;

    TRVAddressesContainer() = default;

    // The name in the label colour and the bold system font of size 12.
    virtual PFAttributedText makeAttributedName() const;
    PFAttributedText getAttributedName() const { return makeAttributedName(); }

    // Whether some entry holds the address or block given as text. A text
    // the entry parser refuses is held by nothing.
    virtual bool containsAddress(const QString &text) const;
    // The text of the first entry, in list order, that holds it.
    virtual std::optional<QString> firstMatchingAddress(const QString &text) const;
    // The texts of every entry that holds it, in list order.
    virtual QStringList matchingAddresses(const QString &text) const;

    // Same name, the very same entries in the same order, and listed
    // containers equal one by one (each by its own equality).
    virtual bool isEqual(const TRVAddressesContainer &other) const;
};
