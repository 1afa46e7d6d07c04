#pragma once
// The kernel layer's process-wide objects that the service objects use. Each
// is made on first use; the entry point makes them in their order at
// start-up. None keeps state between calls.
class CVOpenPorts;
class GQRConnectionProcList;
class GQRPFCheckStatus;
class GQRPFCheckStatus12;
class GQRPFUtility;
class PFStatesReader;
class systemtools;

GQRPFUtility &pfUtility();
GQRPFCheckStatus &pfCheckStatus();
GQRPFCheckStatus12 &pfCheckStatus12();
PFStatesReader &statesReader();
CVOpenPorts &openPortsReader();
// The process search and path lookup that the bandwidth resolver shares.
GQRConnectionProcList &parsePathProcList();
systemtools &parsePathSystemTools();

// The PF status test of the reported system version: 0 when PF runs.
int pfStatusTest();
