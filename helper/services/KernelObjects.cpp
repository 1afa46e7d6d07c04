/*
 * Hands out references to single shared kernel-layer objects, each a function-local static that
 * C++ constructs once even when threads race for the first call, so callers own nothing and free
 * nothing.
 */
#include "KernelObjects.h"

#include "helper/kernel/CVOpenPorts.h"
#include "helper/kernel/GQRConnectionProcList.h"
#include "helper/kernel/GQRPFUtility.h"
#include "helper/kernel/PFStatesReader.h"
#include "helper/core/HelperProcess.h"
#include "platform/foundation/ProcessInfo.h"
#include "helper/kernel/systemtools.h"

GQRPFUtility &pfUtility()
{
    static GQRPFUtility utility([] { return AnchorNameBridge().readanchorname(); });
    return utility;
}

GQRPFCheckStatus &pfCheckStatus()
{
    static GQRPFCheckStatus status;
    return status;
}

GQRPFCheckStatus12 &pfCheckStatus12()
{
    static GQRPFCheckStatus12 status;
    return status;
}

PFStatesReader &statesReader()
{
    static PFStatesReader reader;
    return reader;
}

CVOpenPorts &openPortsReader()
{
    static CVOpenPorts reader;
    return reader;
}

GQRConnectionProcList &parsePathProcList()
{
    static GQRConnectionProcList list;
    return list;
}

systemtools &parsePathSystemTools()
{
    static systemtools tools;
    return tools;
}

int pfStatusTest()
{
    // The split is at major version 12: a reported 12 or later asks pfisActive12, while 11 asks
    // pfisActive, and the result is passed on unchanged.
    return ProcessInfo::operatingSystemVersion().majorVersion >= 12 ? pfCheckStatus12().pfisActive12()
                                                                    : pfCheckStatus().pfisActive();
}
