#pragma once
// A TCP listener of this process on 127.0.0.1, for tests that look for it
// among the machine's listening ports.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace helpertest {

class LoopbackListener {
public:
    LoopbackListener()
    {
        // Close-on-exec: a child the test starts (a probe) must not share the
        // socket, or the port would have two owners.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Below the ephemeral range, so no outgoing connection of another
        // process shares the number; the helper lists only ports below 49152.
        for (int candidate = 20000 + ::getpid() % 10000, tries = 0; fd >= 0 && tries < 200; ++candidate, ++tries) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(candidate));
            if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0) {
                port = candidate;
                return;
            }
        }
    }
    ~LoopbackListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    int fd = -1;
    int port = 0;
};

} // namespace helpertest
