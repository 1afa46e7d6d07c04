#include "NotificationCenter.h"

#include <QMutexLocker>
#include <vector>

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, Block block)
{
    QMutexLocker lock(&m_mutex);
    const Token token = m_next++;
    m_observers.emplace(token, Entry{name, std::make_shared<Block>(std::move(block))});
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    QMutexLocker lock(&m_mutex);
    m_observers.erase(token);
}

void NotificationCenter::post(const QString &name, const QVariant &object,
                              const QVariantMap &userInfo)
{
    // Run the blocks outside the lock so that they can use the centre.
    std::vector<std::pair<Token, std::shared_ptr<Block>>> matching;
    {
        QMutexLocker lock(&m_mutex);
        for (const auto &[token, entry] : m_observers) {
            if (entry.name.isEmpty() || entry.name == name)
                matching.emplace_back(token, entry.block);
        }
    }
    const Notification note{name, object, userInfo};
    for (const auto &[token, block] : matching) {
        {
            // An observer removed by an earlier block of this post is not called.
            QMutexLocker lock(&m_mutex);
            if (m_observers.find(token) == m_observers.end())
                continue;
        }
        (*block)(note);
    }
}
