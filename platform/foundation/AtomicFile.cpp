#include "AtomicFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool fail(QString *error, const QString &what)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
    return false;
}
} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error, int mode)
{
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    QByteArray tmpl = dir + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return fail(error, QStringLiteral("cannot create a temporary file in ") + info.absolutePath());

    auto cleanup = [&](const QString &what) {
        const bool r = fail(error, what);
        ::close(fd);
        ::unlink(tmpl.constData());
        return r;
    };

    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return cleanup(QStringLiteral("cannot write ") + path);
        }
        p += n;
        left -= n;
    }
    if (mode >= 0 && ::fchmod(fd, mode_t(mode)) != 0)
        return cleanup(QStringLiteral("cannot set the mode of ") + path);
    if (::fsync(fd) != 0)
        return cleanup(QStringLiteral("cannot flush ") + path);
    if (::close(fd) != 0) {
        const bool r = fail(error, QStringLiteral("cannot close ") + path);
        ::unlink(tmpl.constData());
        return r;
    }
    if (::rename(tmpl.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const bool r = fail(error, QStringLiteral("cannot move the new file into place at ") + path);
        ::unlink(tmpl.constData());
        return r;
    }
    // Make the rename itself durable.
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}
