/*
 * Holds the helper's process-wide state and the hooks through which other code changes its
 * behaviour. The exit handler and the sanity pass share one lock, while the anchor state and the
 * rule table are single instances with locks of their own. dummynetSanityCheck() ties these
 * together: it looks at the rule table, copies the current pass and queues it on the "updatepaths"
 * queue.
 */
#include "HelperProcess.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/DispatchQueue.h"

#include <cstdio>
#include <unistd.h>

namespace {

std::mutex g_seamMutex;
std::function<void(int)> g_exitHandler;
std::function<void()> g_sanityPass;

// Before the shaping layer's pass is set, nothing needs repairing.
void dummynetSanityPass() {}

} // namespace

void helperExit(int status)
{
    std::function<void(int)> handler;
    {
        // The handler is copied under the lock and called outside it, so it may itself call
        // setHelperExitHandler() without deadlocking on this non-recursive mutex.
        std::lock_guard lock(g_seamMutex);
        handler = g_exitHandler;
    }
    if (handler) {
        handler(status);
        return;
    }
    // No destructors: other threads are still serving.
    ProcessEnd::end(status);
}

void setHelperExitHandler(std::function<void(int)> handler)
{
    std::lock_guard lock(g_seamMutex);
    g_exitHandler = std::move(handler);
}

int helperInstanceCount(const QStringList &executablePaths, const QString &root)
{
    // The slash in each string makes whole path parts match: "/x/my-tarvoapp.pf.helper" is not
    // counted, and root "/r" does not take in "/r2/tarvoapp.pf.helper".
    const QString suffix = QLatin1Char('/') + kHelperLabel;
    const QString inside = root + QLatin1Char('/');
    int count = 0;
    for (const QString &path : executablePaths)
        count += path.endsWith(suffix) && (root.isEmpty() || path.startsWith(inside));
    return count;
}

QString helperBundleVersion()
{
    return Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
}

DummynetAnchorState &DummynetAnchorState::shared()
{
    static DummynetAnchorState state;
    return state;
}

QString DummynetAnchorState::anchorName() const
{
    std::lock_guard lock(m_mutex);
    return m_anchorName;
}

int DummynetAnchorState::firstPid() const
{
    std::lock_guard lock(m_mutex);
    return m_firstPid;
}

void DummynetAnchorState::setAnchorName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_anchorName = name;
}

void DummynetAnchorState::setFirstPid(int pid)
{
    std::lock_guard lock(m_mutex);
    m_firstPid = pid;
}

DummynetAppRules &DummynetAppRules::shared()
{
    static DummynetAppRules table;
    return table;
}

QVariantMap DummynetAppRules::rules() const
{
    // Returns a copy made under the lock, so a caller can walk through it while setRules()
    // replaces the table.
    std::lock_guard lock(m_mutex);
    return m_rules;
}

void DummynetAppRules::setRules(const QVariantMap &rules)
{
    std::lock_guard lock(m_mutex);
    m_rules = rules;
}

bool DummynetAppRules::isEmpty() const
{
    std::lock_guard lock(m_mutex);
    return m_rules.isEmpty();
}

DispatchQueue &updatePathsQueue()
{
    static const std::shared_ptr<DispatchQueue> queue = DispatchQueue::create(QStringLiteral("updatepaths"));
    return *queue;
}

bool dummynetSanityCheck()
{
    if (DummynetAppRules::shared().isEmpty())
        return false;
    std::function<void()> pass;
    {
        std::lock_guard lock(g_seamMutex);
        pass = g_sanityPass;
    }
    // The pass is fixed when it is queued: setting another one later affects only later checks.
    // True therefore means queued, not finished.
    updatePathsQueue().async(pass ? pass : std::function<void()>(dummynetSanityPass));
    return true;
}

void setDummynetSanityPass(std::function<void()> pass)
{
    std::lock_guard lock(g_seamMutex);
    g_sanityPass = std::move(pass);
}
