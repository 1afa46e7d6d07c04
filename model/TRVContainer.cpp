/*
 * Converts rule lists to dictionaries and back for the containers, and checks raw container type
 * numbers. Reading drops damaged elements, so the result may be shorter than the input.
 */
#include "TRVContainer.h"

#include "platform/foundation/SystemLog.h"

std::optional<ContainerType> containerTypeFromRaw(qlonglong raw)
{
    // These bounds follow the ContainerType values and must move with them.
    if (raw < 0 || raw > 5)
        return std::nullopt;
    return static_cast<ContainerType>(raw);
}

QVariantList TRVContainer::rulesToDictionaries() const
{
    QVariantList out;
    out.reserve(rules.size());
    // Each pointer is dereferenced unchecked, so the list must hold no null; rulesFromDictionaries
    // keeps to that.
    for (const TRVRule::Ptr &rule : rules)
        out.append(rule->toDictionary());
    return out;
}

TRVRuleList rulesFromDictionaries(const QVariantList &dictionaries)
{
    TRVRuleList out;
    out.reserve(dictionaries.size());
    for (const QVariant &element : dictionaries) {
        TRVRule::Ptr rule;
        if (element.typeId() == QMetaType::QVariantMap)
            rule = TRVRule::fromDictionary(element.toMap());
        // Catches both an element that is no map and a map TRVRule refuses.
        if (!rule) {
            systemLog(LOG_WARNING, QStringLiteral("WARNING: a stored rule is damaged and was left out"));
            continue;
        }
        out.append(rule);
    }
    return out;
}
