#include "menulet/TrayMessage.h"

#include <limits>

namespace menulet {

namespace {

QString textOr(const QVariantMap &record, const QString &key, const QString &fallback)
{
    const QVariant value = record.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

// A port is a whole number that fits sixteen unsigned bits; a text or a
// Boolean is not one, whatever it reads as.
quint16 portOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: {
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        if (ok && n >= 0 && n <= std::numeric_limits<quint16>::max())
            return quint16(n);
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace

TrayMessage buildConnectionNotification(const QVariantMap &record)
{
    const QString action = textOr(record, QStringLiteral("ACTION"), QStringLiteral("Unknown action"));
    const QString address = textOr(record, QStringLiteral("SRCIP"), QStringLiteral("Unknown ip"));
    const quint16 port = portOf(record.value(QStringLiteral("DSTPORT")));
    const bool passed = action == QLatin1String("pass");
    TrayMessage message;
    message.title = passed ? QStringLiteral("Inbound connection passed") : QStringLiteral("Inbound connection blocked");
    message.iconName = passed ? QStringLiteral("passeddown") : QStringLiteral("blockeddown");
    message.body = QStringLiteral("service port: ") + QString::number(port) + QLatin1Char('\n') +
                   QStringLiteral("remote IP address: ") + address;
    return message;
}

std::optional<TrayMessage> buildPFStatusNotification(bool enabled, bool silenced)
{
    if (silenced)
        return std::nullopt;
    if (enabled)
        return TrayMessage{QStringLiteral("PF Enabled"),
                           QStringLiteral("macOS PF packet filter is turned on and set up to prevent unauthorized "
                                          "connections."),
                           QStringLiteral("NSStatusAvailable")};
    return TrayMessage{QStringLiteral("PF Disabled"),
                       QStringLiteral("macOS PF packet filter is currently turned off. All connections are allowed."),
                       QStringLiteral("NSStatusUnavailable")};
}

} // namespace menulet
