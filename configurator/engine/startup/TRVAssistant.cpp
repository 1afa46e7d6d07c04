/*
 * Fills the assistant's inbound table, turns its choices into firewall containers and loads whole
 * configurations from preset files or the factory file. For the table, ports reported by the
 * helper are matched to library services, each match becomes a row, and the user's choice on the
 * row sets its policy and group. Creating containers then reads those rows back and looks their
 * services up by name in the model, so the rows must be finished first. The model, the global
 * service, group and list collections and the configuration are shared state, which is why helper
 * replies are moved to the main queue before they touch any of it.
 */
#include "configurator/engine/startup/TRVAssistant.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/panes/TRVOpenPort.h"
#include "configurator/engine/clients/TRVOpenPortsMonitor.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVOutboundContainer.h"
#include "model/TextUtilities.h"
#include "model/state/Preferences.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/AlertPresenter.h"

#include <QFileInfo>
#include <algorithm>

TRVAssistantService::Ptr TRVAssistantService::make(const QString &port, const QString &portname,
                                                   const TRVService::Ptr &service,
                                                   const std::optional<QString> &image)
{
    auto row = std::make_shared<TRVAssistantService>();
    row->port = port;
    row->portname = portname;
    // A null service leaves the empty one from the member initializer in place, so the name can be
    // read below and the row still has a service to compare.
    if (service)
        row->representedService = service;
    row->servicename = row->representedService->name;
    row->policy = DefaultPolicy;
    row->image = image.value_or(QString());
    return row;
}

void TRVAssistantService::set_DefaultPolicy()
{
    // The three policies without a group drop it here, so a group chosen earlier cannot come back
    // into play when the policy changes again.
    group.reset();
    policy = DefaultPolicy;
}

void TRVAssistantService::set_AlwaysPass()
{
    group.reset();
    policy = AlwaysPass;
}

void TRVAssistantService::set_AlwaysBlock()
{
    group.reset();
    policy = AlwaysBlock;
}

void TRVAssistantService::setPassOnly(const TRVGroup::Ptr &passGroup)
{
    // A null group is accepted: the title then ends after "Pass only " and
    // inboundContainerPolicy() gives the row no container.
    group = passGroup;
    policy = PassOnly;
    itemTitle = QStringLiteral("Pass only ") + (passGroup ? passGroup->name : QString());
}

bool TRVAssistantService::isEqual(const TRVAssistantService &other) const
{
    // Guards the dereference below: two rows without a service are equal, and one with a service
    // never equals one without.
    if (!representedService || !other.representedService)
        return representedService == other.representedService;
    return representedService->isEqual(*other.representedService);
}

namespace TRVAssistant {

namespace {

// The comparison is exact and case-sensitive. When several services share a name the first in
// library order wins, and the result is the library's own object, not a copy.
TRVService::Ptr firstServiceNamed(const FirewallModel &model, const QString &name)
{
    for (const TRVService::Ptr &service : model.services)
        if (service && service->name == name)
            return service;
    return nullptr;
}

// The question both loads ask; true for the first button.
bool confirm(const QString &message, const QString &informative, const QString &button)
{
    TRVAlert alert;
    alert.message = message;
    alert.informativeText = informative;
    alert.buttons = {button, QStringLiteral("Cancel")};
    // showAlert() answers the index of the button, so Cancel (1) and any other answer count as a
    // no.
    return showAlert(alert) == 0;
}

} // namespace

std::optional<QList<Preset>> loadAssistantPresets(const QString &resourcesFolder, QString *error)
{
    // Only this step can give no value; a file that parses but has the wrong shape gives an empty
    // list below, without a text in `error`.
    const std::optional<QVariant> parsed =
        PropertyList::readFile(resourcesFolder + QStringLiteral("/assistantPresets.plist"), error);
    if (!parsed)
        return std::nullopt;
    if (parsed->typeId() != QMetaType::QVariantList)
        return QList<Preset>{};
    QList<Preset> presets;
    for (const QVariant &entry : parsed->toList()) {
        // One entry of the wrong kind discards the presets gathered so far instead of being
        // skipped. Skipping it would move the later ones down by one, and positions also pick the
        // file in presetPath().
        if (entry.typeId() != QMetaType::QVariantMap)
            return QList<Preset>{};
        const QVariantMap map = entry.toMap();
        Preset preset;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.value().typeId() != QMetaType::QString)
                return QList<Preset>{};
            preset.insert(it.key(), it.value().toString());
        }
        presets.append(preset);
    }
    return presets;
}

int presetPosition(const QVariant &stored, int count)
{
    // The count is tested first because std::clamp needs an upper bound that is not below the
    // lower one, and an empty list would make it -1.
    if (count <= 0 || !PropertyList::isIntegerType(stored.typeId()))
        return 0;
    // With 5 presets a stored 9 becomes 4 and a stored -2 becomes 0. The clamp works on the 64-bit
    // value, so a huge number is pinned before it is narrowed to int.
    return int(std::clamp<qlonglong>(stored.toLongLong(), 0, count - 1));
}

int storedPresetPosition(int count)
{
    return presetPosition(userDefaults().object(kLastSelectedPresetKey), count);
}

void storePresetPosition(int position)
{
    // Stored as given; pinning happens on reading, when the number of presets at that time is
    // known.
    userDefaults().setObject(kLastSelectedPresetKey, qlonglong(position));
}

QString presetText(const QList<Preset> &presets, int position, const QString &key)
{
    if (position < 0 || position >= presets.size())
        return kUnknown;
    return presets[position].value(key, kUnknown);
}

QString presetPath(const QString &resourcesFolder, int position)
{
    // Positions count from zero, so the first preset is "/preset0.conf".
    return resourcesFolder + QStringLiteral("/preset") + QString::number(position) + QStringLiteral(".conf");
}

QString factoryConfigurationPath(const QString &resourcesFolder)
{
    return resourcesFolder + QStringLiteral("/default.conf");
}

bool loadPreset(const QString &resourcesFolder, int position, bool inWindow)
{
    const QString path = presetPath(resourcesFolder, position);
    // Checked before the question, so that nobody agrees to lose the settings for a file that is
    // not there.
    if (!QFileInfo::exists(path))
        return false;
    if (!confirm(QStringLiteral("Load selected profile?"),
                 QStringLiteral("All current settings will be lost, this operation cannot be undone."),
                 QStringLiteral("Load Profile")))
        return false;
    // A failed load still returns true: the result says that the load was tried, and the error
    // goes only to the alert.
    showLoadResult(configuration().load(path), inWindow);
    return true;
}

bool restoreDefaultConfiguration(const QString &resourcesFolder, bool inWindow)
{
    if (!confirm(QStringLiteral("Restore default Tarvo configuration?"),
                 QStringLiteral("Restore Tarvo configuration to factory defaults. All inbound connections will be "
                                "blocked, all outbound connections will be allowed.\n\nAll current settings will be "
                                "lost, this operation cannot be undone."),
                 QStringLiteral("Restore Default Configuration")))
        return false;
    // There is no check for the file beforehand as in loadPreset(); a load that fails is told
    // through the outcome alert.
    showLoadResult(configuration().load(factoryConfigurationPath(resourcesFolder)), inWindow);
    return true;
}

void showLoadResult(const std::optional<QString> &error, bool inWindow)
{
    if (!inWindow)
        return;
    TRVAlert alert;
    alert.sheet = true;
    if (error) {
        alert.message = QStringLiteral("ERROR LOADING PROFILE!");
        alert.informativeText = *error;
    } else {
        alert.message = QStringLiteral("Tarvo configuration loaded");
        alert.informativeText = QStringLiteral("Click PLAY button to update PF runtime rules.");
    }
    // The alert comes first and the ports follow once showAlert() has returned, after a failed
    // load as well as a good one.
    showAlert(alert);
    pfRecorddHelper().sendLogNotificationPorts();
}

std::optional<QString> rebuildFromFactory(const QString &resourcesFolder)
{
    // The user's objects are collected before the load, because the load replaces the collections
    // they are in. The shared pointers held here keep them alive until they are appended again.
    QList<TRVService::Ptr> services;
    for (const TRVService::Ptr &service : allServices())
        if (service && service->isCustom)
            services.append(service);
    QList<TRVGroup::Ptr> groups;
    for (const TRVGroup::Ptr &group : allGroups())
        if (group && !group->isDefault)
            groups.append(group);
    QList<TRVList::Ptr> lists;
    for (const TRVList::Ptr &list : allLists())
        if (list && list->type != TRVList::MainBlockList && list->type != TRVList::MainPassList)
            lists.append(list);

    // Appending the kept objects to a configuration that failed to load would
    // give the old one's services, groups and lists twice.
    if (const std::optional<QString> error = configuration().load(factoryConfigurationPath(resourcesFolder)))
        return error;
    // Changed only after the load has succeeded, so a failure leaves the user's lists with the
    // policy and image they had.
    for (const TRVList::Ptr &list : lists) {
        list->policy = TRVList::UserDefined;
        list->actionImage = QStringLiteral("NSUser");
    }
    allServices().append(services);
    allGroups().append(groups);
    allLists().append(lists);
    return std::nullopt;
}

std::optional<qlonglong> inboundContainerPolicy(const TRVAssistantService &row)
{
    switch (row.policy) {
    case TRVAssistantService::AlwaysPass:
        return qlonglong(InboundPolicy::passAll);
    case TRVAssistantService::AlwaysBlock:
        return qlonglong(InboundPolicy::blockAll);
    case TRVAssistantService::PassOnly:
        if (row.group)
            return qlonglong(InboundPolicy::passListed);
        return std::nullopt;
    // Covers the default policy and also any number outside the enum, since the field is a plain
    // int.
    default:
        return std::nullopt;
    }
}

void createInboundContainers(FirewallModel &model, const QList<TRVAssistantService::Ptr> &rows)
{
    for (const TRVAssistantService::Ptr &row : rows) {
        if (!row)
            continue;
        const std::optional<qlonglong> policy = inboundContainerPolicy(*row);
        if (!policy)
            continue;
        // A container without its service would give no rules and could not be edited.
        const TRVService::Ptr service = firstServiceNamed(model, row->representedService->name);
        if (!service)
            continue;
        const TRVInboundContainer::Ptr container = TRVInboundContainer::make(service, *policy, qlonglong(0));
        // The group goes in before the comparison and before the rules are built, so that both
        // work on the complete container.
        if (row->policy == TRVAssistantService::PassOnly)
            container->addressesContainers.append(row->group);
        const auto &existing = model.inboundContainers.list();
        const bool present = std::any_of(existing.cbegin(), existing.cend(), [&](const TRVInboundContainer::Ptr &c) {
            return c && c->isEqual(*container);
        });
        if (!present)
            model.inboundContainers.append(container);
        // The rules are built from the model after the container has joined it. When an equal one
        // was present, this container is dropped at the end of the pass and the existing one is
        // not rebuilt here.
        container->rules = container->buildRules(model);
        container->updateActionImage();
    }
}

const QList<OutboundChoice> &outboundChoices()
{
    // Built once and kept for the life of the program, so the returned reference stays valid. The
    // service names must match the library exactly, as createOutboundContainers() passes over a
    // name it cannot find.
    static const QList<OutboundChoice> choices{
        {QStringLiteral("srv_web"), {QStringLiteral("Web Server")}},
        {QStringLiteral("srv_email"), {QStringLiteral("Mail Server")}},
        {QStringLiteral("srv_printer"), {QStringLiteral("Print Server")}},
        {QStringLiteral("srv_airplay"), {QStringLiteral("AirPlay")}},
        {QStringLiteral("srv_ftp"), {QStringLiteral("FTP")}},
        {QStringLiteral("srv_proxy"), {QStringLiteral("Proxy")}},
        {QStringLiteral("srv_whois"), {QStringLiteral("Whois")}},
        {QStringLiteral("srv_ntp"), {QStringLiteral("NTP")}},
        {QStringLiteral("srv_remotedesktop"), {QStringLiteral("Remote Management")}},
        {QStringLiteral("srv_vpn"), {QStringLiteral("VPN")}},
        {QStringLiteral("srv_file"), {QStringLiteral("SMB"), QStringLiteral("AFP")}},
        {QStringLiteral("srv_ssh"), {QStringLiteral("Remote Login")}},
    };
    return choices;
}

void createOutboundContainers(FirewallModel &model, const QStringList &checkedBoxes, bool logging, bool passLAN,
                              bool passDynamicPorts)
{
    if (model.preferences.mainOutboundPolicy != 1)
        return;
    // The order comes from outboundChoices(), not from the ticked boxes, and unknown box names are
    // ignored. Ticking "srv_file" and "srv_web" gives Web Server, SMB, AFP and then DNS.
    QStringList names;
    for (const OutboundChoice &choice : outboundChoices())
        if (checkedBoxes.contains(choice.checkbox))
            names.append(choice.services);
    names.append(kAlwaysPassedOutboundService);
    for (const QString &name : names) {
        const TRVService::Ptr service = firstServiceNamed(model, name);
        if (!service)
            continue;
        const TRVOutboundContainer::Ptr container =
            TRVOutboundContainer::make(service, qlonglong(OutboundPolicy::passAll), qlonglong(logging ? 1 : 0));
        // Read again for each name, so containers added earlier in this loop count as existing
        // too.
        const auto &existing = model.outboundContainers.list();
        const bool present = std::any_of(existing.cbegin(), existing.cend(), [&](const TRVOutboundContainer::Ptr &c) {
            return c && c->isEqual(*container);
        });
        if (!present)
            model.outboundContainers.append(container);
    }
    model.preferences.mainOutboundPassLAN = passLAN ? 1 : 0;
    model.preferences.mainOutboundPassDynamic = passDynamicPorts ? 1 : 0;
}

std::optional<ServiceRowMatch> matchServiceRow(FirewallModel &model, const QString &port, const QVariant &info)
{
    const std::optional<TRVOpenPort> open = TRVOpenPort::make(port, info);
    if (!open)
        return std::nullopt;
    // A port text that is not a number gets no candidates and so ends up with a new service below.
    bool numeric = false;
    const qlonglong number = open->port.toLongLong(&numeric);
    QList<TRVService::Ptr> candidates;
    if (numeric) {
        for (const TRVService::Ptr &service : model.services) {
            if (!service || service->isKnownRange || !service->includesPort(number))
                continue;
            // The score is written into the shared library object. It has meaning only within this
            // call, since the next match overwrites it.
            service->score = stringSimilarity(open->portname, service->name, true, true);
            // A service that lists the port itself is preferred to one that merely covers it: a
            // similarity of 0.4 becomes 0.9 and beats a covering service at 0.7.
            if (service->ports.contains(open->port))
                service->score += 0.5;
            candidates.append(service);
        }
    }
    // Highest score first; the stable sort keeps library order among equal scores, so the same
    // input picks the same service.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TRVService::Ptr &a, const TRVService::Ptr &b) { return a->score > b->score; });
    ServiceRowMatch match;
    TRVService::Ptr service;
    if (!candidates.isEmpty()) {
        service = candidates.first();
        match.line = QStringLiteral("PORT ") + open->port + QStringLiteral(" SERVICE ") + service->name +
                     QStringLiteral(" PROCESS ") + open->process;
    } else {
        match.line = QStringLiteral("PORT ") + open->port + QStringLiteral(" NO SERVICE");
        // Without a port name the process and port make one: "httpd" on 8081 becomes "httpd 8081".
        const QString name =
            open->portname.isEmpty() ? open->process + QLatin1Char(' ') + open->port : open->portname;
        service = TRVService::make(name, {open->port}, QStringList{QStringLiteral("udp"), QStringLiteral("tcp")},
                                   open->process + QStringLiteral(" port ") + open->port, std::nullopt, true);
        // The new service must join the library, because createInboundContainers() looks the row's
        // service up there by name and skips the row if it is missing.
        model.services.append(service);
    }
    match.row = TRVAssistantService::make(open->port, open->portname, service, service->image);
    return match;
}

void loadListeningServices(std::function<void()> clear, std::function<void(const TRVAssistantService::Ptr &)> add)
{
    // Queued before the helper is asked, so the table is emptied ahead of any row, and is emptied
    // even when there is no helper.
    DispatchQueue::main().async([clear] {
        if (clear)
            clear();
    });
    const std::shared_ptr<PFHelperProtocol> proxy = helperProxyWithErrorHandler(xpcServiceErrorHandler);
    if (!proxy)
        return;
    proxy->monitoredOpenPortsWithReply([add](QVariantList ports) {
        // The second request asks for a proxy of its own; if there is none by now, the table stays
        // empty.
        const std::shared_ptr<PFHelperProtocol> infoProxy = helperProxyWithErrorHandler(xpcServiceErrorHandler);
        if (!infoProxy)
            return;
        const QVariantMap request{{QStringLiteral("ports"), TRVOpenPortsMonitor::uniquePorts(ports)}};
        infoProxy->getOpenPortsInfoWithPorts(request, [add](QVariantMap info) {
            // The library belongs to the main thread: the matching reads and
            // scores its services and may append new ones.
            DispatchQueue::main().async([add, info] {
                // The map is sorted by key as text, so port "443" is handled before "80". Matching
                // can add services to the library even when `add` is empty.
                for (auto it = info.cbegin(); it != info.cend(); ++it) {
                    const std::optional<ServiceRowMatch> match = matchServiceRow(firewallModel(), it.key(), it.value());
                    if (!match)
                        continue;
                    printLine(match->line);
                    if (add)
                        add(match->row);
                }
            });
        });
    });
}

bool appendServiceRow(QList<TRVAssistantService::Ptr> &rows, const TRVAssistantService::Ptr &row)
{
    if (!row)
        return false;
    // Equality looks at the service alone, so two ports matched to the same service show as one
    // row, that of the port that came first.
    for (const TRVAssistantService::Ptr &shown : rows)
        if (shown && shown->isEqual(*row))
            return false;
    rows.append(row);
    return true;
}

} // namespace TRVAssistant
