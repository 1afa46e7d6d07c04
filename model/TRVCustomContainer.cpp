/*
 * Creates, reads and writes containers of hand-made rules, with names and icons taken from a fixed
 * table. Both ways of making a container set the subtype first and then call updateImage, which
 * looks the kind up by that subtype. Stored texts win over the table's: reading takes name and
 * description from the dictionary.
 */
#include "TRVCustomContainer.h"

#include "DictionaryValues.h"
#include "ServiceContainerSupport.h"

namespace {

struct Kind {
    const char *name;
    const char *descr;
    const char *actionImage;
};
// Row order is the CustomRuleSubtype number, since kindOf indexes with it; a new kind needs its
// row at the matching place and a wider range check there.
const Kind kKinds[] = {
    {"Custom Filtering Rules", "Filtering rules container", ""},
    {"Custom Dummynet Rules", "Bandwidth throttling rules container", "bandwidthTemplate"},
    {"Custom Redirection Rules", "Forwarding rules container", "redirectTemplate"},
    {"Custom Option Rules", "'set' option rules container", "optionsTemplate"},
};

const Kind *kindOf(CustomRuleSubtype subtype)
{
    const qlonglong number = static_cast<qlonglong>(subtype);
    // Subtype 2 gives the redirection row; 4 or -1 gives nullptr, which callers must test.
    return number >= 0 && number <= 3 ? &kKinds[number] : nullptr;
}

} // namespace

TRVCustomContainer::Ptr TRVCustomContainer::make(CustomRuleSubtype subtype)
{
    auto c = std::make_shared<TRVCustomContainer>();
    c->m_subtype = subtype;
    if (const Kind *kind = kindOf(subtype)) {
        c->name = QString::fromLatin1(kind->name);
        c->descr = QString::fromLatin1(kind->descr);
    }
    c->updateImage();
    return c;
}

TRVCustomContainer::Ptr TRVCustomContainer::fromDictionary(const QVariantMap &d)
{
    using namespace DictionaryValues;
    auto c = std::make_shared<TRVCustomContainer>();
    c->name = text(d, QStringLiteral("name")).value_or(QString());
    // The number is not range checked. The enum's underlying type is qlonglong, so a stored 9 is
    // held intact and toDictionary writes 9 again.
    c->m_subtype = static_cast<CustomRuleSubtype>(integer(d, QStringLiteral("subtype")).value_or(0));
    c->descr = text(d, QStringLiteral("descr")).value_or(QString());
    c->updateImage();
    if (std::optional<TRVRuleList> rules = ServiceContainer::storedRules(d))
        c->rules = std::move(*rules);
    return c;
}

void TRVCustomContainer::updateImage()
{
    const Kind *kind = kindOf(m_subtype);
    // For an unknown kind both image fields keep whatever they held.
    if (!kind)
        return;
    image = QStringLiteral("globalRuleTemplate");
    actionImage = QString::fromLatin1(kind->actionImage);
}

QVariantMap TRVCustomContainer::toDictionary() const
{
    return {
        {QStringLiteral("tarvoClassName"), QStringLiteral("TRVCustomContainer")},
        {QStringLiteral("name"), name},
        {QStringLiteral("subtype"), static_cast<qlonglong>(m_subtype)},
        {QStringLiteral("descr"), descr},
        {QStringLiteral("rules"), rulesToDictionaries()},
    };
}
