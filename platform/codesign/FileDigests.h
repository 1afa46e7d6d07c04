#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// SHA-256 of the files the signature checks read (a client's program, the
// libraries it maps, a bundle's sealed files), remembered by what identifies
// a file unchanged: its device, inode and size and its modification and
// change times to the nanosecond. A write, a truncation, a file renamed over
// it, a touch or a change of owner or mode gives it another identity, and
// the next check reads it afresh. Only a file that nobody but root may
// change is remembered (root's, writable by neither its group nor others,
// on a file system the kernel answers for): another owner could write it
// twice within one tick of the clock the times come from. One thread at a
// time reads a file of one identity; the others asking wait for its digest.
namespace FileDigests {

// An open file's digest, from its start; nullopt when it cannot be read. A
// file that is not a regular one is read each time.
std::optional<QByteArray> ofDescriptor(int fd);
// A regular file's digest by path; nullopt for a symbolic link (never
// followed), a file of another kind or one that cannot be read.
std::optional<QByteArray> ofFile(const QString &path);

// How many times this process has read a file whole to hash it.
quint64 filesRead();

// The digests remembered outlive the process in the file at `path`, which
// only the process's own user may read or write (made so when missing; a
// link or a file of anyone else is not used): a daemon started again
// checks its first client without reading the client's program whole. The
// rule above stays: a digest counts only for the same identity, which a
// file's change or replacement never keeps. Once, before the first check.
void rememberIn(const QString &path);

} // namespace FileDigests
