/*
 * Shows the addresses held in PF tables and removes the selected ones through the helper. Requests
 * go out on the XPC queue, while the list, its model and the selection change on the main thread.
 * A removal is followed by a new read, so the list changes only by what the helper reports and not
 * by what was asked. Three such tables are set up at the end.
 */
#include "configurator/engine/panes/TRVClientTables.h"

#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/process/SerialQueues.h"
#include "model/state/Preferences.h"
#include "platform/foundation/DispatchQueue.h"

#include <QItemSelectionModel>
#include <QPointer>
#include <QStringListModel>
#include <algorithm>

TRVAddressTable::TRVAddressTable(const QString &anchor, const QString &table, bool stepTables, QObject *parent)
    : QObject(parent), anchor(anchor), table(table), stepTables(stepTables)
{
    // The model comes first because the selection is built on it. Both are children of this object
    // and go with it.
    controller = new QStringListModel(this);
    selection = new QItemSelectionModel(controller, this);
}

QStringList TRVAddressTable::selectedEntries() const
{
    QModelIndexList rows = selection->selectedIndexes();
    // Qt gives selected indexes in no fixed order, so they are sorted to match the order on
    // screen.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList entries;
    for (const QModelIndex &row : rows)
        entries.append(row.data().toString());
    return entries;
}

void TRVAddressTable::sendRead()
{
    const auto helper = helperProxyWithErrorHandler(xpcServiceErrorHandler);
    if (!helper)
        return;
    // The reply may come after the table is destroyed. The guard is tested on the main thread, in
    // the block that fills the model.
    QPointer<TRVAddressTable> guard(this);
    helper->getPfTableContentWithPath(anchor, table, [guard](const QString &reply) {
        const QStringList lines = reply.split('\n');
        DispatchQueue::main().async([guard, lines] {
            if (guard)
                fillAddressTable(lines, *guard);
        });
    });
}

void TRVAddressTable::refresh()
{
    // Waits until the request is sent, not until the reply comes, so the list is still the old one
    // on return. The wait also keeps `this` valid inside the block.
    xpcQueue().sync([this] { sendRead(); });
}

void TRVAddressTable::deleteSelected()
{
    // What to remove is taken here, on the main thread, where the selection
    // and the knock settings live.
    QStringList tables{table};
    if (stepTables) {
        // Step tables are numbered from 1 and there is one fewer than there are knocks: a sequence
        // of 4 adds steps 1, 2 and 3, and a sequence of 0 or 1 adds none.
        const qsizetype steps = portKnockingAccessCode().value(QStringLiteral("sequence")).size();
        for (qsizetype i = 1; i < steps; ++i)
            tables.append(knockStepTableName(i));
    }
    QVariantList addresses;
    for (const QString &entry : selectedEntries())
        addresses.append(entry);
    const QString path = anchor;
    // The first step works on copies alone; the second may use `this` because the call returns
    // only after both have run.
    runOnXPCQueue(
        [path, tables, addresses] {
            // Nobody waits for an answer; the refresh shows what PF still holds.
            const auto helper = helperProxyWithErrorHandler({});
            if (!helper)
                return;
            for (const QString &name : tables)
                helper->removeAddressesFromPFTableWithAnchor(path, name, addresses);
        },
        [this] { sendRead(); });
}

void fillAddressTable(const QStringList &lines, TRVAddressTable &table)
{
    QStringList entries;
    for (QString line : lines) {
        line.remove(' ');
        line.remove('\t');
        if (!line.isEmpty())
            entries.append(line);
    }
    // Setting the strings resets the model and with it the selection, so an unchanged list is left
    // alone.
    if (entries == table.list)
        return;
    table.list = entries;
    table.controller->setStringList(entries);
}

// Two separate waits keep the order: `second` is not handed to the queue until `first` has
// finished.
void runOnXPCQueue(const std::function<void()> &first, const std::function<void()> &second)
{
    xpcQueue().sync(first);
    xpcQueue().sync(second);
}

TRVClientTables::TRVClientTables(QObject *parent) : QObject(parent)
{
    // Only the two knocking tables pass true, so a removal there also covers the step tables; the
    // one under the inbound anchor changes itself alone.
    authorized = new TRVAddressTable(kKnockingAnchorPath, kKnockAuthorizedTableName, true, this);
    blocked = new TRVAddressTable(kKnockingAnchorPath, kKnockBlockedTableName, true, this);
    bruteforce = new TRVAddressTable(kInboundAnchorPath, kBruteforceTableName, false, this);
}
