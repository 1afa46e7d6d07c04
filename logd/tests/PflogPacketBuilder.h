/*
 * Turns a few plain fields into the bytes of one capture, with defaults that describe a blocked
 * inbound SSH packet. A caller changes the fields it cares about and asks for bytes(), which joins
 * header() and ipPacket(). Nothing is cached, so the fields may be changed between calls. Values
 * are written as given, which lets a test make a header that lies about its own length.
 */
#pragma once
// Builds pflog records for tests, fuzz seeds and benchmarks: the pflog
// header, then an IPv4 or IPv6 packet with a TCP, UDP or ICMP header.
#include "platform/pf/PfRecords.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <cstring>
#include <string>

struct PflogPacket {
    uint8_t headerLength = PFLOG_HDRLEN;
    uint8_t action = PFLOG_BLOCK;
    uint8_t reason = 0;
    uint8_t dir = 1;
    std::string ifname = "en0";
    std::string ruleset = "tarvo.inbound";
    uint32_t rulenr = 12;
    uint32_t subrulenr = 3;   // 0xFFFFFFFF: none
    uint32_t uid = 501;
    int ipVersion = 4;        // 4, 6, or another value for a bare version nibble
    uint8_t protocol = 6;
    std::string src = "192.0.2.7";
    std::string dst = "198.51.100.2";
    uint16_t sport = 51000;
    uint16_t dport = 22;
    uint8_t ihl = 5;
    // IPv6: a hop-by-hop header (8 bytes) before the transport header.
    bool hopByHop = false;

    pfloghdr header() const
    {
        pfloghdr h{};
        h.length = headerLength;
        h.af = ipVersion == 6 ? 30 : 2;
        h.action = action;
        h.reason = reason;
        // The struct starts zeroed, so a shorter name ends in NULs; a name that fills the field
        // gets no terminator, and a longer one is cut.
        std::memcpy(h.ifname, ifname.data(), std::min(ifname.size(), sizeof h.ifname));
        std::memcpy(h.ruleset, ruleset.data(), std::min(ruleset.size(), sizeof h.ruleset));
        h.rulenr = htonl(rulenr);
        // The marker for no subrule is all ones, which reads the same in either byte order.
        h.subrulenr = subrulenr == 0xFFFFFFFFu ? 0xFFFFFFFFu : htonl(subrulenr);
        // Written in host byte order, unlike the two rule numbers above.
        h.uid = uid;
        h.dir = dir;
        return h;
    }

    QByteArray ipPacket() const
    {
        QByteArray transport;
        if (protocol == 6 || protocol == 17) {
            transport.resize(protocol == 6 ? 20 : 8);
            transport.fill('\0');
            const uint16_t s = htons(sport), d = htons(dport);
            std::memcpy(transport.data(), &s, 2);
            std::memcpy(transport.data() + 2, &d, 2);
        } else {
            // The explicit length is needed because the literal contains NUL bytes.
            transport = QByteArray("\x08\x00\x00\x00\x00\x01\x00\x01", 8);   // ICMP echo
        }
        QByteArray ip;
        if (ipVersion == 4) {
            ip.resize(ihl * 4);
            ip.fill('\0');
            ip[0] = char(0x40 | (ihl & 0x0F));
            ip[8] = 64;
            ip[9] = char(protocol);
            inet_pton(AF_INET, src.c_str(), ip.data() + 12);
            inet_pton(AF_INET, dst.c_str(), ip.data() + 16);
        } else if (ipVersion == 6) {
            ip.resize(40);
            ip.fill('\0');
            ip[0] = 0x60;
            // Next header 0 announces the hop-by-hop header, whose own first byte then names the
            // transport.
            ip[6] = char(hopByHop ? 0 : protocol);
            ip[7] = 64;
            inet_pton(AF_INET6, src.c_str(), ip.data() + 8);
            inet_pton(AF_INET6, dst.c_str(), ip.data() + 24);
            if (hopByHop) {
                QByteArray hop(8, '\0');
                hop[0] = char(protocol);
                ip.append(hop);
            }
        } else {
            ip = QByteArray(20, '\0');
            ip[0] = char(ipVersion << 4);
        }
        const int total = int(ip.size() + transport.size());
        if (ipVersion == 4) {
            ip[2] = char(total >> 8);
            ip[3] = char(total);
        } else if (ipVersion == 6) {
            // The IPv6 length leaves out the fixed 40 bytes but counts the hop-by-hop header: TCP
            // behind one gives 8 + 20 = 28.
            ip[4] = char((total - 40) >> 8);
            ip[5] = char(total - 40);
        }
        return ip + transport;
    }

    // The bytes libpcap hands over: the 64-byte header (61 + padding), then the packet.
    QByteArray bytes() const
    {
        const pfloghdr h = header();
        return QByteArray(reinterpret_cast<const char *>(&h), sizeof h) + ipPacket();
    }
};
