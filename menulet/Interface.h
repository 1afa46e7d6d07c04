#pragma once
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

struct ifaddrs;

namespace menulet {

// One IPv4 or IPv6 address of one network interface, as the system's
// interface-address list gives it.
class Interface {
public:
    enum class Family { ipv4 = 0, ipv6 = 1, other = 2 };
    static std::optional<Family> familyFromRawValue(int raw);
    static QString familyText(Family family);

    Interface(QString name, Family family, std::optional<QString> address, std::optional<QString> netmask,
              bool running, bool up, bool loopback, bool multicastSupported,
              std::optional<QString> broadcastAddress);

    // One entry of getifaddrs; nothing for an entry without an address
    // record, which names no address to show.
    static std::optional<Interface> fromEntry(const ifaddrs &entry);
    // Every IPv4 and IPv6 entry, in the system's order; empty when the list
    // cannot be read.
    static QList<Interface> interfaceList();

    QUuid id;
    QString name;
    Family family;
    std::optional<QString> address;
    std::optional<QString> netmask;
    std::optional<QString> broadcastAddress;
    bool running;
    bool up;
    bool loopback;
    bool multicastSupported;

    // Network byte order: 4 bytes for IPv4, 16 for IPv6.
    std::optional<std::vector<unsigned char>> addressBytes() const;
    QString description() const { return name; }
    QString debugDescription() const;
};

} // namespace menulet
