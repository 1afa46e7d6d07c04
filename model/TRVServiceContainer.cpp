/*
 * Ties a library service to logging, policy and filtering settings and has the subclass turn them
 * into rules through its virtual methods. A container is set up either by configure, as a service
 * row, or by becomePolicyRow, as the section's policy row, and isPolicy then steers buildRules.
 * readCommon and readService restore settings from the stored form but build no rules, so that is
 * left to the caller.
 */
#include "TRVServiceContainer.h"

#include "DictionaryValues.h"
#include "ServiceContainerSupport.h"
#include "model/state/FirewallModel.h"

#include <typeinfo>

TRVServiceContainer::TRVServiceContainer(ContainerType containerType, bool portsOnSourceForUpload,
                                         QString direction)
    : m_portsOnSourceForUpload(portsOnSourceForUpload)
    , m_direction(std::move(direction))
{
    type = containerType;
}

void TRVServiceContainer::setLogging(LoggingLevel level)
{
    m_logging = level;
    log = level != LoggingLevel::none;
}

TRVRuleList TRVServiceContainer::buildRules(const FirewallModel &model)
{
    if (!isPolicy)
        return buildServiceRules();
    // Remembered so that showMainPolicy reflects the policy these rules were built from, even if
    // the preferences change before the next build.
    m_mainPolicy = mainPolicy(model.preferences);
    return buildPolicyRowRules(model.preferences);
}

TRVRuleList TRVServiceContainer::makeDummynetRules(const QList<std::shared_ptr<TRVPipe>> &pipes) const
{
    if (!service)
        return {};
    return ServiceContainer::dummynetRules(*service, name, upload, download, m_portsOnSourceForUpload,
                                           m_direction, pipes);
}

bool TRVServiceContainer::isEqual(const TRVContainer &other) const
{
    // The exact class is compared, not just a common base, which is what makes the static_cast
    // below valid.
    if (typeid(other) != typeid(*this) || other.type != type)
        return false;
    const auto &o = static_cast<const TRVServiceContainer &>(other);
    if (!service || !o.service)
        return !service && !o.service;
    return service->isEqual(*o.service);
}

// A null pointer clears the service but leaves the texts taken from the previous one in place.
void TRVServiceContainer::setService(const TRVService::Ptr &s)
{
    service = s;
    if (s)
        ServiceContainer::takeServiceTexts(*this, *s);
}

// The service is set before the rules, which are built for it, and the action image comes last.
// Because pure virtual methods are called, this must not run from the constructor of this class,
// only after that constructor has finished.
void TRVServiceContainer::configure(const TRVService::Ptr &s, LoggingLevel newLogging)
{
    setLogging(newLogging);
    setService(s);
    rules = buildServiceRules();
    updateActionImage();
}

void TRVServiceContainer::becomePolicyRow(const QString &title, const QString &sectionImage,
                                          const FirewallModel &model)
{
    name = title;
    isPolicy = true;
    boldTitle = true;
    image = sectionImage;
    // isPolicy has to be true by now, or buildRules would build the rules of a service row.
    rules = buildRules(model);
    updateActionImage();
}

void TRVServiceContainer::showMainPolicy()
{
    actionImage = m_mainPolicy != 0 ? QStringLiteral("action_block") : QStringLiteral("NSStatusAvailable");
}

QVariantMap TRVServiceContainer::commonDictionary(const QString &className, qlonglong policy) const
{
    using namespace DictionaryValues;
    return {
        {QStringLiteral("tarvoClassName"), className},
        {QStringLiteral("type"), qlonglong(type)},
        {QStringLiteral("logging"), logging()},
        {QStringLiteral("service"), service ? QVariant(service->toDictionary()) : nullValue()},
        {QStringLiteral("logNotifications"), logNotifications},
        {QStringLiteral("traffic"), traffic},
        {QStringLiteral("filteringType"), filteringType},
        {QStringLiteral("policy"), policy},
        {QStringLiteral("download"), optionalInteger(download)},
        {QStringLiteral("upload"), optionalInteger(upload)},
    };
}

qlonglong TRVServiceContainer::readCommon(const QVariantMap &d)
{
    using namespace DictionaryValues;
    logNotifications = integer(d, QStringLiteral("logNotifications")).value_or(0);
    traffic = boolean(d, QStringLiteral("traffic")).value_or(false);
    filteringType = integer(d, QStringLiteral("filteringType")).value_or(0);
    setLogging(integer(d, QStringLiteral("logging")).value_or(0));
    download = integer(d, QStringLiteral("download"));
    upload = integer(d, QStringLiteral("upload"));
    return integer(d, QStringLiteral("policy")).value_or(0);
}

bool TRVServiceContainer::readService(const QVariantMap &d, const FirewallModel &model, QString *describedName)
{
    const std::optional<QVariantMap> stored = DictionaryValues::dictionary(d, QStringLiteral("service"));
    // No stored service counts as success and leaves the current one untouched.
    if (!stored)
        return true;
    const TRVService::Ptr found = ServiceContainer::libraryService(*stored, model, describedName);
    if (!found)
        return false;
    setService(found);
    return true;
}

std::optional<FlagsOption> TRVServiceContainer::passFlags() const
{
    // Without a service the choice is made for an empty protocol list.
    return ServiceContainer::stateChoice(filteringType, service ? service->proto : QStringList()).flags;
}

StateOption TRVServiceContainer::passState() const
{
    return ServiceContainer::stateChoice(filteringType, service ? service->proto : QStringList()).state;
}
