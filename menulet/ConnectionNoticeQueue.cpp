/*
 * Groups logged connections by the text of their notice and hands the notices out one at a time.
 * add() files a record under its message's title and body; take() removes the oldest group, then
 * tells the dropped total, and last clears the taking flag. One mutex guards all of this state.
 */
#include "menulet/ConnectionNoticeQueue.h"

namespace menulet {

namespace {

// The notice of a group: a count line once the same connection came again.
TrayMessage withCount(TrayMessage message, quint64 count)
{
    if (count > 1)
        message.body += QStringLiteral("\n%1 logged connections").arg(count);
    return message;
}

TrayMessage summary(quint64 dropped)
{
    return {QStringLiteral("Logged connections not shown"),
            QStringLiteral("%1 more logged connections came while too many waited to be shown; the log viewer "
                           "lists them.")
                .arg(dropped),
            QStringLiteral("blockeddown")};
}

} // namespace

bool ConnectionNoticeQueue::add(const QVariantMap &record)
{
    // Built before the lock: the message is the group's key. A damaged
    // record is told nothing of.
    const std::optional<TrayMessage> built = buildConnectionNotification(record);
    if (!built)
        return false;
    const TrayMessage &message = *built;
    const QString key = message.title + QLatin1Char('\n') + message.body;
    std::lock_guard lock(m_mutex);
    // A repeat needs no new slot, so it is counted even when the queue is full: with capacity 2
    // and A and B waiting, another A raises A's count to 2, while C is dropped.
    if (auto it = m_groups.find(key); it != m_groups.end()) {
        ++it->count;
    } else if (qsizetype(m_order.size()) < m_capacity) {
        m_groups.insert(key, {message, 1});
        m_order.push_back(key);
    } else {
        ++m_dropped;
    }
    // Only the add() that finds the flag clear answers true, so one caller at a time is told to
    // start taking.
    const bool start = !m_taking;
    m_taking = true;
    return start;
}

std::optional<TrayMessage> ConnectionNoticeQueue::take()
{
    std::lock_guard lock(m_mutex);
    if (!m_order.empty()) {
        const Group group = m_groups.take(m_order.front());
        m_order.pop_front();
        return withCount(group.message, group.count);
    }
    if (m_dropped > 0) {
        const quint64 dropped = m_dropped;
        m_dropped = 0;
        return summary(dropped);
    }
    // Cleared under the same lock that found nothing left, so a record added right after makes its
    // add() answer true and is not left waiting.
    m_taking = false;
    return std::nullopt;
}

qsizetype ConnectionNoticeQueue::waiting() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_order.size());
}

quint64 ConnectionNoticeQueue::dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

} // namespace menulet
