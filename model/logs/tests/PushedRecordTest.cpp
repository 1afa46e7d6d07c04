#include "model/logdb/LogRecordInfo.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

LogRecordInfo pushed()
{
    LogRecordInfo r;
    r.epoch = 1700000000.25;
    r.uid = 501;
    r.rule = "12.tarvo.inbound.3/";
    r.action = "block";
    r.direction = "in";
    r.interface = "en0";
    r.srcip = "198.51.100.4";
    r.srcport = 50123;
    r.dstip = "192.0.2.1";
    r.dstport = 22;
    r.proto = "tcp";
    r.ipver = 4;
    return r;
}

// The daemon's encoder and the clients' decoder are one pair: what one
// writes the other reads back whole.
TEST(PushedRecord, ReadsBackWhatTheDaemonSends)
{
    EXPECT_EQ(logRecordFromDictionary(logRecordDictionary(pushed())), pushed());
    LogRecordInfo widest = pushed();
    widest.uid = std::numeric_limits<uint32_t>::max();
    widest.srcport = widest.dstport = 65535;
    widest.ipver = 255;
    EXPECT_EQ(logRecordFromDictionary(logRecordDictionary(widest)), widest);
    // Integers come in whatever width the property list gave them.
    QVariantMap narrow = logRecordDictionary(pushed());
    narrow["DSTPORT"] = 22;
    narrow["UID"] = qulonglong(501);
    EXPECT_EQ(logRecordFromDictionary(narrow), pushed());
}

// A damaged record is none at all, for every client alike: nothing of it is
// shown with a made-up value in place of what is missing.
TEST(PushedRecord, ADamagedRecordGivesNothing)
{
    const struct {
        const char *key;
        QVariant value;   // invalid: the key is missing
    } damaged[] = {
        {"EPOCH", std::numeric_limits<double>::infinity()}, {"EPOCH", qlonglong(1700000000)},
        {"UID", QVariant()},                                {"SRCPORT", qlonglong(-1)},
        {"DSTPORT", QStringLiteral("22")},                  {"DSTPORT", qlonglong(70000)},
        {"IPVER", true},                                    {"ACTION", QVariant()},
        {"SRCIP", qlonglong(42)},                           {"RULE", QByteArray("12")},
    };
    for (const auto &d : damaged) {
        SCOPED_TRACE(d.key);
        QVariantMap record = logRecordDictionary(pushed());
        if (d.value.isValid())
            record[d.key] = d.value;
        else
            record.remove(d.key);
        EXPECT_FALSE(logRecordFromDictionary(record));
    }
}

} // namespace
