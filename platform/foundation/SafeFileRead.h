#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <sys/stat.h>

// Reads a whole regular file without following a final symbolic link,
// without blocking on a FIFO, and within a size bound. `acceptable` may
// refuse the file by its status (owner, mode, links) as it was opened.
// *exists tells a missing file from a refused one; *reason says why nothing
// was answered ("is a symbolic link", "is not a regular file", …).
std::optional<QByteArray> readFileSafely(int dirFd, const char *path, off_t maxSize,
                                         const std::function<bool(const struct stat &)> &acceptable = {},
                                         bool *exists = nullptr, QString *reason = nullptr);
