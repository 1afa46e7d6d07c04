#pragma once
#include "PFAttributedText.h"
#include "TRVObject.h"
#include "TRVRule.h"

#include <QString>
#include <QVariantList>
#include <optional>

enum class ContainerType : int { model = 0, baserules = 1, inbound = 2, outbound = 3, nat = 4, custom = 5 };
std::optional<ContainerType> containerTypeFromRaw(qlonglong raw);

// Common base of the rule containers: a named, described object with an icon,
// an ordered rule list and the display attributes of the containers lists.
// Each subclass sets its own type and owns its dictionary form and its rule
// building; the base only turns its rule list into dictionaries and back.
class TRVContainer : public TRVObject {
public:
    ContainerType type = ContainerType::model;
    QString name;
    QString ports;
    QString descr;
    // Image names, loaded by the display layer.
    QString image;
    TRVRuleList rules;
    // Filled by nobody: the service containers compute their dummynet rules
    // when the generator asks. Never stored.
    TRVRuleList dummynetRules;
    QString actionImage;
    bool log = false;
    bool isUnmanagedOperPorts = false;
    bool isHidden = false;
    bool isPolicy = false;
    bool isHiddenTitle = false;
    TextColour labelColor = TextColour::label;
    bool boldTitle = false;
    bool italicTitle = false;

    TRVContainer() = default;

    // The dictionary of every rule of `rules`, in order.
    QVariantList rulesToDictionaries() const;
};

// One rule per element, in order. An element that is not a rule dictionary
// is left out (with a warning in the system log) rather than becoming a rule
// of defaults that pfctl would refuse.
TRVRuleList rulesFromDictionaries(const QVariantList &dictionaries);
