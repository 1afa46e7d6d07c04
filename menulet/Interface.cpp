/*
 * Turns the system's interface-address list into values that own their text. interfaceList() walks
 * the entries and passes the IPv4 and IPv6 ones to fromEntry(), which copies names, addresses and
 * flags out, so the results stay valid after the list is freed. addressBytes() goes the other way,
 * from the stored text back to raw bytes.
 */
#include "menulet/Interface.h"

#include "model/SystemInterfaceNames.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace menulet {

namespace {

// The host buffer getnameinfo writes an IPv4 address into.
constexpr size_t kHostBufferSize = 2049;

// A null pointer, another family and a failed conversion all give nothing, so an entry without a
// netmask or broadcast address simply leaves that field unset.
std::optional<QString> addressText(const sockaddr *address)
{
    if (!address)
        return std::nullopt;
    if (address->sa_family == AF_INET) {
        char host[kHostBufferSize] = {};
        // NI_NUMERICHOST keeps this to formatting: the address comes back as digits, with no name
        // lookup that could block.
        if (::getnameinfo(address, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            return std::nullopt;
        return QString::fromUtf8(host);
    }
    if (address->sa_family == AF_INET6) {
        char text[INET6_ADDRSTRLEN] = {};
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        // Only the 16 address bytes are formatted, not the scope, so a link-local address reads
        // fe80::1 and not fe80::1%en0. inet_pton in addressBytes() can therefore parse the text
        // again.
        if (!::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text))
            return std::nullopt;
        return QString::fromLatin1(text);
    }
    return std::nullopt;
}

const char *familyCaseName(Interface::Family family)
{
    switch (family) {
    case Interface::Family::ipv4:
        return "ipv4";
    case Interface::Family::ipv6:
        return "ipv6";
    case Interface::Family::other:
        break;
    }
    return "other";
}

} // namespace

std::optional<Interface::Family> Interface::familyFromRawValue(int raw)
{
    // Checked before the cast, because the cast itself would accept any int: 1 gives ipv6, while 3
    // gives nothing. The bounds must follow the enum if a family is added.
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return Family(raw);
}

QString Interface::familyText(Family family)
{
    switch (family) {
    case Family::ipv4:
        return QStringLiteral("IPv4");
    case Family::ipv6:
        return QStringLiteral("IPv6");
    case Family::other:
        break;
    }
    return QStringLiteral("other");
}

// Each construction draws a new random id, so two readings of the same address differ in id, while
// a copy keeps the id of its source.
Interface::Interface(QString name_, Family family_, std::optional<QString> address_,
                     std::optional<QString> netmask_, bool running_, bool up_, bool loopback_,
                     bool multicastSupported_, std::optional<QString> broadcastAddress_)
    : id(QUuid::createUuid()), name(std::move(name_)), family(family_), address(std::move(address_)),
      netmask(std::move(netmask_)), broadcastAddress(std::move(broadcastAddress_)), running(running_), up(up_),
      loopback(loopback_), multicastSupported(multicastSupported_)
{
}

std::optional<Interface> Interface::fromEntry(const ifaddrs &entry)
{
    if (!entry.ifa_addr)
        return std::nullopt;
    const int rawFamily = entry.ifa_addr->sa_family;
    const Family family = rawFamily == AF_INET ? Family::ipv4 : rawFamily == AF_INET6 ? Family::ipv6 : Family::other;
    const unsigned flags = entry.ifa_flags;
    std::optional<QString> broadcast;
    // Linux keeps the broadcast and the point-to-point destination in one
    // field; only the broadcast flag makes it a broadcast address.
    if (flags & IFF_BROADCAST)
        broadcast = addressText(entry.ifa_broadaddr);
    // The name falls back to an empty string when the entry has none, and each masked flag becomes
    // true for any nonzero bit.
    return Interface(interfaceNameFromSystem(entry.ifa_name ? entry.ifa_name : ""), family,
                     addressText(entry.ifa_addr), addressText(entry.ifa_netmask), flags & IFF_RUNNING,
                     flags & IFF_UP, flags & IFF_LOOPBACK, flags & IFF_MULTICAST, broadcast);
}

QList<Interface> Interface::interfaceList()
{
    QList<Interface> list;
    ifaddrs *head = nullptr;
    if (::getifaddrs(&head) != 0)
        return list;
    for (const ifaddrs *entry = head; entry; entry = entry->ifa_next) {
        // One interface can fill several entries: with one IPv4 and two IPv6 addresses it gives
        // three items of the same name. Entries of other families are skipped here, so
        // Family::other does not occur in this list.
        if (!entry->ifa_addr || (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6))
            continue;
        if (auto interface = fromEntry(*entry))
            list.append(*interface);
    }
    ::freeifaddrs(head);
    return list;
}

std::optional<std::vector<unsigned char>> Interface::addressBytes() const
{
    if (!address || family == Family::other)
        return std::nullopt;
    const QByteArray text = address->toLatin1();
    if (family == Family::ipv4) {
        std::vector<unsigned char> bytes(sizeof(in_addr));
        if (::inet_pton(AF_INET, text.constData(), bytes.data()) != 1)
            return std::nullopt;
        return bytes;
    }
    std::vector<unsigned char> bytes(sizeof(in6_addr));
    if (::inet_pton(AF_INET6, text.constData(), bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

QString Interface::debugDescription() const
{
    QString text = QStringLiteral("Interface name:") + name + QStringLiteral(" family:") +
                   QLatin1String(familyCaseName(family));
    if (address)
        text += QStringLiteral(" ip:") + *address;
    if (netmask)
        text += QStringLiteral(" netmask:") + *netmask;
    text += up ? QStringLiteral(" (up)") : QStringLiteral(" (down)");
    text += running ? QStringLiteral(" (running)") : QStringLiteral("(not running)");
    return text;
}

} // namespace menulet
