#pragma once
// Hands pf-kernel one packet through /dev/pf the way pf-inject does, for
// tests that drive PF with packets without starting the tool.
#include "platform/pf/PfDevice.h"
#include "platform/pf/PfInject.h"
#include "platform/pf/PfWire.h"

#include <QStringList>
#include <fcntl.h>
#include <optional>

namespace pftest {

// The packet in pf-inject's arguments ("-d in -p tcp -l 1000 a:p b:p").
// Answers the verdict, or nullopt with the reason in `error` when the
// arguments do not parse or the device does not take the packet.
inline std::optional<PfInjectResult> injectPacket(const QStringList &args, QString *error = nullptr)
{
    PfPacket packet;
    QString problem;
    if (!pfParsePacketArgs(args, &packet, &problem)) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    const int fd = pfdev_open(O_RDWR);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("no /dev/pf");
        return std::nullopt;
    }
    QByteArray out;
    PfInjectResult result;
    const bool ok = pfdevRequest(fd, PFPRIV_INJECT, pfEncode(packet), &out) && pfDecode(out, result);
    pfdev_close(fd);
    if (!ok) {
        if (error)
            *error = QStringLiteral("inject refused");
        return std::nullopt;
    }
    return result;
}

} // namespace pftest
