/*
 * Asks the system which IPv4 address an interface has, through an ioctl on a short-lived datagram
 * socket, and whether an interface name is in its list. Names are translated on the way: the first
 * query turns the caller's name into the system's form, the second turns the system's names into
 * the caller's form before comparing. Neither keeps state between calls.
 */
#include "TRVUtils.h"

#include "SystemInterfaceNames.h"
#include "platform/system/SystemInterfaces.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

QString TRVUtils::getInterfaceIP(const QString &name) const
{
    ifreq request {};
    const QByteArray systemName = interfaceNameForSystem(name);
    // Cut to the name buffer and keep its terminating NUL.
    std::memcpy(request.ifr_name, systemName.constData(),
                std::min<size_t>(size_t(systemName.size()), sizeof request.ifr_name - 1));
    request.ifr_addr.sa_family = AF_INET;

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    // The result is kept and the socket closed before it is tested, so no return below leaks the
    // descriptor.
    const int result = ::ioctl(fd, SIOCGIFADDR, &request);
    ::close(fd);
    if (result != 0 || request.ifr_addr.sa_family != AF_INET)
        return {};
    sockaddr_in address {};
    std::memcpy(&address, &request.ifr_addr, sizeof address);
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
        return {};
    return QString::fromLatin1(text);
}

bool TRVUtils::checkInterface(const QString &name) const
{
    const std::optional<QStringList> entries = systemInterfaceEntryNames();
    if (!entries) {
        std::fprintf(stderr, "getifaddrs: %s\n", std::strerror(errno));
        return false;
    }
    for (const QString &entry : *entries)
        if (interfaceNameFromSystem(entry.toLocal8Bit().constData()) == name)
            return true;
    return false;
}
