#pragma once
#include <QVariantMap>
#include <cstdint>
#include <optional>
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
// The record a client received, back: each of the twelve keys there with
// its kind (EPOCH a finite real, UID an unsigned 32-bit number, the ports
// unsigned 16-bit ones, IPVER an unsigned 8-bit one, whatever integer type
// carried them, the rest texts). A record missing a key or holding another
// kind is damaged and gives none: a client shows nothing of it rather than
// fields made up in its place.
std::optional<LogRecordInfo> logRecordFromDictionary(const QVariantMap &dictionary);
