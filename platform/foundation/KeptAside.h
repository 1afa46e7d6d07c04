#pragma once
#include <QString>

#include <initializer_list>
#include <optional>

// Moves whatever stands at `path` (a file, a link, a folder, a FIFO…: never
// followed) out of the way of the next write, to the name `aside`, or to the
// first free one of "<aside>-2", "<aside>-3", … : nothing is ever written
// over, so what it held stays for the user to look at. `companions` name
// files that belong to it ("-wal", "-shm"): each one there goes with it, to
// "<where it went><companion>".
//
// All or nothing: answers where it went once it and every companion there
// were moved; otherwise none, with the reason in *error, and what had been
// moved is put back (when even that fails, *error says where each lies).
//
// Where rename cannot refuse an existing name (RENAME_NOREPLACE is not
// served by NFS, CIFS and some FUSE file systems), the free name is taken
// first by an exclusive create of a placeholder of the same kind (an empty
// file, or an empty folder for a folder), which the rename then replaces:
// only a name nobody held can be taken. That needs a folder in which only
// the caller can make entries, which every folder of the suite's kept files
// is (root's, or private to its user).
std::optional<QString> keepFileAside(const QString &path, const QString &aside, QString *error = nullptr,
                                     std::initializer_list<const char *> companions = {});

// keepFileAside for a damaged file of the suite's, to the name
// "<path>.damaged-<UTC date and time>".
std::optional<QString> keepDamagedFileAside(const QString &path, QString *error = nullptr,
                                            std::initializer_list<const char *> companions = {});
