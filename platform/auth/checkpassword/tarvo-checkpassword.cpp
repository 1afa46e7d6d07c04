// The administrator check's password test for a system root's own password
// file, as the platform's own checker does for the system's: installed
// set-user-ID root, so that a user's process can have that user's password
// tested without being able to read anybody's hash. It answers only for the
// user who runs it (its real user id; a PAM user other than that one is
// refused) unless that is root, which may read every hash itself and so may
// have any user's password tested (launchd checks an administrator's before
// it installs a helper); only by its exit status (0 the password is right, 1 it is not,
// 2 it could not be tested), and at most once every few seconds per user:
// the wait is recorded before the test, so ending the checker early saves no
// time (the wait is the tested user's). A turn held for longer than a few
// seconds (by a checker its user stopped) fails this try instead of holding
// up whoever asked. The password comes on standard input, as pam_exec's
// expose_authtok hands it over. A password it could not test is also told
// on standard output (Accounts::kPasswordUntested), which pam_exec's
// "stdout" option hands on, since its own answer tells no exit status apart.
//
// Nothing it uses comes from its environment or its caller: the root is the
// folder it is installed in (<root>/usr/libexec/tarvo/, when only root can
// change it and the folders above), and the root's "/etc/shadow" (and
// "/etc/passwd", when the root has one; else the host's user database names
// the user) count only when root alone can change them and they are reached
// by no link, the password file only when only its owner and group may read
// it (the system's usual "root:shadow 0640" passes; a world-readable one
// does not).
#include "platform/foundation/core/Accounts.h"
#include "platform/foundation/core/OnlyRootChanges.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kInstalledAt = "/usr/libexec/tarvo/tarvo-checkpassword";
constexpr const char *kRecordFolder = "/var/db/tarvo-checkpassword";
constexpr size_t kMaxPassword = 512;
constexpr size_t kMaxAccountsFile = 4 * 1024 * 1024;
constexpr long kSecondsBetweenTries = 2;
// How long a try waits for another of the same user's to end.
constexpr long kLongestWaitForTurnMs = 4000;

enum Answer { Right = 0, Wrong = 1, Untested = 2 };

Answer untested(const std::string &why)
{
    syslog(LOG_AUTHPRIV | LOG_ERR, "%s", why.c_str());
    std::printf("%.*s\n", int(Accounts::kPasswordUntested.size()), Accounts::kPasswordUntested.data());
    std::fflush(stdout);
    return Untested;
}

// The root this checker belongs to: "" for "/".
bool installedRoot(std::string *root)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    const std::string path(self, size_t(n));
    const std::string suffix(kInstalledAt);
    if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    *root = path.substr(0, path.size() - suffix.size());
    return true;
}

// A file of the root that only root can change; its text. A secret one must
// not be readable by others than its owner and group.
std::optional<std::string> rootFile(const std::string &root, const char *name, bool secret, std::string *why)
{
    const std::string real = rootFileOnlyRootChanges(root, name, why);
    if (real.empty())
        return std::nullopt;
    struct stat st {};
    if (secret && (::stat(real.c_str(), &st) != 0 || (st.st_mode & S_IROTH))) {
        *why = real + " may be read by anybody";
        return std::nullopt;
    }
    auto text = Accounts::readSmallFile(real, kMaxAccountsFile);
    if (!text)
        *why = real + " cannot be read";
    return text;
}

// Waits for the user's turn and books the next one before the test: the
// record holds the earliest time of the next try. Locked while testing, so
// tries of one user follow each other.
class Turn {
public:
    bool take(const std::string &root, uid_t uid, std::string *why)
    {
        std::string folder = root;
        for (const char *part : {"/var", "/var/db", kRecordFolder}) {
            folder = root + part;
            if (::mkdir(folder.c_str(), part == kRecordFolder ? 0700 : 0755) != 0 && errno != EEXIST) {
                *why = folder + ": " + std::strerror(errno);
                return false;
            }
        }
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077)) {
            *why = folder + " is not root's own folder";
            return false;
        }
        const std::string path = folder + "/" + std::to_string(uid);
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0 || !lockWithinLimit()) {
            const bool timedOut = m_fd >= 0 && errno == EWOULDBLOCK;
            *why = path + ": "
                + (timedOut ? "another try of the user's held the turn for " + std::to_string(kLongestWaitForTurnMs)
                                  + " ms"
                            : std::string(std::strerror(errno)));
            return false;
        }
        char text[32] = {};
        const ssize_t n = ::pread(m_fd, text, sizeof text - 1, 0);
        const long long notBefore = n > 0 ? std::atoll(text) : 0;
        // A record from the future (a clock set back) waits no longer than one turn.
        const long long now = std::time(nullptr);
        long long wait = notBefore - now;
        if (wait > kSecondsBetweenTries)
            wait = kSecondsBetweenTries;
        while (wait > 0)
            wait = ::sleep(unsigned(wait));
        return book(std::time(nullptr) + kSecondsBetweenTries);
    }
    // A right password frees the next try at once.
    void release() { book(0); }
    ~Turn()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    // Polled rather than blocking: nothing the holder does (stopping, say)
    // can make this wait longer than the limit.
    bool lockWithinLimit()
    {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + kLongestWaitForTurnMs;
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return false;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec * 1000LL + now.tv_nsec / 1000000 >= deadline) {
                errno = EWOULDBLOCK;
                return false;
            }
            const timespec pause {0, 20 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }

    bool book(long long notBefore)
    {
        const std::string text = std::to_string(notBefore) + "\n";
        return ::ftruncate(m_fd, 0) == 0 && ::pwrite(m_fd, text.data(), text.size(), 0) == ssize_t(text.size())
            && ::fsync(m_fd) == 0;
    }
    int m_fd = -1;
};

std::string readPassword(bool *tooLong)
{
    // One byte more for the NUL some versions of pam_exec end it with.
    std::optional<std::string> password = Accounts::readSecret(STDIN_FILENO, kMaxPassword + 1);
    *tooLong = !password;
    if (!password)
        return {};
    if (!password->empty() && password->back() == '\0')
        password->pop_back();
    return std::move(*password);
}

Answer check(const std::string &askedFor)
{
    const uid_t uid = ::getuid();
    if (::geteuid() != 0)
        return untested("tarvo-checkpassword is not set-user-ID root");
    std::string root;
    if (!installedRoot(&root))
        return untested(std::string("tarvo-checkpassword runs only from ") + kInstalledAt + " of a root");
    std::string why;
    // Only where root alone could have put it (a hard link in a user's
    // folder would name a root of theirs, where it makes its record folder).
    if (rootFileOnlyRootChanges(root, kInstalledAt, &why).empty())
        return untested(why);
    // Who the caller is, as the rest of the suite reads it.
    const Accounts::UserDatabase users = Accounts::userDatabase(root);
    auto name = Accounts::userNameOf(users, uid, &why);
    if (!name)
        return untested(why);
    uid_t testedUid = uid;
    if (!askedFor.empty() && askedFor != *name) {
        // Another user's password is not this caller's to test, unless the
        // caller is root.
        if (uid != 0)
            return untested("user " + *name + " asked to test the password of " + askedFor);
        const auto asked = Accounts::userIdOf(users, askedFor, &why);
        if (!asked)
            return untested(why);
        name = askedFor;
        testedUid = *asked;
    }

    bool tooLong = false;
    std::string password = readPassword(&tooLong);
    Turn turn;
    if (!turn.take(root, testedUid, &why)) {
        explicit_bzero(password.data(), password.size());
        return untested(why);
    }
    Answer answer = Untested;
    if (auto shadow = rootFile(root, "/etc/shadow", true, &why)) {
        const auto hash = Accounts::hashOf(*shadow, *name);
        answer = !tooLong && hash && Accounts::passwordMatches(password, *hash) ? Right : Wrong;
        explicit_bzero(shadow->data(), shadow->size());
    } else {
        untested(why);
    }
    explicit_bzero(password.data(), password.size());
    if (answer == Right)
        turn.release();
    else
        syslog(LOG_AUTHPRIV | LOG_NOTICE, "password check failed for %s", name->c_str());
    return answer;
}

} // namespace

int main()
{
    // pam_exec names the PAM user in the environment; nothing else of it is used.
    const char *pamUser = std::getenv("PAM_USER");
    const std::string askedFor = pamUser ? pamUser : "";
    ::clearenv();
    ::umask(077);
    openlog("tarvo-checkpassword", LOG_PID, LOG_AUTHPRIV);
    return check(askedFor);
}

#if defined(__SANITIZE_ADDRESS__)
// A set-user-ID process may not be traced by its user, and the leak check at
// exit traces the process; the sanitizers' other checks stay on.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}
#endif
