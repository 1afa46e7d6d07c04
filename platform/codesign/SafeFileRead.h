#pragma once
#include <QByteArray>
#include <functional>
#include <optional>
#include <sys/stat.h>

// Reads a whole regular file without following a final symbolic link and
// within a size bound. `acceptable` may refuse the file by its status (owner,
// mode) as it was opened. *exists tells a missing file from a refused one.
std::optional<QByteArray> readFileSafely(int dirFd, const char *path, off_t maxSize,
                                         const std::function<bool(const struct stat &)> &acceptable = {},
                                         bool *exists = nullptr);
