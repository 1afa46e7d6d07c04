#pragma once
#include <csignal>
#include <unistd.h>

// In a process launchd forked, before it runs its program: the signal mask
// and dispositions launchd keeps for itself are not the program's, and the
// child leads a session (and process group) of its own, to be signalled as
// one. Only calls safe between fork and exec.
inline void beginForkedChild()
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
        ::signal(s, SIG_DFL);
    ::setsid();
}
