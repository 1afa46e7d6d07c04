/*
 * Holds what the viewer's windows share: registries of windows and views, the ignore list with its
 * compiled filters, the helper, the nation lookups and the work queues. The view list and the
 * exclusions are edited in place without a lock; after each change an immutable copy is published
 * under a mutex, and views() and filters() hand that copy to other threads. A change to the ignore
 * list runs through one path that publishes, saves and then tells the views. Windows left open are
 * deleted with the context, because they keep a reference to it.
 */
#include "logviewer/ViewerContext.h"

#include "logviewer/PFLVHelper.h"
#include "logviewer/TRVNationInfo.h"
#include "model/logs/TRVLog.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/TRVSystemUser.h"
#include "platform/system/SocketLists.h"
#include "platform/xpc/XPCConnection.h"
#include "protocols/PFRecorddHelperProtocol.h"

#include <QWidget>
#include <cstdio>
#include <sys/time.h>

namespace {
const QString kExclusionsKey = QStringLiteral("TRVExclusion");
}

ViewerContext::ViewerContext() : ViewerContext(Options()) {}

namespace {

// The records' environment over the context's tables.
TRVLog::EnvironmentPtr recordEnvironment(ViewerContext &context)
{
    // The records get pointers to the tables, not copies, so port names loaded later reach them
    // too. Only addresses are taken here, which is why this may run while the context is still
    // being constructed. The environment must not be used after the context is gone.
    auto environment = std::make_shared<TRVLog::Environment>();
    environment->portNames = &context.portNames;
    environment->uidNameCache = &context.userNames;
    environment->systemUsers = &allSystemUsers();
    return environment;
}

} // namespace

ViewerContext::ViewerContext(Options options)
    : logEnvironment(recordEnvironment(*this)),
      m_options(std::move(options)),
      m_publishedViews(std::make_shared<const ViewList>()),
      m_filters(std::make_shared<const ExclusionFilters>())
{
    print = [](const QString &line) {
        // Text and line break go out in a single write, and the flush makes each line appear at
        // once even when the output is a pipe.
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
    m_helper = std::make_unique<PFLVHelper>(*this);
    // Its pictures are drawn here, on the thread that makes the context.
    m_nationInfo = std::make_unique<TRVNationInfo>();
}

ViewerContext::~ViewerContext()
{
    // Goes first, so blocks still waiting on the main queue find their weak reference expired and
    // leave the context alone.
    m_lifetime.reset();
    // Lookups in flight read the nation tables: they finish first.
    if (m_nationQueue)
        m_nationQueue->sync([] {});
    // The windows still open go with the context that serves them.
    const QMap<QString, QPointer<QWidget>> windows = m_windows;
    // The loop runs over a copy because a window's destructor may call removeWindow, which changes
    // m_windows. Each entry is a QPointer: a window that was already destroyed along with another
    // reads as null, and deleting null does nothing.
    for (const QPointer<QWidget> &window : windows)
        delete window.data();
    m_windows.clear();
}

UserDefaults &ViewerContext::userDefaults() const
{
    return m_options.defaults ? *m_options.defaults : UserDefaults::standard();
}

void ViewerContext::registerWindow(const QString &key, QWidget *window)
{
    // A key in use is overwritten; the window it stood for is neither closed nor deleted.
    m_windows.insert(key, window);
}

QWidget *ViewerContext::window(const QString &key) const
{
    // Null for an unknown key and for a window that has been destroyed without being removed, so
    // callers have to test it.
    return m_windows.value(key);
}

void ViewerContext::removeWindow(const QString &key)
{
    m_windows.remove(key);
}

QStringList ViewerContext::windowKeys() const
{
    QStringList keys;
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it)
        if (it.value())
            keys << it.key();
    return keys;
}

// A known key is replaced in its place, so the order in which views are notified stays the same
// and there is one entry per key.
void ViewerContext::registerView(const QString &key, QObject *guard, ViewerView *view)
{
    for (qsizetype i = 0; i < m_viewList.size(); ++i) {
        if (m_viewList[i].key == key) {
            m_viewList[i] = RegisteredView{key, guard, view};
            publishViews();
            return;
        }
    }
    m_viewList.append(RegisteredView{key, guard, view});
    publishViews();
}

ViewerView *ViewerContext::view(const QString &key) const
{
    for (const RegisteredView &v : m_viewList)
        if (v.key == key)
            return v.get();
    return nullptr;
}

void ViewerContext::removeView(const QString &key)
{
    m_viewList.removeIf([&](const RegisteredView &v) { return v.key == key; });
    publishViews();
}

// The copy is made before the lock is taken, so readers wait only for a pointer swap. A thread
// that still holds the previous snapshot keeps it, unchanged, until it lets go.
void ViewerContext::publishViews()
{
    auto snapshot = std::make_shared<const ViewList>(m_viewList);
    std::lock_guard lock(m_publishMutex);
    m_publishedViews = std::move(snapshot);
}

std::shared_ptr<const ViewList> ViewerContext::views() const
{
    std::lock_guard lock(m_publishMutex);
    return m_publishedViews;
}

std::shared_ptr<const ExclusionFilters> ViewerContext::filters() const
{
    std::lock_guard lock(m_publishMutex);
    return m_filters;
}

void ViewerContext::addExclusion(const TRVExclusion &exclusion)
{
    m_exclusions.append(exclusion);
    applyExclusions();
}

// Goes by text, so entries with the same text leave together. An empty set returns early and
// spares the saving and the refresh.
void ViewerContext::removeExclusionsNamed(const QSet<QString> &texts)
{
    if (texts.isEmpty())
        return;
    m_exclusions.removeIf([&](const TRVExclusion &e) { return texts.contains(e.exclusion); });
    applyExclusions();
}

// Has to run before the first addExclusion: applyExclusions saves the list in memory, so an
// addition made earlier would overwrite the stored entries with itself alone. Entries are gathered
// aside first, so one of the wrong type adds none of them.
void ViewerContext::restoreExclusions()
{
    const QVariant stored = userDefaults().object(kExclusionsKey);
    if (stored.typeId() != QMetaType::QVariantList)
        return;
    QList<TRVExclusion> loaded;
    const QVariantList entries = stored.toList();
    for (const QVariant &entry : entries) {
        if (entry.typeId() != QMetaType::QVariantMap)
            return;   // not an array of dictionaries: the list stays empty
        loaded.append(TRVExclusion::fromDictionary(entry.toMap()));
    }
    if (loaded.isEmpty())
        return;
    m_exclusions += loaded;
    applyExclusions();
}

// Every change to the list ends here. The filters are published before the views are told, so a
// view that calls filters() in exclusionsChanged gets the new set. Compiling is done outside the
// lock to keep readers from waiting on it.
void ViewerContext::applyExclusions()
{
    auto compiled = std::make_shared<const ExclusionFilters>(compileFilters(m_exclusions));
    {
        std::lock_guard lock(m_publishMutex);
        m_filters = std::move(compiled);
    }
    QVariantList stored;
    for (const TRVExclusion &e : m_exclusions)
        stored.append(e.dictionary());
    userDefaults().setObject(kExclusionsKey, stored);
    // A view may close while another refreshes; each is looked up anew.
    const ViewList views = m_viewList;
    for (const RegisteredView &v : views)
        if (ViewerView *view = v.get())
            view->exclusionsChanged();
}

QString ViewerContext::bundlePath() const
{
    return m_options.bundlePath.isEmpty() ? Bundle::main().bundlePath() : m_options.bundlePath;
}

TRVNationInfo &ViewerContext::nationInfo()
{
    return *m_nationInfo;
}

QString ViewerContext::nextDrillDownKey()
{
    // The counter goes up before it is used and never comes down, so a closed window's key is not
    // given out again: after "logs_2" comes "logs_3".
    return QStringLiteral("logs_") + QString::number(++m_drillDowns);
}

PFLVHelper &ViewerContext::helper()
{
    return *m_helper;
}

// Turns the daemon's push on if at least one List or Logs view needs real time, and off otherwise.
// It works from the state at the moment of the call, so it has to be called again after a view is
// added, removed or changes its need. Without a connection nothing is sent.
void ViewerContext::updateRealTimeSending()
{
    bool wanted = false;
    for (const RegisteredView &v : m_viewList) {
        const ViewerView *view = v.get();
        if (view && view->viewKind() == ViewerView::Kind::List && view->needrealtime())
            wanted = true;
    }
    if (!wanted)
        for (const RegisteredView &v : m_viewList) {
            const ViewerView *view = v.get();
            if (view && view->viewKind() == ViewerView::Kind::Logs && view->needrealtime())
                wanted = true;
        }
    const std::shared_ptr<XPCConnection> connection = m_helper->connection();
    if (!connection)
        return;
    // A copy of the print function, so the error handler does not depend on the context still
    // being there.
    auto report = print;
    auto proxy = connection->synchronousRemoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>(
        [report](const XPCError &error) {
            report(QStringLiteral("Tarvo XPC Service error: ") + error.localizedDescription());
        });
    if (!proxy)
        return;
    if (wanted)
        proxy->startSendingLog();
    else
        proxy->stopSendingLog();
}

DispatchQueue &ViewerContext::reverseQueue()
{
    // Created on first request without a lock, as are the two queues below, so the first requests
    // must not come from several threads at once.
    if (!m_reverseQueue)
        m_reverseQueue = DispatchQueue::create(QStringLiteral("ReverseQueue"));
    return *m_reverseQueue;
}

DispatchQueue &ViewerContext::visualizerTableQueue()
{
    if (!m_visualizerQueue)
        m_visualizerQueue = DispatchQueue::create(QStringLiteral("queueUpdateVisualizzerTable"));
    return *m_visualizerQueue;
}

DispatchQueue &ViewerContext::nationInfoQueue()
{
    if (!m_nationQueue)
        m_nationQueue = DispatchQueue::create(QStringLiteral("nationinfoqueue"));
    return *m_nationQueue;
}

void ViewerContext::runAsQueue(DispatchQueue &queue, const std::function<void()> &block)
{
    // Only the main thread starts work on these queues, so they are idle
    // whenever it asks; a busy one would only mean waiting for its turn.
    DispatchQueue::Claim claim;
    // A caller already on the queue claims nothing and runs the block directly, since it would
    // otherwise ask for a queue it occupies itself. The shared pointer is built over an empty
    // owner: it points to the queue without keeping it alive, so the queue must outlast the call.
    if (DispatchQueue::current() != &queue)
        claim = DispatchQueue::tryClaim(std::shared_ptr<DispatchQueue>(std::shared_ptr<DispatchQueue>{}, &queue));
    if (claim)
        claim.run(block);
    else
        block();
}

// Seconds since 1970, with the microseconds dropped: 1700000000 s and 900000 µs give 1700000000. A
// failed call gives 0, which callers cannot tell from a real time except by its value.
double readBootTime()
{
    struct timeval value {};
    size_t length = sizeof value;
    if (sysctlbyname("kern.boottime", &value, &length, nullptr, 0) != 0)
        return 0;
    return double(value.tv_sec);
}
