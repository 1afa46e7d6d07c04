#include "menulet/OpenPorts.h"

#include <QVariantMap>
#include <algorithm>
#include <optional>

namespace menulet {

namespace {

constexpr int kHighestPort = 65535;

std::optional<int> portFromText(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    if (!ok || port < 0 || port > kHighestPort)
        return std::nullopt;
    return port;
}

void addPorts(const QVariantMap &object, QSet<int> &ports)
{
    const QVariant service = object.value(QStringLiteral("service"));
    if (service.typeId() != QMetaType::QVariantMap)
        return;
    const QVariant list = service.toMap().value(QStringLiteral("ports"));
    if (list.typeId() != QMetaType::QVariantList)
        return;
    const QVariantList entries = list.toList();
    for (const QVariant &entry : entries) {
        if (entry.typeId() != QMetaType::QString)
            continue;
        const QString text = entry.toString();
        if (text.contains(QLatin1Char(':'))) {
            const QStringList ends = text.split(QLatin1Char(':'));
            const auto low = portFromText(ends.value(0));
            const auto high = portFromText(ends.value(1));
            if (!low || !high || *high < *low)
                continue;
            for (int port = *low; port <= *high; ++port)
                ports.insert(port);
        } else if (const auto port = portFromText(text)) {
            ports.insert(*port);
        }
    }
}

} // namespace

QList<int> parseManagedPorts(const QVariantList &objects)
{
    QSet<int> ports;
    // Inbound services first, then the hidden ones, as the configuration
    // lists them; the order does not show in a set but keeps the reading plain.
    for (const char *className : {"TRVInboundContainer", "TRVHiddenContainer"}) {
        for (const QVariant &value : objects) {
            const QVariantMap object = value.toMap();
            if (object.value(QStringLiteral("tarvoClassName")) == QVariant(QString::fromLatin1(className)))
                addPorts(object, ports);
        }
    }
    QList<int> sorted(ports.begin(), ports.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QList<int> OpenPortsTracker::process(const QVariantList &reply, const QSet<int> &managed)
{
    QSet<int> listening;
    for (const QVariant &value : reply) {
        bool ok = false;
        const qlonglong port = value.toLongLong(&ok);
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
