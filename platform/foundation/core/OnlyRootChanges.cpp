#include "OnlyRootChanges.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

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
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) && (file || !(st.st_mode & S_ISVTX));
        if (st.st_uid != 0 || othersWrite) {
            *why = path + ": " + (st.st_uid != 0 ? "root does not own " : "others may change ") + current;
            return {};
        }
        if (current == "/")
            return resolved;
        const std::string::size_type slash = current.rfind('/');
        current.resize(slash > 0 ? slash : 1);
        if (::stat(current.c_str(), &st) != 0) {
            *why = current + ": " + std::strerror(errno);
            return {};
        }
    }
}
