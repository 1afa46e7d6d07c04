#pragma once
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <map>

// An in-process notification centre: observers register a block for a
// notification name and posting runs every matching block synchronously on
// the posting thread, in registration order.
class NotificationCenter {
public:
    struct Notification {
        QString name;
        QVariant object;
        QVariantMap userInfo;
    };
    using Block = std::function<void(const Notification &)>;
    using Token = quint64;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // An empty name observes every notification. The token removes it again.
    Token addObserver(const QString &name, Block block);
    void removeObserver(Token token);
    // Blocks may add or remove observers, or post, while they run.
    void post(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {});

private:
    struct Entry {
        QString name;
        std::shared_ptr<Block> block;
    };
    QMutex m_mutex;
    Token m_next = 1;
    std::map<Token, Entry> m_observers;
};
