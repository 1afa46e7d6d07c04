// pf-inject: hands pf-kernel one synthetic packet and prints the verdict.
#include "platform/pf/PfDevice.h"
#include "platform/pf/PfInject.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

// Exits with 64 when the arguments cannot be parsed and 1 when the device or the request fails. A
// delivered verdict gives 0 even if the packet was blocked, so scripts must read the printed text.
int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    PfPacket packet;
    QString error;
    if (!pfParsePacketArgs(args, &packet, &error)) {
        std::fprintf(stderr, "pf-inject: %s\nusage: pf-inject [-i ifname] [-d in|out] [-p proto] [-f flags] "
                             "[-t icmp-type] [-l length] [-u uid] source[:port] destination[:port]\n",
                     error.toLocal8Bit().constData());
        return 64;
    }
    const int fd = pfdev_open(O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "pf-inject: /dev/pf: %s\n", std::strerror(errno));
        return 1;
    }
    QByteArray out;
    PfInjectResult result;
    // The reply is decoded only if the request succeeded; either failure takes the same error
    // path.
    const bool ok = pfdevRequest(fd, PFPRIV_INJECT, pfEncode(packet), &out) && pfDecode(out, result);
    // Saved first because closing the descriptor may overwrite errno.
    const int savedErrno = errno;
    pfdev_close(fd);
    if (!ok) {
        std::fprintf(stderr, "pf-inject: %s\n", std::strerror(savedErrno));
        return 1;
    }
    std::printf("%s\n", pfInjectResultText(result).toLocal8Bit().constData());
    return 0;
}
