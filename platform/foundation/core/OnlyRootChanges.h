#pragma once
// Without Qt, so that a set-user-ID program can use it with nothing else
// loaded (RootOwnedPath.h is the same check for the rest of the suite).
#include <string>

// The real path of a file that only root can change: the file and every
// folder above it (links followed) belong to root and nobody else may write
// to them; a folder others may write to counts when it is sticky, since its
// root-owned entries stay root's. Empty, with the reason in *why, otherwise.
std::string realPathOnlyRootChanges(const std::string &path, std::string *why);
