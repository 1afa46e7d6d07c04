// The configurator service's questions about the running packet filter, the
// machine's ports and the state table, and its state kills.
#include "helper/kernel/CVOpenPorts.h"
#include "KernelObjects.h"
#include "PortsAndStates.h"
#include "RuntimeQueries.h"
#include "TRVPFHelper.h"
#include "helper/core/HelperProcess.h"
#include "platform/foundation/DispatchQueue.h"

void TRVPFHelper::getPfStatus()
{
    tellLastConnectionPfStatus();
}

void TRVPFHelper::getPfRuntimeDataWithPath(QString path, ArrayReply reply)
{
    reply(runtimequeries::runtimeData(path));
}

void TRVPFHelper::getPfTableContentWithPath(QString path, QString table, TextReply reply)
{
    reply(runtimequeries::tableContent(path, table));
}

void TRVPFHelper::readPFCountersWithAnchor(QString anchor, ArrayReply reply)
{
    reply(runtimequeries::counters(anchor));
}

void TRVPFHelper::pfIsEnabledWithReply(BoolReply reply)
{
    updatePathsQueue().sync([&] { reply(runtimequeries::pfIsEnabled()); });
}

void TRVPFHelper::getOpenPortsListWithReply(ArrayReply reply)
{
    reply(portsandstates::portList(openPortsReader().checkopenportsAllPorts()));
}

void TRVPFHelper::monitoredOpenPortsWithReply(ArrayReply reply)
{
    reply(portsandstates::portList(openPortsReader().checkopenports()));
}

void TRVPFHelper::getOpenPortsInfoWithPorts(QVariantMap ports, DictionaryReply reply)
{
    // A request without "ports" is answered too, with no owners: a client
    // left without a reply would wait for ever.
    reply(portsandstates::openPortsInfo(ports));
}

void TRVPFHelper::getPFStatesWithReply(DictionaryReply reply)
{
    reply(portsandstates::statesByFlowHash());
}

void TRVPFHelper::flushStateWithState(unsigned int state)
{
    portsandstates::flushState(state);
}

void TRVPFHelper::flushStatesWithSource(QString source, QString destination)
{
    portsandstates::flushStates(source, destination);
}

void TRVPFHelper::flushAllStates()
{
    portsandstates::flushAllStates();
}
