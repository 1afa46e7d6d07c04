#include "CachedXPCConnection.h"

#include <utility>

CachedXPCConnection::~CachedXPCConnection()
{
    std::shared_ptr<XPCConnection> current;
    {
        std::lock_guard lock(m_state->mutex);
        current.swap(m_state->current);
    }
    if (current) {
        current->setInvalidationHandler({});
        current->invalidate();
    }
}

std::shared_ptr<XPCConnection> CachedXPCConnection::connection()
{
    // Released after the lock: the last reference ends the old connection's
    // queue, which may be waiting for this lock in its invalidation handler.
    std::shared_ptr<XPCConnection> old;
    std::lock_guard lock(m_state->mutex);
    // A connection that is invalidated but whose handler has not run yet is
    // as good as gone: every request on it would fail.
    if (m_state->current && !m_state->current->isInvalidated())
        return m_state->current;

    auto c = XPCConnection::create(m_settings.machServiceName, m_settings.options);
    if (m_settings.exportedInterface) {
        c->setExportedInterface(*m_settings.exportedInterface);
        c->setExportedObject(m_settings.exportedObject);
    }
    c->setRemoteObjectInterface(*m_settings.remoteObjectInterface);
    if (m_state->interrupted)
        c->setInterruptionHandler(m_state->interrupted);
    // The handler holds neither the connection nor its owner strongly, so
    // nothing here keeps the other alive.
    std::weak_ptr<State> weakState = m_state;
    const XPCConnection *raw = c.get();
    c->setInvalidationHandler([weakState, raw] {
        auto state = weakState.lock();
        if (!state)
            return;
        std::shared_ptr<XPCConnection> ended;
        std::lock_guard lock(state->mutex);
        // Only the connection that ended is forgotten, never a newer one.
        if (state->current.get() == raw)
            ended.swap(state->current);
    });
    old = std::exchange(m_state->current, c);
    c->resume();
    return c;
}

void CachedXPCConnection::reset()
{
    std::shared_ptr<XPCConnection> old;
    {
        std::lock_guard lock(m_state->mutex);
        old.swap(m_state->current);
    }
    if (old)
        old->setInvalidationHandler({});
}

void CachedXPCConnection::setInterruptionHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->interrupted = std::move(handler);
}

bool CachedXPCConnection::hasConnection() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->current != nullptr;
}
