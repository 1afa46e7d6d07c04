#include "menulet/ListFileObservers.h"

#include "menulet/MenuletClients.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileEventSource.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace menulet {

namespace {

constexpr qlonglong kLocalFileList = 1;
constexpr qlonglong kFollowsItsFile = 3;

bool isInteger(const QVariant &value, qlonglong expected)
{
    return PropertyList::isIntegerType(value.typeId()) && value.toLongLong() == expected;
}

} // namespace

QList<ObservedList> selectObservedLists(const QVariantList &objects,
                                        const std::function<bool(const QString &path)> &fileExists)
{
    QList<ObservedList> lists;
    for (const QVariant &value : objects) {
        const QVariantMap object = value.toMap();
        if (object.value(QStringLiteral("tarvoClassName")) != QVariant(QStringLiteral("TRVList")))
            continue;
        const QVariant url = object.value(QStringLiteral("url"));
        if (url.typeId() != QMetaType::QUrl)
            continue;
        if (!isInteger(object.value(QStringLiteral("type")), kLocalFileList))
            continue;
        const QString path = url.toUrl().path();
        if (path.isEmpty() || !fileExists(path))
            continue;
        if (!isInteger(object.value(QStringLiteral("update")), kFollowsItsFile))
            continue;
        const QVariant table = object.value(QStringLiteral("tableName"));
        if (table.typeId() != QMetaType::QString)
            continue;
        lists.append({path, table.toString()});
    }
    return lists;
}

ListFileAction listFileAction(FileEvents events, bool followedNewFile)
{
    if (fileEventsMeanGone(events, followedNewFile))
        return ListFileAction::Empty;
    // An atomic save renames a new file onto the path: the source follows
    // it, and its content is the list now.
    if (followedNewFile)
        return ListFileAction::Refill;
    if (events & (FileEvent::Delete | FileEvent::Rename))
        return ListFileAction::None;
    // An append is reported as a write with an extend; both change the list.
    if (events & (FileEvent::Write | FileEvent::Extend | FileEvent::Attrib))
        return ListFileAction::Refill;
    return ListFileAction::None;
}

TRVFileObserverMenulet::TRVFileObserverMenulet(ObservedList list, XPCHelper &helper)
    : m_list(std::move(list)), m_helper(helper), m_readFileQueue(DispatchQueue::create(QStringLiteral("readFileQueue")))
{
}

TRVFileObserverMenulet::~TRVFileObserverMenulet()
{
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

TVConfigurationMenulet::TVConfigurationMenulet(XPCHelper &helper, QString configurationPath)
    : m_helper(helper),
      m_configurationPath(configurationPath.isEmpty() ? sysPath(kDefaultConfigurationPath) : std::move(configurationPath))
{
}

TVConfigurationMenulet::~TVConfigurationMenulet() = default;

bool TVConfigurationMenulet::startListObservers()
{
    const ConfigurationObjects file = readConfigurationFile(m_configurationPath);
    if (file.fault == ConfigurationFault::notFound) {
        printLine(QStringLiteral("Warning: Tarvo conf file not found at ") + m_configurationPath);
        return false;
    }
    if (!file) {
        printLine(QStringLiteral("Warning: corrupted Tarvo conf file at ") + m_configurationPath);
        return false;
    }
    const QList<ObservedList> lists =
        selectObservedLists(file.objects, [](const QString &path) { return QFileInfo::exists(path); });

    std::lock_guard lock(m_mutex);
    m_observers.clear();
    for (const ObservedList &list : lists) {
        auto observer = std::make_unique<TRVFileObserverMenulet>(list, m_helper);
        if (observer->startObserving())
            m_observers.push_back(std::move(observer));
    }
    return true;
}

QList<ObservedList> TVConfigurationMenulet::observedLists() const
{
    std::lock_guard lock(m_mutex);
    QList<ObservedList> lists;
    for (const auto &observer : m_observers)
        lists.append(observer->list());
    return lists;
}

} // namespace menulet
