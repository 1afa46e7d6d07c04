#include "SecCode.h"

#include "FileDigests.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SafeFileRead.h"
#include "platform/xpc/XPCAuditToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// "X.app/Contents/MacOS/X" -> "X.app"; empty when the file is not a bundle's.
QString bundleOfExecutable(const QString &executable)
{
    const QDir macos = QFileInfo(executable).dir();
    if (macos.dirName() != QLatin1String("MacOS"))
        return {};
    QDir contents = macos;
    if (!contents.cdUp() || contents.dirName() != QLatin1String("Contents"))
        return {};
    QDir bundle = contents;
    if (!bundle.cdUp() || !QFileInfo::exists(contents.filePath(QStringLiteral("Info.plist"))))
        return {};
    return bundle.absolutePath();
}

// Variables that make the loader (or Qt's plugin loader) run code that the
// signature does not cover.
const char *const kInjectionVariables[] = {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "QT_PLUGIN_PATH",
                                           "QT_QPA_PLATFORM_PLUGIN_PATH"};

bool entitled(const CodeDirectory &d, const char *key)
{
    return d.entitlements && d.entitlements->value(QLatin1String(key)).toLongLong() == 1;
}

// Folders the system's own libraries come from.
const char *const kSystemLibraryFolders[] = {"/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/"};

bool isSignedLibrary(const QString &path)
{
    SecStaticCodeRef code;
    return SecStaticCode::createWithPath(path, &code) == errSecSuccess && code
        && code->checkValidity(nullptr, std::nullopt, nullptr) == errSecSuccess;
}

// Whether the file at `path`, as this process sees it, is the file the
// kernel lists a mapping of (device "major:minor" in hex, inode). The path
// text alone could name another file for a process with mounts of its own.
bool sameFileHere(const QByteArray &path, const QByteArray &device, const QByteArray &inode)
{
    const QList<QByteArray> parts = device.split(':');
    bool okMajor = false, okMinor = false, okInode = false;
    const unsigned major = parts.size() == 2 ? parts[0].toUInt(&okMajor, 16) : 0;
    const unsigned minor = parts.size() == 2 ? parts[1].toUInt(&okMinor, 16) : 0;
    const qulonglong ino = inode.toULongLong(&okInode);
    struct stat st {};
    return okMajor && okMinor && okInode && ::stat(path.constData(), &st) == 0 && st.st_dev == makedev(major, minor)
        && qulonglong(st.st_ino) == ino;
}

// Every file mapped executable into the process is the program itself, a
// library of the system's folders, or signed, and is the file this process
// finds at the path listed; no executable memory lacks a file. Unlike the environment, the kernel keeps this
// list and the process cannot rewrite it.
bool loadedCodeIsVouchedFor(pid_t pid)
{
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (exe.isEmpty() || !maps.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 kLimit = 64 * 1024 * 1024;
    const QByteArray all = maps.read(kLimit);
    if (all.size() >= kLimit || all.isEmpty())
        return false;
    QSet<QByteArray> vouched;
    for (const QByteArray &line : all.split('\n')) {
        // address perms offset dev inode [path]; the path may hold blanks.
        int field = 0;
        qsizetype at = 0;
        QByteArray perms, device, inode;
        while (field < 5 && at < line.size()) {
            const qsizetype end = line.indexOf(' ', at);
            if (end < 0)
                break;
            if (field == 1)
                perms = line.mid(at, end - at);
            else if (field == 3)
                device = line.mid(at, end - at);
            else if (field == 4)
                inode = line.mid(at, end - at);
            at = end + 1;
            while (at < line.size() && line[at] == ' ')
                ++at;
            ++field;
        }
        if (field < 5 || perms.size() < 3 || perms[2] != 'x')
            continue;
        const QByteArray path = line.mid(at);
        if (path == "[vdso]" || path == "[vsyscall]" || path == "[uprobes]")
            continue;   // the kernel's own pages
        // Code with no file behind it (anonymous memory, named or not, a
        // memfd, the stack or heap) is covered by no signature: it is where
        // a library that hides from this check moves its own.
        if (path.isEmpty() || path.startsWith('[') || path.startsWith("/memfd:"))
            return false;
        if (vouched.contains(path))
            continue;
        // The program itself is found through the kernel's own link, so a
        // program replaced on disk while it runs stays the one it runs.
        const bool program = QString::fromLocal8Bit(path) == exe;
        if (!sameFileHere(program ? "/proc/" + QByteArray::number(pid) + "/exe" : path, device, inode))
            return false;
        bool ok = program;
        for (const char *folder : kSystemLibraryFolders)
            ok = ok || (path.startsWith(folder) && !path.contains("/../") && !path.endsWith(" (deleted)"));
        if (!ok && !path.endsWith(" (deleted)"))
            ok = isSignedLibrary(QString::fromLocal8Bit(path));
        if (!ok)
            return false;
        vouched.insert(path);
    }
    return true;
}

// What the hardened runtime promises on its home platform, checked from the
// outside here: no code but the program's own and the system's libraries
// was loaded, the process was not started with the loader's injection
// variables, and no debugger is attached.
bool runtimeIsIntact(pid_t pid, const CodeDirectory &d)
{
    if (!(d.flags & kSecCodeSignatureRuntime))
        return true;
    if (!entitled(d, "com.apple.security.cs.disable-library-validation") && !loadedCodeIsVouchedFor(pid))
        return false;
    if (!entitled(d, "com.apple.security.cs.allow-dyld-environment-variables")) {
        // The environment is only a first filter (the process may rewrite
        // it); one that cannot be read cannot be vouched for.
        QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        constexpr qint64 kLimit = 16 * 1024 * 1024;
        const QByteArray all = file.read(kLimit);
        if (all.size() >= kLimit)
            return false;
        for (const QByteArray &entry : all.split('\0')) {
            for (const char *name : kInjectionVariables) {
                if (entry.startsWith(QByteArray(name) + '=') && entry.size() > qsizetype(strlen(name)) + 1)
                    return false;
            }
        }
    }
    if (!entitled(d, "com.apple.security.get-task-allow")) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("TracerPid:"))
                return line.mid(10).trimmed() == "0";
        }
        return false;
    }
    return true;
}

} // namespace

OSStatus SecStaticCode::createWithPath(const QString &path, SecStaticCodeRef *code)
{
    *code = nullptr;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return errSecCSStaticCodeNotFound;
    auto result = std::make_shared<SecStaticCode>();
    if (info.isDir()) {
        const QString plistPath = info.absoluteFilePath() + QStringLiteral("/Contents/Info.plist");
        auto plist = PropertyList::readFile(plistPath);
        if (!plist || plist->typeId() != QMetaType::QVariantMap)
            return errSecCSBadObjectFormat;
        const QString exe = plist->toMap().value(QStringLiteral("CFBundleExecutable")).toString();
        if (exe.isEmpty() || exe.contains(QLatin1Char('/')))
            return errSecCSBadObjectFormat;
        result->m_bundlePath = info.absoluteFilePath();
        result->m_executablePath = result->m_bundlePath + QStringLiteral("/Contents/MacOS/") + exe;
        if (!QFileInfo(result->m_executablePath).isFile())
            return errSecCSStaticCodeNotFound;
    } else {
        result->m_executablePath = info.absoluteFilePath();
        result->m_bundlePath = bundleOfExecutable(result->m_executablePath);
    }
    const QString sigPath = CodeSignature::pathFor(result->m_executablePath);
    auto bytes = readFileSafely(AT_FDCWD, sigPath.toLocal8Bit().constData(), CodeSignature::kMaxSize, {},
                                &result->m_hasSignatureFile);
    if (bytes) {
        QString why;
        result->m_signature = CodeSignature::fromData(*bytes, &why);
        if (!result->m_signature)
            result->m_signatureProblem = why;
    } else if (result->m_hasSignatureFile) {
        result->m_signatureProblem = QStringLiteral("the signature file cannot be read");
    }
    *code = result;
    return errSecSuccess;
}

QVariantMap SecStaticCode::signingInformation() const
{
    QVariantMap info;
    info.insert(kSecCodeInfoMainExecutable, m_executablePath);
    if (!m_signature)
        return info;
    const CodeDirectory &d = m_signature->directory();
    info.insert(kSecCodeInfoIdentifier, d.identifier);
    if (!d.teamIdentifier.isEmpty())
        info.insert(kSecCodeInfoTeamIdentifier, d.teamIdentifier);
    info.insert(kSecCodeInfoFlags, qlonglong(d.flags));
    if (d.entitlements)
        info.insert(kSecCodeInfoEntitlementsDict, *d.entitlements);
    if (d.infoPlist)
        info.insert(kSecCodeInfoPList, *d.infoPlist);
    info.insert(kSecCodeInfoSource, QStringLiteral("detached"));
    info.insert(kSecCodeInfoFormat, d.format);
    info.insert(kSecCodeInfoUnique, m_signature->uniqueHash());
    info.insert(kSecCodeInfoTimestamp, d.signingTime);
    QVariantList certs;
    for (const SecCertificateRef &c : m_signature->certificates())
        certs.append(QVariant::fromValue(c));
    info.insert(kSecCodeInfoCertificates, certs);
    return info;
}

OSStatus SecStaticCode::checkValidity(const SecRequirementRef &requirement,
                                      const std::optional<QByteArray> &executableHash, QVariantMap *errorInfo) const
{
    if (!m_hasSignatureFile)
        return errSecCSUnsigned;
    if (!m_signature)
        return errSecCSSignatureFailed;
    const OSStatus chain = m_signature->verify(true);
    if (chain != errSecSuccess)
        return chain;
    const CodeDirectory &d = m_signature->directory();
    const std::optional<QByteArray> hash = executableHash ? executableHash : FileDigests::ofFile(m_executablePath);
    if (!hash || *hash != d.executableHash)
        return errSecCSSignatureFailed;
    // A program signed on its own (at build time) and later placed in a
    // bundle vouches for itself only; a bundle signature seals the files.
    if (!m_bundlePath.isEmpty() && d.format == kCodeFormatBundle) {
        const QString contents = m_bundlePath + QStringLiteral("/Contents");
        const QString exeRelative = m_executablePath.mid(contents.size() + 1);
        const auto current =
            CodeSignature::sealResources(contents, {exeRelative, CodeSignature::pathFor(exeRelative)});
        if (!current)
            return errSecCSBadResource;
        QVariantList altered, added, missing;
        for (const QString &key : d.resources.keys()) {
            if (!current->contains(key))
                missing.append(key);
            else if (current->value(key).toByteArray() != d.resources.value(key).toByteArray())
                altered.append(key);
        }
        for (const QString &key : current->keys()) {
            if (!d.resources.contains(key))
                added.append(key);
        }
        if (!altered.isEmpty() || !added.isEmpty() || !missing.isEmpty()) {
            if (errorInfo) {
                if (!altered.isEmpty())
                    errorInfo->insert(kSecCFErrorResourceAltered, altered);
                if (!added.isEmpty())
                    errorInfo->insert(kSecCFErrorResourceAdded, added);
                if (!missing.isEmpty())
                    errorInfo->insert(kSecCFErrorResourceMissing, missing);
            }
            return errSecCSBadResource;
        }
    }
    if (requirement) {
        SecRequirement::Subject subject;
        subject.identifier = d.identifier;
        subject.certificates = m_signature->certificates();
        subject.anchorTrusted = m_signature->anchorIsTrusted();
        if (!requirement->evaluate(subject))
            return errSecCSReqFailed;
    }
    return errSecSuccess;
}

OSStatus SecCode::checkValidity(const SecRequirementRef &requirement) const
{
    // The running image, not whatever now lies at the path.
    const QByteArray exeLink = QStringLiteral("/proc/%1/exe").arg(m_token.processIdentifier()).toLocal8Bit();
    if (!auditTokenIsCurrent(m_token))
        return errSecCSNoSuchCode;
    int fd = open(exeLink.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errSecCSNoSuchCode;
    const auto hash = FileDigests::ofDescriptor(fd);
    close(fd);
    if (!hash)
        return errSecCSNoSuchCode;
    const OSStatus status = m_static->checkValidity(requirement, hash, nullptr);
    if (status != errSecSuccess)
        return status;
    if (!runtimeIsIntact(m_token.processIdentifier(), m_static->signature()->directory()))
        return errSecCSGuestInvalid;
    // The pid may have been reused while the process was looked at.
    return auditTokenIsCurrent(m_token) ? errSecSuccess : errSecCSNoSuchCode;
}

QString SecCSError::description() const
{
    QString text = SecCopyErrorMessageString(code);
    return text.isEmpty() ? QStringLiteral("Undefined error") : text;
}

OSStatus SecStaticCodeCreateWithPath(const QString &path, SecCSFlags flags, SecStaticCodeRef *staticCode)
{
    if (!staticCode)
        return errSecCSObjectRequired;
    *staticCode = nullptr;
    if (flags != kSecCSDefaultFlags)
        return errSecCSInvalidFlags;
    return SecStaticCode::createWithPath(path, staticCode);
}

OSStatus SecCodeCopyGuestWithAttributes(const SecCodeRef &host, const QVariantMap &attributes, SecCSFlags flags,
                                        SecCodeRef *guest)
{
    if (!guest)
        return errSecCSObjectRequired;
    *guest = nullptr;
    if (host)
        return errSecCSUnimplemented;   // only the system hosts guests here
    if (flags != kSecCSDefaultFlags)
        return errSecCSInvalidFlags;
    if (attributes.size() != 1 || !attributes.contains(kSecGuestAttributeAudit))
        return errSecCSUnsupportedGuestAttributes;
    const QVariant tokenValue = attributes.value(kSecGuestAttributeAudit);
    if (tokenValue.typeId() != QMetaType::QByteArray)
        return errSecCSInvalidAttributeValues;
    const auto token = XPCAuditToken::fromData(tokenValue.toByteArray());
    if (!token || token->processIdentifier() <= 0)
        return errSecCSInvalidAttributeValues;
    // Empty once the process the token names has gone, even if its pid
    // belongs to another process by now.
    const QString path = executablePathForAuditToken(*token);
    if (path.isEmpty())
        return errSecCSNoSuchCode;
    auto code = std::make_shared<SecCode>();
    code->m_token = *token;
    SecStaticCodeRef staticCode;
    if (SecStaticCode::createWithPath(path, &staticCode) != errSecSuccess)
        return errSecCSNoSuchCode;
    code->m_static = staticCode;
    *guest = code;
    return errSecSuccess;
}

OSStatus SecCodeCopyStaticCode(const SecCodeRef &code, SecCSFlags flags, SecStaticCodeRef *staticCode)
{
    if (!staticCode)
        return errSecCSObjectRequired;
    *staticCode = nullptr;
    if (!code)
        return errSecCSInvalidObjectRef;
    if (flags != kSecCSDefaultFlags)
        return errSecCSInvalidFlags;
    *staticCode = code->staticCode();
    return errSecSuccess;
}

OSStatus SecCodeCopySigningInformation(const SecStaticCodeRef &code, SecCSFlags, QVariantMap *information)
{
    if (!information)
        return errSecCSObjectRequired;
    information->clear();
    if (!code)
        return errSecCSInvalidObjectRef;
    *information = code->signingInformation();
    return errSecSuccess;
}

OSStatus SecCodeCopySigningInformation(const SecCodeRef &code, SecCSFlags flags, QVariantMap *information)
{
    return SecCodeCopySigningInformation(code ? code->staticCode() : nullptr, flags, information);
}

OSStatus SecCodeCheckValidity(const SecCodeRef &code, SecCSFlags, const SecRequirementRef &requirement)
{
    if (!code)
        return errSecCSInvalidObjectRef;
    return code->checkValidity(requirement);
}

OSStatus SecStaticCodeCheckValidity(const SecStaticCodeRef &code, SecCSFlags flags,
                                    const SecRequirementRef &requirement)
{
    return SecStaticCodeCheckValidityWithErrors(code, flags, requirement, nullptr);
}

OSStatus SecStaticCodeCheckValidityWithErrors(const SecStaticCodeRef &code, SecCSFlags,
                                              const SecRequirementRef &requirement, std::optional<SecCSError> *error)
{
    if (error)
        error->reset();
    if (!code)
        return errSecCSInvalidObjectRef;
    QVariantMap info;
    const OSStatus status = code->checkValidity(requirement, std::nullopt, &info);
    if (status != errSecSuccess && error)
        *error = SecCSError{status, info};
    return status;
}

OSStatus SecCodeCopyDesignatedRequirement(const SecStaticCodeRef &code, SecCSFlags, SecRequirementRef *requirement)
{
    if (!requirement)
        return errSecCSObjectRequired;
    *requirement = nullptr;
    if (!code)
        return errSecCSInvalidObjectRef;
    if (!code->signature())
        return code->hasSignatureFile() ? errSecCSSignatureFailed : errSecCSUnsigned;
    const CodeDirectory &d = code->signature()->directory();
    auto quoted = [](QString s) {
        s.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QLatin1Char('"') + s + QLatin1Char('"');
    };
    QString text = QStringLiteral("identifier ") + quoted(d.identifier) + QStringLiteral(" and anchor apple generic");
    if (!d.teamIdentifier.isEmpty())
        text += QStringLiteral(" and certificate leaf[subject.OU] = ") + quoted(d.teamIdentifier);
    return SecRequirementCreateWithString(text, kSecCSDefaultFlags, requirement);
}

QString SecCopyErrorMessageString(OSStatus status)
{
    switch (status) {
    case errSecSuccess: return QStringLiteral("No error.");
    case errSecCSUnimplemented: return QStringLiteral("Function or operation not implemented.");
    case errSecCSInvalidObjectRef: return QStringLiteral("Invalid API object reference.");
    case errSecCSInvalidFlags: return QStringLiteral("Invalid or inappropriate API flag(s) specified.");
    case errSecCSObjectRequired: return QStringLiteral("A required argument was missing.");
    case errSecCSStaticCodeNotFound: return QStringLiteral("The code on disk was not found.");
    case errSecCSUnsupportedGuestAttributes: return QStringLiteral("Unsupported guest attributes.");
    case errSecCSInvalidAttributeValues: return QStringLiteral("Invalid attribute values.");
    case errSecCSNoSuchCode: return QStringLiteral("No such code, or the process has exited.");
    case errSecCSGuestInvalid: return QStringLiteral("The code is no longer valid.");
    case errSecCSUnsigned: return QStringLiteral("The code object is not signed at all.");
    case errSecCSSignatureFailed: return QStringLiteral("Invalid signature (code or signature have been modified).");
    case errSecCSSignatureNotVerifiable: return QStringLiteral("The signature cannot be verified (untrusted or expired certificate chain).");
    case errSecCSBadResource: return QStringLiteral("A sealed resource is missing, added or invalid.");
    case errSecCSReqInvalid: return QStringLiteral("Invalid or corrupted code requirement.");
    case errSecCSReqFailed: return QStringLiteral("The code failed to satisfy the code requirement.");
    case errSecCSBadObjectFormat: return QStringLiteral("The object is not in a format the signing services understand.");
    case errSecCSInternalError: return QStringLiteral("Internal error in the code signing services.");
    default: return {};
    }
}
