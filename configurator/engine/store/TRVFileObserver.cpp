/*
 * Carries a file event from the observer's own queue to the main queue, where the list is looked
 * up by table name and read again. Only the name and a flag cross over, so a delivery already
 * posted still runs after the observer is cancelled or destroyed.
 */
#include "configurator/engine/store/TRVFileObserver.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVList.h"
#include "platform/foundation/DispatchQueue.h"


TRVFileObserver::TRVFileObserver()
    : readFileQueue(DispatchQueue::create(QStringLiteral("readFileQueue")))
{
}

TRVFileObserver::~TRVFileObserver()
{
    cancel();
}

void TRVFileObserver::startObserving()
{
    // Idle when the file is missing or cannot be watched.
    m_watcher.start(path, readFileQueue, [owner = weak_from_this()](FileEvents events, bool followed) {
        // The weak pointer keeps the handler from owning the observer that owns its watcher; an
        // event arriving once the observer is gone is dropped.
        if (const std::shared_ptr<TRVFileObserver> observer = owner.lock())
            observer->handleEvents(events, followed);
    });
}

void TRVFileObserver::cancel()
{
    m_watcher.cancel();
}

bool TRVFileObserver::isObserving() const
{
    return m_watcher.isWatching();
}

void TRVFileObserver::handleEvents(FileEvents events, bool followedNewFile)
{
    // The list belongs to the main queue: even its update setting is
    // changed there, not here.
    const bool gone = fileEventsMeanGone(events, followedNewFile);
    DispatchQueue::main().async([table = tableName, gone] { reloadWatchedList(table, gone); });
}

void reloadWatchedList(const QString &tableName, bool gone)
{
    const TRVList::Ptr list = listWithTableName(allLists(), tableName);
    if (!list)
        return;
    if (gone)
        list->update = 0;
    list->reloadAddresses(firewallModel());
    if (const auto pane = shownPane().as<TRVListsPane>()) {
        pane->showSelectedList();
        pane->updateListStatus();
        pane->reloadAddresses();
    }
}
