/*
 * Blocks a thread in poll on its own descriptor and on an eventfd that is written but not read
 * here, so a single write ends present and later waits.
 */
#include "WakeableWait.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

int openWakeDescriptor()
{
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void wakeWaiters(int wakeFd)
{
    if (wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

bool readableUnlessWoken(int fd, int wakeFd)
{
    for (;;) {
        // Never read: once written, the wake descriptor stays readable.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Looked at first, so a wake wins even when fd is readable too.
        if (fds[1].revents)
            return false;
        if (fds[0].revents & POLLIN)
            return true;
    }
}
