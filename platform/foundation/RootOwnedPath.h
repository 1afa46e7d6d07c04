#pragma once
#include <QString>

// The real path of a file that only root can change: the file and every
// folder above it (links followed) belong to root and nobody else may write
// to them; a folder others may write to counts when it is sticky, since its
// root-owned entries stay root's. Empty, with the reason in *why, otherwise.
// What runs or decides as root (a daemon's program, a private root's
// administrators) is taken only from such a file.
QString pathOnlyRootChanges(const QString &path, QString *why);
