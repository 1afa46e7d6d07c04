/*
 * Tells whether root alone can change a file, by walking from it up to "/" and testing owner and
 * write bits at each step. One function resolves links first and judges the real path; the other
 * joins a name to a system root and refuses a link anywhere between the two. Both return the path
 * once every step has passed, or an empty string with the reason in *why, which must therefore
 * point to a string.
 */
#include "OnlyRootChanges.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

bool othersMayWrite(const struct stat &st)
{
    // Group write counts whichever group it is: 0664 and 0775 answer true, 0755 false.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The folder holding `path` ("/" for a name at the top).
std::string parentOf(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    // A slash at 0 still keeps one character: "/a/b" gives "/a", "/a" gives "/", and "/" gives
    // itself. The path must hold a slash.
    return path.substr(0, slash > 0 ? slash : 1);
}

// A name of plain components only: "/a/b", never "a", "/a/", "/a//b", "/./a"
// or "/a/..".
bool plainName(const std::string &name)
{
    if (name.size() < 2 || name.front() != '/' || name.back() == '/')
        return false;
    std::string::size_type start = 1;
    while (start <= name.size()) {
        std::string::size_type end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

std::string realPathOnlyRootChanges(const std::string &path, std::string *why)
{
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) {
        *why = path + ": " + std::strerror(errno);
        return {};
    }
    std::string current(real);
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = current + " is not a regular file";
        return {};
    }
    const std::string resolved = current;
    for (bool file = true;; file = false) {
        // The sticky bit excuses a folder only: a folder with mode 1777 passes, one with 0777 or a
        // file with 0666 does not.
        const bool othersWrite = othersMayWrite(st) && (file || !(st.st_mode & S_ISVTX));
        if (st.st_uid != 0 || othersWrite) {
            *why = path + ": " + (st.st_uid != 0 ? "root does not own " : "others may change ") + current;
            return {};
        }
        if (current == "/")
            return resolved;
        current = parentOf(current);
        // Refills st, which the next round judges.
        if (::stat(current.c_str(), &st) != 0) {
            *why = current + ": " + std::strerror(errno);
            return {};
        }
    }
}

std::string rootFileOnlyRootChanges(const std::string &root, const std::string &name, std::string *why)
{
    if (!plainName(name)) {
        *why = "\"" + name + "\" is not a plain absolute path";
        return {};
    }
    char real[PATH_MAX];
    if (!::realpath(root.empty() ? "/" : root.c_str(), real)) {
        *why = root + ": " + std::strerror(errno);
        return {};
    }
    // Empty for "/", so that joining "/etc/group" gives no double slash; rootFolder keeps the "/"
    // that the first walk must stop at.
    const std::string top = std::strcmp(real, "/") == 0 ? std::string() : std::string(real);
    const std::string path = top + name;
    const std::string rootFolder = top.empty() ? std::string("/") : top;
    // Inside the root: lstat, so that a link anywhere on the way is neither
    // a regular file nor a folder, and refused.
    std::string current = path;
    for (bool file = true;; file = false) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            *why = current + ": " + std::strerror(errno);
            return {};
        }
        if (file ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) {
            *why = path + ": " + current + (file ? " is not a regular file" : " is not a folder");
            return {};
        }
        // No sticky exception here: inside the root even a folder with mode 1777 is refused.
        if (st.st_uid != 0 || othersMayWrite(st)) {
            *why = path + ": " + (st.st_uid != 0 ? "root does not own " : "others may change ") + current;
            return {};
        }
        // Tested after the checks, so the root folder itself has passed them too. The walk is
        // bound to meet it, since plainName lets no ".." into the name.
        if (current == rootFolder)
            break;
        current = parentOf(current);
    }
    // Above the root, which is a real path: no links there.
    while (current != "/") {
        current = parentOf(current);
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            *why = current + ": " + std::strerror(errno);
            return {};
        }
        if (st.st_uid != 0 || (othersMayWrite(st) && !(st.st_mode & S_ISVTX))) {
            *why = path + ": " + (st.st_uid != 0 ? "root does not own " : "others may change ") + current;
            return {};
        }
    }
    return path;
}
