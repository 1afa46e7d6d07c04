/*
 * Builds the pcap byte stream for the log socket and opens that stream for readers. The file
 * header comes first and packet records follow, both written field by field in host byte order. On
 * the reading side a connected socket is wrapped as a stdio stream and given to libpcap as if it
 * were a savefile.
 */
#include "PfLog.h"

#include "platform/foundation/SysPath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Copies exactly sizeof(T) bytes, so callers cast each value to the width its pcap field has.
template <typename T>
void append(QByteArray &out, const T &v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

} // namespace

QByteArray pflogPcapFileHeader()
{
    QByteArray out;
    append(out, uint32_t(0xa1b2c3d4));
    append(out, uint16_t(2));
    append(out, uint16_t(4));
    append(out, int32_t(0));
    append(out, uint32_t(0));
    append(out, uint32_t(kPflogSnapLen));
    append(out, uint32_t(DLT_PFLOG_LINKTYPE));
    return out;
}

QByteArray pflogPcapRecord(const pfloghdr &header, const QByteArray &packet, uint32_t wireLength, int64_t sec,
                           int32_t usec)
{
    QByteArray body(reinterpret_cast<const char *>(&header), sizeof header);
    body.append(packet);
    const uint32_t len = uint32_t(sizeof header) + wireLength;
    if (body.size() > kPflogSnapLen)
        body.truncate(kPflogSnapLen);
    QByteArray out;
    append(out, uint32_t(sec));
    append(out, uint32_t(usec));
    append(out, uint32_t(body.size()));
    // The original length must not be below the captured one, even if wireLength is smaller than
    // the packet bytes given. For longer packets it keeps the full size while the body is cut to
    // 500 bytes.
    append(out, std::max(len, uint32_t(body.size())));
    out.append(body);
    return out;
}

QString pflogSocketPath()
{
    return sysPath(QStringLiteral("/dev/pflog0"));
}

pcap_t *pflog_pcap_open_live(const char *device, int snaplen, int promisc, int to_ms, char *errbuf)
{
    // For pflog0 the snaplen, promisc and to_ms arguments have no effect.
    if (!device || std::strcmp(device, "pflog0") != 0)
        return pcap_open_live(device, snaplen, promisc, to_ms, errbuf);
    const QByteArray path = pflogSocketPath().toLocal8Bit();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path) {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "pflog0: socket path too long");
        return nullptr;
    }
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // Left blocking, unlike the server's end, because libpcap reads it through stdio like a file.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "pflog0: %s", std::strerror(errno));
        return nullptr;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "pflog0: %s", std::strerror(errno));
        close(fd);
        return nullptr;
    }
    FILE *stream = fdopen(fd, "rb");
    if (!stream) {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "pflog0: %s", std::strerror(errno));
        close(fd);
        return nullptr;
    }
    // Reads the file header at once, so this waits until the server has sent it. On success the
    // handle owns the stream, and pcap_close() closes it; on failure it is still ours, and
    // fclose() closes the socket with it.
    pcap_t *handle = pcap_fopen_offline(stream, errbuf);
    if (!handle)
        std::fclose(stream);
    return handle;
}
