#include "DirectoryEntries.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

std::vector<QByteArray> directoryEntries(int folder, size_t limit)
{
    std::vector<QByteArray> names;
    // A new opening of the same folder: a dup would share, and move, the
    // caller's read position.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!d) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    const dirent *e;
    while (names.size() < limit && (e = ::readdir(d)))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}
