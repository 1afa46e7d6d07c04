#pragma once
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <vector>

// The names in an open folder ("." and ".." left out), read through a new
// opening of it so the caller's descriptor stays open and unmoved. At most
// `limit` names are read, so that a folder others fill costs its reader no
// more than that.
std::vector<QByteArray> directoryEntries(int folder, size_t limit = SIZE_MAX);
