// ipconfig: what scripts ask of the network configuration.
//   ipconfig waitall
// returns once a network interface other than loopback has an address, or
// after a few seconds (status 1, with a message) when none comes up. Other
// verbs are not provided and are refused with a message.
#include <QDeadlineTimer>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace {

constexpr int kWaitMilliseconds = 5000;

bool anInterfaceIsUp()
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool up = false;
    for (ifaddrs *i = list; i && !up; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP))
            continue;
        up = i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6;
    }
    ::freeifaddrs(list);
    return up;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || std::strcmp(argv[1], "waitall") != 0) {
        std::fprintf(stderr, "ipconfig: only \"ipconfig waitall\" is provided\n");
        return 64;
    }
    QDeadlineTimer deadline(kWaitMilliseconds);
    while (!anInterfaceIsUp()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "ipconfig: no network interface came up\n");
            return 1;
        }
        QThread::msleep(100);
    }
    return 0;
}
