#pragma once
#include <QVariantMap>
#include <cstdint>
#include <string>

// One packet that PF logged, as the capture decodes it. The text fields hold
// the bytes as they came from the log header (names are not always UTF-8).
struct LogRecordInfo {
    double epoch = 0;
    uint32_t uid = 0;
    std::string rule;
    std::string action;
    std::string direction;
    std::string interface;
    std::string srcip;
    uint16_t srcport = 0;
    std::string dstip;
    uint16_t dstport = 0;
    std::string proto;
    uint8_t ipver = 0;

    bool operator==(const LogRecordInfo &) const = default;
};

// The record as it crosses to clients: the twelve upper-case keys, EPOCH a
// real, UID, the ports and IPVER integers, the rest texts.
QVariantMap logRecordDictionary(const LogRecordInfo &record);
