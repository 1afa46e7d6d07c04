#include "AtomicFile.h"
#include "PrivateFolder.h"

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

std::optional<StagedFile> StagedFile::stage(const QString &path, const QByteArray &data, QString *error, int mode)
{
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    QByteArray tmpl = dir + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        fail(error, QStringLiteral("cannot create a temporary file in ") + info.absolutePath());
        return std::nullopt;
    }
    auto cleanup = [&](const QString &what) -> std::optional<StagedFile> {
        fail(error, what);
        ::close(fd);
        ::unlink(tmpl.constData());
        return std::nullopt;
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
    // A set-group-ID program writes its user's files with the user's group,
    // not the one it borrowed and every user running it holds.
    if (::getegid() != ::getgid() && !keepUsersGroup(fd))
        return cleanup(QStringLiteral("cannot give the user's group to ") + path);
    if (::fsync(fd) != 0)
        return cleanup(QStringLiteral("cannot flush ") + path);
    if (::close(fd) != 0) {
        fail(error, QStringLiteral("cannot close ") + path);
        ::unlink(tmpl.constData());
        return std::nullopt;
    }
    return StagedFile(info.absoluteFilePath(), tmpl);
}

StagedFile::StagedFile(StagedFile &&other) noexcept
    : m_path(std::move(other.m_path)), m_temporary(std::exchange(other.m_temporary, {}))
{
}

StagedFile::~StagedFile()
{
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
}

bool StagedFile::commit(QString *error)
{
    if (m_temporary.isEmpty()) {
        errno = EINVAL;
        return fail(error, QStringLiteral("nothing staged for ") + m_path);
    }
    if (::rename(m_temporary.constData(), QFile::encodeName(m_path).constData()) != 0)
        return fail(error, QStringLiteral("cannot move the new file into place at ") + m_path);
    m_temporary.clear();
    // Make the rename itself durable.
    const int dfd = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error, int mode)
{
    std::optional<StagedFile> staged = StagedFile::stage(path, data, error, mode);
    return staged && staged->commit(error);
}
