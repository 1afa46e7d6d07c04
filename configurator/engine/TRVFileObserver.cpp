/*
 * Watches one file and reloads the list that belongs to it when events come in. They arrive
 * through the observer's own queue, are reduced to a table name and a gone flag, and go to the
 * main queue, where the list and the pane are touched.
 */
#include "TRVFileObserver.h"

#include "Globals.h"
#include "TRVListsPane.h"
#include "model/TRVList.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileEventSource.h"

#include <QFile>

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
    // cancel() stops the source but keeps it, so a cancelled observer does not start again.
    if (m_source || !QFile::exists(path))
        return;
    // The observer owns the source, so the callback holds it weakly to avoid a cycle; this needs
    // an observer owned by a shared_ptr.
    auto source = std::make_unique<FileEventSource>(
        QFile::encodeName(path), readFileQueue, [owner = weak_from_this()](FileEvents events, bool followed) {
            if (const std::shared_ptr<TRVFileObserver> observer = owner.lock())
                observer->handleEvents(events, followed);
        });
    if (!source->start())
        return; // idle: the file could not be opened or watched
    m_source = std::move(source);
}

void TRVFileObserver::cancel()
{
    if (m_source)
        m_source->stop();
}

bool TRVFileObserver::isObserving() const
{
    return m_source && m_source->isRunning();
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
    // The list is looked up by name now, since it may have been removed after the event was
    // queued.
    const TRVList::Ptr list = listWithTableName(allLists(), tableName);
    if (!list)
        return;
    if (gone)
        list->update = 0;
    list->reloadAddresses();
    if (const auto pane = views().lookup<TRVListsPane>(QStringLiteral("rightview"))) {
        pane->showSelectedList();
        pane->updateListStatus();
        pane->reloadAddresses();
    }
}
