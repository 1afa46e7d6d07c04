/*
 * Handles files for the privileged helper: it builds checked paths, makes folders, takes over
 * staged files, rewrites files in place and verifies signed code. Failures travel one way, as a
 * false or empty return with a sentence in the optional error string. Tool inputs and copies
 * awaiting verification go into the private staging folder, which prepareStagingFolder() checks or
 * rebuilds before each use. Signature checks share the requirement text of CVLXPCVerifier, so
 * files and clients are held to the same team.
 */
#include "HelperFiles.h"

#include "CVLXPCVerifier.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/SecCode.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/SafeFileRead.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxNameBytes = 255;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The result is false whatever happens, so a bool function can end with "return refuse(...)";
// functions that return a path or an optional call it and then return their own empty value.
bool refuse(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

bool validName(const QString &name, const QString &alsoAllowed, QString *error)
{
    if (name.isEmpty())
        return refuse(error, QStringLiteral("the file name is empty"));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return refuse(error, QStringLiteral("\"%1\" is not a file name").arg(name));
    // The limit counts encoded bytes, not characters: 128 letters of two UTF-8 bytes each make 256
    // and are refused, although the name has only 128 characters.
    if (name.toUtf8().size() > kMaxNameBytes)
        return refuse(error, QStringLiteral("the file name is longer than %1 bytes").arg(kMaxNameBytes));
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                           c == QLatin1Char('_') || c == QLatin1Char('-');
        // A slash or NUL is refused even when alsoAllowed lists it: a slash would lead out of the
        // folder, and a NUL would end the path early in the system calls.
        if (c == QLatin1Char('/') || c.isNull() || (!plain && !alsoAllowed.contains(c)))
            return refuse(error, QStringLiteral("the file name \"%1\" holds a character that is not allowed")
                                     .arg(QString(name).replace(QChar(0), QStringLiteral("\\0"))));
    }
    return true;
}

} // namespace

QString namedPath(const QString &folder, const QString &name, QString *error, const QString &alsoAllowed)
{
    if (!validName(name, alsoAllowed, error))
        return {};
    // Resolves links in the folder part, so the returned path no longer depends on them. The
    // result is empty when the folder does not exist.
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || !QFileInfo(real).isDir()) {
        refuse(error, QStringLiteral("the folder %1 does not exist").arg(folder));
        return {};
    }
    // The root is the one real path that ends in a slash: "/" and "a" give "/a" rather than "//a",
    // while "/x" and "a" give "/x/a".
    return (real == QLatin1String("/") ? QString() : real) + QLatin1Char('/') + name;
}

QString containedPath(const QString &folder, const QString &name, QString *error, const QString &alsoAllowed)
{
    const QString path = namedPath(folder, name, error, alsoAllowed);
    if (path.isEmpty())
        return {};
    struct stat st {};
    // lstat looks at the entry itself, where stat would report on a link's target. When nothing is
    // there the call fails and the path is still returned, so a caller can create the file.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        refuse(error, QStringLiteral("%1 is a symbolic link").arg(path));
        return {};
    }
    return path;
}

bool makeFolders(const QString &path, QString *error)
{
    QString made;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Builds the path from the root one part at a time: "/a/b" tries "/a", then "/a/b".
        // Repeated and trailing slashes are skipped, and a path without parts succeeds with
        // nothing made.
        made += QLatin1Char('/') + part;
        const QByteArray encoded = QFile::encodeName(made);
        if (::mkdir(encoded.constData(), 0755) == 0)
            continue;
        struct stat st {};
        // An existing entry is the usual case for the upper parts. stat follows links here, so a
        // link to a folder counts as a folder.
        if (errno == EEXIST && ::stat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        return refuse(error, QStringLiteral("cannot create the folder %1: %2")
                     .arg(made, errno == EEXIST ? QStringLiteral("a file is in the way")
                                                : errnoText(errno)));
    }
    return true;
}

std::optional<QByteArray> takeStagedFile(const QString &path, off_t maxBytes, uid_t clientUid, QString *error)
{
    const QByteArray encoded = QFile::encodeName(path);
    QString reason;
    // The reasons are worded to follow "it" in the log line below, as in "refusing the staged file
    // /x: it has 2 links".
    auto acceptable = [&](const struct stat &st) {
        // A second link means the same content can be reached, and changed, under another name
        // that the unlink below would not remove.
        if (st.st_nlink != 1)
            return refuse(&reason, QStringLiteral("has %1 links").arg(qulonglong(st.st_nlink)));
        if (st.st_uid != clientUid)
            return refuse(&reason, QStringLiteral("is owned by user %1, not by the client's user %2")
                                       .arg(st.st_uid)
                                       .arg(clientUid));
        if (st.st_mode & (S_IWGRP | S_IWOTH))
            return refuse(&reason, QStringLiteral("is writable by others than its owner"));
        return true;
    };
    bool exists = false;
    QString readReason;
    std::optional<QByteArray> data = readFileSafely(AT_FDCWD, encoded.constData(), maxBytes, acceptable, &exists,
                                                    &readReason);
    if (data) {
        // Unlink only the file that was read, not one put in its place since.
        struct stat before {}, now {};
        const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool same = fd >= 0 && ::fstat(fd, &before) == 0 && ::lstat(encoded.constData(), &now) == 0 &&
                          before.st_dev == now.st_dev && before.st_ino == now.st_ino &&
                          before.st_uid == clientUid && before.st_nlink == 1;
        if (fd >= 0)
            ::close(fd);
        if (!same) {
            data.reset();
            reason = QStringLiteral("was replaced while it was read");
        } else if (::unlink(encoded.constData()) != 0) {
            // The bytes are dropped when the file cannot be removed, since a file left behind
            // could be taken a second time.
            data.reset();
            reason = QStringLiteral("cannot be removed: ") + errnoText(errno);
        }
    } else if (!exists) {
        reason = QStringLiteral("does not exist");
    } else if (reason.isEmpty()) {
        // A reason given by acceptable() is kept because it says more; the reader's own reason
        // serves only when that check found nothing wrong or never ran.
        reason = readReason;
    }
    if (!data) {
        systemLog(LOG_ERR, QStringLiteral("refusing the staged file %1: it %2").arg(path, reason));
        if (error)
            *error = reason;
    }
    return data;
}

bool rewriteFileInPlace(const QString &path, const QByteArray &data, QString *error)
{
    const QByteArray encoded = QFile::encodeName(path);
    // The reason of a failed write, or empty.
    auto writeAll = [&](const QByteArray &bytes) -> QString {
        // Truncating keeps the same inode. Replacing the file by a rename would leave whoever has
        // it open looking at the old one.
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return errnoText(errno);
        qsizetype done = 0;
        while (done < bytes.size()) {
            // One write may accept fewer bytes than offered: if 6 of 10 are taken, done is 6 and
            // the next call offers the remaining 4. An interrupted call is repeated from the same
            // place.
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const QString why = n < 0 ? errnoText(errno) : QStringLiteral("nothing was written");
                ::close(fd);
                return why;
            }
            done += n;
        }
        const QString why = ::fsync(fd) == 0 ? QString() : errnoText(errno);
        // A close error is reported only when fsync succeeded, so the first failure is the one the
        // caller reads.
        if (::close(fd) != 0 && why.isEmpty())
            return errnoText(errno);
        return why;
    };
    // Unset means that there was no file, which differs from a file with empty content: only an
    // existing file gets a backup and is restored.
    std::optional<QByteArray> before;
    if (QFileInfo::exists(path)) {
        QFile current(path);
        if (!current.open(QIODevice::ReadOnly))
            return refuse(error, QStringLiteral("cannot read %1: %2").arg(path, current.errorString()));
        before = current.readAll();
    }
    const QString backup = path + QStringLiteral(".tarvo-backup");
    // The backup has to be complete before writeAll() runs, because opening with O_TRUNC discards
    // the old content at once. If it fails, the file has not been touched.
    if (before && !writeFileAtomically(backup, *before, error, 0644))
        return false;
    if (const QString why = writeAll(data); !why.isEmpty()) {
        // The backup goes only once the old content is back in place. If the restore fails too, it
        // stays as the remaining copy.
        if (before && writeAll(*before).isEmpty())
            QFile::remove(backup);
        return refuse(error, QStringLiteral("cannot write %1: %2").arg(path, why));
    }
    QFile::remove(backup);
    return true;
}

QString helperStagingFolder()
{
    return sysPath(QStringLiteral("/var/run/tarvoapp.pf.helper/"));
}

bool prepareStagingFolder(QString *error)
{
    QString folder = helperStagingFolder();
    // The trailing slash has to go before lstat: with it, the system would resolve a link at this
    // path and report on its target.
    folder.chop(1);
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) == 0) {
        // The mask takes in the setuid, setgid and sticky bits, so the mode must be exactly 0700;
        // 01700, for example, leads to a rebuild.
        if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700)
            return true;
        systemLog(LOG_NOTICE, QStringLiteral("replacing what was found at %1").arg(folder));
        // A link goes by itself; its target is left alone.
        const bool removed = S_ISDIR(st.st_mode) ? QDir(folder).removeRecursively()
                                                 : ::unlink(encoded.constData()) == 0;
        if (!removed)
            return refuse(error, QStringLiteral("cannot remove %1").arg(folder));
    }
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
        return refuse(error, QStringLiteral("cannot create the folder above %1").arg(folder));
    // mkdir, unlike mkpath, fails when something already stands at the path, so a folder made by
    // someone else in the meantime is not adopted. chmod follows because the umask can strip bits
    // from mkdir's mode: 0277 would leave 0500.
    if (::mkdir(encoded.constData(), 0700) != 0 || ::chmod(encoded.constData(), 0700) != 0)
        return refuse(error, QStringLiteral("cannot create %1: %2").arg(folder, errnoText(errno)));
    return true;
}

std::optional<ToolInput> ToolInput::write(const QByteArray &contents, QString *error)
{
    if (!prepareStagingFolder(error))
        return std::nullopt;
    QByteArray name = QFile::encodeName(helperStagingFolder()) + "input.XXXXXX";
    // mkstemp creates a new file and writes the chosen name over the X's in this buffer, so the
    // path can be read from it only afterwards.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        refuse(error, QStringLiteral("cannot create a file in %1: %2").arg(helperStagingFolder(), errnoText(errno)));
        return std::nullopt;
    }
    // Takes ownership before the first byte is written, so the early returns below remove the
    // partial file through the destructor.
    ToolInput input(QFile::decodeName(name));
    qsizetype done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.constData() + done, size_t(contents.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            refuse(error, QStringLiteral("cannot write %1: %2").arg(input.path(), errnoText(errno)));
            ::close(fd);
            return std::nullopt;
        }
        done += n;
    }
    // Some file systems report a failed write only at close, so the input counts as written only
    // after this succeeds.
    if (::close(fd) != 0) {
        refuse(error, QStringLiteral("cannot write %1: %2").arg(input.path(), errnoText(errno)));
        return std::nullopt;
    }
    return input;
}

// Empties the source, whose destructor then unlinks nothing. Without this, returning from write()
// would delete the file before the caller could use it.
ToolInput::ToolInput(ToolInput &&other) noexcept : m_path(std::exchange(other.m_path, {})) {}

ToolInput::~ToolInput()
{
    if (!m_path.isEmpty())
        ::unlink(QFile::encodeName(m_path).constData());
}

bool isSuiteCode(const QString &path, const QString &identifier, QString *error)
{
    // An identifier narrows the requirement: "x" adds the clause and identifier "x" to the team's
    // text. An empty one accepts whatever the team has signed.
    QString text = CVLXPCVerifier::requirementText();
    if (!identifier.isEmpty())
        text += QStringLiteral(" and identifier \"%1\"").arg(identifier);
    SecStaticCodeRef code;
    SecRequirementRef requirement;
    if (SecStaticCodeCreateWithPath(path, kSecCSDefaultFlags, &code) == errSecSuccess &&
        SecRequirementCreateWithString(text, kSecCSDefaultFlags, &requirement) == errSecSuccess &&
        SecStaticCodeCheckValidity(code, kSecCSDefaultFlags, requirement) == errSecSuccess)
        return true;
    return refuse(error, identifier.isEmpty()
                             ? QStringLiteral("%1 is not signed by the suite").arg(path)
                             : QStringLiteral("%1 is not signed by the suite as %2").arg(path, identifier));
}

std::optional<QByteArray> takeVerifiedCarriedFile(const QString &path, const QString &identifier, QString *error)
{
    constexpr off_t kMaxCarriedFile = 16 * 1024 * 1024;
    QString reason;
    // Both files are read into memory once, and everything after works on those bytes. What the
    // client does to its files later cannot alter what is verified or returned.
    const std::optional<QByteArray> data =
        readFileSafely(AT_FDCWD, QFile::encodeName(path).constData(), kMaxCarriedFile, {}, nullptr, &reason);
    const QString signaturePath = CodeSignature::pathFor(path);
    const std::optional<QByteArray> signature = readFileSafely(
        AT_FDCWD, QFile::encodeName(signaturePath).constData(), CodeSignature::kMaxSize, {}, nullptr, &reason);
    if (!data || !signature) {
        refuse(error, QStringLiteral("%1 %2").arg(data ? signaturePath : path, reason));
        return std::nullopt;
    }
    if (!prepareStagingFolder(error))
        return std::nullopt;
    // A fresh folder for each call lets the copy keep its own file name, with the signature placed
    // beside it, without colliding with another call for the same file.
    QByteArray folder = QFile::encodeName(helperStagingFolder()) + "carried.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        refuse(error, QStringLiteral("cannot make a folder in %1: %2").arg(helperStagingFolder(), errnoText(errno)));
        return std::nullopt;
    }
    const QString copy = QFile::decodeName(folder) + QLatin1Char('/') + QFileInfo(path).fileName();
    bool verified = writeFileAtomically(copy, *data, error, 0600) &&
                    writeFileAtomically(CodeSignature::pathFor(copy), *signature, error, 0600);
    // isSuiteCode() gets no error string here because its message would name the temporary copy;
    // the caller is told the original path instead.
    if (verified && !isSuiteCode(copy, identifier)) {
        verified = false;
        refuse(error, QStringLiteral("%1 is not signed by the suite as %2").arg(path, identifier));
    }
    // Runs whether or not the check passed, so no copy outlives the call. The caller gets the
    // bytes from memory, the same ones that were written out and verified.
    QDir(QFile::decodeName(folder)).removeRecursively();
    return verified ? data : std::nullopt;
}
