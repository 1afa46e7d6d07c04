/*
 * Shows the services, groups and lists panes in turn, selects a telling row in each, then opens
 * the pane's add sheet, saves it and cancels it. Where the model has no user group or custom list,
 * a sample is appended to the process model before the pane is built, and it stays there
 * afterwards. Rows are looked up in the pane's own item list and passed to selectSourceRow()
 * together with the table's proxy model where one is used. Each pane has a scope of its own and is
 * gone before the next sample is made.
 */
#include "configurator/app/screenshots/LibraryScreenshots.h"
#include "ui/common/PaneHost.h"

#include "configurator/ui/mainwindow/library/LibraryWidgets.h"
#include "configurator/ui/mainwindow/library/TRVMainGroupsViewController.h"
#include "configurator/ui/mainwindow/library/TRVMainListsViewController.h"
#include "configurator/ui/mainwindow/library/TRVMainServicesViewController.h"
#include "configurator/engine/process/Globals.h"
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "ui/common/TRVTableView.h"

#include <QLineEdit>
#include <algorithm>
#include <QSortFilterProxyModel>

namespace {

// Finds the first non-null item that satisfies the predicate. Without a match it falls back to row
// 0, so a picture still has a selection, and an empty list gives -1. For example, three items with
// matches at 1 and 2 give 1, and three without a match give 0.
template <class Item>
int firstRow(const QList<std::shared_ptr<Item>> &items, const std::function<bool(const Item &)> &wanted)
{
    for (int row = 0; row < items.size(); ++row)
        if (items.at(row) && wanted(*items.at(row)))
            return row;
    return items.isEmpty() ? -1 : 0;
}

} // namespace

void renderLibraryScreenshots(const std::function<void(QWidget *, const QString &)> &save)
{
    {
        TRVMainServicesViewController services;
        services.resize(paneStartSize());
        services.show();
        const int row = firstRow<TRVService>(services.pane().services,
                                             [](const TRVService &s) { return s.ports.size() > 1; });
        // The row counts in the order of the item list, while a sorted or filtered table may show
        // it elsewhere, so the proxy goes along. The cast gives null if the table's model is not a
        // proxy.
        selectSourceRow(services.servicesTableView,
                        qobject_cast<QSortFilterProxyModel *>(services.servicesTableView->model()), row);
        save(&services, QStringLiteral("library-services"));
        services.pane().openAddSheet();
        save(services.addWindow, QStringLiteral("library-services-add-sheet"));
        services.pane().cancelSheet();
    }
    // A user group beside the built-in ones, to show its editable editor.
    if (std::none_of(allGroups().cbegin(), allGroups().cend(), [](const auto &g) { return g && !g->isDefault; })) {
        // makeNamed() can return null, and then no group is added. The sample mixes IPv4 and IPv6,
        // networks and single hosts, so the editor shows each form.
        if (auto office = TRVGroup::makeNamed(firewallModel(), QStringLiteral("office"))) {
            for (const char *text : {"192.168.10.0/24", "192.168.11.7", "2001:db8:10::/48", "198.51.100.20"})
                office->addresses.append(TVAddress::make(QString::fromLatin1(text)));
            office->updateImage();
            allGroups().append(office);
        }
    }
    {
        TRVMainGroupsViewController groups;
        groups.resize(paneStartSize());
        groups.show();
        const int row = firstRow<TRVGroup>(groups.pane().groups,
                                           [](const TRVGroup &g) { return !g.isDefault; });
        selectSourceRow(groups.groupsTableView,
                        qobject_cast<QSortFilterProxyModel *>(groups.groupsTableView->model()), row);
        save(&groups, QStringLiteral("library-groups"));
        groups.pane().openSheet();
        groups.pane().sheetNameChanged(QStringLiteral("branch-office"));
        save(groups.addWindow, QStringLiteral("library-groups-add-sheet"));
        groups.pane().cancelSheet();
    }
    // A custom list with a few entries, beside the two main lists.
    if (std::none_of(allLists().cbegin(), allLists().cend(), [](const auto &l) { return l && l->type == TRVList::RunTime; })) {
        // Name, table name and policy are set before updateActionImage(), and the finished list is
        // appended last.
        auto scanners = TRVList::make(TRVList::RunTime);
        scanners->name = QStringLiteral("Scanners");
        scanners->tableName = QStringLiteral("scanners");
        scanners->policy = TRVList::BlockAll;
        scanners->updateActionImage();
        for (const char *text : {"198.51.100.7", "203.0.113.0/24"})
            scanners->addresses.append(TVAddress::make(QString::fromLatin1(text)));
        allLists().append(scanners);
    }
    {
        TRVMainListsViewController lists;
        lists.resize(paneStartSize());
        lists.show();
        const int custom = firstRow<TRVList>(lists.logic().lists, [](const TRVList &l) { return l.type == TRVList::RunTime; });
        selectSourceRow(lists.listsTableView, nullptr, custom);
        save(&lists, QStringLiteral("library-lists"));
        // Looks up the block list by its type rather than assuming a fixed position in the table.
        const int main = firstRow<TRVList>(lists.logic().lists, [](const TRVList &l) { return l.type == TRVList::MainBlockList; });
        selectSourceRow(lists.listsTableView, nullptr, main);
        // Added while the main list is selected, after the custom list's picture has been saved.
        lists.logic().addAddress(QStringLiteral("192.0.2.66"));
        save(&lists, QStringLiteral("library-lists-main"));
        lists.logic().openSheet();
        // Fills the sheet's fields through the logic object; the sheet is cancelled after the
        // picture rather than confirmed.
        lists.logic().sheetFieldsChanged(QStringLiteral("Tor exits"), QStringLiteral("torexits"),
                                         QStringLiteral("https://lists.example.org/tor.txt"));
        save(lists.addWindow, QStringLiteral("library-lists-add-sheet"));
        lists.logic().cancelSheet();
    }
}
