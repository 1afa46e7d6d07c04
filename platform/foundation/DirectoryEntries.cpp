#include "DirectoryEntries.h"

#include <cstring>
#include <dirent.h>
#include <unistd.h>

std::vector<QByteArray> directoryEntries(int folder)
{
    std::vector<QByteArray> names;
    const int copy = ::dup(folder);
    DIR *d = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!d) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    while (const dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}
