/*
 * Checks the menulet's decision code by handing it built values and comparing the results: ruleset
 * listings become a kind, the kind becomes menu texts, and log records become tray messages. The
 * same kind of record is also sent through ConnectionNoticeQueue, whose single notices must equal
 * what buildConnectionNotification gives directly. Table rows stand alone and carry a label or
 * index that is printed on failure. The queue and the port tracker keep state between calls, so
 * the order of steps in their tests is part of what is checked. Only the last test depends on the
 * machine, since it reads its real network interfaces.
 */
#include "MenuletTestSupport.h"
#include "menulet/ConnectionNoticeQueue.h"
#include "menulet/Interface.h"
#include "menulet/ListFileObservers.h"
#include "menulet/OpenPorts.h"
#include "menulet/RulesetKind.h"
#include "menulet/TrayMessage.h"
#include "model/LogNotificationPorts.h"

#include <QUrl>
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

using namespace menulet;

namespace {

// Builds a reply of four listings in which only the one at index 2 varies and the other three have
// empty output. Position matters: the "two entries" row below puts the options rule at index 1 of
// a shorter reply and gets no kind.
QVariantList filterListings(const QVariant &rules)
{
    return {QVariantMap{{"stdOut", ""}}, QVariantMap{{"stdOut", ""}}, rules, QVariantMap{{"stdOut", ""}}};
}

// Both rules are kept as whole listing lines, quotes included, so that the rows below can join
// them with line breaks and other text as a real listing would.
const QString kOptionsAnchorRule = QStringLiteral("anchor \"tarvo.options\" all label \"Options Rules\"");
const QString kInboundAnchorRule = QStringLiteral("anchor \"tarvo.inbound\" all label \"Inbound\"");

TEST(RulesetKind, ClassifiesTheFilterRuleListing)
{
    struct Case {
        const char *what;
        QVariantList reply;
        std::optional<int> kind;
    };
    // No kind and an unknown kind are different results. "block drop all" is readable text with
    // neither anchor and gives kRulesetUnknown, while a missing third entry, a missing stdOut or a
    // stdOut that is not a string gives nullopt. With both anchors present the options one
    // decides, even though the inbound one comes first in the text.
    const QList<Case> cases = {
        {"options anchor", filterListings(QVariantMap{{"stdOut", "pass all\n" + kOptionsAnchorRule + "\n"}}), kRulesetTarvo2},
        {"both anchors", filterListings(QVariantMap{{"stdOut", kInboundAnchorRule + "\n" + kOptionsAnchorRule}}), kRulesetTarvo2},
        {"inbound anchor", filterListings(QVariantMap{{"stdOut", kInboundAnchorRule + "\n"}}), kRulesetTarvo1},
        {"empty", filterListings(QVariantMap{{"stdOut", ""}}), kRulesetEmpty},
        {"other rules", filterListings(QVariantMap{{"stdOut", "block drop all\n"}}), kRulesetUnknown},
        // Plain substring tests, case-sensitive.
        {"other case", filterListings(QVariantMap{{"stdOut", kOptionsAnchorRule.toUpper()}}), kRulesetUnknown},
        {"two entries", {QVariantMap{{"stdOut", ""}}, QVariantMap{{"stdOut", kOptionsAnchorRule}}}, std::nullopt},
        {"no stdOut", filterListings(QVariantMap{{"stdErr", kOptionsAnchorRule}}), std::nullopt},
        {"not a dictionary", filterListings(kOptionsAnchorRule), std::nullopt},
        {"stdOut not text", filterListings(QVariantMap{{"stdOut", QVariantList{kOptionsAnchorRule}}}), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(classifyRuleset(c.reply), c.kind) << c.what;
}

TEST(RulesetKind, StatusLineAndToggleTitlePerKind)
{
    // The expected value stands in its own parentheses because the preprocessor would otherwise
    // split the macro's arguments at the comma between the braces.
    EXPECT_EQ(statusTexts(kRulesetDisabled), (StatusTexts{"PF is disabled", "Enable PF"}));
    EXPECT_EQ(statusTexts(kRulesetEmpty), (StatusTexts{"PF is enabled using an empty ruleset", "Disable PF"}));
    EXPECT_EQ(statusTexts(kRulesetTarvo1), (StatusTexts{"PF is enabled using a Tarvo 1.x ruleset", "Disable PF"}));
    EXPECT_EQ(statusTexts(kRulesetTarvo2), (StatusTexts{"PF is enabled using a Tarvo 2.x ruleset", "Disable PF"}));
    // Values outside the named kinds, here 3 and -2, must fall back to the unknown text and still
    // offer to disable PF, as only kRulesetDisabled offers to enable it.
    for (int other : {kRulesetUnknown, 3, -2})
        EXPECT_EQ(statusTexts(other), (StatusTexts{"PF is enabled using an unknown ruleset", "Disable PF"})) << other;
}

TEST(TrayMessages, ConnectionRecordTable)
{
    struct Case {
        const char *what;
        QVariantMap record;
        std::optional<TrayMessage> message;   // none: nothing is told
    };
    const QString passed = QStringLiteral("Inbound connection passed");
    const QString blocked = QStringLiteral("Inbound connection blocked");
    // Takes the record by value, so the shared ssh record stays whole for the following rows. An
    // invalid QVariant removes the key, which is how the "a field missing" row drops PROTO; a
    // valid one replaces the value and may change its type.
    const auto with = [](QVariantMap record, const char *key, const QVariant &value) {
        if (value.isValid())
            record[key] = value;
        else
            record.remove(key);
        return record;
    };
    const QVariantMap ssh = menulettest::pushedRecord("pass", 22, "203.0.113.7");
    // Only the exact action "pass" reads as passed: "Pass" is told as blocked. A port may arrive
    // as another integer type, as 443 does here as qulonglong, but not as the text "22", nor as
    // 70000, which is above the 65535 a port can hold.
    const QList<Case> cases = {
        {"passed", ssh, TrayMessage{passed, "service port: 22\nremote IP address: 203.0.113.7", "passeddown"}},
        {"blocked", with(menulettest::pushedRecord("block", 443, "2001:db8::1"), "DSTPORT", qulonglong(443)),
         TrayMessage{blocked, "service port: 443\nremote IP address: 2001:db8::1", "blockeddown"}},
        {"action in another case", menulettest::pushedRecord("Pass", 22, "198.51.100.1"),
         TrayMessage{blocked, "service port: 22\nremote IP address: 198.51.100.1", "blockeddown"}},
        // A damaged record is told nothing of, rather than a made-up port or
        // address: the viewer's rule, one decoder for both.
        {"empty record", {}, std::nullopt},
        {"port as text", with(ssh, "DSTPORT", "22"), std::nullopt},
        {"port out of range", with(ssh, "DSTPORT", 70000), std::nullopt},
        {"address not text", with(ssh, "SRCIP", 42), std::nullopt},
        {"a field missing", with(ssh, "PROTO", QVariant()), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(buildConnectionNotification(c.record), c.message) << c.what;
}

TEST(TrayMessages, PFStatusUnlessSilenced)
{
    const auto on = buildPFStatusNotification(true, false);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->title, "PF Enabled");
    EXPECT_EQ(on->body, "macOS PF packet filter is turned on and set up to prevent unauthorized connections.");
    EXPECT_EQ(on->iconName, "NSStatusAvailable");
    const auto off = buildPFStatusNotification(false, false);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->title, "PF Disabled");
    EXPECT_EQ(off->body, "macOS PF packet filter is currently turned off. All connections are allowed.");
    EXPECT_EQ(off->iconName, "NSStatusUnavailable");
    // The second argument silences the message whichever way PF has changed, and silence is an
    // empty optional, not a message with empty texts.
    EXPECT_FALSE(buildPFStatusNotification(true, true));
    EXPECT_FALSE(buildPFStatusNotification(false, true));
}

// Records made here differ only in action, port and source address. Time, rule and source port are
// the same in all of them, so the tests can tell which of the three varied fields keep notices
// apart.
QVariantMap loggedRecord(const QString &action, int port, const QString &source)
{
    return menulettest::pushedRecord(action, port, source);
}

TEST(ConnectionNotices, RecordsOfOneConnectionWaitAsOneNoticeWithACount)
{
    ConnectionNoticeQueue queue(4);
    // add() returns true when no taking is under way, which tells the caller to start it. Later
    // records return false until take() has come back empty, so one round of taking serves them
    // all.
    EXPECT_TRUE(queue.add(loggedRecord("block", 22, "203.0.113.7")));
    // Once taking has started, nobody needs to start it again.
    for (int i = 0; i < 999; ++i)
        EXPECT_FALSE(queue.add(loggedRecord("block", 22, "203.0.113.7")));
    EXPECT_FALSE(queue.add(loggedRecord("block", 80, "203.0.113.7")));   // another port
    EXPECT_FALSE(queue.add(loggedRecord("block", 22, "203.0.113.8")));   // another source
    EXPECT_FALSE(queue.add(loggedRecord("pass", 22, "203.0.113.7")));    // another action
    // This counts notices, not records: 1003 records have gone in, 1000 of them under the first
    // notice. The queue now stands exactly at its bound of 4 with nothing dropped.
    EXPECT_EQ(queue.waiting(), 4);

    // Notices leave in the order in which their first record arrived. The count line is added only
    // for more than one record, here 1 + 999 = 1000.
    const std::optional<TrayMessage> first = queue.take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "Inbound connection blocked");
    EXPECT_EQ(first->body, "service port: 22\nremote IP address: 203.0.113.7\n1000 logged connections");
    // A connection seen once reads as it always did.
    EXPECT_EQ(queue.take(), buildConnectionNotification(loggedRecord("block", 80, "203.0.113.7")));
    EXPECT_EQ(queue.take(), buildConnectionNotification(loggedRecord("block", 22, "203.0.113.8")));
    EXPECT_EQ(queue.take(), buildConnectionNotification(loggedRecord("pass", 22, "203.0.113.7")));
    EXPECT_EQ(queue.take(), std::nullopt);
    // All told: the next record starts the taking again.
    EXPECT_TRUE(queue.add(loggedRecord("block", 22, "203.0.113.7")));
}

TEST(ConnectionNotices, AFloodFromEverySourceStaysWithinTheBoundAndEndsInOneSummary)
{
    ConnectionNoticeQueue queue(16);
    // A hostile source: every record from an address of its own.
    for (int i = 0; i < 100000; ++i)
        queue.add(loggedRecord("block", 22, QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255)));
    EXPECT_EQ(queue.waiting(), 16);
    EXPECT_EQ(queue.dropped(), 100000u - 16u);
    // Records of a waiting notice still count while the queue is full.
    queue.add(loggedRecord("block", 22, "10.0.0.0"));
    EXPECT_EQ(queue.dropped(), 100000u - 16u);

    QList<TrayMessage> told;
    while (const std::optional<TrayMessage> message = queue.take())
        told.append(*message);
    // 16 notices and then one summary for the dropped records. ASSERT is used because first() and
    // last() below need a list that is not empty.
    ASSERT_EQ(told.size(), 17);
    EXPECT_EQ(told.first().body, "service port: 22\nremote IP address: 10.0.0.0\n2 logged connections");
    EXPECT_EQ(told.last().title, "Logged connections not shown");
    EXPECT_TRUE(told.last().body.startsWith("99984 more logged connections")) << told.last().body.toStdString();
    // Telling the summary clears the count, so the same drops are not told a second time.
    EXPECT_EQ(queue.dropped(), 0u);
}

TEST(OpenPorts, TrackerReportsEachNewPortOnceWhileItListens)
{
    // The range text is expanded to single ports, and 6005 falls inside it. The set made from the
    // list is what the tracker is given to leave managed ports out of its reports.
    const QList<int> managedList = managedPorts({{"6000:6010"}});
    const QSet<int> managed(managedList.begin(), managedList.end());
    OpenPortsTracker tracker;
    struct Step {
        QVariantList reply;
        QList<int> reported;
    };
    // Each reply is compared with the one before it. 8080 is missing from the third reply, so the
    // tracker forgets it and reports it again in the fourth. The empty reply forgets everything,
    // which is why 6011 is new once more in the last, and there the report comes out in ascending
    // order although the reply began with 6011.
    const QList<Step> steps = {
        // 6005 is managed; 6011 is not; the two families of 8080 count once.
        {{6005, 6011, 8080, 8080}, {6011, 8080}},
        {{6005, 6011, 8080}, {}},
        {{6011}, {}},
        {{6011, 8080}, {8080}},
        {{}, {}},
        {{6011, 22, 25}, {22, 25, 6011}},
    };
    // One tracker goes through all steps, so moving or removing a step changes what the later ones
    // should report.
    for (int i = 0; i < steps.size(); ++i)
        EXPECT_EQ(tracker.process(steps[i].reply, managed), steps[i].reported) << "reply " << i;
    EXPECT_EQ(tracker.notifiedPorts(), (QList<int>{22, 25, 6011}));
}

TEST(OpenPorts, WindowTexts)
{
    // A single port is named in the title and leaves the second text empty; several ports share a
    // general title and are listed in the second text.
    EXPECT_EQ(windowTexts({8080}), (NewPortTexts{"Port 8080", {}}));
    EXPECT_EQ(windowTexts({80, 443}), (NewPortTexts{"Multiple ports", "A new listening ports has been found :  80 443"}));
}

TEST(ListFiles, EventsToRequests)
{
    using E = FileEvent;
    struct Case {
        const char *what;
        FileEvents events;
        bool followed;
        ListFileAction action;
    };
    // The followed flag tells a replaced file from a lost one: a rename or delete alone empties
    // the table, but with a new file at hand the table is refilled. Write together with Rename and
    // no new file asks for nothing, so the events cannot simply be tested one at a time.
    const QList<Case> cases = {
        {"write", E::Write, false, ListFileAction::Refill},
        {"extend", E::Extend, false, ListFileAction::Refill},
        {"append", E::Write | E::Extend, false, ListFileAction::Refill},
        {"attrib", E::Attrib, false, ListFileAction::Refill},
        {"delete", E::Delete, false, ListFileAction::Empty},
        {"rename", E::Rename, false, ListFileAction::Empty},
        {"atomic save", E::Rename, true, ListFileAction::Refill},
        {"delete and new file", E::Delete, true, ListFileAction::Refill},
        {"link", E::Link, false, ListFileAction::None},
        {"write then rename", E::Write | E::Rename, false, ListFileAction::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listFileAction(c.events, c.followed), c.action) << c.what;
}

// One hand-built interface entry and the socket addresses it points at.
struct Entry {
    // The pointers in entry lead to the other members of this same object. It must stay alive and
    // in place while entry is read, since a copy would still point into the original.
    ifaddrs entry{};
    sockaddr_storage address{}, netmask{}, broadcast{};
    QByteArray name;

    Entry(const char *ifname, unsigned flags) : name(ifname)
    {
        entry.ifa_name = name.data();
        entry.ifa_flags = flags;
    }
    // Returns void because gtest's ASSERT macros only compile in such functions. A failed ASSERT
    // leaves just this helper, so v4() still runs on, but the test is marked as failed. inet_pton
    // returns 1 only when the text was a valid address.
    static void set4(sockaddr_storage &storage, const char *text)
    {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        ASSERT_EQ(inet_pton(AF_INET, text, &in->sin_addr), 1);
    }
    static void set6(sockaddr_storage &storage, const char *text)
    {
        auto *in = reinterpret_cast<sockaddr_in6 *>(&storage);
        in->sin6_family = AF_INET6;
        ASSERT_EQ(inet_pton(AF_INET6, text, &in->sin6_addr), 1);
    }
    // Fills the storage first and then points entry at it. Without a broadcast text ifa_broadaddr
    // stays null from the zeroed entry.
    Entry &v4(const char *a, const char *m, const char *b = nullptr)
    {
        set4(address, a);
        set4(netmask, m);
        entry.ifa_addr = reinterpret_cast<sockaddr *>(&address);
        entry.ifa_netmask = reinterpret_cast<sockaddr *>(&netmask);
        if (b) {
            set4(broadcast, b);
            entry.ifa_broadaddr = reinterpret_cast<sockaddr *>(&broadcast);
        }
        return *this;
    }
    Entry &v6(const char *a, const char *m)
    {
        set6(address, a);
        set6(netmask, m);
        entry.ifa_addr = reinterpret_cast<sockaddr *>(&address);
        entry.ifa_netmask = reinterpret_cast<sockaddr *>(&netmask);
        return *this;
    }
};

TEST(Interfaces, EntriesBecomeInterfaces)
{
    Entry ethernet("eth0", IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST);
    ethernet.v4("192.168.1.5", "255.255.255.0", "192.168.1.255");
    const auto e = Interface::fromEntry(ethernet.entry);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "eth0");
    EXPECT_EQ(e->family, Interface::Family::ipv4);
    EXPECT_EQ(e->address, "192.168.1.5");
    EXPECT_EQ(e->netmask, "255.255.255.0");
    EXPECT_EQ(e->broadcastAddress, "192.168.1.255");
    EXPECT_TRUE(e->up && e->running && e->multicastSupported && !e->loopback);
    EXPECT_EQ(e->addressBytes(), (std::vector<unsigned char>{192, 168, 1, 5}));
    EXPECT_EQ(e->description(), "eth0");
    EXPECT_EQ(e->debugDescription(),
              "Interface name:eth0 family:ipv4 ip:192.168.1.5 netmask:255.255.255.0 (up) (running)");

    // A point-to-point link's destination is no broadcast address.
    Entry tunnel("tun0", IFF_UP | IFF_POINTOPOINT);
    // The third address goes into the same field a broadcast address would use, because the system
    // shares that field between the two. The flags, IFF_POINTOPOINT without IFF_BROADCAST, are
    // what tells them apart.
    tunnel.v4("10.8.0.2", "255.255.255.255", "10.8.0.1");
    const auto t = Interface::fromEntry(tunnel.entry);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->broadcastAddress);
    EXPECT_EQ(t->debugDescription(),
              "Interface name:tun0 family:ipv4 ip:10.8.0.2 netmask:255.255.255.255 (up)(not running)");

    Entry loopback("lo", IFF_UP | IFF_RUNNING | IFF_LOOPBACK);
    loopback.v6("::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    const auto l = Interface::fromEntry(loopback.entry);
    ASSERT_TRUE(l);
    // The name "lo" is turned into "lo0", the name macOS gives its loopback interface; "eth0"
    // above was kept as it was.
    EXPECT_EQ(l->name, "lo0");
    EXPECT_EQ(l->family, Interface::Family::ipv6);
    EXPECT_EQ(l->address, "::1");
    EXPECT_TRUE(l->loopback);
    EXPECT_EQ(l->addressBytes()->size(), 16u);

    Entry v6("eth0", IFF_UP);
    v6.v6("fe80::1", "ffff:ffff:ffff:ffff::");
    EXPECT_EQ(Interface::fromEntry(v6.entry)->netmask, "ffff:ffff:ffff:ffff::");

    // No address was set, so ifa_addr is null, as getifaddrs allows for an interface without one.
    // Such an entry gives no Interface at all, unlike the link entry below, which gives one
    // without an address.
    Entry bare("eth1", IFF_UP);
    EXPECT_FALSE(Interface::fromEntry(bare.entry));

    // Another family names no address; the list leaves such entries out.
    Entry link("eth0", IFF_UP);
    // Only the family is filled in, directly, since v4() and v6() would set an internet family.
    link.address.ss_family = AF_PACKET;
    link.entry.ifa_addr = reinterpret_cast<sockaddr *>(&link.address);
    const auto k = Interface::fromEntry(link.entry);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->family, Interface::Family::other);
    EXPECT_FALSE(k->address);
    EXPECT_FALSE(k->addressBytes());
}

TEST(Interfaces, FamilyValuesAndLiveList)
{
    EXPECT_EQ(Interface::familyFromRawValue(1), Interface::Family::ipv6);
    EXPECT_FALSE(Interface::familyFromRawValue(3));
    EXPECT_EQ(Interface::familyText(Interface::Family::ipv4), "IPv4");
    const QList<Interface> first = Interface::interfaceList();
    // Looks for name and address together because an interface is listed once per address, so
    // "lo0" may also appear with ::1. The test needs a machine whose loopback has 127.0.0.1.
    const auto lo = std::find_if(first.begin(), first.end(), [](const Interface &i) {
        return i.name == "lo0" && i.address == QStringLiteral("127.0.0.1");
    });
    ASSERT_NE(lo, first.end());
    EXPECT_TRUE(lo->loopback);
    const QList<Interface> second = Interface::interfaceList();
    ASSERT_EQ(first.size(), second.size());
    // Ids are made anew for each listing, so an id from one list cannot be used to find the same
    // interface in the next. Both lists have a first element here: lo was found in one, and the
    // sizes are equal.
    EXPECT_NE(first.first().id, second.first().id);
}

} // namespace
