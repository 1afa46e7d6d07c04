#pragma once
#include "TRVContainer.h"

#include <QVariantMap>
#include <memory>

// Rules the administrator types by hand, of one kind per container:
// 0 filtering, 1 dummynet, 2 redirection, 3 option ("set") rules. The rule
// list is the container's state; nothing rebuilds it.
class TRVCustomContainer : public TRVContainer {
public:
    using Ptr = std::shared_ptr<TRVCustomContainer>;

    TRVCustomContainer() { type = ContainerType::custom; }

    qlonglong subtype() const { return m_subtype; }

    // A new, empty container of the kind; names and images from the kind
    // (other values leave them empty).
    static Ptr make(qlonglong subtype);
    // Missing texts read as empty, a missing subtype as filtering rules.
    static Ptr fromDictionary(const QVariantMap &dictionary);

    // "globalRuleTemplate" and the kind's action image; nothing for an
    // unknown kind.
    virtual void updateImage();
    virtual QVariantMap toDictionary() const;

private:
    qlonglong m_subtype = 0;
};
