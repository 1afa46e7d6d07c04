#pragma once
#include <QByteArray>
#include <vector>

// The names in an open folder ("." and ".." left out), read through a copy
// of the descriptor so the caller's stays open and unmoved.
std::vector<QByteArray> directoryEntries(int folder);
