/*
 * Answers questions about ports and PF states, and kills states through pfctl or pfUtility().
 * Ports and addresses from a request are checked first: a bad port is passed over, while a bad
 * address stops the whole kill. An address pair goes through killArguments before flushStates
 * hands it to pfctl. The kills run in updatePathsQueue().sync, so a caller gets control back only
 * after they have run; the lookups do not use that queue.
 */
#include "PortsAndStates.h"

#include "helper/kernel/GQRConnectionProcList.h"
#include "helper/kernel/GQRPFUtility.h"
#include "KernelObjects.h"
#include "helper/kernel/PFStatesReader.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/KPBShell.h"
#include "model/TVAddress.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "helper/kernel/systemtools.h"

namespace portsandstates {

namespace {

const QString kPfctl = QStringLiteral("/sbin/pfctl");

// The range is tested on the 64-bit value before it is narrowed to int, so 65536 or -1 gives
// nothing instead of a wrapped port. 0 passes.
std::optional<int> portNumber(const QVariant &value)
{
    bool ok = false;
    const qlonglong port = value.toLongLong(&ok);
    if (!ok || port < 0 || port > 65535)
        return std::nullopt;
    return int(port);
}

bool acceptableKillAddress(const QString &address)
{
    return !address.startsWith(QLatin1Char('-')) && TVAddress::parse(address).has_value();
}

} // namespace

QVariantList portList(const QList<int> &ports)
{
    QVariantList list;
    list.reserve(ports.size());
    for (const int port : ports)
        list.append(port);
    return list;
}

QVariantMap openPortsInfo(const QVariantMap &request)
{
    QList<int> ports;
    for (const QVariant &value : request.value(QStringLiteral("ports")).toList())
        if (const auto port = portNumber(value))
            ports.append(*port);
    // One walk over the processes answers every port of the request.
    const QMap<int, pid_t> owners = parsePathProcList().getPidds(ports);
    // Both maps are keyed by port, so a port asked for twice yields one entry.
    QVariantMap info;
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        const QString path = parsePathSystemTools().infoprocess(it.value());
        info.insert(QString::number(it.key()), QVariantList{path, QString::number(it.value())});
    }
    return info;
}

QVariantMap statesByFlowHash()
{
    QVariantMap states;
    for (const PFStateRecord &record : statesReader().getStates())
        states.insert(record.flowhash, record.toMap());
    return states;
}

std::optional<QStringList> killArguments(const QString &source, const QString &destination)
{
    // An empty side is no error here; it takes the family default below.
    for (const QString *side : {&source, &destination})
        if (!side->isEmpty() && !acceptableKillAddress(*side))
            return std::nullopt;
    // The family is chosen from both sides together so that the default matches the side given:
    // source "fe80::1" with no destination gives -k fe80::1 -k ::/0. With both empty it is IPv4.
    const bool v6 = source.contains(QLatin1Char(':')) || destination.contains(QLatin1Char(':'));
    const QString fallback = v6 ? QStringLiteral("::/0") : QStringLiteral("0.0.0.0/0");
    return QStringList{QStringLiteral("-k"), source.isEmpty() ? fallback : source, QStringLiteral("-k"),
                       destination.isEmpty() ? fallback : destination};
}

void flushStates(const QString &source, const QString &destination)
{
    const auto arguments = killArguments(source, destination);
    if (!arguments) {
        // Each refused text is cut to 256 characters, which bounds the log line a client can
        // cause.
        systemLog(LOG_WARNING, QStringLiteral("flushStatesWithSource:destination: refused addresses \"%1\" \"%2\"")
                                   .arg(source.left(256), destination.left(256)));
        return;
    }
    updatePathsQueue().sync([&] { helperShell().run(kPfctl, *arguments); });
}

void flushAllStates()
{
    // One pair of networks covers one address family, so it takes two runs to empty the table:
    // IPv4 first, then IPv6.
    updatePathsQueue().sync([] {
        helperShell().run(kPfctl, {QStringLiteral("-k"), QStringLiteral("0.0.0.0/0"), QStringLiteral("-k"),
                          QStringLiteral("0.0.0.0/0")});
        helperShell().run(kPfctl, {QStringLiteral("-k"), QStringLiteral("::/0"), QStringLiteral("-k"), QStringLiteral("::/0")});
    });
}

void flushState(uint32_t flowhash)
{
    updatePathsQueue().sync([flowhash] { pfUtility().pfKillState(flowhash); });
}

} // namespace portsandstates
