#pragma once
#include "TRVAddressesContainer.h"

#include <QVariantMap>

class FirewallModel;

// The user's own named set of addresses and blocks. Its PF table name is its
// name when PF takes that name and no other group's or list's table has it;
// otherwise the PF-safe form of the name (PFTableName.h, without a leading
// "_", which main lists and nations use), made unique with "-2", "-3", ...
// The name is what is shown and stored. The built-in groups are
// groups with isDefault set.
class TRVGroup : public TRVAddressesContainer {
public:
    using Ptr = std::shared_ptr<TRVGroup>;

    bool hasCustomImage = false;
    // Built in: never stored, not editable.
    bool isDefault = false;
    std::optional<QString> interface;
    bool isBound = false;
    QString userNote;
    bool hasUserNote = false;
    // Exactly the two blocks of all IPv4 and all IPv6 (set by updateImage);
    // group menus leave such a group out.
    bool isEveryone = false;

    TRVGroup() = default;

    // Groups are made for a model: a new group's table name is one no group
    // or list of that model has. None is added to the model here.

    // A new empty group, or nullptr when the model already holds one of
    // this exact name or the name is empty.
    static Ptr makeNamed(const FirewallModel &model, const QString &name);
    // A group from its parts; address texts the entry parser refuses are
    // left out. nullptr when the name is empty.
    static Ptr make(const FirewallModel &model, const QString &name, const std::optional<QStringList> &addresses,
                    bool isDefault, const std::optional<QString> &interface);
    // A group from its stored form; nullptr when "name" is missing, not
    // text or empty (with a warning in the system log).
    static Ptr fromDictionary(const QVariantMap &dictionary, const FirewallModel &model);

    // Takes a table name no group or list of the model has (see above).
    // Whoever adds groups made elsewhere to a model calls it first.
    void takeUniqueTableName(const FirewallModel &model);

    virtual QVariantMap toDictionary() const;
    // Sets isEveryone, then the icon by the entries unless the user gave one.
    virtual void updateImage();

    // Another group of the same name; nothing else counts.
    bool isEqual(const TRVAddressesContainer &other) const override;
};

// The groups of the list whose name is exactly the text, in list order.
QList<TRVGroup::Ptr> groupsNamed(const QList<TRVGroup::Ptr> &list, const QString &name);
