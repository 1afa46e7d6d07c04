/*
 * Compares each reply's listening ports with those already reported, and words the result for a
 * window. The tracker's memory carries over from one reply to the next, so replies have to be
 * processed in the order they were taken.
 */
#include "menulet/OpenPorts.h"

#include <QVariantMap>
#include <algorithm>
#include <optional>

namespace menulet {

namespace {

constexpr int kHighestPort = 65535;

} // namespace

QList<int> OpenPortsTracker::process(const QVariantList &reply, const QSet<int> &managed)
{
    QSet<int> listening;
    for (const QVariant &value : reply) {
        bool ok = false;
        const qlonglong port = value.toLongLong(&ok);
        // A value that is no number, or one like 70000, is skipped before the cast; the set folds
        // duplicates.
        if (ok && port >= 0 && port <= kHighestPort)
            listening.insert(int(port));
    }
    QList<int> fresh;
    for (int port : listening) {
        if (!managed.contains(port) && !m_notified.contains(port))
            fresh.append(port);
    }
    std::sort(fresh.begin(), fresh.end());
    m_notified.append(fresh);
    // With 80 and 443 remembered and only 443 listening, 80 is dropped here.
    m_notified.removeIf([&](int port) { return !listening.contains(port); });
    return fresh;
}

NewPortTexts windowTexts(const QList<int> &ports)
{
    if (ports.size() < 2)
        return {QStringLiteral("Port ") + (ports.isEmpty() ? QString() : QString::number(ports.first())), {}};
    QString description = QStringLiteral("A new listening ports has been found : ");
    for (int port : ports)
        description += QLatin1Char(' ') + QString::number(port);
    return {QStringLiteral("Multiple ports"), description};
}

} // namespace menulet
