#pragma once
#include "TRVContainer.h"

#include <QByteArray>
#include <QVariantMap>
#include <memory>
#include <optional>

// The base-rule section a container belongs to.
enum class BaseRulesSubType : int { pfoptions = 0, systemanchors = 1, passinterfaces = 2, filteringpreferences = 3 };

// The base rules of the ruleset, one container per section. They arrive only
// from configuration files; `isEditable` says whether the editors may change
// their rules.
class TRVBaseRuleContainer : public TRVContainer {
public:
    using Ptr = std::shared_ptr<TRVBaseRuleContainer>;

    bool isEditable = false;
    std::optional<BaseRulesSubType> subtype;
    // Picture data a stored container brought in place of its default image;
    // the display layer decodes it (and shows nothing when it is no picture).
    // `image` is empty while it is set. Never stored.
    QByteArray imageData;

    TRVBaseRuleContainer() { type = ContainerType::baserules; }

    // Missing texts read as empty, a missing "isEditable" as false, missing
    // rules as none; a subtype outside 0-3 (or none) leaves `subtype` absent.
    static Ptr fromDictionary(const QVariantMap &dictionary);
    // Without a subtype no "subtype" is written, so it reads back absent.
    virtual QVariantMap toDictionary() const;

    // Another base-rule container of the same subtype (absent equals absent).
    bool isEqual(const TRVContainer &other) const;
};
