/*
 * Decides whether a helper program may be installed for an application, and puts it in place. A
 * peer's audit token is first turned into the signed application bundle it runs from; the helper
 * that bundle carries is then copied into a private staging folder, the copy is verified, and the
 * copy is renamed to its final name. After staging, the checks and the install work on the copy's
 * path, so a later change to the bundle's file does not reach them. A failing step leaves its
 * reason in the caller's string, and destroying the staged object removes what was not committed.
 */
#include "HelperBlessing.h"

#include "platform/foundation/ErrorText.h"
#include "platform/codesign/SecCode.h"
#include "platform/codesign/SecRequirement.h"
#include "platform/codesign/SuiteCode.h"
#include "platform/foundation/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Judges the signed code at `executable` against one requirement, stopping at the first of three
// failures: no static code for the path, a requirement that does not parse, or a failed validity
// check. `why` is written without a null test, so it has to point at a string.
bool satisfies(const QString &executable, const QString &requirementText, QString *why)
{
    SecStaticCodeRef code;
    if (SecStaticCodeCreateWithPath(executable, kSecCSDefaultFlags, &code) != errSecSuccess) {
        *why = QStringLiteral("%1 is not signed").arg(executable);
        return false;
    }
    SecRequirementRef requirement;
    QString text;
    if (SecRequirementCreateWithStringAndErrors(requirementText, kSecCSDefaultFlags, &text, &requirement)
        != errSecSuccess) {
        *why = QStringLiteral("bad requirement \"%1\": %2").arg(requirementText, text);
        return false;
    }
    std::optional<SecCSError> error;
    if (SecStaticCodeCheckValidityWithErrors(code, kSecCSDefaultFlags, requirement, &error) != errSecSuccess) {
        *why = QStringLiteral("%1 does not satisfy \"%2\"%3")
                   .arg(executable, requirementText, error ? QStringLiteral(": ") + error->description() : QString());
        return false;
    }
    return true;
}

// Returns false in every case, so a caller can record its reason and leave in one return
// statement; with a null `error` the text is dropped.
bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// A regular file copied to a new file of this process's (never through a
// link, never over an existing file), with `mode`, flushed.
bool copyRegularFile(const QString &from, const QString &to, mode_t mode, QString *why)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from waiting for a writer if the name is a FIFO, before fstat can turn it away.
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return failWith(why, QStringLiteral("%1: %2").arg(from, errnoText()));
    struct stat st {};
    // Tested on the open descriptor, not on the path, so the file that passes is the file that is
    // read.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return failWith(why, QStringLiteral("%1 is not a regular file").arg(from));
    }
    // The copy stays at 0600 until its bytes are complete; fchmod then sets the final mode, which
    // the umask does not reduce.
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600);
    if (out < 0) {
        ::close(in);
        return failWith(why, QStringLiteral("%1: %2").arg(to, errnoText()));
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A write may take only part of the buffer: with n = 65536 and a first write of 40000, the
        // next one starts at offset 40000 and asks for 25536.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
        if (!ok)
            break;
    }
    ok = ok && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
    // Taken before the closes below, which could overwrite errno.
    const QString problem = ok ? QString() : errnoText();
    ::close(in);
    // close stands first in the expression so that it runs even when ok is already false.
    ok = ::close(out) == 0 && ok;
    if (!ok)
        return failWith(why, QStringLiteral("cannot copy %1: %2").arg(from, problem));
    return true;
}

} // namespace

namespace ServiceManagement {

bool checkBlessRequirements(const Program &caller, const QString &label, const Program &helper, QString *error)
{
    // The helper names the clients that may install it…
    const QVariant clients = helper.info.value(QStringLiteral("SMAuthorizedClients"));
    bool callerAuthorized = false;
    // This default stays when the list is missing, is no array or holds no strings; otherwise the
    // last requirement that failed gives the reason.
    QString why = QStringLiteral("the helper names no authorized clients");
    if (clients.typeId() == QMetaType::QVariantList) {
        for (const QVariant &r : clients.toList())
            if (r.typeId() == QMetaType::QString && satisfies(caller.executablePath, r.toString(), &why)) {
                callerAuthorized = true;
                break;
            }
    }
    if (!callerAuthorized)
        return failWith(error, QStringLiteral("The caller may not bless %1: %2").arg(label, why));

    // …and the caller names the helper it expects.
    const QVariant wanted =
        caller.info.value(QStringLiteral("SMPrivilegedExecutables")).toMap().value(label);
    // An absent label yields an invalid QVariant, so this one type test covers both a missing
    // entry and one that is not text.
    if (wanted.typeId() != QMetaType::QString)
        return failWith(error,
                        QStringLiteral("The caller's SMPrivilegedExecutables has no requirement for %1").arg(label));
    if (!satisfies(helper.executablePath, wanted.toString(), &why))
        return failWith(error, QStringLiteral("The helper is not the one the caller expects: %1").arg(why));

    if (helper.launchd.value(QStringLiteral("Label")).toString() != label)
        return failWith(error, QStringLiteral("The helper's launchd property list is not labelled %1").arg(label));
    return true;
}

} // namespace ServiceManagement

namespace HelperBlessing {

std::optional<Application> peerApplication(const XPCAuditToken &token, QString *why)
{
    SecStaticCodeRef code;
    if (const QString problem = suiteClientProblem(token.data(), &code); !problem.isEmpty()) {
        *why = QStringLiteral("the asking process is not the suite's: ") + problem;
        return std::nullopt;
    }
    const QVariantMap info = code->signingInformation();
    // Only a bundle's signature seals the information list and the carried
    // helpers; a program signed on its own vouches for itself alone.
    if (code->bundlePath().isEmpty() || info.value(kSecCodeInfoFormat).toString() != kCodeFormatBundle) {
        *why = QStringLiteral("the asking program %1 is not the signed program of an application bundle")
                   .arg(code->executablePath());
        return std::nullopt;
    }
    return Application{code->bundlePath(),
                       {code->executablePath(), info.value(kSecCodeInfoPList).toMap(), QVariantMap()}};
}

// The wording is matched by the pattern in isPasswordNotChecked, so the two have to change
// together. For user 501 and the detail " within 10 s" the text reads "the password of user 501
// could not be checked within 10 s (it was not found wrong); try again".
QString passwordNotChecked(uid_t uid, const QString &detail)
{
    return QStringLiteral("the password of user %1 could not be checked%2 (it was not found wrong); try again")
        .arg(uid)
        .arg(detail);
}

// Searches anywhere in the text, so the "Operation not permitted: " that refuseBlessing puts in
// front does not matter.
bool isPasswordNotChecked(const QString &error)
{
    static const QRegularExpression refusal(QStringLiteral("the password of user \\d+ could not be checked"));
    return refusal.match(error).hasMatch();
}

std::unique_ptr<StagedHelper> StagedHelper::stage(const QString &carried, const QString &installFolder,
                                                  const QString &label, QString *why)
{
    bool made = false;
    if (!QFileInfo(installFolder).isDir()) {
        if (!QDir().mkpath(installFolder)) {
            *why = QStringLiteral("cannot make %1").arg(installFolder);
            return nullptr;
        }
        ::chmod(QFile::encodeName(installFolder).constData(), 0755);
        made = true;
    }
    // mkdtemp replaces the X's in place and makes the folder with mode 0700. It lies inside the
    // install folder so that commit can use rename, which does not work across file systems.
    QByteArray staging = QFile::encodeName(installFolder) + "/.bless-XXXXXX";
    if (!::mkdtemp(staging.data())) {
        *why = QStringLiteral("cannot make a folder in %1: %2").arg(installFolder, errnoText());
        if (made)
            ::rmdir(QFile::encodeName(installFolder).constData());
        return nullptr;
    }
    // From here on the object owns the staging folder: each early `return nullptr` below destroys
    // it and so removes a partial copy.
    std::unique_ptr<StagedHelper> staged(new StagedHelper(installFolder, label, QFile::decodeName(staging), made));
    const QString copy = staged->executablePath();
    if (!copyRegularFile(carried, copy, 0755, why))
        return nullptr;
    if (!QFileInfo::exists(carried + QStringLiteral(".codesig"))) {
        *why = QStringLiteral("the helper %1 is not signed").arg(carried);
        return nullptr;
    }
    if (!copyRegularFile(carried + QStringLiteral(".codesig"), copy + QStringLiteral(".codesig"), 0644, why))
        return nullptr;
    return staged;
}

// After a commit the two files have moved away, so the removals find nothing and only the emptied
// staging folder goes. rmdir fails on a folder that still holds something, so an install folder
// with other contents stays.
StagedHelper::~StagedHelper()
{
    const QString copy = executablePath();
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral(".codesig"));
    ::rmdir(QFile::encodeName(m_stagingFolder).constData());
    if (!m_committed && m_madeInstallFolder)
        ::rmdir(QFile::encodeName(m_installFolder).constData());
}

QString StagedHelper::executablePath() const
{
    return m_stagingFolder + QLatin1Char('/') + m_label;
}

// Has to be called before commit, which does not check that it was. *helper is filled before the
// last check, so its contents count only when the result is true.
bool StagedHelper::verify(const Application &application, const QString &label, ServiceManagement::Program *helper,
                          QString *why) const
{
    const QString copy = executablePath();
    SecStaticCodeRef code;
    std::optional<SecCSError> error;
    if (SecStaticCodeCreateWithPath(copy, kSecCSDefaultFlags, &code) != errSecSuccess
        || SecStaticCodeCheckValidityWithErrors(code, kSecCSDefaultFlags, nullptr, &error) != errSecSuccess)
        return failWith(why, QStringLiteral("the helper %1 of %2 is not signed by an anchor this system trusts%3")
                                 .arg(label, application.bundlePath,
                                      error ? QStringLiteral(": ") + error->description() : QString()));
    const QString identifier = code->signingInformation().value(kSecCodeInfoIdentifier).toString();
    if (identifier != label)
        return failWith(why, QStringLiteral("the helper %1 of %2 is signed as \"%3\"")
                                 .arg(label, application.bundlePath, identifier));
    QString problem;
    const auto info = Bundle::embeddedInfoDictionary(copy, &problem);
    const auto job = info ? Bundle::embeddedLaunchdDictionary(copy, &problem) : std::nullopt;
    if (!info || !job)
        return failWith(why, QStringLiteral("the helper %1 of %2 carries no information or launchd property list: %3")
                                 .arg(label, application.bundlePath, problem));
    *helper = {copy, *info, *job};
    return ServiceManagement::checkBlessRequirements(application.program, label, *helper, why);
}

bool StagedHelper::commit(QString *why)
{
    const QString copy = executablePath();
    const QString installed = m_installFolder + QLatin1Char('/') + m_label;
    // The signature first: the program is what a running copy keeps.
    if (::rename(QFile::encodeName(copy + QStringLiteral(".codesig")).constData(),
                 QFile::encodeName(installed + QStringLiteral(".codesig")).constData())
            != 0
        || ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(installed).constData()) != 0)
        return failWith(why, QStringLiteral("cannot install the helper at %1: %2").arg(installed, errnoText()));
    m_committed = true;
    // Flushing the folder makes the renames last through a power loss. A failure here is not
    // reported, as the helper is already in place.
    const int folder = ::open(QFile::encodeName(m_installFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace HelperBlessing
