#pragma once
#include "model/logdb/LogRecordInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One pflog packet (the pflog header, then the IP packet) decoded into the
// log record and the text-log line that follows the time stamp. Pure: it
// reads only bytes[0, capturedLength) and keeps no state.
struct DecodedPflog {
    LogRecordInfo record;
    // "rule …: reason action direction on interface: " and, for IPv4 and
    // IPv6, "source.port > destination.port: protocol\n".
    std::string textLine;
};

// True with *out filled, or false with the reason the record is skipped.
bool decodePflogPacket(const uint8_t *bytes, size_t capturedLength, int64_t epochSeconds, DecodedPflog *out,
                       const char **skipReason);

// The word of a token table, or "unkn(<value>)".
enum class PflogTokenTable { Reason, Action, Direction };
std::string tokenToText(PflogTokenTable table, unsigned value);

// The protocol database's name for a number, or "unknown".
const std::string &protocolName(uint8_t number);
