/*
 * Buffers records for one client and sends them from a dispatch queue, so push() does not wait for
 * the send. m_draining allows one scheduled drain at a time.
 */
#include "PushChannel.h"

#include "platform/foundation/DispatchQueue.h"

PushChannel::PushChannel(QString label, qsizetype capacity, Send send)
    : m_capacity(capacity), m_send(std::move(send)), m_queue(DispatchQueue::create(label)),
      m_drops(QStringLiteral("pfrecordd: a client of ") + label
              + QStringLiteral(" does not keep up, dropped %1 pushed records"))
{
}

void PushChannel::push(QVariantMap record)
{
    bool schedule = false;
    quint64 dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        // The oldest records go first. With capacity 0 the loop stops at an empty buffer, and the
        // new record is still kept.
        while (m_buffer.size() >= size_t(m_capacity) && !m_buffer.empty()) {
            m_buffer.pop_front();
            ++dropped;
        }
        m_buffer.push_back(std::move(record));
        if (!m_draining) {
            m_draining = true;
            schedule = true;
        }
    }
    if (dropped)
        m_drops.note(dropped);
    if (schedule)
        m_queue->async([self = shared_from_this()] { self->drain(); });
}

void PushChannel::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_buffer.clear();
}

void PushChannel::closeAndWait()
{
    close();
    m_queue->sync([] {});
}

qsizetype PushChannel::pending() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_buffer.size());
}

void PushChannel::drain()
{
    for (;;) {
        QVariantMap record;
        {
            std::lock_guard lock(m_mutex);
            // Emptiness is tested and m_draining cleared under one lock; otherwise a record pushed
            // in between would find no drain scheduled.
            if (m_closed || m_buffer.empty()) {
                m_draining = false;
                return;
            }
            record = std::move(m_buffer.front());
            m_buffer.pop_front();
        }
        m_send(record);
    }
}
