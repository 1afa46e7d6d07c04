/*
 * Hands each of the state watcher's requests straight to portsandstates, the same calls the
 * configurator's service makes, so both services act alike.
 */
#include "TVMPFHelper.h"

#include "PortsAndStates.h"

void TVMPFHelper::getPFStatesWithReply(DictionaryReply reply)
{
    reply(portsandstates::statesByFlowHash());
}

void TVMPFHelper::flushStatesWithSource(QString source, QString destination)
{
    portsandstates::flushStates(source, destination);
}

void TVMPFHelper::flushAllStates()
{
    portsandstates::flushAllStates();
}

void TVMPFHelper::flushStateWithState(unsigned int state)
{
    portsandstates::flushState(state);
}
