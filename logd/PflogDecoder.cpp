/*
 * Turns one captured pflog packet into a log record and its text line. decodePflogPacket() checks
 * the lengths first, reads the rule, action, direction and interface from the pflog header, then
 * finds the IP packet behind it and takes addresses, ports and protocol from there. Each read past
 * the fixed header is preceded by a check against the captured length, and a failed check ends in
 * a skip reason. The only state kept between calls is the table of protocol names.
 */
#include "PflogDecoder.h"

#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <netdb.h>

namespace {

// Offsets of the pflog header.
constexpr size_t kMinCapture = 64;
constexpr uint8_t kMinHeaderLength = 61;
constexpr size_t kIfnameOffset = 4;
constexpr size_t kRulesetOffset = 20;
constexpr size_t kNameBytes = 16;
constexpr size_t kRulenrOffset = 36;
constexpr size_t kSubrulenrOffset = 40;
constexpr size_t kUidOffset = 44;
constexpr size_t kDirOffset = 60;

uint32_t bigEndian32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t bigEndian16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// A name may fill all 16 bytes with no terminating NUL, so the search for its end stops there.
std::string boundedName(const uint8_t *p)
{
    const char *s = reinterpret_cast<const char *>(p);
    return std::string(s, strnlen(s, kNameBytes));
}

std::string addressText(int family, const uint8_t *p)
{
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, p, buf, sizeof buf);
    return buf;
}

// All 256 names are looked up once, at the first protocolName() call, so later packets cost an
// array access and no database search. A failed lookup is stored as "unknown".
std::array<std::string, 256> loadProtocolNames()
{
    std::array<std::string, 256> names;
    for (int n = 0; n < 256; ++n) {
        protoent entry{};
        protoent *found = nullptr;
        char storage[1024];
        if (getprotobynumber_r(n, &entry, storage, sizeof storage, &found) == 0 && found && found->p_name)
            names[size_t(n)] = found->p_name;
        else
            names[size_t(n)] = "unknown";
    }
    return names;
}

} // namespace

const std::string &protocolName(uint8_t number)
{
    static const std::array<std::string, 256> names = loadProtocolNames();
    return names[number];
}

// The value is the index into the word list, so the order and the repeated "nat", "binat" and
// "rdr" entries must stay. Reason 14 gives "14(synproxy)", while 15 is past the end and gives
// "unkn(15)".
std::string tokenToText(PflogTokenTable table, unsigned value)
{
    static const char *const reasons[] = {"0(match)",        "1(bad-offset)",     "2(fragment)",
                                          "3(short)",        "4(normalize)",      "5(memory)",
                                          "6(bad-timestamp)", "7(congestion)",    "8(ip-option)",
                                          "9(proto-cksum)",  "10(state-mismatch)", "11(state-insert)",
                                          "12(state-limit)", "13(src-limit)",     "14(synproxy)"};
    static const char *const actions[] = {"pass",  "block", "scrub", "nat", "nat",
                                          "binat", "binat", "rdr",   "rdr", "synproxy-drop"};
    static const char *const directions[] = {"in/out", "in", "out"};
    const char *const *words = reasons;
    size_t count = std::size(reasons);
    if (table == PflogTokenTable::Action) {
        words = actions;
        count = std::size(actions);
    } else if (table == PflogTokenTable::Direction) {
        words = directions;
        count = std::size(directions);
    }
    if (value < count)
        return words[value];
    char buf[32];
    std::snprintf(buf, sizeof buf, "unkn(%u)", value);
    return buf;
}

bool decodePflogPacket(const uint8_t *bytes, size_t caplen, int64_t epochSeconds, DecodedPflog *out,
                       const char **skipReason)
{
    auto skip = [&](const char *reason) {
        if (skipReason)
            *skipReason = reason;
        return false;
    };
    if (!bytes || caplen < kMinCapture)
        return skip("shorter than the pflog header");
    const uint8_t headerLength = bytes[0];
    if (headerLength < kMinHeaderLength)
        return skip("pflog header length below 61");
    // The header is padded to a multiple of 4: a length of 61 puts the IP packet at 64, and 65
    // puts it at 68. The sum is done in size_t, so 255 gives 256 and does not wrap.
    const size_t ipOffset = (size_t(headerLength) + 3) & 0x1FC;
    if (ipOffset >= caplen)
        return skip("IP packet beyond the capture");
    const uint8_t *ip = bytes + ipOffset;
    const size_t ipLength = caplen - ipOffset;

    LogRecordInfo &r = out->record;
    // Earlier skips leave *out untouched; a skip from here on leaves it partly filled, so callers
    // must use it only after true.
    r = LogRecordInfo();
    r.epoch = double(epochSeconds);

    const uint32_t rulenr = bigEndian32(bytes + kRulenrOffset);
    uint32_t rawSubrule = 0;
    std::memcpy(&rawSubrule, bytes + kSubrulenrOffset, 4);
    const std::string ruleset = boundedName(bytes + kRulesetOffset);
    char rule[50];
    // All ones means no subrule and reads the same in either byte order, so the raw copy will do.
    // Rule 4 then gives "4/"; with ruleset "web" and subrule 2 it gives "4.web.2/".
    if (rawSubrule == 0xFFFFFFFFu)
        std::snprintf(rule, sizeof rule, "%u/", rulenr);
    else
        std::snprintf(rule, sizeof rule, "%u.%s.%u/", rulenr, ruleset.c_str(), bigEndian32(bytes + kSubrulenrOffset));
    r.rule = rule;
    std::memcpy(&r.uid, bytes + kUidOffset, 4);
    const std::string reason = tokenToText(PflogTokenTable::Reason, bytes[3]);
    r.action = tokenToText(PflogTokenTable::Action, bytes[2]);
    r.direction = tokenToText(PflogTokenTable::Direction, bytes[kDirOffset]);
    r.interface = boundedName(bytes + kIfnameOffset);

    // A version other than 4 or 6 is no reason to skip: the record is returned without addresses
    // and the text line ends after the interface.
    const unsigned version = ip[0] >> 4;
    size_t transport = 0;
    uint8_t protocol = 0;
    if (version == 4) {
        if (ipLength < 20)
            return skip("IPv4 header cut short");
        const size_t ihl = ip[0] & 0x0F;
        if (ihl < 5)
            return skip("IPv4 header length below 5");
        if (ihl * 4 > ipLength)
            return skip("IPv4 header beyond the capture");
        // The length field counts 4-byte words, so options move the ports: 5 puts them at byte 20,
        // 6 at byte 24.
        transport = ihl * 4;
        protocol = ip[9];
        r.srcip = addressText(AF_INET, ip + 12);
        r.dstip = addressText(AF_INET, ip + 16);
        r.ipver = 4;
    } else if (version == 6) {
        if (ipLength < 40)
            return skip("IPv6 header cut short");
        transport = 40;
        protocol = ip[6];
        r.srcip = addressText(AF_INET6, ip + 8);
        r.dstip = addressText(AF_INET6, ip + 24);
        r.ipver = 6;
    }
    if (r.ipver != 0) {
        // Only TCP (6) and UDP (17) have their ports read, and the first 4 bytes of their header
        // are enough for both.
        if (protocol == 6 || protocol == 17) {
            if (ipLength < transport + 4)
                return skip("transport ports beyond the capture");
            r.srcport = bigEndian16(ip + transport);
            r.dstport = bigEndian16(ip + transport + 2);
        }
        r.proto = protocolName(protocol);
    }

    std::string &line = out->textLine;
    line = "rule ";
    line += rule;
    line += reason + ": " + r.action + " " + r.direction + " on " + r.interface + ": ";
    if (r.ipver != 0) {
        line += r.srcip + "." + std::to_string(r.srcport) + " > " + r.dstip + "." + std::to_string(r.dstport) + ":";
        line += " " + r.proto + "\n";
    }
    return true;
}
