#pragma once
#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <optional>
#include <sys/types.h>
#include <vector>

// PF tables fed from address lists, for every service that serves them (the
// configurator's and the menu-bar companion's): a local list file's IPv4
// addresses loaded into a table of the main ruleset, a table emptied,
// single entries taken out of an anchor's table, and the launchd jobs that
// refresh a downloaded list.
//
// A table name reaches root paths and pfctl, so every operation first
// checks it with isListTableName and refuses anything else with a log line.
namespace listtables {

// The user a request came from, whose rights a list file is read with.
struct ClientUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

// A PF table name (isPFTableName) that is also a plain file name.
bool isListTableName(const QString &table);

// The largest list file that is read.
inline constexpr qint64 kMaxListFileBytes = 64LL * 1024 * 1024;

// The dotted-quad IPv4 addresses of a list file's text, one per line, each
// ended by "\n", in file order: the first address of each line that has
// one; the rest of the line (a prefix length, a comment, a second address)
// is dropped. "\r\n", "\n" and "\r" all end a line, and a text without a
// line end is one line. An address counts only when no digit or dot stands
// right before or after it ("300.1.1.1" holds none); it is written with
// its four numbers in plain decimal. A text in UTF-16 or UTF-32 with a byte
// order mark is read as such.
QByteArray listTextAddresses(const QByteArray &text);

// Reads a regular file with the user's rights: a short-lived child process
// takes the user's groups (from the user database), group and user, opens
// the file without blocking on a FIFO and hands at most maxBytes back over
// a pipe. Nothing, with the reason in *error, when the user cannot read it,
// it is not a regular file or it is larger.
std::optional<QByteArray> readFileAsUser(const QString &path, const ClientUser &user, qint64 maxBytes,
                                         QString *error = nullptr);

// Takes over a file the user staged, with the user's rights as above: it
// must also be owned by the user, have one link and be writable by nobody
// else, and is removed once read whole (so the user must be able to remove
// it). A refused file stays where it is.
std::optional<QByteArray> takeFileAsUser(const QString &path, const ClientUser &user, qint64 maxBytes,
                                         QString *error = nullptr);

// Loads the addresses of the list file at `path` (a system path, mapped
// here) into `table` of the main ruleset with pfctl "-T replace". A file
// the user cannot read, or an empty one, changes nothing and is logged.
// The addresses go to pfctl through a fresh file in the helper's private
// staging folder, removed after the load; the load holds updatePathsQueue.
void loadListFile(const QString &path, const QString &table, const ClientUser &user);

// pfctl "-t" table "-T" "flush", under updatePathsQueue.
void emptyTable(const QString &table);

// pfctl "-a" anchor "-t" table "-T" "delete" and one argument per address,
// under updatePathsQueue, logging pfctl's answer as "TARVO2: (…)". Every
// element must be an address or CIDR block; otherwise nothing is deleted
// and the request is logged.
void removeAddresses(const QString &anchor, const QString &table, const QVariantList &addresses);

// The pfctl arguments of removeAddresses, or nothing (reason in *error).
std::optional<QStringList> removeAddressesArguments(const QString &anchor, const QString &table,
                                                    const QVariantList &addresses, QString *error = nullptr);

// The answer line of removeAddresses: "TARVO2: (\"out\", \"err\")" with
// quotes, backslashes and line ends escaped.
QString removeAddressesLogLine(const QString &out, const QString &err);

// Installs the refresh job of the URL list of `table` from the two files
// the user staged (urlListJobPlistTempPath, urlListJobScriptTempPath): both
// are taken over, accepted only when they are exactly a list job and its
// script for this table, then written by the helper (job 0644, script 0755)
// after the running job is unloaded, and loaded. A refused file installs
// nothing.
void installListJob(const QString &table, uid_t clientUid);

// Unloads the job of `table` and removes its job file and script.
void removeListJob(const QString &table);

// Where the job and the script of `table` are installed (system paths).
QString installedListJobPath(const QString &table);
QString installedListScriptPath(const QString &table);

} // namespace listtables
