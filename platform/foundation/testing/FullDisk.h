#pragma once
// A folder on a small file system of its own (tmpfs) that a test fills to
// the last byte and frees again, to see what the suite does on a full disk.
// Mounting needs root: mounted() is false elsewhere, with the reason.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class FullDisk {
public:
    // The folder gets `mode` and belongs to root, as private folders of the
    // suite do by default.
    explicit FullDisk(const QString &folder, int mode = 0700, int kilobytes = 512) : m_folder(folder)
    {
        if (::geteuid() != 0) {
            m_problem = QStringLiteral("mounting a small file system needs root");
            return;
        }
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=" + QByteArray::number(mode, 8);
        if (::mount("tarvo-full-disk", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            m_problem = QStringLiteral("cannot mount a file system at %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~FullDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString problem() const { return m_problem; }

    // Takes every free byte; true once a write is refused for want of space.
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const QByteArray block(4096, 'x');
        bool full = false;
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
            if (n < 0) {
                full = errno == ENOSPC;
                break;
            }
        }
        ::close(fd);
        return full;
    }
    void free() { QFile::remove(filler()); }

private:
    // Not a hidden name: some folders' owners clear hidden files they do
    // not know (the apply's leftovers) and would free the disk themselves.
    QString filler() const { return m_folder + QStringLiteral("/full-disk-filler"); }
    QString m_folder;
    QString m_problem;
    bool m_mounted = false;
};
