/*
 * Builds the container editor's controls panes one after another, each on a container of its own,
 * and hands them to the save callback. The render() template owns a pane for one call: it
 * constructs, sizes, shows, optionally adjusts, saves and hides it. Base-rule containers come from
 * the loaded model where a subtype matches, and the others are made on the spot without being
 * added to a model list here. The inbound and outbound container panes need a service, so an empty
 * service list drops those pictures. The NAT preferences are shared state, replaced for one
 * picture and then put back.
 */
#include "configurator/app/screenshots/ControlsScreenshots.h"

#include "configurator/ui/editors/TRVBaseRulesEditorControlsViewController.h"
#include "configurator/ui/editors/TRVCustomEditorControlsViewController.h"
#include "configurator/ui/editors/TRVInboundEditorControlsViewController.h"
#include "configurator/ui/editors/TRVNATEditorControlsViewController.h"
#include "configurator/ui/editors/TRVOutboundEditorControlsViewController.h"

#include "configurator/engine/process/Globals.h"
#include "model/TRVGroup.h"
#include "model/state/Preferences.h"

#include <QCheckBox>
#include <QPropertyAnimation>

namespace {

// Pane must be constructible from the shared container pointer. It lives on this stack frame, so
// save has to be done with the widget by the time it returns.
template <class Pane>
void render(const std::function<void(QWidget *, const QString &)> &save, std::shared_ptr<TRVContainer> container,
            const QString &name, const std::function<void(Pane &)> &prepare = {})
{
    Pane pane(std::move(container));
    pane.resize(720, 280);
    pane.show();
    // Runs after show() and before save, so what it changes is in the picture. The default is an
    // empty function, which must be skipped because calling one throws.
    if (prepare)
        prepare(pane);
    save(&pane, QStringLiteral("controls-") + name);
    pane.hide();
}

} // namespace

void renderControlsScreenshots(const std::function<void(QWidget *, const QString &)> &save)
{
    const struct {
        BaseRulesSubType subtype;
        const char *name;
    } bases[] = {{BaseRulesSubType::pfoptions, "base-pfoptions"},
                 {BaseRulesSubType::passinterfaces, "base-passinterfaces"},
                 {BaseRulesSubType::filteringpreferences, "base-filteringpreferences"}};
    for (const auto &b : bases) {
        std::shared_ptr<TRVBaseRuleContainer> shown;
        // There is no break, so among several containers of one subtype the last in the list is
        // shown.
        for (const auto &container : allBaseRuleContainers())
            if (container && container->subtype == b.subtype)
                shown = container;
        if (!shown) {
            // The configuration has none of this kind: a sample one.
            shown = std::make_shared<TRVBaseRuleContainer>();
            shown->subtype = b.subtype;
            for (const char *name : {"bridge100", "utun3"})
                shown->rules << TRVBaseRulesLogic::passInterfaceRule(QString::fromLatin1(name));
        }
        render<TRVBaseRulesEditorControlsViewController>(save, shown, QString::fromLatin1(b.name));
    }

    // QList::first() must not be called on an empty list, hence the test; a null service then
    // skips the block below.
    const TRVService::Ptr service = allServices().isEmpty() ? nullptr : allServices().first();
    if (service) {
        const struct {
            InboundPolicy policy;
            const char *name;
        } inbound[] = {{InboundPolicy::blockAll, "inbound-block"},
                       {InboundPolicy::passListed, "inbound-listed"},
                       {InboundPolicy::custom, "inbound-own-rules"}};
        for (const auto &i : inbound) {
            auto container = TRVInboundContainer::make(service, i.policy);
            // The listed policy gets at most two groups to list. With Everyone, A, B and C in the
            // model, A and B are added and the size check turns C away.
            if (i.policy == InboundPolicy::passListed)
                for (const auto &group : allGroups())
                    if (group && !group->isEveryone && container->addressesContainers.size() < 2)
                        container->addressesContainers << group;
            render<TRVInboundEditorControlsViewController>(save, container, QString::fromLatin1(i.name));
        }
        render<TRVInboundEditorControlsViewController>(
            save, TRVInboundContainer::make(service, InboundPolicy::passAll), QStringLiteral("inbound-options"),
            [](TRVInboundEditorControlsViewController &pane) {
                pane.btn_adaptive->setChecked(true);
                pane.showOptionsView();
                // Moves the split animation straight to its end, so the picture shows the finished
                // layout without waiting for the event loop to play it.
                pane.splitAnimation()->setCurrentTime(pane.splitAnimation()->duration());
            });
        render<TRVOutboundEditorControlsViewController>(save, TRVOutboundContainer::make(service, OutboundPolicy::passAll),
                                                        QStringLiteral("outbound"));
        render<TRVOutboundEditorControlsViewController>(save, TRVOutboundContainer::make(service, OutboundPolicy::custom),
                                                        QStringLiteral("outbound-own-rules"));
    }
    // The two main policy rows are made from the firewall model, not from a service, so they are
    // drawn even when there are no services.
    render<TRVInboundPolicyViewController>(save, TRVInboundContainer::makeMainPolicyRow(firewallModel()),
                                           QStringLiteral("inbound-policy"));
    render<TRVOutboundPolicyViewController>(save, TRVOutboundContainer::makeMainPolicyRow(firewallModel()),
                                            QStringLiteral("outbound-policy"));

    // The NAT configuration with an uplink and a LAN; a clients container.
    const QStringList wans = prefNATWan();
    const QStringList lans = prefNATLan();
    // The accessors give access to the live preferences, so the old lists are copied first. The
    // pane inside render() is destroyed before they are put back.
    prefNATWan() = {QStringLiteral("en0")};
    prefNATLan() = {QStringLiteral("bridge100"), QStringLiteral("en5")};
    auto configuration = std::make_shared<TRVNATContainer>();
    configuration->isNATConf = true;
    render<TRVNATEditorControlsViewController>(save, configuration, QStringLiteral("nat-configuration"));
    prefNATWan() = wans;
    prefNATLan() = lans;
    // The first group that is not Everyone becomes the clients' address entry; without such a
    // group the container keeps no group from here.
    auto clients = TRVNATContainer::makeClients(QStringLiteral("Kids"), NATPolicy::passServices);
    for (const auto &group : allGroups())
        if (group && !group->isEveryone) {
            clients->addressesContainers << group;
            break;
        }
    if (service)
        clients->services << service;
    render<TRVNATEditorControlsViewController>(save, clients, QStringLiteral("nat-clients"));

    auto custom = TRVCustomContainer::make(CustomRuleSubtype::dummynet);
    render<TRVCustomEditorControlsViewController>(save, custom, QStringLiteral("custom"));
}
