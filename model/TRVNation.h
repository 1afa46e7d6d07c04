#pragma once
#include "TRVAddressesContainer.h"

#include <QVariantMap>

class TRVRule;

// The address container of one country: the IPv4 blocks the nations
// database holds for its code. Rules name it by its PF table; the
// configuration names it by its code.
class TRVNation : public TRVAddressesContainer {
public:
    using Ptr = std::shared_ptr<TRVNation>;

    // The code as the database writes it (lower case).
    QString isoName;
    // The country's blocks, in database order.
    QStringList nationAddresses;

    TRVNation() { isNation = true; }

    // A nation of the code: its name from the country table (the code looked
    // up in upper case) or "Unknown (ISO:" + code + ")", its image named by
    // the code, its table name from pfTableName().
    static Ptr make(const QString &isoName, const QStringList &nationAddresses);

    // "_" + the name with blanks as "_". Characters a PF table name cannot
    // hold are left out and the text is cut to the PF limit, so names from
    // outside the table ("Unknown (ISO:xk)") still give a table pfctl takes.
    virtual QString pfTableName() const;

    // The first block, in database order, that holds the dotted address, or
    // that wholly holds the block given as "address/prefix". Texts that are
    // neither match nothing.
    std::optional<QString> firstMatchingAddress(const QString &text) const override;

    // Another nation of the same code.
    bool isEqual(const TRVAddressesContainer &other) const override;
};

// One nation per code of the database (code -> list of block texts), sorted
// by lower-cased name; equal names keep the database's order. A code whose
// value is not a list of texts is left out.
QList<TRVNation::Ptr> nationsFromDatabase(const QVariantMap &database);

// The nations of the table whose tables the rule uses as source or
// destination, each once.
QList<TRVNation::Ptr> referencedNations(const QList<TRVNation::Ptr> &nations, const TRVRule &rule);
