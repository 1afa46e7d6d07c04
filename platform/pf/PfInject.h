#pragma once
// The synthetic packet description pf-inject takes:
//   [-i ifname] [-d in|out] [-p proto] [-f flags] [-t icmp-type] [-l length]
//   [-u uid] source[:port] destination[:port]
// IPv6 addresses with a port are written "[2001:db8::1]:80".
#include "PfWire.h"

#include <QStringList>

bool pfParsePacketArgs(const QStringList &args, PfPacket *packet, QString *error);
QString pfInjectResultText(const PfInjectResult &result);
