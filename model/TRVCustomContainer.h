#pragma once
#include "TRVContainer.h"

#include <QVariantMap>
#include <memory>

// The kind of a custom container's rules, by its stored "subtype" number.
// A stored number outside these is kept as it is (and renders nothing).
enum class CustomRuleSubtype : qlonglong {
    filtering = 0,
    dummynet = 1,
    redirection = 2,
    option = 3,   // "set" rules, written at the top of the main file
};

// Rules the administrator types by hand, of one kind per container. The
// rule list is the container's state; nothing rebuilds it.
class TRVCustomContainer : public TRVContainer {
public:
    using Ptr = std::shared_ptr<TRVCustomContainer>;

    TRVCustomContainer() { type = ContainerType::custom; }

    CustomRuleSubtype subtype() const { return m_subtype; }

    // A new, empty container of the kind; names and images from the kind
    // (other values leave them empty). The number form takes the stored
    // "subtype" number.
    static Ptr make(CustomRuleSubtype subtype);
    static Ptr make(qlonglong subtype) { return make(static_cast<CustomRuleSubtype>(subtype)); }
    // Missing texts read as empty, a missing subtype as filtering rules.
    static Ptr fromDictionary(const QVariantMap &dictionary);

    // "globalRuleTemplate" and the kind's action image; nothing for an
    // unknown kind.
    virtual void updateImage();
    virtual QVariantMap toDictionary() const;

private:
    CustomRuleSubtype m_subtype = CustomRuleSubtype::filtering;
};
