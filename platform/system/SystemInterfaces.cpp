/*
 * Represents the one interface that can be created, pflog0, by an empty marker file under the
 * system root. interfaceCreateRequest makes the marker, and systemInterfaceEntryNames adds the
 * name only while both the marker and the log stream's socket path exist. The process itself keeps
 * no state about it.
 */
#include "SystemInterfaces.h"

#include "platform/pf/PfLog.h"
#include "platform/pf/PfRecords.h"
#include "platform/foundation/SysPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <unistd.h>

namespace {

const char kPflogName[] = "pflog0";

QString createdMarkerPath(const QString &name)
{
    return sysPath(QStringLiteral("/var/run/tarvo/interfaces/")) + name;
}

} // namespace

int interfaceCreateRequest(int socket, uint32_t request, ifreq *ifr)
{
    if (socket < 0) {
        errno = EBADF;
        return -1;
    }
    if (request != SIOCIFCREATE || !ifr || strncmp(ifr->ifr_name, kPflogName, IFNAMSIZ) != 0) {
        errno = EINVAL;
        return -1;
    }
    const QString marker = createdMarkerPath(QString::fromLatin1(kPflogName));
    if (!QDir().mkpath(QFileInfo(marker).absolutePath())) {
        errno = EACCES;
        return -1;
    }
    // O_EXCL makes the existence test and the creation one step, so only one of two simultaneous
    // requests succeeds. The errno of open() reaches the caller as it is.
    const int fd = open(QFile::encodeName(marker).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;   // EEXIST: the interface exists already
    close(fd);
    return 0;
}

std::optional<QStringList> systemInterfaceEntryNames()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    QStringList names;
    // One entry per address, so a name can occur several times.
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next)
        if (ifa->ifa_name)
            names.append(QString::fromLocal8Bit(ifa->ifa_name));
    freeifaddrs(list);
    const QString pflog = QString::fromLatin1(kPflogName);
    if (QFileInfo::exists(createdMarkerPath(pflog)) && QFileInfo::exists(pflogSocketPath()))
        names.append(pflog);
    return names;
}
