/*
 * Keeps the helper's tables in step with the list files the configuration names.
 * startListObservers() reads the configuration and makes an observer for each file that exists. A
 * file's events arrive on the observer's queue, where fileChanged() lets listFileAction() decide
 * what they mean and asks the helper to refill or empty the table.
 */
#include "menulet/ListFileObservers.h"

#include "menulet/MenuletClients.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileEventSource.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QFile>
#include <QFileInfo>

namespace menulet {

ListFileAction listFileAction(FileEvents events, bool followedNewFile)
{
    if (fileEventsMeanGone(events, followedNewFile))
        return ListFileAction::Empty;
    // An atomic save renames a new file onto the path: the source follows
    // it, and its content is the list now.
    if (followedNewFile)
        return ListFileAction::Refill;
    // Reached when the path is neither judged gone nor followed to a new file. The test stands
    // before the write test so that Delete together with Write leaves the table alone instead of
    // asking for a read.
    if (events & (FileEvent::Delete | FileEvent::Rename))
        return ListFileAction::None;
    // An append is reported as a write with an extend; both change the list.
    if (events & (FileEvent::Write | FileEvent::Extend | FileEvent::Attrib))
        return ListFileAction::Refill;
    return ListFileAction::None;
}

TRVFileObserverMenulet::TRVFileObserverMenulet(FollowedListFile list, XPCHelper &helper)
    : m_list(std::move(list)), m_helper(helper), m_readFileQueue(DispatchQueue::create(QStringLiteral("readFileQueue")))
{
}

TRVFileObserverMenulet::~TRVFileObserverMenulet()
{
    // Stopped before the queue is drained: in the other order an event could be queued after the
    // drain and call into a destroyed observer.
    if (m_source)
        m_source->stop();
    // A delivery already queued may still name this observer: let it run
    // before the observer goes.
    m_readFileQueue->sync([] {});
}

bool TRVFileObserverMenulet::startObserving()
{
    m_source = std::make_unique<FileEventSource>(
        QFile::encodeName(m_list.path), m_readFileQueue,
        [this](FileEvents events, bool followed) { fileChanged(events, followed); });
    if (!m_source->start()) {
        printLine(QStringLiteral("Warning: cannot watch the list file ") + m_list.path);
        m_source.reset();
        return false;
    }
    return true;
}

void TRVFileObserverMenulet::fileChanged(FileEvents events, bool followedNewFile)
{
    // Decided before a proxy is asked for, so events that change nothing do not involve the
    // helper.
    const ListFileAction action = listFileAction(events, followedNewFile);
    if (action == ListFileAction::None)
        return;
    auto proxy = m_helper.proxy([](const XPCError &error) { printXPCError(QStringLiteral("XPCService error: %@"), error); });
    if (!proxy)
        return;
    if (action == ListFileAction::Empty)
        proxy->emptyTableWithTableName(m_list.tableName);
    else
        proxy->readListFileWithPath(m_list.path, m_list.tableName);
}

// An empty path selects the default one, passed through sysPath(); a given path is used as it
// stands.
TVConfigurationMenulet::TVConfigurationMenulet(XPCHelper &helper, QString configurationPath)
    : m_helper(helper),
      m_configurationPath(configurationPath.isEmpty() ? sysPath(kDefaultConfigurationPath) : std::move(configurationPath))
{
}

TVConfigurationMenulet::~TVConfigurationMenulet() = default;

bool TVConfigurationMenulet::startListObservers()
{
    // Both failures below return before the observers are touched, so those from an earlier
    // successful call keep watching.
    const ConfigurationView configuration = ConfigurationView::read(m_configurationPath);
    if (configuration.fault() == ConfigurationFault::notFound) {
        printLine(QStringLiteral("Warning: Tarvo conf file not found at ") + m_configurationPath);
        return false;
    }
    if (!configuration) {
        printLine(QStringLiteral("Warning: corrupted Tarvo conf file at ") + m_configurationPath);
        return false;
    }
    QList<FollowedListFile> lists = configuration.followedListFiles();
    // A file that is gone cannot be watched; the configurator's next apply
    // asks again once it is back.
    lists.removeIf([](const FollowedListFile &list) { return !QFileInfo::exists(list.path); });

    std::lock_guard lock(m_mutex);
    // The old observers go first, so a file is not watched twice and its change sent twice. Each
    // destructor waits for its queue while m_mutex is held, so code run on those queues must not
    // take m_mutex.
    m_observers.clear();
    for (const FollowedListFile &list : lists) {
        auto observer = std::make_unique<TRVFileObserverMenulet>(list, m_helper);
        // An observer that cannot start is destroyed at the end of this pass, so observedLists()
        // names only files whose watch started.
        if (observer->startObserving())
            m_observers.push_back(std::move(observer));
    }
    // True means the configuration was read, not that files are watched: of three lists, one
    // missing and one that fails to start leave one observer, and the answer is the same.
    return true;
}

QList<FollowedListFile> TVConfigurationMenulet::observedLists() const
{
    std::lock_guard lock(m_mutex);
    QList<FollowedListFile> lists;
    for (const auto &observer : m_observers)
        lists.append(observer->list());
    return lists;
}

} // namespace menulet
