#pragma once
// The process-information calls of the home platform, answered from /proc:
// the list of process identifiers and the executable path of one process.
#include <QString>
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t PROC_ALL_PIDS = 1;
inline constexpr uint32_t PROC_PIDPATHINFO_MAXSIZE = 4096;

// Where /proc is read; tests point it at fixture files ("" = "/proc").
void setProcRoot(const QString &root);
QString procRoot();

// With no buffer, answers the bytes needed; otherwise fills whole pid_t
// entries in ascending order and answers the bytes written. -1 with errno
// for another type or an unreadable /proc.
int proc_listpids(uint32_t type, uint32_t typeinfo, void *buffer, int buffersize);

// The executable path of pid, NUL-terminated; answers its length, or 0 with
// errno set when it cannot be read or does not fit. Linux's " (deleted)"
// mark of a replaced executable is not part of the path.
int proc_pidpath(int pid, void *buffer, uint32_t buffersize);

// Descriptors of a process: 8-byte entries {descriptor, type}, type 2 for a
// socket ("socket:[inode]" in /proc/<pid>/fd), 1 for anything else.
inline constexpr int PROC_PIDLISTFDS = 1;
inline constexpr uint32_t PROX_FDTYPE_VNODE = 1;
inline constexpr uint32_t PROX_FDTYPE_SOCKET = 2;
struct proc_fdinfo {
    int32_t proc_fd;
    uint32_t proc_fdtype;
};
static_assert(sizeof(proc_fdinfo) == 8);
// Without a buffer, answers the bytes needed; otherwise the bytes written
// (whole entries). 0 with errno when the process cannot be read.
int proc_pidinfo(int pid, int flavor, uint64_t arg, void *buffer, int buffersize);

// One socket descriptor: a 792-byte answer holding the family (2, or 30 for
// IPv6) and the local port in network order at the offsets below. Answers
// 792, or 0 with errno for a descriptor that is no Internet socket.
inline constexpr int PROC_PIDFDSOCKETINFO = 3;
inline constexpr int kSocketFdInfoSize = 792;
inline constexpr size_t kSocketFdInfoFamily = 216;   // int32
inline constexpr size_t kSocketFdInfoLport = 328;    // uint16, network order
static_assert(kSocketFdInfoFamily + 4 <= size_t(kSocketFdInfoSize) && kSocketFdInfoLport + 2 <= size_t(kSocketFdInfoSize));
int proc_pidfdinfo(int pid, int fd, int flavor, void *buffer, int buffersize);

// Which process answers for another one: not known here (ENOTSUP).
int responsibility_get_responsible_for_pid(int pid, int *responsiblePid, uint64_t *uniqueId, char *path,
                                           size_t *pathLength);
