#pragma once
#include <QString>

// The real path of a file that only root can change: the file and every
// folder above it (links followed) belong to root and nobody else may write
// to them; a folder others may write to counts when it is sticky, since its
// root-owned entries stay root's. Empty, with the reason in *why, otherwise.
// What runs or decides as root (a daemon's program) is taken only from such
// a file.
QString pathOnlyRootChanges(const QString &path, QString *why);

// The root's own copy of the system file `systemPath` ("/etc/group"), when
// only root can change it and it is reached from the root by no link (see
// rootFileOnlyRootChanges in core/OnlyRootChanges.h): the path read, which
// is the root's real path followed by the system path. A private root's
// accounts and administrators are taken only from such a file. Empty, with
// the reason in *why, otherwise.
QString systemFileOnlyRootChanges(const QString &systemPath, QString *why);

// A private root's own copy of the system file `systemPath`, as the root's
// accounts and administrators are read. Host: the host's databases answer
// (no private root, or the root has no such file); Trusted: the root's file
// at `path` alone does (see systemFileOnlyRootChanges); Refused: the root
// has the file but others than root could have changed it, or it is
// reached through a link, which `why` says: it names nobody.
struct RootSystemFile {
    enum Kind { Host, Trusted, Refused } kind = Host;
    QString path;
    QString why;
};
RootSystemFile rootSystemFile(const QString &systemPath);
