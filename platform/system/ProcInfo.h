#pragma once
// The process-information calls of the home platform, answered from /proc:
// the list of process identifiers and the executable path of one process.
#include <QString>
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
