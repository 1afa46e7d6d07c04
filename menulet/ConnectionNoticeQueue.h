#pragma once
#include "menulet/TrayMessage.h"

#include <QHash>
#include <QString>
#include <QVariantMap>
#include <deque>
#include <mutex>
#include <optional>

namespace menulet {

// Logged connections waiting to be told. Records of one action, port and
// source wait as one notice with a count; at most `capacity` notices wait,
// and a record that would need a new one while they do is dropped and
// counted, told once as a summary after the notices. So whatever the rate of
// records, what waits stays the same size.
class ConnectionNoticeQueue {
public:
    static constexpr qsizetype kCapacity = 16;

    explicit ConnectionNoticeQueue(qsizetype capacity = kCapacity) : m_capacity(capacity) {}

    // Any thread. True when nobody is taking notices yet: the caller starts
    // taking them (until take() answers nothing). A damaged record adds
    // nothing and answers false.
    bool add(const QVariantMap &record);
    // The oldest notice, then the summary of what was dropped; nothing when
    // all is told, after which the next add() answers true again.
    std::optional<TrayMessage> take();

    qsizetype waiting() const;
    quint64 dropped() const;

private:
    struct Group {
        TrayMessage message;
        quint64 count = 0;
    };

    const qsizetype m_capacity;
    mutable std::mutex m_mutex;
    std::deque<QString> m_order;   // keys, oldest first
    QHash<QString, Group> m_groups;
    quint64 m_dropped = 0;
    bool m_taking = false;
};

} // namespace menulet
