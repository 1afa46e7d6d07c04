/*
 * Keeps the trusted anchors as one file each in a folder below the system root. Reading goes
 * through stages: the folder chain is checked by name, the opened folder by descriptor, each file
 * as it is read, and at last the certificate itself. Trust questions go through that same reading
 * every time, with nothing cached, so a changed store takes effect at the next call.
 */
#include "TrustStore.h"

#include "platform/foundation/AtomicFile.h"
#include "CodeSignCrypto.h"
#include "platform/foundation/SafeFileRead.h"
#include "platform/foundation/SysPath.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t kMaxAnchorFileSize = 64 * 1024;
const QString kSuffix = QStringLiteral(".anchor");

bool trustedOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Shared by the folder walk, the opened store folder and each anchor file. For an owner that
// passes, a folder with mode 1777 is accepted, one with 0775 is not, and a file with 0644 is.
bool safeMode(const struct stat &st)
{
    if (!trustedOwner(st.st_uid))
        return false;
    // A sticky folder (like /tmp) lets others add entries but not replace ours.
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
        return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Checks the store folder and every folder above it up to the system root.
bool folderChainIsSafe(const QString &folder, QString *problem)
{
    // The walk ends at the system root, so folders above a root set elsewhere are not looked at.
    // With the real root it visits /etc/codesign/anchors, /etc/codesign, /etc and then /.
    const QString root = systemRoot().isEmpty() ? QStringLiteral("/") : systemRoot();
    QString current = QDir::cleanPath(folder);
    for (;;) {
        struct stat st {};
        // lstat reports a symbolic link as a link and not as a folder, so a link anywhere in the
        // chain is refused here.
        if (lstat(current.toLocal8Bit().constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (problem)
                *problem = current + QStringLiteral(" is not a folder");
            return false;
        }
        // The store folder itself must never be open to others, sticky or not.
        const bool isStore = current == QDir::cleanPath(folder);
        if (!safeMode(st) || (isStore && (st.st_mode & (S_IWGRP | S_IWOTH)))) {
            if (problem)
                *problem = current + QStringLiteral(" can be changed by other users");
            return false;
        }
        if (current == root || current == QStringLiteral("/"))
            return true;
        const QString parent = QFileInfo(current).path();
        // Stops the loop for a path that cannot get any shorter, such as "." for a relative one.
        if (parent == current)
            return true;
        current = parent;
    }
}

} // namespace

QString TrustStore::path()
{
    return sysPath(QStringLiteral("/etc/codesign/anchors"));
}

// An empty list means no trust. The problem text is set only when the folder chain fails, so an
// empty list without it can also mean an empty store or one that could not be opened.
QList<SecCertificateRef> TrustStore::anchors(QString *problem)
{
    QList<SecCertificateRef> result;
    const QString folder = path();
    if (!folderChainIsSafe(folder, problem))
        return result;
    int dirFd = open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return result;
    // Re-check the folder we actually opened, not just the name.
    struct stat st {};
    if (fstat(dirFd, &st) != 0 || !safeMode(st) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        close(dirFd);
        return result;
    }
    // closedir closes the descriptor its stream was made from, yet dirFd is still needed to open
    // the entries, so the listing gets a duplicate. Once fdopendir succeeds the stream owns
    // listFd; when it fails, listFd is closed here.
    const int listFd = dup(dirFd);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir && listFd >= 0)
        close(listFd);
    if (dir) {
        while (dirent *entry = readdir(dir)) {
            const QString name = QString::fromLocal8Bit(entry->d_name);
            if (!name.endsWith(kSuffix))
                continue;
            // Opened relative to the checked folder, so renaming a folder above cannot redirect
            // the read. The raw entry name is passed because the decoded one may not convert back
            // to the same bytes. One unusable file is skipped without dropping the others.
            const auto data = readFileSafely(dirFd, entry->d_name, kMaxAnchorFileSize, safeMode);
            if (!data || data->isEmpty())
                continue;
            SecCertificateRef cert = SecCertificate::fromData(*data);
            // Only a genuine self-signed authority can be an anchor.
            if (cert && cert->isCertificateAuthority() && cert->isSelfSigned())
                result.append(cert);
        }
        closedir(dir);
    }
    close(dirFd);
    return result;
}

bool TrustStore::isTrustedAnchor(const SecCertificate &certificate)
{
    const auto list = anchors();
    for (const SecCertificateRef &anchor : list) {
        // Key and subject decide, not the whole certificate, so a reissued anchor with the same
        // two still matches.
        if (anchor->publicKey() == certificate.publicKey() && anchor->subject() == certificate.subject())
            return true;
    }
    return false;
}

QString TrustStore::fileNameFor(const SecCertificate &anchor)
{
    // The first 32 hex digits are 16 bytes of the key's hash. The name depends on the key alone,
    // so adding an anchor with the same key again replaces its file.
    return QString::fromLatin1(CodeSignCrypto::sha256(anchor.publicKey()).toHex().left(32)) + kSuffix;
}

bool TrustStore::addAnchor(const SecCertificateRef &anchor, QString *error)
{
    // The same conditions anchors() applies, so nothing is stored that reading would skip.
    if (!anchor || !anchor->isCertificateAuthority() || !anchor->isSelfSigned()) {
        if (error)
            *error = QStringLiteral("not a self-signed certificate authority");
        return false;
    }
    const QString folder = path();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create ") + folder;
        return false;
    }
    // mkpath leaves the mode to the umask: with 002 the folder would get 0775, and anchors() would
    // then refuse the whole store.
    chmod(folder.toLocal8Bit().constData(), 0755);
    return writeFileAtomically(folder + QLatin1Char('/') + fileNameFor(*anchor), anchor->data(), error, 0644);
}
