/*
 * Builds the objects the watcher shares and falls back to process-wide defaults where the options
 * leave a setting open. The printer sits in a shared slot held by both the context and the helper
 * client, so replacing its content redirects the lines of both. Views are registered by key and
 * held weakly.
 */
#include "statewatcher/WatcherContext.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "statewatcher/XPCHelper.h"

#include <cstdio>
#include <mutex>

namespace statewatcher {

WatcherContext::WatcherContext() : WatcherContext(Options()) {}

WatcherContext::WatcherContext(Options options)
    : m_options(std::move(options)),
      m_printer(std::make_shared<std::function<void(const QString &)>>([](const QString &line) {
          // The mutex is static, so all contexts share it and their lines do not mix; the flush
          // shows a line at once even when output goes to a pipe.
          static std::mutex mutex;
          std::lock_guard lock(mutex);
          std::printf("%s\n", line.toLocal8Bit().constData());
          std::fflush(stdout);
      })),
      m_statesQueue(DispatchQueue::create(QStringLiteral("statesQueue"))),
      m_pfUpdateQueue(DispatchQueue::create(QStringLiteral("pfupdatequeue"))),
      m_reverseQueue(DispatchQueue::create(QStringLiteral("ReverseQueue")))
{
    m_xpcHelper = std::make_shared<XPCHelper>(m_options.serviceName, m_printer);
}

WatcherContext::~WatcherContext() = default;

UserDefaults &WatcherContext::userDefaults() const
{
    return m_options.defaults ? *m_options.defaults : UserDefaults::standard();
}

QString WatcherContext::bundlePath() const
{
    return m_options.bundlePath.isEmpty() ? Bundle::main().bundlePath() : m_options.bundlePath;
}

void WatcherContext::print(const QString &line) const
{
    if (*m_printer)
        (*m_printer)(line);
}

void WatcherContext::setPrinter(std::function<void(const QString &)> printer)
{
    // Set before any request goes out: handlers hold the same slot.
    *m_printer = std::move(printer);
}

void WatcherContext::registerView(const QString &key, QObject *view)
{
    m_openViews.insert(key, view);
}

QObject *WatcherContext::view(const QString &key) const
{
    // Null for an unknown key, and also for a view destroyed since, as QPointer clears itself.
    return m_openViews.value(key).data();
}

XPCHelper &WatcherContext::xpcHelper()
{
    return *m_xpcHelper;
}

PortNames loadPortNames(const QString &path)
{
    PortNames names;
    if (path.isEmpty())
        return names;
    const std::optional<QVariant> list = PropertyList::readFile(path);
    if (!list || list->typeId() != QMetaType::QVariantMap)
        return names;
    const QVariantMap map = list->toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // One value that is not a text voids the whole table, names already inserted included:
        // "22" with the text "ssh" and "80" with the number 80 give an empty table.
        if (it->typeId() != QMetaType::QString)
            return PortNames();
        names.insert(it.key(), it->toString());
    }
    return names;
}

} // namespace statewatcher
