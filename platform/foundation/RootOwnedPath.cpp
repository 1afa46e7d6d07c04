#include "RootOwnedPath.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

QString pathOnlyRootChanges(const QString &path, QString *why)
{
    char real[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), real)) {
        *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    QByteArray current(real);
    struct stat st {};
    if (::lstat(current.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("%1 is not a regular file").arg(QFile::decodeName(current));
        return {};
    }
    const QString resolved = QFile::decodeName(current);
    for (bool file = true;; file = false) {
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) && (file || !(st.st_mode & S_ISVTX));
        if (st.st_uid != 0 || othersWrite) {
            *why = QStringLiteral("%1: %2 %3").arg(path,
                                                    st.st_uid != 0 ? QStringLiteral("root does not own")
                                                                   : QStringLiteral("others may change"),
                                                    QFile::decodeName(current));
            return {};
        }
        if (current == "/")
            return resolved;
        const qsizetype slash = current.lastIndexOf('/');
        current.truncate(slash > 0 ? slash : 1);
        if (::stat(current.constData(), &st) != 0) {
            *why = QStringLiteral("%1: %2").arg(QFile::decodeName(current), QString::fromLocal8Bit(std::strerror(errno)));
            return {};
        }
    }
}
