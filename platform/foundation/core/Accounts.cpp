/*
 * Answers questions about users from text laid out like passwd and shadow files, checks passwords
 * against stored hashes, and chooses which user database serves a given root. One line splitter
 * feeds both the passwd walk and the hash lookup; name and id lookups stop it at the first match.
 * userDatabase runs first and records its choice and the text it read, and userNameOf and userIdOf
 * then branch on that kind. Only a database that is neither refused nor the root's own reaches the
 * host's lookup calls.
 */
#include "Accounts.h"
#include "OnlyRootChanges.h"

#include <cerrno>
#include <charconv>
#include <crypt.h>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Accounts {
namespace {

// Calls take(fields) for each line split at its colons until it answers true.
template <typename Take>
void eachEntry(std::string_view text, Take take)
{
    // A final newline leaves the text empty and ends the loop, so it yields no extra entry; a
    // blank line in the middle yields one empty field.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Empty fields are kept so that positions hold: "a::b" gives "a", "" and "b". There is at
        // least one field, so callers may read fields[0] unchecked.
        std::vector<std::string_view> fields;
        for (;;) {
            const size_t colon = line.find(':');
            fields.push_back(line.substr(0, colon));
            if (colon == std::string_view::npos)
                break;
            line = line.substr(colon + 1);
        }
        if (take(fields))
            return;
    }
}

// The views point into the passwd text, so they are valid only as long as that text is.
struct UserView {
    std::string_view name;
    uid_t uid;
    std::string_view gecos;
    std::string_view home;
    std::string_view shell;
};

// Calls take(user) for each well-formed passwd entry until it answers true.
template <typename Take>
void eachUser(std::string_view passwdText, Take take)
{
    eachEntry(passwdText, [&](const std::vector<std::string_view> &fields) {
        if (fields.size() < 4 || fields[0].empty())
            return false;
        unsigned long long value = 0;
        // Parsing stops at the first non-digit, so "12x" is caught by the end check. The wide type
        // lets a value too large for uid_t be rejected instead of wrapping: with a 32-bit uid_t,
        // 4294967296 would otherwise become 0, which is root.
        const auto [end, error] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), value);
        if (error != std::errc() || end != fields[2].data() + fields[2].size() || fields[2].empty()
            || value > std::numeric_limits<uid_t>::max())
            return false;
        // Lines may end early after the fourth field; the missing ones read as empty.
        const auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string_view(); };
        return take(UserView{fields[0], uid_t(value), field(4), field(5), field(6)});
    });
}

} // namespace

std::vector<User> users(std::string_view passwdText)
{
    std::vector<User> all;
    eachUser(passwdText, [&](const UserView &user) {
        all.push_back({std::string(user.name), user.uid, std::string(user.gecos), std::string(user.home),
                       std::string(user.shell)});
        return false;
    });
    return all;
}

std::optional<std::string> nameOf(std::string_view passwdText, uid_t uid)
{
    std::optional<std::string> name;
    eachUser(passwdText, [&](const UserView &user) {
        if (user.uid != uid)
            return false;
        name = std::string(user.name);
        return true;
    });
    return name;
}

std::optional<uid_t> uidOf(std::string_view passwdText, std::string_view name)
{
    std::optional<uid_t> uid;
    eachUser(passwdText, [&](const UserView &user) {
        if (user.name != name)
            return false;
        uid = user.uid;
        return true;
    });
    return uid;
}

std::optional<std::string> hashOf(std::string_view shadowText, std::string_view name)
{
    std::optional<std::string> hash;
    // Uses eachEntry directly, since eachUser would drop lines whose third field isn't a valid
    // user id. An empty hash field still gives a value, an empty string, which passwordMatches
    // refuses.
    eachEntry(shadowText, [&](const std::vector<std::string_view> &fields) {
        if (fields.size() < 2 || fields[0] != name)
            return false;
        hash = std::string(fields[1]);
        return true;
    });
    return hash;
}

bool passwordMatches(const std::string &password, const std::string &hash)
{
    // crypt_r takes a C string and would stop at a NUL, so "abc\0x" would pass for "abc" without
    // this check.
    if (hash.empty() || hash[0] == '!' || hash[0] == '*' || password.find('\0') != std::string::npos)
        return false;
    // Zeroed by make_unique, as crypt_r needs before its first use, and on the heap because the
    // structure is large.
    auto data = std::make_unique<crypt_data>();
    // The stored hash doubles as the setting, which carries the method and salt. The result may
    // point into data, so it must be compared before the wipe below.
    const char *computed = crypt_r(password.c_str(), hash.c_str(), data.get());
    bool same = false;
    // A failed crypt_r gives null or a string starting with '*'. Equal lengths keep the loop
    // within both strings.
    if (computed && computed[0] != '*' && std::strlen(computed) == hash.size()) {
        // Compared in full whatever differs, so the time taken tells nothing.
        unsigned char difference = 0;
        for (size_t i = 0; i < hash.size(); ++i)
            difference |= static_cast<unsigned char>(computed[i] ^ hash[i]);
        same = difference == 0;
    }
    explicit_bzero(data.get(), sizeof(crypt_data));
    return same;
}

std::optional<std::string> readSmallFile(const std::string &path, size_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // The limit is checked before appending, so a file of exactly maxBytes is accepted and one
        // byte more is refused.
        if (n <= 0 || text.size() + size_t(n) > maxBytes) {
            ::close(fd);
            if (n == 0)
                return text;
            return std::nullopt;
        }
        text.append(buffer, size_t(n));
    }
}

std::optional<std::string> readSecret(int fd, size_t maxBytes)
{
    std::string secret;
    // Reserved up front so that appending never reallocates and leaves an unwiped copy in freed
    // memory.
    secret.reserve(maxBytes);
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (secret.size() + size_t(n) > maxBytes) {
            explicit_bzero(secret.data(), secret.size());
            explicit_bzero(buffer, sizeof buffer);
            return std::nullopt;
        }
        secret.append(buffer, size_t(n));
    }
    explicit_bzero(buffer, sizeof buffer);
    return secret;
}

UserDatabase userDatabase(const std::string &root)
{
    constexpr size_t kMaxPasswdFile = 4 * 1024 * 1024;
    UserDatabase database;
    struct stat st {};
    // Only a definite ENOENT leaves the default kind; other lstat errors go on to the checks
    // below. A dangling symlink counts as present, because lstat doesn't follow it.
    if (root.empty() || root == "/" || (::lstat((root + "/etc/passwd").c_str(), &st) != 0 && errno == ENOENT))
        return database;
    // Set before the checks, so each early return below is a refusal and not a fall back to the
    // host's users.
    database.kind = UserDatabase::Refused;
    const std::string real = rootFileOnlyRootChanges(root, "/etc/passwd", &database.why);
    if (real.empty())
        return database;
    std::optional<std::string> text = readSmallFile(real, kMaxPasswdFile);
    if (!text) {
        database.why = real + " cannot be read";
        return database;
    }
    database.kind = UserDatabase::Root;
    database.text = std::move(*text);
    return database;
}

namespace {

// The host's entry of a user id or a name, read into `buffer`.
passwd *hostEntry(std::optional<uid_t> uid, const std::string &name, passwd *entry, std::vector<char> &buffer)
{
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 when there is no fixed limit, hence the starting size of 1024.
    buffer.resize(hint > 0 ? size_t(hint) : 1024);
    passwd *found = nullptr;
    int rc;
    // ERANGE means the buffer was too small. Doubling from 1024 ends with a last try at 1048576
    // bytes.
    while ((rc = uid ? ::getpwuid_r(*uid, entry, buffer.data(), buffer.size(), &found)
                     : ::getpwnam_r(name.c_str(), entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // A missing user is rc 0 with found null. The entry's strings lie in buffer, so the caller
    // must keep both alive while using the result.
    return rc == 0 && found && found->pw_name && *found->pw_name ? found : nullptr;
}

} // namespace

std::optional<std::string> userNameOf(const UserDatabase &database, uid_t uid, std::string *why)
{
    std::optional<std::string> name;
    if (database.kind == UserDatabase::Refused) {
        *why = database.why;
    } else if (database.kind == UserDatabase::Root) {
        // A user absent from the root's file is reported as such, even if the host knows the id.
        name = nameOf(database.text, uid);
        if (!name)
            *why = "user " + std::to_string(uid) + " is not in the root's /etc/passwd";
    } else {
        passwd entry{};
        std::vector<char> buffer;
        // The name is copied out before buffer goes away.
        if (const passwd *found = hostEntry(uid, {}, &entry, buffer))
            name = std::string(found->pw_name);
        else
            *why = "user " + std::to_string(uid) + " has no name";
    }
    return name;
}

std::optional<uid_t> userIdOf(const UserDatabase &database, const std::string &name, std::string *why)
{
    std::optional<uid_t> uid;
    if (database.kind == UserDatabase::Refused) {
        *why = database.why;
    } else if (database.kind == UserDatabase::Root) {
        uid = uidOf(database.text, name);
        if (!uid)
            *why = "user " + name + " is not in the root's /etc/passwd";
    } else {
        passwd entry{};
        std::vector<char> buffer;
        // An empty id makes hostEntry search by name.
        if (const passwd *found = hostEntry(std::nullopt, name, &entry, buffer))
            uid = found->pw_uid;
        else
            *why = "user " + name + " is unknown";
    }
    return uid;
}

} // namespace Accounts
