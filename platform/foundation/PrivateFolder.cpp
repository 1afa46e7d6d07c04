#include "PrivateFolder.h"

#include "platform/foundation/SysPath.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the folder without following a link at its last component; the
// stat is of what was opened, so nothing can be swapped in between.
int openFolderUnfollowed(const QByteArray &path, struct stat *st)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::fstat(fd, st) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::optional<QString> privateFolder(const QString &path, QString *error)
{
    const QByteArray raw = QFile::encodeName(path);
    if (::mkdir(raw.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat st {};
    const int fd = openFolderUnfollowed(raw, &st);
    const bool ours = fd >= 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // Only we may read or change what is in it.
    if (ours && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0700);
    if (fd >= 0)
        ::close(fd);
    if (!ours) {
        if (error)
            *error = QStringLiteral("%1 is not a private folder of this user").arg(path);
        return std::nullopt;
    }
    return path;
}

std::optional<QString> userRuntimeFolder(QString *error)
{
    // The session's folder is made by the system for this user alone; one
    // named by the environment but open to others, or someone else's, is
    // not taken.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat st {};
        const int fd = openFolderUnfollowed(QByteArray(runtime), &st);
        if (fd >= 0)
            ::close(fd);
        if (fd >= 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
            return QFile::decodeName(runtime);
    }
    const QString tmp = sysPath(QStringLiteral("/tmp"));
    const QByteArray rawTmp = QFile::encodeName(tmp);
    // A root without its temporary folder gets one shared as the system's is.
    if (::mkdir(rawTmp.constData(), 0755) == 0)
        ::chmod(rawTmp.constData(), 01777);
    return privateFolder(tmp + QStringLiteral("/tarvo-runtime-%1").arg(::geteuid()), error);
}
