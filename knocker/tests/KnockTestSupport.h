#pragma once
// Listeners on 127.0.0.1 that take the knocks of a test.
#include "platform/foundation/TestHelpers.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace knocktest {

// A listening TCP socket on an ephemeral port of 127.0.0.1.
class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_fd, 32) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ADD_FAILURE() << "no listener on 127.0.0.1";
            return;
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL, 0) | O_NONBLOCK);
        m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    int fd() const { return m_fd; }
    int port() const { return m_port; }

    // Takes every connection waiting; each must have sent nothing and be
    // closed by its peer. Answers how many there were.
    int acceptAll(int *bytesReceived) const
    {
        int count = 0;
        for (;;) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return count;
            ++count;
            char buffer[16];
            pollfd wait{client, POLLIN, 0};
            if (::poll(&wait, 1, 2000) == 1) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n > 0)
                    *bytesReceived += static_cast<int>(n);
            } else {
                ADD_FAILURE() << "a knock stayed open";
            }
            ::close(client);
        }
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port of 127.0.0.1 nobody listens on.
inline int closedPort()
{
    Listener probe;
    return probe.port(); // closed when probe goes
}

} // namespace knocktest
