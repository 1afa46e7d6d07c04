#pragma once
#include <QString>

#include <functional>
#include <netinet/in.h>

// What one knock did: how many connection requests went out (connected,
// refused or still pending when the wait ended) and how many could not be
// made on this machine, with the first reason.
struct KnockResult {
    int reachedWire = 0;
    int failedLocally = 0;
    QString firstError;
};

// One knock: `times` TCP connection attempts, one after another, to one port
// of an IPv4 address. Each socket is closed without sending data, as soon as
// it connects or is refused, or after half a second. Blocks its caller.
class Knock {
public:
    // What tests look at: the address a knock targets, and each socket
    // while it is open.
    struct Seams {
        std::function<void(const sockaddr_in &)> addressBuilt;
        std::function<void(int descriptor)> socketOpen;
    };

    Knock() = default;
    explicit Knock(Seams seams) : m_seams(std::move(seams)) {}

    // The port's low 16 bits are knocked on; nothing happens for times <= 0.
    KnockResult knock(const QString &host, int port, int times) const;

private:
    Seams m_seams;
};
