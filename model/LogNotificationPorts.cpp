/*
 * Turns the port texts of services into port numbers in two independent ways.
 * collectLogNotificationPorts sorts each source's ports into four lists by direction and by pass
 * or block, keeping the order of first appearance without duplicates. managedPorts merges the
 * texts of several services into one ascending list. Both expand "low:high" ranges and silently
 * drop text they cannot read, but they parse numbers by different rules, so a text accepted by one
 * may be refused by the other.
 */
#include "model/LogNotificationPorts.h"

#include <QSet>
#include <algorithm>
#include <optional>

namespace {

// An unsigned 16-bit decimal number, an optional leading "+" accepted.
std::optional<quint16> portNumber(QStringView text)
{
    if (text.startsWith(QLatin1Char('+')))
        text = text.mid(1);
    // Five characters at most keep the sum below within 99999, so it cannot overflow before the
    // range check. Leading zeros count towards the five: "00080" is 80, "000080" is refused.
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
    // Split at the first colon only: in "1:2:3" the second half is "2:3", which portNumber
    // refuses, so the whole text adds nothing.
    const auto first = portNumber(QStringView(text).left(colon));
    const auto last = portNumber(QStringView(text).mid(colon + 1));
    if (!first || !last || *first > *last)
        return;
    // A set makes each lookup cheap, since a range can add up to 65536 ports and searching the
    // list for each would be quadratic.
    QSet<quint16> seen(list.cbegin(), list.cend());
    // The counter is wider than quint16 on purpose: a 16-bit one would wrap from 65535 to 0 and
    // never end a range reaching 65535.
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
        // 1 selects pass, 2 block and 3 both; with any other value the source adds nothing.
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

QList<int> managedPorts(const QList<QStringList> &servicePortTexts)
{
    // Not portNumber above: a managed port is never 0, and " 53" counts.
    const auto managedPort = [](const QString &text) -> std::optional<int> {
        bool ok = false;
        const int value = text.trimmed().toInt(&ok, 10);
        if (!ok || value < 1 || value > 65535)
            return std::nullopt;
        return value;
    };
    QSet<int> ports;
    for (const QStringList &texts : servicePortTexts) {
        for (const QString &text : texts) {
            const QStringList parts = text.split(QLatin1Char(':'));
            if (parts.size() == 2) {
                const auto low = managedPort(parts[0]);
                const auto high = managedPort(parts[1]);
                // A reversed range such as "90:80" runs the loop zero times and adds nothing.
                if (low && high)
                    for (int port = *low; port <= *high; ++port)
                        ports.insert(port);
            } else if (parts.size() == 1) {
                if (const auto port = managedPort(text))
                    ports.insert(*port);
            }
        }
    }
    // The set has no defined order, so sorting is what makes the result the same on every call.
    QList<int> sorted(ports.cbegin(), ports.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}
