#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <net/if.h>
#include <optional>

// The interfaces the suite sees. Linux has no cloning interfaces, so the PF
// log interface exists only as pf-kernel's log stream: the logging daemon's
// create request records it in the system root, and the list below shows it
// as an address-less link entry while the stream exists.

// Stands in for ioctl(socket, SIOCIFCREATE, request). Only "pflog0" can be
// created. 0 on success; -1 with errno EEXIST when it exists already, EINVAL
// for another request or name, or the error of recording it.
int interfaceCreateRequest(int socket, uint32_t request, ifreq *ifr);

// The names of the system's interface-address entries in getifaddrs order
// (Linux's own names, "lo" included), followed by "pflog0" once it was
// created while pf-kernel's log stream exists. nullopt when the system list
// cannot be read.
std::optional<QStringList> systemInterfaceEntryNames();
