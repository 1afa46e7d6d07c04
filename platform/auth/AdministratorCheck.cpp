/*
 * Decides whether a user is an administrator and, when asked, checks that user's password through
 * PAM. Both authenticate functions meet in authenticateNamed, which tests membership first and
 * starts a PAM transaction just for members, with converse handing over the password. Membership
 * and group identifiers come from the root's own group file when rootFile trusts it, from the
 * host's databases when the root has none, and a refused file ends the lookup with a negative
 * answer. The settings are shared by the whole process behind a mutex and are handed out as
 * copies. The password is zeroed on every way out of the check.
 */
#include "AdministratorCheck.h"

#include "platform/foundation/RootOwnedPath.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserAccounts.h"
#include "platform/foundation/core/Accounts.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace AdministratorCheck {
namespace {

// Guards currentSettings. It is held just while the struct is copied in or out, so group lookups
// and PAM calls run without it.
QMutex settingsMutex;
Settings currentSettings;

// The state of one PAM transaction, kept on the stack of authenticateNamed and reached by converse
// through the data pointer. It refers to the caller's password and does not own it, so that array
// has to stay filled until PAM is done.
struct Conversation {
    const QByteArray *password = nullptr;
    bool passwordGiven = false;
    bool untested = false;   // the root's checker said it could not test the password
};

// Answers the one password prompt; any further secret prompt (a second
// factor, a new password) is refused, since no person is asked here.
int converse(int count, const struct pam_message **messages, struct pam_response **responses, void *data)
{
    auto *conv = static_cast<Conversation *>(data);
    // The count sizes the allocation and bounds both loops, so it is checked before anything else
    // uses it.
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    // On success PAM takes over the array and its strings and releases them with free, hence
    // calloc and strndup instead of new. The zeroed memory also matters to the cleanup at fail,
    // where a null resp marks a message without an answer.
    auto *replies = static_cast<pam_response *>(calloc(size_t(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            // PAM takes C strings: a password with a NUL byte would be cut
            // short there, so it is refused instead.
            if (conv->passwordGiven || !conv->password || conv->password->contains('\0'))
                goto fail;
            replies[i].resp = strndup(conv->password->constData(), size_t(conv->password->size()));
            if (!replies[i].resp)
                goto fail;
            conv->passwordGiven = true;
            break;
        case PAM_PROMPT_ECHO_ON:
            // A prompt with visible input, such as one for a user name, has no answer here, so the
            // whole conversation fails.
            goto fail;
        case PAM_TEXT_INFO:
            // A text message needs no reply, but this exact text sets the flag that later turns a
            // failure into ServiceError instead of WrongPassword.
            if (messages[i]->msg && std::string_view(messages[i]->msg) == Accounts::kPasswordUntested)
                conv->untested = true;
            break;
        case PAM_ERROR_MSG:
            break;
        default:
            goto fail;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
fail:
    // PAM gets no replies on failure, so they are released here. If the first of two messages was
    // answered and the second is refused, the first reply holds a copy of the password, which is
    // zeroed before it is freed.
    for (int i = 0; i < count; ++i) {
        if (replies[i].resp) {
            explicit_bzero(replies[i].resp, strlen(replies[i].resp));
            free(replies[i].resp);
        }
    }
    free(replies);
    return PAM_CONV_ERR;
}

// A private root's own copy of a system file (see rootSystemFile); one the
// root has but that is not to be trusted is logged.
RootSystemFile rootFile(const QString &systemPathName)
{
    // The callers act on three outcomes: Refused ends their work with a failure, Trusted makes the
    // root's file the one source, and anything else sends them on to the host.
    RootSystemFile file = rootSystemFile(systemPathName);
    if (file.kind == RootSystemFile::Refused)
        systemLog(LOG_ERR, QStringLiteral("administrator check: not using %1").arg(file.why));
    return file;
}

// The entry of a group in a group file ("name:password:gid:member,member"),
// split at its colons; nullopt when the file has none or cannot be read.
std::optional<QList<QByteArray>> groupEntry(const QString &groupFile, const QString &groupName)
{
    constexpr qint64 kMaxGroupFileSize = 4 * 1024 * 1024;
    QFile file(groupFile);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxGroupFileSize) {
        systemLog(LOG_ERR, QStringLiteral("administrator check: cannot read %1").arg(groupFile));
        return std::nullopt;
    }
    const QByteArray group = groupName.toLocal8Bit();
    for (const QByteArray &line : file.read(kMaxGroupFileSize).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        // The line must have exactly four fields and its name must match whole; the first such
        // line wins. "sudo:x:27:ann,bob" splits into "sudo", "x", "27" and "ann,bob", so index 2
        // is the identifier and index 3 the member list.
        if (fields.size() == 4 && fields[0] == group)
            return fields;
    }
    return std::nullopt;
}

// Whole names are compared, so "an" does not match a list of "ann,bob". Just the names listed in
// the file count here; a user's primary group is not considered, unlike in the host lookup of
// isAdministrator.
bool listedMember(const QString &groupFile, const QString &userName, const QString &adminGroup)
{
    const auto entry = groupEntry(groupFile, adminGroup);
    return entry && entry->at(3).trimmed().split(',').contains(userName.toLocal8Bit());
}

// ok stays false when there is no entry and when the third field is not a number, so both cases
// give nullopt instead of group 0.
std::optional<gid_t> listedGroup(const QString &groupFile, const QString &groupName)
{
    const auto entry = groupEntry(groupFile, groupName);
    bool ok = false;
    const uint gid = entry ? entry->at(2).toUInt(&ok) : 0;
    return ok ? std::optional<gid_t>(gid_t(gid)) : std::nullopt;
}

} // namespace

// Writes through a volatile pointer, because the compiler may drop an ordinary fill of memory that
// is not read again.
static void zero(char *bytes, qsizetype size)
{
    volatile char *p = bytes;
    for (qsizetype i = 0; i < size; ++i)
        p[i] = 0;
}

// data() detaches a shared array first, so the zeros go to this object's own bytes and other
// copies keep theirs. wipeEveryCopy is the variant that reaches those too.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        zero(bytes.data(), bytes.size());
    bytes.clear();
}

void wipeEveryCopy(QByteArray &bytes)
{
    // constData: data() would first detach a shared array and zero only the
    // fresh copy. Bytes the array does not own (fromRawData) are not its to
    // change.
    if (!bytes.isEmpty() && bytes.data_ptr().isMutable())
        zero(const_cast<char *>(bytes.constData()), bytes.size());
    bytes.clear();
}

Settings settings()
{
    QMutexLocker lock(&settingsMutex);
    return currentSettings;
}

void setSettings(const Settings &s)
{
    QMutexLocker lock(&settingsMutex);
    currentSettings = s;
}

// Uses the real uid, not the effective one, so a process running with raised rights still answers
// for the user who started it.
std::optional<RealUser> realUser()
{
    const uid_t uid = getuid();
    const auto name = UserAccounts::userName(uid);
    return name ? std::optional<RealUser>(RealUser{uid, *name}) : std::nullopt;
}

// Picks one source and stays with it: once the root's file is trusted, a user it does not list is
// turned down without asking the host. Empty names, failed lookups and a refused file all answer
// false.
bool isAdministrator(const QString &userName, const QString &adminGroup)
{
    if (userName.isEmpty() || adminGroup.isEmpty())
        return false;
    const RootSystemFile groupFile = rootFile(QStringLiteral("/etc/group"));
    if (groupFile.kind == RootSystemFile::Refused)
        return false;
    if (groupFile.kind == RootSystemFile::Trusted)
        return listedMember(groupFile.path, userName, adminGroup);
    std::vector<char> buffer(65536);
    group gr{};
    group *foundGroup = nullptr;
    if (getgrnam_r(adminGroup.toLocal8Bit().constData(), &gr, buffer.data(), buffer.size(), &foundGroup) != 0
        || !foundGroup)
        return false;
    // The host's answer is matched by number: the group name becomes a gid here, which is then
    // looked for among the user's groups.
    const gid_t adminGid = foundGroup->gr_gid;
    std::vector<char> pwBuffer(16384);
    passwd pw{};
    passwd *foundUser = nullptr;
    const QByteArray name = userName.toLocal8Bit();
    if (getpwnam_r(name.constData(), &pw, pwBuffer.data(), pwBuffer.size(), &foundUser) != 0 || !foundUser)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small the call returns -1 and stores the needed number in count. A
    // user in 80 groups fails with 64 slots, count becomes 80, and the second call fits. The list
    // includes the primary group passed in.
    if (getgrouplist(name.constData(), foundUser->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(name.constData(), foundUser->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    // Cuts the array to the entries really filled. With 3 groups in 64 slots, the other 61 would
    // still be 0 and would match an administrators group whose gid is 0.
    groups.resize(size_t(count));
    for (gid_t g : groups) {
        if (g == adminGid)
            return true;
    }
    return false;
}

// Root passes by its uid alone, without any group lookup.
bool isAdministrator(const RealUser &user)
{
    return user.uid == 0 || isAdministrator(user.name, settings().adminGroup);
}

// For root this calls the overload that takes a name, since the one taking a RealUser would answer
// true for uid 0 whatever the group lists.
bool asksPassword(const RealUser &user)
{
    return user.uid != 0 || isAdministrator(user.name, settings().adminGroup);
}

bool isRootOrAdministrator(uid_t uid)
{
    // Root is settled before the name lookup, so it passes even when the accounts have no name for
    // uid 0.
    if (uid == 0)
        return true;
    const auto name = UserAccounts::userName(uid);
    return name && isAdministrator(*name, settings().adminGroup);
}

QString rootOrAdministratorProblem(uid_t uid)
{
    return isRootOrAdministrator(uid) ? QString()
                                      : QStringLiteral("user %1 is neither root nor an administrator").arg(uid);
}

// Follows the same choice of source as isAdministrator, so the identifier and the membership
// answer come from the same place.
std::optional<gid_t> groupIdentifier(const QString &groupName)
{
    if (groupName.isEmpty())
        return std::nullopt;
    const RootSystemFile groupFile = rootFile(QStringLiteral("/etc/group"));
    if (groupFile.kind == RootSystemFile::Refused)
        return std::nullopt;
    if (groupFile.kind == RootSystemFile::Trusted)
        return listedGroup(groupFile.path, groupName);
    std::vector<char> buffer(65536);
    group gr{};
    group *found = nullptr;
    if (getgrnam_r(groupName.toLocal8Bit().constData(), &gr, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

// The password check of a user by name; nullopt names nobody.
static Result authenticateNamed(const std::optional<QString> &user, QByteArray &password)
{
    // Wipes the caller's password when the function returns, including the early returns before
    // PAM starts. Wiping any sooner would empty the array that converse still has to read.
    struct Wiper {
        QByteArray &bytes;
        ~Wiper() { wipe(bytes); }
    } wiper{password};

    // One copy serves the whole check, so a setSettings call meanwhile cannot pair the old group
    // with a new PAM service.
    const Settings s = settings();
    if (!user)
        return Result::NotAdministrator;
    // Membership comes first: the password of somebody outside the group is not put to PAM at all.
    if (!isAdministrator(*user, s.adminGroup))
        return Result::NotAdministrator;

    Conversation conv;
    conv.password = &password;
    const pam_conv pamConv{converse, &conv};
    pam_handle_t *handle = nullptr;
    const QByteArray service = s.pamService.toLocal8Bit();
    const QByteArray userName = user->toLocal8Bit();
    QByteArray confdir = s.pamConfigDirectory.toLocal8Bit();
    // A folder named in the settings wins, and the root's own service file is then not looked at.
    if (confdir.isEmpty()) {
        const RootSystemFile serviceFile = rootFile(QStringLiteral("/etc/pam.d/") + s.pamService);
        if (serviceFile.kind == RootSystemFile::Refused)
            return Result::ServiceError;
        if (serviceFile.kind == RootSystemFile::Trusted) {
            // PAM reads <confdir>/<service> with the name in lower case: the
            // folder of the very file checked holds it under a name PAM
            // reads as given.
            if (s.pamService.contains(QLatin1Char('/')) || s.pamService != s.pamService.toLower()) {
                systemLog(LOG_ERR, QStringLiteral("PAM service %1 is not a plain name").arg(s.pamService));
                return Result::ServiceError;
            }
            confdir = QFile::encodeName(QFileInfo(serviceFile.path).path());
        }
    }
    // A null folder makes PAM use the system's configuration.
    int rc = pam_start_confdir(service.constData(), userName.constData(), &pamConv,
                               confdir.isEmpty() ? nullptr : confdir.constData(), &handle);
    if (rc != PAM_SUCCESS) {
        systemLog(LOG_ERR, QStringLiteral("PAM service %1 cannot start").arg(s.pamService));
        if (handle)
            pam_end(handle, rc);
        return Result::ServiceError;
    }
    // The flag refuses accounts with an empty password. The account check runs just after a
    // correct password and replaces rc, so an expired account fails although its password was
    // right.
    rc = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS)
        rc = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    // PAM_USER may have been changed by a module; only the user asked about counts.
    const void *finalUser = nullptr;
    // The item belongs to the handle, so it has to be compared before pam_end releases it.
    const bool sameUser = pam_get_item(handle, PAM_USER, &finalUser) == PAM_SUCCESS && finalUser
        && userName == static_cast<const char *>(finalUser);
    pam_end(handle, rc);
    // Both conditions are needed: a success that PAM ended under another user name does not grant
    // anything.
    if (rc == PAM_SUCCESS && sameUser)
        return Result::Granted;
    // A password that could not be tested is not a wrong one: asked again,
    // the same password may pass.
    if (conv.untested || rc == PAM_AUTHINFO_UNAVAIL) {
        systemLog(LOG_ERR, QStringLiteral("the password of %1 could not be checked").arg(*user));
        return Result::ServiceError;
    }
    systemLog(LOG_NOTICE, QStringLiteral("administrator authentication failed for %1").arg(*user));
    return Result::WrongPassword;
}

// A uid without a name is passed on as nullopt instead of returning here, so the password is wiped
// in that case too.
Result authenticate(QByteArray &password)
{
    const auto user = realUser();
    return authenticateNamed(user ? std::optional<QString>(user->name) : std::nullopt, password);
}

Result authenticateUser(uid_t uid, QByteArray &password)
{
    return authenticateNamed(UserAccounts::userName(uid), password);
}

} // namespace AdministratorCheck
