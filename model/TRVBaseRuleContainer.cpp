/*
 * Turns base-rule containers into dictionaries and back, and compares them by section. Reading
 * starts from a default container and overwrites what the dictionary holds in usable form; the
 * rule list goes through the shared storedRules helper.
 */
#include "TRVBaseRuleContainer.h"

#include "DictionaryValues.h"
#include "ServiceContainerSupport.h"

TRVBaseRuleContainer::Ptr TRVBaseRuleContainer::fromDictionary(const QVariantMap &d)
{
    using namespace DictionaryValues;
    auto c = std::make_shared<TRVBaseRuleContainer>();
    // The range is checked before the cast, so a stored 4 or -1 leaves the subtype absent instead
    // of making an enum value without a name.
    if (const std::optional<qlonglong> raw = integer(d, QStringLiteral("subtype")); raw && *raw >= 0 && *raw <= 3)
        c->subtype = static_cast<BaseRulesSubType>(*raw);
    c->name = text(d, QStringLiteral("name")).value_or(QString());
    c->descr = text(d, QStringLiteral("descr")).value_or(QString());
    c->image = QStringLiteral("optionsTemplate");
    c->isEditable = boolean(d, QStringLiteral("isEditable")).value_or(false);
    const QVariant picture = d.value(QStringLiteral("image"));
    // Just raw bytes replace the default picture; a stored text under "image" is ignored. Clearing
    // the name keeps one picture source in force.
    if (picture.typeId() == QMetaType::QByteArray) {
        c->image.clear();
        c->imageData = picture.toByteArray();
    }
    if (std::optional<TRVRuleList> rules = ServiceContainer::storedRules(d))
        c->rules = std::move(*rules);
    return c;
}

QVariantMap TRVBaseRuleContainer::toDictionary() const
{
    // No picture is written, so a container read back from this form has the default image again.
    QVariantMap d{
        {QStringLiteral("tarvoClassName"), QStringLiteral("TRVBaseRuleContainer")},
        {QStringLiteral("type"), qlonglong(1)},
        {QStringLiteral("name"), name},
        {QStringLiteral("descr"), descr},
        {QStringLiteral("isEditable"), isEditable},
        {QStringLiteral("rules"), rulesToDictionaries()},
    };
    if (subtype)
        d.insert(QStringLiteral("subtype"), qlonglong(*subtype));
    return d;
}

bool TRVBaseRuleContainer::isEqual(const TRVContainer &other) const
{
    const auto *o = dynamic_cast<const TRVBaseRuleContainer *>(&other);
    return o && o->type == type && o->subtype == subtype;
}
