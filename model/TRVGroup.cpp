/*
 * Makes groups from a name, from parts or from stored form, gives each a PF table name and picks
 * its icon. The makers follow one order: name first, then the table name derived from it, then
 * entries and flags, and updateImage once those are in place. They read the model to avoid taken
 * table names but do not add the group, so one must be added before the next is made if their
 * names could clash.
 */
#include "TRVGroup.h"

#include "DictionaryValues.h"
#include "PFTableName.h"
#include "TRVList.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/SystemLog.h"

namespace {

// A table name no group and no list of the model has: the name itself when
// PF takes it, else the PF-safe form of it, with "-2", "-3", ... while it
// is taken. Names beginning with "_" belong to the main lists and the
// nations, so a group's table never begins with one.
QString uniqueTableName(const QString &name, const FirewallModel &model)
{
    QString base = isPFTableName(name) ? name : pfTableNameFrom(name);
    // Stripping goes on until no underscore leads: "__web" becomes "web", and a name of
    // underscores alone ends up empty and falls back to "group" below.
    while (base.startsWith(QLatin1Char('_')))
        base.remove(0, 1);
    if (base.isEmpty())
        base = QStringLiteral("group");
    // Compares table names, not display names, because two different names can have the same
    // PF-safe form. Null entries are skipped.
    const auto taken = [&model](const QString &candidate) {
        const auto sameTable = [&candidate](const auto &c) { return c && c->tableName == candidate; };
        return std::any_of(model.groups.cbegin(), model.groups.cend(), sameTable)
               || std::any_of(model.lists.cbegin(), model.lists.cend(), sameTable);
    };
    QString candidate = base;
    for (int n = 2; taken(candidate); ++n) {
        const QString suffix = QLatin1Char('-') + QString::number(n);
        // Always cut from base, not from the last candidate, so suffixes do not pile up: "web",
        // "web-2", "web-3". A long base gives up as many characters as the suffix needs, two for
        // "-9" and three for "-10", which keeps the result within PF's limit.
        candidate = base.left(kPFTableNameMaxLength - suffix.size()) + suffix;
    }
    return candidate;
}

void appendEntries(TRVGroup &group, const QStringList &texts)
{
    group.addresses.typed().reserve(group.addresses.typed().size() + texts.size());
    for (const QString &text : texts) {
        // A text that does not parse is dropped silently, so the group may end up with fewer
        // entries than texts.
        if (TVAddress::Ptr entry = TVAddress::make(text))
            group.addresses.append(entry);
    }
}

} // namespace

// Needs the name set beforehand, and belongs before the group joins the model: once inside, its
// own current table name would count as taken and it would get a suffixed one.
void TRVGroup::takeUniqueTableName(const FirewallModel &model)
{
    tableName = uniqueTableName(name, model);
}

TRVGroup::Ptr TRVGroup::makeNamed(const FirewallModel &model, const QString &name)
{
    // Names are compared exactly, so "Web" and "web" can both exist.
    if (name.isEmpty() || !groupsNamed(model.groups, name).isEmpty())
        return nullptr;
    auto group = std::make_shared<TRVGroup>();
    group->name = name;
    group->takeUniqueTableName(model);
    group->attributedName = group->makeAttributedName();
    group->updateImage();
    return group;
}

TRVGroup::Ptr TRVGroup::make(const FirewallModel &model, const QString &name,
                             const std::optional<QStringList> &addresses, bool isDefault,
                             const std::optional<QString> &interface)
{
    // Unlike makeNamed, a name already present in the model is accepted here; the table name alone
    // is kept distinct.
    if (name.isEmpty())
        return nullptr;
    auto group = std::make_shared<TRVGroup>();
    group->name = name;
    group->takeUniqueTableName(model);
    group->attributedName = group->makeAttributedName();
    group->isDefault = isDefault;
    if (addresses)
        appendEntries(*group, *addresses);
    group->updateImage();
    group->interface = interface;
    // Bound follows from having an interface here, whereas fromDictionary reads the two values
    // independently.
    group->isBound = interface.has_value();
    return group;
}

TRVGroup::Ptr TRVGroup::fromDictionary(const QVariantMap &d, const FirewallModel &model)
{
    using namespace DictionaryValues;
    const std::optional<QString> name = text(d, QStringLiteral("name"));
    if (!name || name->isEmpty()) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: a stored group has no usable name and was left out"));
        return nullptr;
    }
    auto group = std::make_shared<TRVGroup>();
    group->name = *name;
    // The table name is not part of the stored form. It is worked out again against the model as
    // it stands now, so a suffix can depend on the order in which groups are loaded.
    group->takeUniqueTableName(model);
    group->isDefault = boolean(d, QStringLiteral("isDefault")).value_or(false);
    group->isBound = boolean(d, QStringLiteral("isBound")).value_or(false);
    group->hasUserNote = boolean(d, QStringLiteral("hasUserNote")).value_or(false);
    group->hasCustomImage = boolean(d, QStringLiteral("hasCustomImage")).value_or(false);
    group->interface = text(d, QStringLiteral("interface"));
    group->userNote = text(d, QStringLiteral("userNote")).value_or(QString());
    if (const std::optional<QStringList> texts = textList(d, QStringLiteral("addresses")))
        appendEntries(*group, *texts);
    // Comes after the entries and hasCustomImage, since updateImage reads both.
    group->updateImage();
    return group;
}

QVariantMap TRVGroup::toDictionary() const
{
    using namespace DictionaryValues;
    QStringList texts;
    texts.reserve(addresses.size());
    for (const TVAddress::Ptr &entry : addresses)
        texts << entry->address;
    return {
        {QStringLiteral("tarvoClassName"), QStringLiteral("TRVGroup")},
        {QStringLiteral("name"), name},
        {QStringLiteral("addresses"), textArray(texts)},
        {QStringLiteral("isDefault"), isDefault},
        {QStringLiteral("isBound"), isBound},
        {QStringLiteral("interface"), optionalText(interface)},
        {QStringLiteral("userNote"), userNote},
        {QStringLiteral("hasUserNote"), hasUserNote},
        {QStringLiteral("hasCustomImage"), hasCustomImage},
    };
}

void TRVGroup::updateImage()
{
    const auto isWhole = [](const TVAddress::Ptr &a, const char *text) {
        return a->address == QLatin1String(text);
    };
    // The size test guards the two index accesses. Either order of the blocks counts, but the
    // texts must match exactly, and a third entry makes the group an ordinary one.
    isEveryone = addresses.size() == 2
                 && ((isWhole(addresses[0], "0.0.0.0/0") && isWhole(addresses[1], "::/0"))
                     || (isWhole(addresses[0], "::/0") && isWhole(addresses[1], "0.0.0.0/0")));
    // Returns after isEveryone is set, so that flag stays current for groups with their own
    // picture too.
    if (hasCustomImage)
        return;
    if (addresses.isEmpty())
        image = QStringLiteral("NSUserGuest");
    else if (addresses.size() == 1)
        image = addresses[0]->isRange ? QStringLiteral("NSUserGroup") : QStringLiteral("NSUser");
    else
        image = isEveryone ? QStringLiteral("NSEveryone") : QStringLiteral("NSUserGroup");
}

bool TRVGroup::isEqual(const TRVAddressesContainer &other) const
{
    const auto *group = dynamic_cast<const TRVGroup *>(&other);
    return group && group->name == name;
}

QList<TRVGroup::Ptr> groupsNamed(const QList<TRVGroup::Ptr> &list, const QString &name)
{
    QList<TRVGroup::Ptr> found;
    for (const TRVGroup::Ptr &group : list) {
        if (group && group->name == name)
            found << group;
    }
    return found;
}
