#pragma once
// The 64-bit socket lists as the connection snapshot and the in-use test
// read them, with their shared failure messages.
#include "PcbListReader.h"
#include "platform/system/SocketLists.h"

struct PcbList64 {
    enum Status { Ok, TooShort, Failed };
    Status status = Failed;
    QByteArray list;
};

// Logs "sysctlbyname(<name> ..) failed <rc>", prints "sysctl_buf len <n>" on
// a failed allocation, logs "Did not get enough data (<n> bytes)" for a list
// without sockets.
PcbList64 readPcbList64(const char *name);
