#include "model/LogNotificationPorts.h"

#include "model/DictionaryValues.h"

#include <QSet>
#include <QVariantMap>
#include <optional>

namespace {

// An unsigned 16-bit decimal number, an optional leading "+" accepted.
std::optional<quint16> portNumber(QStringView text)
{
    if (text.startsWith(QLatin1Char('+')))
        text = text.mid(1);
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    uint value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + uint(c.unicode() - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return quint16(value);
}

void addPortText(QList<quint16> &list, const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        if (auto port = portNumber(text); port && !list.contains(*port))
            list.append(*port);
        return;
    }
    const auto first = portNumber(QStringView(text).left(colon));
    const auto last = portNumber(QStringView(text).mid(colon + 1));
    if (!first || !last || *first > *last)
        return;
    QSet<quint16> seen(list.cbegin(), list.cend());
    for (uint port = *first; port <= *last; ++port)
        if (!seen.contains(quint16(port))) {
            seen.insert(quint16(port));
            list.append(quint16(port));
        }
}

} // namespace

LogNotificationPorts collectLogNotificationPorts(const QList<LogNotificationSource> &sources)
{
    LogNotificationPorts result;
    for (const auto &source : sources) {
        const bool pass = source.logNotifications == 1 || source.logNotifications == 3;
        const bool block = source.logNotifications == 2 || source.logNotifications == 3;
        QList<quint16> &passed = source.outbound ? result.passout : result.passin;
        QList<quint16> &blocked = source.outbound ? result.blockout : result.blockin;
        if (pass)
            for (const auto &text : source.ports)
                addPortText(passed, text);
        if (block)
            for (const auto &text : source.ports)
                addPortText(blocked, text);
    }
    return result;
}

QList<LogNotificationSource> logNotificationSources(const QVariantList &objects)
{
    using namespace DictionaryValues;
    QList<LogNotificationSource> sources;
    for (const QVariant &value : objects) {
        const QVariantMap object = value.toMap();
        const std::optional<QString> className = text(object, QStringLiteral("tarvoClassName"));
        const bool outbound = className == QLatin1String("TRVOutboundContainer");
        if (!outbound && className != QLatin1String("TRVInboundContainer"))
            continue;
        const std::optional<QVariantMap> service = dictionary(object, QStringLiteral("service"));
        if (!service)
            continue;
        sources.append({integer(object, QStringLiteral("logNotifications")).value_or(0),
                        textList(*service, QStringLiteral("ports")).value_or(QStringList()), outbound});
    }
    return sources;
}
