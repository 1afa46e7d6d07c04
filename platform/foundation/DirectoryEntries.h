#pragma once
#include <QByteArray>
#include <vector>

// The names in an open folder ("." and ".." left out), read through a new
// opening of it so the caller's descriptor stays open and unmoved.
std::vector<QByteArray> directoryEntries(int folder);
