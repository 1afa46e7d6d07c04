#pragma once

// A thread's blocking wait for one descriptor to become readable, which
// another thread can end for good through a wake descriptor: the loops of
// file watches and listeners.

// A new wake descriptor (close it when done); -1 when the kernel gave none.
int openWakeDescriptor();
// Any thread: every wait on `wakeFd`, now and later, ends. -1 does nothing.
void wakeWaiters(int wakeFd);
// true once `fd` is readable; false when woken or when waiting failed.
// Interruptions and other conditions of `fd` keep it waiting.
bool readableUnlessWoken(int fd, int wakeFd);
