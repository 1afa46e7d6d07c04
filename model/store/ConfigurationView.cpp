/*
 * Answers questions about a configuration straight from its stored objects, without building a
 * FirewallModel. The object list is read once and kept with its fault; after a failed read the
 * list is empty, so queries answer as for an empty configuration. Each query scans the list anew
 * and decodes just the kinds it needs. The version and base-rule checks of decodeConfiguration are
 * not applied here.
 */
#include "model/store/ConfigurationView.h"

#include "model/DictionaryValues.h"
#include "model/TRVList.h"
#include "model/TRVService.h"
#include "model/store/ConfigurationCodec.h"

namespace {

// The services stored in the containers of the classes, in the file's
// order; a container whose service cannot be read is passed over, as the
// decode leaves it out. The container comes along for its own keys.
template <class F>
void forEachStoredService(const QVariantList &objects, const QString &className, F f)
{
    for (const QVariant &entry : objects) {
        if (storedClassName(entry) != className)
            continue;
        const QVariantMap container = entry.toMap();
        const std::optional<QVariantMap> stored = DictionaryValues::dictionary(container, QStringLiteral("service"));
        if (!stored)
            continue;
        // The service is not kept after this step, so f copies whatever it needs from it.
        if (const TRVService::Ptr service = TRVService::fromDictionary(*stored))
            f(container, *service);
    }
}

} // namespace

std::optional<double> LogPurgeSetting::unitSeconds(qlonglong unit)
{
    // Unit 0 is a day of 86400 seconds and unit 1 is thirty days, 30 × 86400 = 2592000.
    if (unit == 0)
        return 86400.0;
    if (unit == 1)
        return 2592000.0;
    return std::nullopt;
}

std::optional<double> LogPurgeSetting::maximumAge() const
{
    const std::optional<double> seconds = unitSeconds(unit);
    // The range 1 to 366 applies to the number whatever the unit. Time 2 with unit 1 gives 2 ×
    // 2592000 = 5184000 seconds; time 0, time 367 or unit 2 gives none.
    if (!purgeRows || !seconds || time < 1 || time > 366)
        return std::nullopt;
    return double(time) * *seconds;
}

ConfigurationView::ConfigurationView(QVariantList objects) : m_objects(std::move(objects)) {}

ConfigurationView ConfigurationView::read(const QString &path)
{
    ConfigurationObjects file = readConfigurationFile(path);
    ConfigurationView view(file ? std::move(file.objects) : QVariantList());
    // Moving the objects out leaves the fault untouched, so it can still be copied here.
    view.m_fault = file.fault;
    return view;
}

QList<FollowedListFile> ConfigurationView::followedListFiles() const
{
    QList<FollowedListFile> lists;
    for (const QVariant &entry : m_objects) {
        if (storedClassName(entry) != QLatin1String("TRVList"))
            continue;
        const std::optional<TRVList::Stored> list = TRVList::readStored(entry.toMap());
        if (!list || list->type != TRVList::LocalFile || list->update != TRVList::kWatchFile || !list->url)
            continue;
        // toLocalFile() returns an empty path for a URL that is not a file URL, so such a list is
        // skipped below.
        const QString path = list->url->toLocalFile();
        // Without a table there is nothing to refill.
        if (path.isEmpty() || list->tableName.isEmpty())
            continue;
        lists.append({path, list->tableName});
    }
    return lists;
}

LogNotificationPorts ConfigurationView::logNotificationPorts() const
{
    QList<LogNotificationSource> sources;
    // Inbound services are collected before outbound ones. A container without a readable
    // logNotifications value is still passed on, counted as 0.
    for (const bool outbound : {false, true}) {
        forEachStoredService(m_objects,
                             outbound ? QStringLiteral("TRVOutboundContainer") : QStringLiteral("TRVInboundContainer"),
                             [&](const QVariantMap &container, const TRVService &service) {
                                 sources.append({DictionaryValues::integer(container, QStringLiteral("logNotifications"))
                                                     .value_or(0),
                                                 service.ports, outbound});
                             });
    }
    return collectLogNotificationPorts(sources);
}

QList<int> ConfigurationView::managedPorts() const
{
    QList<QStringList> texts;
    for (const QString &className : {QStringLiteral("TRVInboundContainer"), QStringLiteral("TRVHiddenContainer")})
        forEachStoredService(m_objects, className,
                             [&](const QVariantMap &, const TRVService &service) { texts << service.ports; });
    // The leading :: selects the free function; the plain name would find this member, which takes
    // no arguments.
    return ::managedPorts(texts);
}

FirewallPreferences ConfigurationView::preferences() const
{
    // Starts from default preferences, so a view whose read failed returns those defaults.
    return decodePreferences(m_objects, FirewallPreferences());
}

LogPurgeSetting ConfigurationView::logPurge() const
{
    const FirewallPreferences read = preferences();
    // Filled by position, so these values must stay in the order the setting declares its fields.
    return {read.logPurgeRows, read.logPurgeTime, read.logPurgeUnit};
}
