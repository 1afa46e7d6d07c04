// One state as a row: byte texts, status classes, arrows, ports, totals.
#include "statewatcher/StatesFixture.h"
#include "statewatcher/TRVState.h"

#include <gtest/gtest.h>

using namespace statewatcher;

// A count comes as two decimal texts, the low and the high 32-bit word, and stands for high * 2^32
// + low. For example 1073741824 with a high word of 1 is 1 GiB + 4 GiB, shown as 5.0G.
TEST(FormatByteCount, Table)
{
    struct Case {
        const char *low, *high, *expected;
    };
    // The rows sit on both sides of each change of unit. Below 1024 the number is shown whole;
    // from there on it is divided and gets one decimal, so 1536 / 1024 gives 1.5K.
    const Case cases[] = {
        {"0", "0", "0"},
        {"512", "0", "512"},
        {"1023", "0", "1023"},
        {"1024", "0", "1.0K"},
        {"1536", "0", "1.5K"},
        {"1048575", "0", "1024.0K"},   // rounded after the test against 1024
        {"1048576", "0", "1.0M"},
        {"0", "1", "4.0G"},
        {"4294967295", "0", "4.0G"},
        {"1073741824", "1", "5.0G"},
        {"12582912", "", "12.0M"},      // a missing high word counts as 0
        {"", "0", ""},                  // an unreadable low word gives no text
        {"abc", "0", ""},
        {" 5", "0", ""},
        {"5", " 1", "5"},               // a high word with a leading blank counts as 0
        {"5", "1x", "5"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatByteCount(QString::fromLatin1(c.low), QString::fromLatin1(c.high)),
                  QString::fromLatin1(c.expected))
            << c.low << " / " << c.high;
}

// Rows keep counts as numbers and compare those to decide the arrows: two
// counts must compare equal exactly when their texts are equal.
TEST(FormatByteCount, CountsCompareAsTheirTexts)
{
    // Several entries differ in value but share a text: 1024 and 1075 both show 1.0K, since 1075 /
    // 1024 is 1.0498, while 1126 already shows 1.1K. Likewise 1048576 and 1101004 both show 1.0M.
    // Negative, fractional, huge and unreadable words are there to test the same rule at the
    // edges.
    const std::pair<const char *, const char *> words[] = {
        {"0", "0"},        {"0", ""},          {"1023", "0"},        {"1023.9", "0"},   {"1024", "0"},
        {"1075", "0"},     {"1126", "0"},      {"1048575", "0"},     {"1048576", "0"},  {"1101004", "0"},
        {"0", "1"},        {"4294967295", "0"}, {"-0.3", "0"},       {"-0.7", "0"},     {"-5", "0"},
        {"-5.5", "0"},     {"", "0"},           {"abc", "1"},        {"1e30", "0"},     {"1.0000000000000001e30", "0"},
        {"2e30", "0"},     {"999999999999999", "99999999"},
    };
    // Each entry meets each other one in both orders, and also itself, so an equality that is not
    // symmetric or not reflexive would show up.
    for (const auto &[lowA, highA] : words)
        for (const auto &[lowB, highB] : words) {
            const ByteCount a = ByteCount::of(QString::fromLatin1(lowA), QString::fromLatin1(highA));
            const ByteCount b = ByteCount::of(QString::fromLatin1(lowB), QString::fromLatin1(highB));
            // The check works in both directions: equal counts with different texts would hide a
            // change from the arrows, and different counts with equal texts would report a change
            // nobody can see.
            EXPECT_EQ(a == b, a.text() == b.text()) << lowA << "/" << highA << " vs " << lowB << "/" << highB;
            EXPECT_EQ(a.isZero(), a.text() == QLatin1String("0")) << lowA << "/" << highA;
        }
    // A count built from one 64-bit number must read like the one built from its two words, here
    // low 12 and high 5. The cast comes before the shift because 5 << 32 does not fit an int.
    EXPECT_EQ(ByteCount::ofBytes((quint64(5) << 32) + 12).text(), formatByteCount(QStringLiteral("12"), QStringLiteral("5")));
}

// A counter's texts are read once for its value and its shown count: each
// must be what counterValue and ByteCount::of make of the texts, whichever
// way the words are written.
TEST(FormatByteCount, OneReadingGivesTheValueAndTheShownCount)
{
    const std::pair<const char *, const char *> words[] = {
        {"0", "0"},
        {"1536", "0"},
        {"+1536", "+0"},
        {"0001536", "00"},
        {"12", "5"},
        {"4294967295", "4294967295"},
        {"9007199254740991", "2097151"},           // the largest words read as exact doubles
        {"9007199254740993", "0"},                 // past them: the text's own rounding
        {"18446744073709551615", "0"},             // the largest word
        {"18446744073709551616", "0"},             // too large for a word
        {"00000000000000000000000000042", "1"},    // more than nineteen digits, no overflow
        {"1536", ""},
        {"1536", "1.5"},
        {"1536", "-1"},
        {"1.5", "0"},
        {"", "0"},
        {"+", "0"},
        {"12a", "0"},
        {" 12", "0"},
    };
    // An empty optional means the text was refused, which is not the same as a value of 0. One
    // leading plus and any number of leading zeros are accepted; a minus, a blank, a lone plus or
    // a value past 2^64 - 1 is not.
    const std::pair<const char *, std::optional<quint64>> unsigned64[] = {
        {"0", 0},
        {"+7", 7},
        {"18446744073709551615", std::numeric_limits<quint64>::max()},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"00000000000000000000000000042", 42},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1 ", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto &[text, value] : unsigned64)
        EXPECT_EQ(parseUnsigned64(QString::fromLatin1(text)), value) << text;
    for (const auto &[low, high] : words) {
        const QString lowText = QString::fromLatin1(low), highText = QString::fromLatin1(high);
        // One call yields both results. They are compared with the two separate functions rather
        // than with fixed numbers, so this test holds the paths together and leaves the right
        // values to the tables above.
        const CounterReading reading = readCounter(lowText, highText);
        EXPECT_EQ(reading.value, counterValue(lowText, highText)) << low << "/" << high;
        EXPECT_EQ(reading.shown.text(), ByteCount::of(lowText, highText).text()) << low << "/" << high;
        // Equality is checked besides the text because rows compare the counts themselves, never
        // their texts, when they set the arrows.
        EXPECT_TRUE(reading.shown == ByteCount::of(lowText, highText)) << low << "/" << high;
    }
}

TEST(StatusColorAndCode, Table)
{
    struct Case {
        const char *proto, *src, *dst;
        StatusColour colour;
        int code;
    };
    // The order of the two states matters: ESTABLISHED/FIN_WAIT_2 is 2, but FIN_WAIT_2/ESTABLISHED
    // is 4. The protocol can decide alone, as icmp gives 0 for the same states that give tcp a 1.
    // One colour may serve two codes, as with 10 and 11. Pairs that match no class end at 99, and
    // so do lower-case names, because the comparison is case-sensitive.
    const Case cases[] = {
        {"icmp", "ESTABLISHED", "ESTABLISHED", StatusColour::secondaryLabel, 0},
        {"tcp", "ESTABLISHED", "ESTABLISHED", StatusColour::label, 1},
        {"tcp", "ESTABLISHED", "FIN_WAIT_2", StatusColour::yellow, 2},
        {"tcp", "FIN_WAIT_2", "TIME_WAIT", StatusColour::purple, 3},
        {"tcp", "FIN_WAIT_2", "ESTABLISHED", StatusColour::orange, 4},
        {"tcp", "CLOSED", "SYN_SENT", StatusColour::red, 5},
        {"tcp", "LAST_ACK", "ESTABLISHED", StatusColour::brown, 14},
        {"tcp", "ESTABLISHED", "CLOSING", StatusColour::brown, 14},
        {"udp", "NO_TRAFFIC", "SINGLE", StatusColour::grey, 13},
        {"tcp", "SYN_SENT", "LISTEN", StatusColour::pink, 12},
        {"tcp", "SYN_RECEIVED", "ESTABLISHED", StatusColour::pink, 12},
        {"tcp", "SYN_RCVD", "ESTABLISHED", StatusColour::pink, 12},   // the helper's name of the half-open state
        {"udp", "MULTIPLE", "MULTIPLE", StatusColour::udpBlue, 11},
        {"udp", "SINGLE", "NO_TRAFFIC", StatusColour::grey, 13},
        {"udp", "SINGLE", "SINGLE", StatusColour::udpBlue, 11},
        {"udp", "MULTIPLE", "SINGLE", StatusColour::udpBlue, 10},
        {"tcp", "LISTEN", "LISTEN", StatusColour::tertiaryLabel, 99},
        {"tcp", "established", "established", StatusColour::tertiaryLabel, 99},
    };
    for (const Case &c : cases) {
        const StatusClass s =
            statusColorAndCode(QString::fromLatin1(c.proto), QString::fromLatin1(c.src), QString::fromLatin1(c.dst));
        EXPECT_EQ(s.code, c.code) << c.proto << " " << c.src << "/" << c.dst;
        // The casts make a mismatch print as plain numbers.
        EXPECT_EQ(int(s.colour), int(c.colour)) << c.proto << " " << c.src << "/" << c.dst;
    }
}

TEST(StateRow, DirectionPortsAndNames)
{
    fixture::Flow out;
    out.localPort = 0;
    out.remotePort = 443;
    // The second argument becomes the row's reverseIP, and the third is the table that turns a
    // port number into a service name.
    const StatePtr a = TRVState::fromRecord(fixture::record(out), false, fixture::portNames());
    EXPECT_EQ(a->firstdirection(), QStringLiteral("\u2192"));
    EXPECT_EQ(a->originalfirstdirection(), QStringLiteral("->"));
    EXPECT_TRUE(a->outbound);
    // A port of 0 counts as no port: the text and the name are empty and the number is 0.
    EXPECT_EQ(a->localport, QString());
    EXPECT_EQ(a->localportint, 0);
    EXPECT_EQ(a->localportname, QString());
    EXPECT_EQ(a->remoteport, QStringLiteral("443"));
    EXPECT_EQ(a->remoteportint, 443);
    EXPECT_EQ(a->remoteportname, QStringLiteral("https"));
    EXPECT_EQ(a->remotestring(), QStringLiteral("203.0.113.45"));
    EXPECT_EQ(a->ip, QStringLiteral("203.0.113.45"));
    EXPECT_EQ(a->statusCode, 1);
    EXPECT_FALSE(a->reverseIP);

    fixture::Flow in;
    in.outbound = false;
    QVariantMap record = fixture::record(in);
    record[QStringLiteral("remoteport")] = QStringLiteral("http");   // no number
    const StatePtr b = TRVState::fromRecord(record, true, fixture::portNames());
    EXPECT_EQ(b->firstdirection(), QStringLiteral("\u2190"));
    EXPECT_EQ(b->originalfirstdirection(), QStringLiteral("<-"));
    // The text "http" is not looked up as a service name. It does not parse as a number, so the
    // port is 0 and no name is found for it.
    EXPECT_EQ(b->remoteportint, 0);
    EXPECT_EQ(b->remoteportname, QString());
    // Any other text than "-> " is inbound.
    record[QStringLiteral("firstdirection")] = QStringLiteral("->");
    EXPECT_FALSE(TRVState::fromRecord(record, true, {})->outbound);
}

// A new row has no earlier count to compare with, so its arrows depend on the count alone: zero
// gives the grey image, anything else the green one, whose name starts with g. The up image
// belongs to the bytes in and the down image to the bytes out.
TEST(StateRow, ArrowsAtCreationAndTotalsPastFourGigabytes)
{
    fixture::Flow f;
    f.bytesIn = 0;
    f.bytesOut = (quint64(1) << 32) + 1024;
    const StatePtr row = TRVState::fromRecord(fixture::record(f), false, {});
    EXPECT_EQ(row->bytesin.text(), QStringLiteral("0"));
    EXPECT_EQ(row->bytesupImage(), QStringLiteral("bytesup"));
    EXPECT_EQ(row->bytesout.text(), QStringLiteral("4.0G"));
    EXPECT_EQ(row->bytesdnImage(), QStringLiteral("gbytesdn"));
    // Both words count: rows sort right past 4 GiB.
    EXPECT_EQ(row->totalBytes, (quint64(1) << 32) + 1024);

    fixture::Flow big;
    big.bytesIn = (quint64(3) << 32) + 5;
    big.bytesOut = (quint64(2) << 32) + 7;
    // High and low words add up separately here: 3 + 2 = 5 and 5 + 7 = 12.
    EXPECT_EQ(TRVState::fromRecord(fixture::record(big), false, {})->totalBytes, (quint64(5) << 32) + 12);
}

// The refreshes build on one another, each compared with what the one before left in the row, so
// their order cannot be changed. The arguments are the low words in and out, the high words in and
// out, the two states and the age.
TEST(StateRow, UpdateCounters)
{
    fixture::Flow f;
    f.bytesIn = 2048;
    f.bytesOut = 100;
    const StatePtr row = TRVState::fromRecord(fixture::record(f), false, {});
    EXPECT_EQ(row->creation, 0);   // taken at the first refresh

    // Same display texts: both arrows grey, the age taken.
    row->updateCounters("2049", "100", "0", "0", "ESTABLISHED", "ESTABLISHED", "42");
    // 2048 and 2049 both show 2.0K, so the arrow stays grey although a byte arrived.
    EXPECT_EQ(row->bytesupImage(), QStringLiteral("bytesup"));
    EXPECT_EQ(row->bytesdnImage(), QStringLiteral("bytesdn"));
    // The total follows the exact values, not the shown ones: 2049 + 100.
    EXPECT_EQ(row->totalBytes, 2149u);
    EXPECT_EQ(row->creation, 42);

    // A changed text turns that direction's arrow green for one refresh.
    row->updateCounters("4096", "100", "0", "0", "FIN_WAIT_2", "FIN_WAIT_2", "43");
    EXPECT_EQ(row->bytesin.text(), QStringLiteral("4.0K"));
    EXPECT_EQ(row->bytesupImage(), QStringLiteral("gbytesup"));
    EXPECT_EQ(row->bytesdnImage(), QStringLiteral("bytesdn"));
    EXPECT_EQ(row->statusCode, 4);
    EXPECT_EQ(row->color, StatusColour::orange);

    // The four-gigabyte words follow the newer record.
    row->updateCounters("0", "100", "2", "0", "ESTABLISHED", "ESTABLISHED", "44");
    EXPECT_EQ(row->fourGBbytesin, QStringLiteral("2"));
    EXPECT_EQ(row->bytesin.text(), QStringLiteral("8.0G"));
    // Only the bytes in have a high word: 2 * 2^32 + 0, plus the 100 bytes out.
    EXPECT_EQ(row->totalBytes, (quint64(2) << 32) + 100);

    // Unreadable texts keep the total and the age.
    row->updateCounters("n/a", "100", "0", "0", "ESTABLISHED", "ESTABLISHED", "soon");
    // One unreadable word is enough to keep the whole previous total, even though the bytes out
    // could still be read.
    EXPECT_EQ(row->totalBytes, (quint64(2) << 32) + 100);
    EXPECT_EQ(row->creation, 44);
    // The shown count is not kept like the total: it turns empty along with the unreadable text.
    EXPECT_EQ(row->bytesin.text(), QString());
}
