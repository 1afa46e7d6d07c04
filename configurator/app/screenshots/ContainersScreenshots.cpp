/*
 * Puts sample entries into the shared container lists where they are too short, then selects each
 * of five sidebar sections in the main window and passes the window to the save callback. The
 * inbound section gets three more images: the unmanaged ports, a hidden service and the add menu.
 * The sample containers, any service made for them and the tip settings stay in place afterwards,
 * so code that runs later sees them.
 */
#include "configurator/app/screenshots/ContainersScreenshots.h"

#include "configurator/ui/mainwindow/containers/TRVMainContainersListController.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/ui/mainwindow/SidebarModel.h"
#include "configurator/ui/mainwindow/TRVMainWindowController.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "platform/foundation/UserDefaults.h"

#include <QMenu>
#include <QToolButton>

namespace {

// Looks the service up by name alone: the ports count only when a new one is made. A new service
// joins the shared list, so a second call with the same name finds it instead of adding a
// duplicate.
TRVService::Ptr libraryService(const QString &name, const QStringList &ports)
{
    for (const auto &service : allServices())
        if (service && service->name == name)
            return service;
    auto service = TRVService::make(name, ports, QStringList{"tcp"}, std::nullopt, std::nullopt, false);
    allServices().append(service);
    return service;
}

TRVRule::Ptr typedRule(const QString &text)
{
    auto rule = std::make_shared<TRVRule>();
    rule->type = RuleType::manual;
    rule->string = text;
    // Comes last, once the type and the text it works from are both set.
    rule->refreshText();
    return rule;
}

// Shows the section's pane and answers it.
std::shared_ptr<TRVMainContainersListController> showSection(TRVMainWindowController &window, SectionType type)
{
    // The pane is asked for only after its row is selected. The answer is null when no section has
    // this type, and also when the shown pane is of another class.
    const auto &groups = window.sections->sections();
    for (int g = 0; g < groups.size(); ++g)
        for (int r = 0; r < groups[g]->sections.size(); ++r)
            if (groups[g]->sections[r]->type == type) {
                window.selectSidebarNode(g, r);
                return shownPane().as<TRVMainContainersListController>();
            }
    return nullptr;
}

// The first row after the fixed ones, else the first row.
int firstContainerRow(const TRVContainersList &list)
{
    // With a policy row, a hidden title and then a service, this answers 2. An empty list also
    // gives 0, so the result is not proof that a row exists.
    for (int row = 0; row < list.containers.size(); ++row) {
        const auto &c = list.containers.at(row);
        if (!c->isPolicy && !c->isUnmanagedOperPorts && !c->isHiddenTitle && !c->isHidden)
            return row;
    }
    return 0;
}

} // namespace

void renderContainersScreenshots(TRVMainWindowController &window,
                                 const std::function<void(QWidget *, const QString &)> &save)
{
    for (const char *key : {"DoNotDisplayTipForBaseRules", "DoNotDisplayTipForInboundRules",
                            "DoNotDisplayTipForOutboundRules", "DoNotDisplayTipForCustomRules",
                            "DoNotDisplayTipForNewHiddenService", "DoNotDisplayTipForCustomRulesContainer"})
        userDefaults().setObject(QString::fromLatin1(key), true);
    // Samples go only into empty lists; a configuration with containers of its own is drawn with
    // those. This has to precede the loop below, which picks rows from the lists.
    if (allInboundContainers().isEmpty())
        allInboundContainers().append(TRVInboundContainer::make(libraryService(QStringLiteral("SSH"), {"22"}), 0));
    if (allHiddenContainers().isEmpty())
        allHiddenContainers().append(TRVInboundContainer::makeHidden(libraryService(QStringLiteral("VNC"), {"5900"})));
    if (allCustomContainers().isEmpty()) {
        auto custom = TRVCustomContainer::make(CustomRuleSubtype::filtering);
        custom->rules = {typedRule(QStringLiteral("block in quick on en0 proto tcp from any to any port 23")),
                         typedRule(QStringLiteral("pass out quick proto udp from any to any port 53"))};
        allCustomContainers().append(custom);
    }
    // Adds one container at most: an empty list ends with one, a list of one ends with two.
    if (allNATContainers().size() < 2)
        allNATContainers().append(TRVNATContainer::makeClients());

    // The order here is the order in which sections are selected and images saved.
    const struct {
        SectionType section;
        const char *name;
    } kinds[] = {
        {SectionType::baserules, "containers-option-rules"}, {SectionType::inbound, "containers-inbound-rules"},
        {SectionType::outbound, "containers-outbound-rules"}, {SectionType::custom, "containers-custom-rules"},
        {SectionType::nat, "containers-nat"},
    };
    for (const auto &kind : kinds) {
        auto pane = showSection(window, kind.section);
        if (!pane)
            continue;
        // NAT takes its first row outright; the other sections pass over their policy,
        // unmanaged-ports and hidden rows first.
        pane->selectRows({kind.section == SectionType::nat ? 0 : firstContainerRow(pane->list())});
        save(&window, QString::fromLatin1(kind.name));
        if (kind.section != SectionType::inbound)
            continue;

        pane->selectUnmanagedOpenPorts();
        save(&window, QStringLiteral("containers-inbound-unmanaged-ports"));
        // Takes the last row for the hidden service, so it relies on the list ending with one:
        // with 8 rows the index is 7. The hidden list was given an entry above if it had none.
        const int hidden = int(pane->list().containers.size()) - 1;
        pane->selectRows({hidden});
        save(&window, QStringLiteral("containers-inbound-hidden-service"));
        pane->selectRows({1, 2});
        // Rebuilt after the selection changes and before the menu opens, so the image shows its
        // current entries.
        pane->rebuildAddServiceMenu();
        // The point is the button's lower left corner in screen coordinates, which popup()
        // expects.
        pane->popup_AddMenu->popup(pane->popup_Add->mapToGlobal(QPoint(0, pane->popup_Add->height())));
        save(pane->popup_AddMenu, QStringLiteral("containers-add-service-menu"));
        pane->popup_AddMenu->hide();
    }
}
