// The knocker key and the connection script derived from the knock settings.
#include "model/KnockSequence.h"
#include "model/TRVPKTask.h"

#include <gtest/gtest.h>

namespace {

AccessCode code(const QStringList &ports, const QStringList &sequence)
{
    return {{QStringLiteral("TarvoClassName"), {QStringLiteral("portKnockingAccessCode")}},
            {QStringLiteral("ports"), ports},
            {QStringLiteral("sequence"), sequence}};
}

const QStringList kDefaultPorts{"40517", "57204", "63918"};

} // namespace

TEST(KnockSequence, AccessCodesAndScripts)
{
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
        for (const QString &port : c.scriptPorts)
            expected += "/usr/bin/nc -z 192.0.2.7 " + port + '\n';
        EXPECT_EQ(makeConnectionScript(c.code, QStringLiteral("192.0.2.7")), expected);
    }
}

TEST(KnockSequence, TheScriptTakesOnlyAnAddressOrAHostName)
{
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
