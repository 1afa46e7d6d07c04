#pragma once
// Included by exactly one source of a program that runs set-group-ID as
// another user (test programs, and the installed configurator). Started so,
// the program is not dumpable, and the leak check at exit, which must trace
// the process, would fail the run with a fatal error of its own; a dumpable
// start keeps the check.
#if defined(__SANITIZE_ADDRESS__)
#include <sys/prctl.h>

extern "C" int __lsan_is_turned_off()
{
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1;
}
#endif
