/*
 * Answers the menu-bar companion by passing its requests to the shared runtime, port and table
 * code. The on/off switch and the enabled check run on updatePathsQueue and are waited for, so a
 * poll does not overtake a switch already queued there.
 */
#include "TVXPFHelper.h"

#include "helper/kernel/CVOpenPorts.h"
#include "KernelObjects.h"
#include "ListTables.h"
#include "PortsAndStates.h"
#include "RuntimeQueries.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/KPBShell.h"
#include "platform/foundation/DispatchQueue.h"

void TVXPFHelper::getPfRuntimeDataWithPath(QString path, ArrayReply reply)
{
    reply(runtimequeries::runtimeData(path));
}

void TVXPFHelper::pfIsEnabledWithReply(BoolReply reply)
{
    // sync() returns after the block has run, so capturing the reply by reference is sound.
    updatePathsQueue().sync([&] { reply(runtimequeries::pfIsEnabledAsPolled()); });
}

void TVXPFHelper::disablePF()
{
    updatePathsQueue().sync([] { helperShell().run(QStringLiteral("/sbin/pfctl"), {QStringLiteral("-d")}); });
}

void TVXPFHelper::enablePF()
{
    updatePathsQueue().sync([] { helperShell().run(QStringLiteral("/sbin/pfctl"), {QStringLiteral("-E")}); });
}

void TVXPFHelper::getOpenPortsListWithReply(ArrayReply reply)
{
    reply(portsandstates::portList(openPortsReader().checkopenportsAllPorts()));
}

void TVXPFHelper::monitoredOpenPortsWithReply(ArrayReply reply)
{
    reply(portsandstates::portList(openPortsReader().checkopenports()));
}

void TVXPFHelper::getOpenPortsInfoWithPorts(QVariantMap ports, DictionaryReply reply)
{
    reply(portsandstates::openPortsInfo(ports));
}

void TVXPFHelper::readListFileWithPath(QString path, QString tableName)
{
    // With no current client there are no ids to read the file as, so nothing is loaded.
    if (const std::optional<Client> client = currentClient())
        listtables::loadListFile(path, tableName,
                                 {client->token.effectiveUserIdentifier(), client->token.effectiveGroupIdentifier()});
}

void TVXPFHelper::emptyTableWithTableName(QString table)
{
    listtables::emptyTable(table);
}
