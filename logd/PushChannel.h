#pragma once
#include "platform/foundation/RateLimitedReport.h"

#include <QVariantMap>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class DispatchQueue;

// The outgoing pushes of one client connection. Sends (encoding, and the
// connection queueing what the client has not read yet, up to its limit)
// run on the channel's own queue; the capture thread only appends. When the
// buffer is full because sends fall behind, the oldest pushes are dropped
// and counted.
class PushChannel : public std::enable_shared_from_this<PushChannel> {
public:
    using Send = std::function<void(const QVariantMap &)>;

    PushChannel(QString label, qsizetype capacity, Send send);

    void push(QVariantMap record);
    // Drops what is buffered and refuses later pushes; for a client that is gone.
    void close();
    // close(), then waits for a send in progress, so nothing the channel uses
    // is touched after its owner is destroyed.
    void closeAndWait();
    quint64 dropped() const { return m_drops.total(); }
    qsizetype pending() const;

private:
    void drain();

    const qsizetype m_capacity;
    const Send m_send;
    std::shared_ptr<DispatchQueue> m_queue;
    mutable std::mutex m_mutex;
    std::deque<QVariantMap> m_buffer;
    bool m_draining = false;
    bool m_closed = false;
    RateLimitedReport m_drops;
};
