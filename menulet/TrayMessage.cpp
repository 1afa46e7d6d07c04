/*
 * Words the tray messages: one for an inbound connection, built from a log record, and one for a
 * change of PF's status. Neither builder keeps state or shows anything itself. Both can return
 * nothing, so the result has to be tested before it is passed on.
 */
#include "menulet/TrayMessage.h"

#include "menulet/RulesetKind.h"
#include "model/logdb/LogRecordInfo.h"

namespace menulet {

std::optional<TrayMessage> buildConnectionNotification(const QVariantMap &record)
{
    const std::optional<LogRecordInfo> logged = logRecordFromDictionary(record);
    if (!logged)
        return std::nullopt;
    const QString address = QString::fromStdString(logged->srcip);
    const quint16 port = logged->dstport;
    // Any action other than exactly "pass" is worded and pictured as blocked.
    const bool passed = logged->action == "pass";
    TrayMessage message;
    message.title = passed ? QStringLiteral("Inbound connection passed") : QStringLiteral("Inbound connection blocked");
    message.iconName = passed ? QStringLiteral("passeddown") : QStringLiteral("blockeddown");
    message.body = QStringLiteral("service port: ") + QString::number(port) + QLatin1Char('\n') +
                   QStringLiteral("remote IP address: ") + address;
    return message;
}

std::optional<TrayMessage> buildPFStatusNotification(bool enabled, bool silenced, std::optional<int> rulesetKind)
{
    if (silenced)
        return std::nullopt;
    // An empty optional equals neither number, so a missing kind falls through to the general text
    // and is not dereferenced.
    if (enabled && (rulesetKind == kRulesetEmpty || rulesetKind == kRulesetUnknown))
        return TrayMessage{QStringLiteral("PF Enabled"), statusTexts(*rulesetKind).statusLine,
                           QStringLiteral("NSStatusAvailable")};
    if (enabled)
        return TrayMessage{QStringLiteral("PF Enabled"),
                           QStringLiteral("macOS PF packet filter is turned on and set up to prevent unauthorized "
                                          "connections."),
                           QStringLiteral("NSStatusAvailable")};
    // Reached only with PF off, where the ruleset kind plays no part.
    return TrayMessage{QStringLiteral("PF Disabled"),
                       QStringLiteral("macOS PF packet filter is currently turned off. All connections are allowed."),
                       QStringLiteral("NSStatusUnavailable")};
}

} // namespace menulet
