#pragma once
// Without Qt, so that a set-user-ID program can use it with nothing else
// loaded (RootOwnedPath.h is the same check for the rest of the suite).
#include <string>

// The real path of a file that only root can change: the file and every
// folder above it (links followed) belong to root and nobody else may write
// to them; a folder others may write to counts when it is sticky, since its
// root-owned entries stay root's. Empty, with the reason in *why, otherwise.
std::string realPathOnlyRootChanges(const std::string &path, std::string *why);

// The path of the file `name` (absolute, such as "/etc/group") in the system
// root `root` ("" or "/" for the host's) when the root's own copy is one that
// only root can change: the path itself, with no link anywhere from the root
// down to the file and no "." or ".." in `name`, so that the file read (and
// the folder handed on, PAM's) is the one checked, and nothing outside the
// root can pass for it; the file is regular, and it and every folder up to
// the root belong to root and nobody else may write to them. Above the root
// (its real path) every folder must be root's too, and one others may write
// to counts only when sticky: the root-owned entry that leads down to the
// root can then be neither renamed nor removed by them. Empty, with the
// reason in *why, otherwise.
std::string rootFileOnlyRootChanges(const std::string &root, const std::string &name, std::string *why);
