/*
 * Turns the flat object list of a configuration file into a FirewallModel and flattens a model
 * back into such a list. A decode passes two checks, then buildConfiguration walks the whole list
 * once per kind and picks entries by their stored class tag, so file order matters only within a
 * kind. Several kinds are handed the partly filled model, which makes the sequence of those passes
 * significant. Repairs to the include rules and the main lists follow once base rules and lists
 * are in. Encoding leaves out what a decode supplies by itself.
 */
#include "model/store/ConfigurationCodec.h"

#include "model/BuiltInDefaults.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVHostsRecord.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNATContainer.h"
#include "model/TRVNation.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVPipe.h"
#include "model/TRVRule.h"
#include "model/TRVService.h"
#include "model/state/Preferences.h"
#include "platform/foundation/SystemLog.h"

QString storedClassName(const QVariant &entry)
{
    // A tag stored as another type, such as a number, is not converted to text. It gives the empty
    // string, which matches none of the tags used here.
    const QVariant tag = entry.toMap().value(QStringLiteral("tarvoClassName"));
    return tag.typeId() == QMetaType::QString ? tag.toString() : QString();
}

namespace {
// Every entry of `objects` tagged `tag`, in list order.
template <class F>
void forEachTagged(const QVariantList &objects, const QString &tag, F f)
{
    // The loop cannot be stopped from inside f, so a caller that needs only one match keeps its
    // own flag, as configurationHasBaseRules does.
    for (const QVariant &entry : objects)
        if (storedClassName(entry) == tag)
            f(entry.toMap());
}

// The include rule of the base rules names the tables file where this
// build writes it, whatever the file says.
void refreshIncludeRules(FirewallModel &model)
{
    if (model.baseRuleContainers.isEmpty())
        return;
    // Only the first container is touched; include rules in further containers keep what the file
    // gave them.
    for (const TRVRule::Ptr &rule : model.baseRuleContainers.first()->rules) {
        if (rule->type != RuleType::include)
            continue;
        rule->include = workingDirectory + QStringLiteral("tarvo.tables");
        rule->comment = QStringLiteral("Include groups and nation definition");
        // Runs after both assignments, so it sees the new path and comment rather than the stored
        // ones.
        rule->refreshText();
    }
}

// The two main lists exist, pass list first.
void ensureMainLists(FirewallModel &model)
{
    QList<TRVList::Ptr> &lists = model.lists;
    auto hasType = [&](int type) {
        for (const TRVList::Ptr &list : lists)
            if (list->type == type)
                return true;
        return false;
    };
    // Inserting at the front pushes a stored block list to index 1: [block] becomes [pass, block].
    if (!hasType(TRVList::MainPassList))
        lists.insert(0, TRVList::make(TRVList::MainPassList));
    // A pass list exists by now, so the index works out as 1: [pass, other] becomes [pass, block,
    // other].
    if (!hasType(TRVList::MainBlockList))
        lists.insert(qMin<qsizetype>(1, lists.size()), TRVList::make(TRVList::MainBlockList));
    // Handles a file that stored the pair reversed: [block, pass] becomes [pass, block].
    if (lists.size() > 1 && lists.at(1)->type == TRVList::MainPassList) {
        printLine(QStringLiteral("restoring main lists order..."));
        lists.swapItemsAt(0, 1);
    }
}
} // namespace

bool configurationVersionIsSupported(const QVariantList &objects)
{
    for (const QVariant &entry : objects) {
        // The first preferences entry settles the answer; later ones are not looked at.
        if (storedClassName(entry) != QStringLiteral("TRVPreferences"))
            continue;
        const QVariant build = entry.toMap().value(QStringLiteral("tarvoBuild"));
        // Only a build stored as text counts. A missing tarvoBuild and one stored as a number both
        // lead to the warning.
        if (build.typeId() == QMetaType::QString) {
            printLine(QStringLiteral("found configuration file created with Tarvo build ") + build.toString() +
                      QStringLiteral("..."));
            return true;
        }
        printLine(QStringLiteral("WARNING: found configuration created with Tarvo 2.0 public beta 5 build 437 or earlier."));
        return false;
    }
    // Having no preferences entry also means unsupported, but nothing is printed.
    return false;
}

bool configurationHasBaseRules(const QVariantList &objects)
{
    bool found = false;
    // Decoding is itself the test, and the resulting container is dropped. Once one succeeds,
    // !found spares decoding the rest.
    forEachTagged(objects, QStringLiteral("TRVBaseRuleContainer"), [&](const QVariantMap &entry) {
        if (!found && TRVBaseRuleContainer::fromDictionary(entry))
            found = true;
    });
    return found;
}

DecodedConfiguration decodeConfiguration(const QVariantList &objects, const ConfigurationDecodeInputs &inputs)
{
    // Checked first, so a file failing both tests is reported as unsupportedVersion, not
    // noBaseRules. No model is allocated until both pass.
    if (!configurationVersionIsSupported(objects))
        return {nullptr, ConfigurationFault::unsupportedVersion};
    if (!configurationHasBaseRules(objects))
        return {nullptr, ConfigurationFault::noBaseRules};
    auto model = std::make_unique<FirewallModel>();
    buildConfiguration(objects, inputs, *model);
    return {std::move(model), ConfigurationFault::none};
}

DecodedConfiguration decodeConfigurationFile(const QString &path, const ConfigurationDecodeInputs &inputs)
{
    const ConfigurationObjects read = readConfigurationFile(path);
    // Faults of the file shell pass through unchanged, so the caller can tell a missing file from
    // a damaged one.
    if (!read)
        return {nullptr, read.fault};
    return decodeConfiguration(read.objects, inputs);
}

FirewallPreferences decodePreferences(const QVariantList &objects, FirewallPreferences preferences)
{
    // The parameter is a by-value copy, so the caller's own preferences change only if it assigns
    // the result.
    forEachTagged(objects, QStringLiteral("TRVPreferences"), [&](const QVariantMap &entry) {
        QString error;
        if (!loadPreferences(entry, preferences, &error))
            printLine(QStringLiteral("Preferences entry left out: ") + error);
    });
    return preferences;
}

void buildConfiguration(const QVariantList &objects, const ConfigurationDecodeInputs &inputs, FirewallModel &model)
{
    model.clearConfiguration();
    // Has to be set before the lists are decoded below, because a followed list file is watched as
    // it is read.
    model.effects = inputs.effects;
    model.nations = inputs.nations;
    model.preferences = inputs.preferences;

    forEachTagged(objects, QStringLiteral("TRVPipe"), [&](const QVariantMap &entry) {
        if (TRVPipe::Ptr pipe = TRVPipe::fromDictionary(entry))
            model.pipes.append(pipe);
    });
    model.preferences = decodePreferences(objects, model.preferences);
    // Built-in groups and library services go in before the stored ones, so they come first in the
    // model and are there when later passes receive it.
    builtInGroups(model);
    model.services.append(inputs.libraryServices);
    forEachTagged(objects, QStringLiteral("TRVGroup"), [&](const QVariantMap &entry) {
        if (TRVGroup::Ptr group = TRVGroup::fromDictionary(entry, model))
            model.groups.append(group);
    });
    forEachTagged(objects, QStringLiteral("TRVService"), [&](const QVariantMap &entry) {
        if (TRVService::Ptr service = TRVService::fromDictionary(entry))
            model.services.append(service);
    });
    // Lists and the inbound, outbound and NAT containers are decoded against the model as filled
    // so far. Moving one of these passes above the groups or services would hand it a model still
    // lacking them.
    forEachTagged(objects, QStringLiteral("TRVList"), [&](const QVariantMap &entry) {
        if (TRVList::Ptr list = TRVList::fromDictionary(entry, model))
            model.lists.append(list);
    });
    forEachTagged(objects, QStringLiteral("TRVBaseRuleContainer"), [&](const QVariantMap &entry) {
        if (TRVBaseRuleContainer::Ptr container = TRVBaseRuleContainer::fromDictionary(entry))
            model.baseRuleContainers.append(container);
    });
    forEachTagged(objects, QStringLiteral("TRVInboundContainer"), [&](const QVariantMap &entry) {
        if (TRVInboundContainer::Ptr container = TRVInboundContainer::fromDictionary(entry, model))
            model.inboundContainers.append(container);
    });
    forEachTagged(objects, QStringLiteral("TRVOutboundContainer"), [&](const QVariantMap &entry) {
        if (TRVOutboundContainer::Ptr container = TRVOutboundContainer::fromDictionary(entry, model))
            model.outboundContainers.append(container);
    });
    forEachTagged(objects, QStringLiteral("TRVCustomContainer"), [&](const QVariantMap &entry) {
        if (TRVCustomContainer::Ptr container = TRVCustomContainer::fromDictionary(entry))
            model.customContainers.append(container);
    });
    forEachTagged(objects, QStringLiteral("TRVNATContainer"), [&](const QVariantMap &entry) {
        if (TRVNATContainer::Ptr container = TRVNATContainer::fromDictionary(entry, model))
            model.natContainers.append(container);
    });
    // This container's rules are generated, not read from the file, and only after the preferences
    // and stored NAT containers are in the model. It then takes index 0, so two stored containers
    // give a list of three.
    model.natConfiguration->rules = model.natConfiguration->buildRules(model);
    model.natContainers.insert(0, model.natConfiguration);
    // Hidden services have their own tag but are decoded by the inbound class. Their separate list
    // lets encodeConfiguration write them through hiddenToDictionary.
    forEachTagged(objects, QStringLiteral("TRVHiddenContainer"), [&](const QVariantMap &entry) {
        if (TRVInboundContainer::Ptr container = TRVInboundContainer::fromDictionary(entry, model))
            model.hiddenContainers.append(container);
    });
    refreshIncludeRules(model);
    ensureMainLists(model);
    // The stored tag is TRVHostRecord, without the "s" of the C++ class name; matching on the
    // class name would silently skip these records.
    forEachTagged(objects, QStringLiteral("TRVHostRecord"), [&](const QVariantMap &entry) {
        if (TRVHostsRecord::Ptr record = TRVHostsRecord::fromDictionary(entry))
            model.hostsRecords.append(record);
    });
}

QVariantList encodeConfiguration(const FirewallModel &model, const QString &build)
{
    QVariantList objects;
    // The build stamped here is what configurationVersionIsSupported looks for when the file is
    // read back.
    objects.append(preferencesDictionary(model.preferences, build));
    // A decode adds the built-in groups and library services itself, so only groups not marked
    // default and services marked custom are stored.
    for (const TRVGroup::Ptr &group : model.groups)
        if (!group->isDefault)
            objects.append(group->toDictionary());
    for (const TRVService::Ptr &service : model.services)
        if (service->isCustom)
            objects.append(service->toDictionary());
    for (const TRVList::Ptr &list : model.lists)
        objects.append(list->toDictionary());
    for (const TRVBaseRuleContainer::Ptr &container : model.baseRuleContainers)
        objects.append(container->toDictionary());
    for (const TRVInboundContainer::Ptr &container : model.inboundContainers)
        objects.append(container->toDictionary());
    for (const TRVOutboundContainer::Ptr &container : model.outboundContainers)
        objects.append(container->toDictionary());
    for (const TRVCustomContainer::Ptr &container : model.customContainers)
        objects.append(container->toDictionary());
    // buildConfiguration puts natConfiguration at the front itself, so a stored container flagged
    // isNATConf would come back as an additional entry.
    for (const TRVNATContainer::Ptr &container : model.natContainers)
        if (!container->isNATConf)
            objects.append(container->toDictionary());
    // Pipes are written after the containers yet decoded first, which works because each pass
    // searches the whole list by tag.
    for (const TRVPipe::Ptr &pipe : model.pipes)
        objects.append(pipe->toDictionary());
    for (const TRVInboundContainer::Ptr &container : model.hiddenContainers)
        objects.append(container->hiddenToDictionary());
    for (const TRVHostsRecord::Ptr &record : model.hostsRecords)
        objects.append(record->toDictionary());
    return objects;
}
