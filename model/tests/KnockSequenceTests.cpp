// The knocker key and the connection script derived from the knock settings.
#include "model/KnockSequence.h"
#include "model/TRVPKTask.h"

#include <gtest/gtest.h>

namespace {

// Fills in all three keys, so an empty list here still counts as a present key; the cases with a
// missing key build their maps by hand.
AccessCode code(const QStringList &ports, const QStringList &sequence)
{
    return {{QStringLiteral("TarvoClassName"), {QStringLiteral("portKnockingAccessCode")}},
            {QStringLiteral("ports"), ports},
            {QStringLiteral("sequence"), sequence}};
}

// The octal forms of these are 117105, 157564 and 174656, the first three fields of several keys
// expected below.
const QStringList kDefaultPorts{"40517", "57204", "63918"};

} // namespace

// A key holds three octal ports, each followed by a dot, then the steps run together. A step's
// letter gives the tens (A 10, B 20, C 30) and its count the units, and the sum is written in
// octal: B3 is 23, so 27, and C9 is 39, so 47. In the script a step becomes as many lines as its
// count, with A, B and C picking the first, second and third port.
TEST(KnockSequence, AccessCodesAndScripts)
{
    // A missing key empties the whole access code, while an empty sequence still yields the ports,
    // as in "26.10.100.".
    const AccessCode noSequence{{QStringLiteral("ports"), kDefaultPorts}};
    const AccessCode noPorts{{QStringLiteral("sequence"), {QStringLiteral("A1")}}};
    const struct {
        const char *name;
        AccessCode code;
        QString accessCode;
        QStringList scriptPorts; // one entry per line of the script
    } cases[] = {
        {"defaults", defaultPortKnockingAccessCode(), "117105.157564.174656.", {}},
        {"four steps", code(kDefaultPorts, {"A1", "B3", "C9", "A2"}), "117105.157564.174656.13274714",
         QStringList{"40517"} + QStringList(3, "57204") + QStringList(9, "63918") + QStringList(2, "40517")},
        {"leading zeros", code({"00022", "8", "64"}, {}), "26.10.100.", {}},
        {"no sequence key", noSequence, "", {}},
        {"no ports key", noPorts, "", {}},
        {"two ports", code({"1", "2"}, {"A1"}), "", {}},
        // D3 is no number after the letters are read, so the key skips it; the
        // script knocks on the first port for it.
        {"other letter", code(kDefaultPorts, {"D3", "B1"}), "117105.157564.174656.25", {"40517", "40517", "40517", "57204"}},
        {"step without a count", code(kDefaultPorts, {"C", "B0"}), "117105.157564.174656.324", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makeAccessCode(c.code), c.accessCode);
        QString expected;
        // With no ports listed the expected script is exactly empty, which covers "C" and "B0",
        // whose count is missing or zero.
        for (const QString &port : c.scriptPorts)
            expected += "/usr/bin/nc -z 192.0.2.7 " + port + '\n';
        EXPECT_EQ(makeConnectionScript(c.code, QStringLiteral("192.0.2.7")), expected);
    }
}

TEST(KnockSequence, TheScriptTakesOnlyAnAddressOrAHostName)
{
    // One real step is needed here: without it the script would be empty for accepted addresses
    // too, and the check on emptiness below would fail for them.
    const AccessCode steps = code(kDefaultPorts, {"A1"});
    const struct {
        const char *address;
        bool accepted;
    } cases[] = {
        {"192.0.2.7", true},       {"2001:db8::1", true},   {"knock-me.example.org", true}, {"host", true},
        {"1.2.3.4; id", false},    {"$(id)", false},        {"a b", false},                 {"a\nb", false},
        {"", false},               {"-e.example", false},   {"a..b", false},                {"`id`", false},
        {"fe80::1%eth0", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        const QString address = QString::fromLatin1(c.address);
        EXPECT_EQ(isScriptAddress(address), c.accepted);
        EXPECT_EQ(makeConnectionScript(steps, address).isEmpty(), !c.accepted);
    }
    EXPECT_TRUE(isScriptAddress(QString(63, 'a') + '.' + QString(63, 'b')));
    EXPECT_FALSE(isScriptAddress(QString(64, 'a')));
    // Each label has only three characters, so the refusal must come from the total length.
    EXPECT_FALSE(isScriptAddress(QStringList(64, QStringLiteral("abc")).join('.'))); // 255 characters
}

TEST(KnockSequence, TaskLabels)
{
    const TRVPKTask task(QStringLiteral("B3"));
    EXPECT_EQ(task.value, "B3");
    EXPECT_EQ(task.label, "Knock port B for 3 times");
    EXPECT_TRUE(TRVPKTask().value.isEmpty());
    EXPECT_TRUE(TRVPKTask().label.isEmpty());
}

// What the configurator shows decodes to the settings it was made from.
TEST(KnockSequence, AccessCodesDecodeToTheirSettings)
{
    // Only settings in their plain form come back unchanged: "00022" would be encoded as 26 and
    // return as "22". Steps from A0 (10, octal 12) to C9 (39, octal 47) fill exactly two digits,
    // which lets the decoder cut the last field into pairs.
    const struct {
        QStringList ports;
        QStringList sequence;
        const char *accessCode;
    } cases[] = {
        {{"1000", "2000", "3000"}, {"A3", "B2", "C1"}, "1750.3720.5670.152637"},
        {{"7000", "8000", "9000"}, {"B3", "A2", "C1", "A4"}, "15530.17500.21450.27143716"},
        {{"22", "80", "443"}, {"A0", "C9"}, "26.120.673.1247"},
        {{"65535", "1", "2"}, {"A1", "B1"}, "177777.1.2.1325"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.accessCode);
        EXPECT_EQ(makeAccessCode(code(c.ports, c.sequence)), c.accessCode);
        const std::optional<AccessCode> decoded = decodeAccessCode(QString::fromLatin1(c.accessCode));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->value("ports"), c.ports);
        EXPECT_EQ(decoded->value("sequence"), c.sequence);
        // The text of the key does not carry the class name, so the decoder has to add it.
        EXPECT_EQ(decoded->value("TarvoClassName"), QStringList{"portKnockingAccessCode"});
    }
}

// Exactly four fields are needed, though the last may be empty. A pair that reads as octal but
// names no step leaves an empty entry, whereas an unreadable pair leaves none: 138926 is cut into
// 13, 89 and 26 and gives two steps. A port that cannot be read, or does not fit 64 bits, becomes
// 0.
TEST(KnockSequence, MalformedAccessCodes)
{
    const QStringList ports{"8", "16", "24"};
    const struct {
        const char *text;
        std::optional<QStringList> ports; // nothing: the text is ignored
        QStringList sequence;
    } cases[] = {
        {"10.20.30", std::nullopt, {}},
        {"10.20.30.11.12", std::nullopt, {}},
        {"", std::nullopt, {}},
        {"10.20.30.", ports, {}},
        {"10.20.30.13263", ports, {"A1", "B2", ""}},    // the odd piece "3" is no step
        {"10.20.30.138926", ports, {"A1", "B2"}},       // "89" is no octal number
        {"10.20.30.1350", ports, {"A1", ""}},           // octal 50 is 40: no port letter
        {"10.20.30.1377", ports, {"A1", ""}},           // octal 77 is 63
        {"10.20.30.13-1", ports, {"A1", ""}},           // -1
        {"10.20.30.13+2", ports, {"A1", ""}},           // 2
        {"10.20.30.13 2", ports, {"A1"}},               // a blank is no digit
        {"-12.x.+30.13", QStringList{"-10", "0", "24"}, {"A1"}},
        {"200001.20.30.13", QStringList{"65537", "16", "24"}, {"A1"}},
        {"1000000000000000000000.20.30.13", QStringList{"0", "16", "24"}, {"A1"}}, // beyond 64 bits
        {"777777777777777777777.20.30.13", QStringList{"9223372036854775807", "16", "24"}, {"A1"}},
        {"-1000000000000000000000.20.30.13", QStringList{"-9223372036854775808", "16", "24"}, {"A1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<AccessCode> decoded = decodeAccessCode(QString::fromLatin1(c.text));
        // A mismatch ends the test here, so after the check below both optionals hold a value and
        // may be dereferenced.
        ASSERT_EQ(decoded.has_value(), c.ports.has_value());
        if (!decoded)
            continue;
        EXPECT_EQ(decoded->value("ports"), *c.ports);
        EXPECT_EQ(decoded->value("sequence"), c.sequence);
    }
    // The number arrives here in decimal, so C9 is 39 and not the 47 seen in a key.
    const std::pair<const char *, const char *> steps[] = {
        {"10", "A0"}, {"39", "C9"}, {"29", "B9"}, {"40", ""}, {"09", ""}, {"1", ""}, {"100", ""}, {"", ""}, {"-1", ""}};
    for (const auto &[text, step] : steps)
        EXPECT_EQ(decodeStep(QString::fromLatin1(text)), QString::fromLatin1(step)) << text;
}
