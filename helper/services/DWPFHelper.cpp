/*
 * Replies with the PF state dictionary and turns quit requests into nothing.
 */
#include "DWPFHelper.h"

#include "PortsAndStates.h"
#include "helper/core/HelperProcess.h"

void DWPFHelper::quitHelperAndDisablePf() {}

void DWPFHelper::getPFStatesWithReply(DictionaryReply reply)
{
    reply(portsandstates::statesByFlowHash());
}
