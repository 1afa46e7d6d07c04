// The service objects' PF queries, port owners, state table and kills, with
// pf-kernel in this process and recording stand-ins for pfctl and dnctl.
#include "platform/pf/tests/PfTestSupport.h"
#include "platform/pf/PfWire.h"
#include "RecordedRuns.h"
#include "helper/services/DWPFHelper.h"
#include "helper/services/PortsAndStates.h"
#include "helper/services/RuntimeQueries.h"
#include "helper/services/TRVPFHelper.h"
#include "helper/services/TVMPFHelper.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/system/ProcInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each run appends its arguments, one line, '|' after each, to <tool>.log,
// and prints "<tool> <first argument>" unless <tool>.quiet exists; pfctl
// also prints "warning" on standard error.
constexpr const char *kRecordingTool = R"SH(#!/bin/sh
for a in "$@"; do printf '%s|' "$a"; done >> "$0.log"
echo >> "$0.log"
[ -e "$0.quiet" ] || printf '%s %s\n' "$(basename "$0")" "$1"
[ -e "$0.listing" ] && cat "$0.listing"
echo warning >&2
exit 1
)SH";

class QueriesTest : public PfKernelFixture {
protected:
    void SetUp() override
    {
        // The base goes first: root, which the loop writes through, belongs to it.
        PfKernelFixture::SetUp();
        for (const char *tool : {"/sbin/pfctl", "/usr/sbin/dnctl"}) {
            const QString path = root->writeFile(QString::fromLatin1(tool), kRecordingTool);
            // A written file is not executable by itself; without the owner's execute bit a
            // service could not start the tool and no run would be logged.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    // The runs of a tool so far, each its arguments.
    QList<QStringList> runs(const char *tool) const
    {
        // The script logs to "$0.log", so the log lies beside the tool, for example
        // <root>/sbin/pfctl.log. A tool that has not run has no log, and the answer is then an
        // empty list.
        return takeRecordedRuns(root->path() + QLatin1String(tool) + QStringLiteral(".log"));
    }
    // Puts a file beside the tool under its name plus the suffix. The file stays for the rest of
    // the test, so a ".quiet" set once also silences all later runs of that tool.
    void toolFile(const char *tool, const char *suffix, const QByteArray &content)
    {
        root->writeFile(QLatin1String(tool) + QLatin1String(suffix), content);
    }
    static QStringList args(std::initializer_list<const char *> list)
    {
        QStringList out;
        for (const char *a : list)
            out.append(QString::fromUtf8(a));
        return out;
    }

    // Keeps what the services log, for tests that check a refusal by its message.
    testhelpers::PrintCapture capture;
};

TEST(DummynetListing, KeepsPipeAndQueueLinesWithTheirLabels)
{
    struct Case {
        const char *line;
        const char *element;   // nullptr: dropped
    };
    // A leading "q" makes a queue, also when it begins the word "queue". Lines led by spaces, the
    // column heading, the tool's own error and empty lines are dropped, but a leading tab does not
    // drop a line. Five of the ten lines stay.
    const Case cases[] = {
        {"00001:  10.000 Mbit/s    0 ms   50 sl. 1 queues (1 buckets) droptail", "Pipe 00001:  10.000 Mbit/s    0 ms   50 sl. 1 queues (1 buckets) droptail"},
        {"q00002:  weight 10 pipe 1   50 sl. 0 queues (1 buckets) droptail", "Queue q00002:  weight 10 pipe 1   50 sl. 0 queues (1 buckets) droptail"},
        {"queue 3", "Queue queue 3"},
        {"    mask: 0x00 0x00000000/0x0000 -> 0x00000000/0x0000", nullptr},
        {"BKT Prot ___Source IP/port____ ____Dest. IP/port____ Tot_pkt/bytes Pkt/Byte Drp", nullptr},
        {"ipfw: getsockopt(IP_DUMMYNET_GET): Protocol not available", nullptr},
        {"  0 ip           0.0.0.0/0             0.0.0.0/0        0        0    0    0   0", nullptr},
        {"\tburst 0", "Pipe \tburst 0"},
        {"", nullptr},
        {"Q00004", "Pipe Q00004"},   // only a lower-case "q" names a queue
    };
    QStringList listing;
    QVariantList expected;
    for (const Case &c : cases) {
        listing.append(QString::fromUtf8(c.line));
        if (c.element)
            expected.append(QVariantMap{{QStringLiteral("element"), QString::fromUtf8(c.element)}});
    }
    // All lines go in as one listing, so this also checks that the kept ones stay in order and
    // that a dropped line in the middle does not end the parse.
    EXPECT_EQ(runtimequeries::dummynetElements(listing.join(QLatin1Char('\n'))), expected);
    EXPECT_TRUE(runtimequeries::dummynetElements(QString()).isEmpty());
}

TEST_F(QueriesTest, RuntimeDataTablesAndCountersRelayTheToolsOutput)
{
    TRVPFHelper helper;
    QVariantList answer;
    helper.getPfRuntimeDataWithPath(QStringLiteral("/tarvo.inbound"), [&](QVariantList v) { answer = v; });
    const QVariantList expected{QVariantMap{{QStringLiteral("stdOut"), QStringLiteral("pfctl -vvsn\n")}},
                                QVariantMap{{QStringLiteral("stdOut"), QStringLiteral("pfctl -vvsd\n")}},
                                QVariantMap{{QStringLiteral("stdOut"), QStringLiteral("pfctl -vvsr\n")}},
                                QVariantMap{{QStringLiteral("stdOut"), QStringLiteral("pfctl -sT\n")}}};
    EXPECT_EQ(answer, expected);
    // Four separate runs in the order of the answer, each limited to the anchor by "-a".
    EXPECT_EQ(runs("/sbin/pfctl"), (QList<QStringList>{args({"-vvsn", "-a", "/tarvo.inbound"}),
                                                       args({"-vvsd", "-a", "/tarvo.inbound"}),
                                                       args({"-vvsr", "-a", "/tarvo.inbound"}),
                                                       args({"-sT", "-a", "/tarvo.inbound"})}));

    // Another case of the dummynet path is an anchor path like any other;
    // four entries also when pfctl prints nothing.
    toolFile("/sbin/pfctl", ".quiet", "");
    helper.getPfRuntimeDataWithPath(QStringLiteral("*dummynet"), [&](QVariantList v) { answer = v; });
    ASSERT_EQ(answer.size(), 4);
    for (const QVariant &entry : answer)
        EXPECT_EQ(entry, (QVariantMap{{QStringLiteral("stdOut"), QString()}}));
    // Reading the runs also empties pfctl's log; the check further down that the dummynet query
    // leaves pfctl alone depends on that.
    EXPECT_EQ(runs("/sbin/pfctl").size(), 4);

    // Without ".quiet" the line "dnctl show" would stand before the listing and be parsed as part
    // of it.
    toolFile("/usr/sbin/dnctl", ".quiet", "");
    toolFile("/usr/sbin/dnctl", ".listing", "00001:   1.000 Mbit/s    0 ms   50 sl. 0 queues (1 buckets) droptail\n"
                                            "    mask: 0x00\nq00002: weight 1 pipe 1\n");
    // This exact spelling selects the dummynet listing: dnctl runs once with "show", and the
    // answer holds "element" entries instead of "stdOut" ones.
    helper.getPfRuntimeDataWithPath(QStringLiteral("*Dummynet"), [&](QVariantList v) { answer = v; });
    // Three lines are printed and two come back, since the mask line is dropped.
    EXPECT_EQ(answer, (QVariantList{
                          QVariantMap{{QStringLiteral("element"),
                                       QStringLiteral("Pipe 00001:   1.000 Mbit/s    0 ms   50 sl. 0 queues (1 buckets) droptail")}},
                          QVariantMap{{QStringLiteral("element"), QStringLiteral("Queue q00002: weight 1 pipe 1")}}}));
    EXPECT_EQ(runs("/usr/sbin/dnctl"), QList<QStringList>{args({"show"})});
    EXPECT_TRUE(runs("/sbin/pfctl").isEmpty());

    // The table listing as printed; the counters without pfctl's errors.
    toolFile("/sbin/pfctl", ".listing", "   10.0.0.1\n   10.0.0.2\n");
    QString table;
    helper.getPfTableContentWithPath(QStringLiteral("/tarvo.inbound"), QStringLiteral("bruteforce"),
                                     [&](QString t) { table = t; });
    // Leading spaces and the last newline survive, and the exit status of 1 does not empty the
    // answer. pfctl is still quiet from above, so the listing is all it prints.
    EXPECT_EQ(table, QStringLiteral("   10.0.0.1\n   10.0.0.2\n"));
    EXPECT_EQ(runs("/sbin/pfctl"), QList<QStringList>{args({"-a", "/tarvo.inbound", "-t", "bruteforce", "-Ts"})});
    helper.readPFCountersWithAnchor(QStringLiteral("/tarvo.inbound"), [&](QVariantList v) { answer = v; });
    // The whole output is one string in the list, not one entry per line.
    EXPECT_EQ(answer, QVariantList{QStringLiteral("   10.0.0.1\n   10.0.0.2\n")});
    EXPECT_EQ(runs("/sbin/pfctl"), QList<QStringList>{args({"-sl", "-a", "/tarvo.inbound"})});

    // Without pfctl at all: still one element.
    QFile::remove(root->path() + QStringLiteral("/sbin/pfctl"));
    helper.readPFCountersWithAnchor(QStringLiteral("/"), [&](QVariantList v) { answer = v; });
    // A tool that cannot be started gives the same shape as one that prints nothing: a list with a
    // single empty string.
    EXPECT_EQ(answer, QVariantList{QString()});
}

TEST_F(QueriesTest, EnabledFollowsTheStatusTestOfTheReportedVersion)
{
    TRVPFHelper helper;
    for (const char *version : {"11", "14"}) {
        // Lives for one turn of the outer loop, so both the running and the stopped state are
        // asked under each version.
        ReportedOsVersion v(version);
        for (const bool running : {true, false}) {
            // The state is switched at the device itself, not through the helper, so the answer
            // has to come from pf and not from something the helper remembers.
            const int fd = pfdev_open(O_RDWR);
            ASSERT_GE(fd, 0);
            pfdev_ioctl(fd, running ? DIOCSTART : DIOCSTOP, nullptr);
            pfdev_close(fd);
            // Empty until the reply comes. With a plain bool starting as false, a missing reply
            // would pass as the right answer for a stopped pf.
            std::optional<bool> enabled;
            helper.pfIsEnabledWithReply([&](bool e) { enabled = e; });
            EXPECT_EQ(enabled, running) << version;
        }
    }
}

TEST_F(QueriesTest, KillArgumentsTakeDefaultsAndRefuseWhatIsNoAddress)
{
    struct Case {
        const char *source, *destination;
        // std::nullopt stands for a refusal: no argument list at all, which is different from one
        // filled with defaults.
        std::optional<QStringList> arguments;
    };
    const Case cases[] = {
        {"", "192.0.2.7", args({"-k", "0.0.0.0/0", "-k", "192.0.2.7"})},
        {"2001:db8::1", "", args({"-k", "2001:db8::1", "-k", "::/0"})},
        {"", "2001:db8::/32", args({"-k", "::/0", "-k", "2001:db8::/32"})},
        {"10.0.0.1", "2001:db8::1", args({"-k", "10.0.0.1", "-k", "2001:db8::1"})},
        {"", "", args({"-k", "0.0.0.0/0", "-k", "0.0.0.0/0"})},
        {"10.0.0.0/8", "192.0.2.7", args({"-k", "10.0.0.0/8", "-k", "192.0.2.7"})},
        {"-F", "", std::nullopt},
        {"", "-Fall", std::nullopt},
        {"10.0.0.1; x", "", std::nullopt},
        {"", "300.1.1.1", std::nullopt},
        {"192.0.2.7", "host.example", std::nullopt},
    };
    for (const Case &c : cases) {
        const QString source = QString::fromUtf8(c.source), destination = QString::fromUtf8(c.destination);
        SCOPED_TRACE(c.source + std::string(" / ") + c.destination);
        EXPECT_EQ(portsandstates::killArguments(source, destination), c.arguments);
        // Both services that kill run exactly that, or nothing.
        TRVPFHelper configurator;
        TVMPFHelper watcher;
        // The casts give the braced list one element type; two different pointer types would not
        // compile here.
        for (PFHelperService *service : {static_cast<PFHelperService *>(&configurator),
                                         static_cast<PFHelperService *>(&watcher)}) {
            service->flushStatesWithSource(source, destination);
            // A refusal must mean no run at all. Falling back to the defaults would kill states
            // nobody named.
            const QList<QStringList> expected = c.arguments ? QList<QStringList>{*c.arguments} : QList<QStringList>();
            // Taking the runs empties the log, so the second service is not credited with the run
            // of the first.
            EXPECT_EQ(runs("/sbin/pfctl"), expected);
        }
    }
    // The refusal quotes both addresses, so the empty one is still visible in the log. This line
    // comes from the {"-F", ""} case above.
    EXPECT_TRUE(capture.logs().contains(QStringLiteral("flushStatesWithSource:destination: refused addresses \"-F\" \"\"")));
}

TEST_F(QueriesTest, StatesAndKillsPerService)
{
    passAllKeepingState();
    // A forwarded flow: two states, one flow hash; the later record stays.
    injectPacket("192.0.2.10", 40000, "198.51.100.1", 443, 6, PF_IN, "en1");
    // Same addresses, ports and protocol as the line before, but leaving on another interface:
    // that makes the second state of the flow.
    injectPacket("192.0.2.10", 40000, "198.51.100.1", 443, 6, PF_OUT, "en0");
    injectPacket("192.0.2.11", 40001, "198.51.100.1", 443);

    TRVPFHelper configurator;
    TVMPFHelper watcher;
    DWPFHelper monitor;
    // Pairs a service with whether its kill methods may act; the monitor answers queries but has
    // to ignore kills.
    struct Row {
        PFHelperService *service;
        bool kills;
    };
    const Row rows[] = {{&configurator, true}, {&watcher, true}, {&monitor, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.service->machServiceName().toStdString());
        QVariantMap states;
        row.service->getPFStatesWithReply([&](QVariantMap s) { states = s; });
        ASSERT_GE(states.size(), 1);
        // The map's key is the flow hash as text, and each state repeats it. The single kill below
        // takes its hash from these values.
        for (auto it = states.cbegin(); it != states.cend(); ++it)
            EXPECT_EQ(it.value().toMap().value(QStringLiteral("flowhash")).toString(), it.key());

        row.service->flushAllStates();
        // Flushing everything takes two runs, one for each address family.
        const QList<QStringList> both{args({"-k", "0.0.0.0/0", "-k", "0.0.0.0/0"}), args({"-k", "::/0", "-k", "::/0"})};
        EXPECT_EQ(runs("/sbin/pfctl"), row.kills ? both : QList<QStringList>());
        // The arguments are covered by the test above; here it matters whether a run happens at
        // all.
        row.service->flushStatesWithSource(QString(), QStringLiteral("198.51.100.1"));
        EXPECT_EQ(runs("/sbin/pfctl").size(), row.kills ? 1 : 0);
    }

    QVariantMap states;
    monitor.getPFStatesWithReply([&](QVariantMap s) { states = s; });
    // Three states but two entries, because the map holds one entry per flow hash.
    ASSERT_EQ(states.size(), 2);
    // A QMap iterator dereferences to the value, so the predicate is handed the state and not its
    // key.
    const QVariantMap forwarded = std::find_if(states.cbegin(), states.cend(), [](const QVariant &s) {
                                      return s.toMap().value(QStringLiteral("localport")) == QStringLiteral("40000");
                                  })->toMap();
    // en0 belongs to the outgoing packet, which was injected after the one on en1.
    EXPECT_EQ(forwarded.value(QStringLiteral("ifname")), QStringLiteral("en0"));

    // A single kill through the device: the monitor's does nothing, the
    // watcher's and the configurator's take the state.
    const unsigned hash = forwarded.value(QStringLiteral("flowhash")).toString().toUInt();
    monitor.flushStateWithState(hash);
    monitor.getPFStatesWithReply([&](QVariantMap s) { states = s; });
    EXPECT_EQ(states.size(), 2);
    watcher.flushStateWithState(hash);
    watcher.getPFStatesWithReply([&](QVariantMap s) { states = s; });
    // One entry left means that both states of the forwarded flow are gone: a survivor on either
    // interface would have kept the entry, and the count at two. The assertion also guards
    // firstKey() below, which needs a map that is not empty.
    ASSERT_EQ(states.size(), 1);
    // The key is the decimal flow hash, so it can be handed back as the state to kill.
    configurator.flushStateWithState(states.firstKey().toUInt());
    configurator.getPFStatesWithReply([&](QVariantMap s) { states = s; });
    EXPECT_TRUE(states.isEmpty());
}

// Builds a small /proc in a temporary folder. A port leads to its owner in two steps: the net
// tables give the socket's inode for the port, then the process whose fd folder links to
// "socket:[inode]" is the owner, and its exe link names the program.
class OwnersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("net"));
        // This setting is process-wide, not part of the fixture, so TearDown has to take it back
        // before other tests run.
        setProcRoot(dir.path());
        // Ports are in hexadecimal: 0016 is 22 and 0050 is 80. State 0A is a listening socket, and
        // the last field is the inode that process() links to.
        write("tcp", "   0: 0100007F:0016 00000000:0000 0A 0 0 0 0 0 701\n"
                     "   1: 0100007F:0050 00000000:0000 0A 0 0 0 0 0 702\n");
        for (const char *f : {"tcp6", "udp", "udp6"})
            write(f, "");
        process(120, QStringLiteral("/usr/sbin/sshd"), 701);
        process(130, QStringLiteral("/usr/sbin/httpd"), 702);
    }
    void TearDown() override { setProcRoot(QString()); }
    // Starts each table with the heading line that the kernel's own tables have.
    void write(const char *file, const QByteArray &lines)
    {
        QFile f(dir.path() + QStringLiteral("/net/") + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("  sl  local_address rem_address   st\n" + lines);
    }
    // The links dangle, which is fine: a symbolic link can be made without its target, so neither
    // the program nor the socket has to exist.
    void process(int pid, const QString &exe, unsigned inode)
    {
        const QString base = dir.path() + QStringLiteral("/%1").arg(pid);
        QDir().mkpath(base + QStringLiteral("/fd"));
        QFile::link(exe, base + QStringLiteral("/exe"));
        QFile::link(QStringLiteral("socket:[%1]").arg(inode), base + QStringLiteral("/fd/4"));
    }
    QTemporaryDir dir;
};

TEST_F(OwnersTest, InfoNamesTheOwnerOfEachPortAsked)
{
    // An owner is the path of the program followed by its pid, both as text.
    const QVariantList sshd{QStringLiteral("/usr/sbin/sshd"), QStringLiteral("120")};
    const QVariantList httpd{QStringLiteral("/usr/sbin/httpd"), QStringLiteral("130")};
    struct Case {
        QVariantMap request;
        QVariantMap answer;
    };
    const auto ports = [](QVariantList l) { return QVariantMap{{QStringLiteral("ports"), l}}; };
    // Port 9 has no socket and is left out instead of being answered empty. The repeated 80 gives
    // one entry. Text, negative numbers and numbers above 65535 are skipped without losing the
    // valid 22 beside them.
    const Case cases[] = {
        {ports({22, 9}), {{QStringLiteral("22"), sshd}}},
        {ports({80, 22, 80}), {{QStringLiteral("22"), sshd}, {QStringLiteral("80"), httpd}}},
        {ports({9}), {}},
        {ports({}), {}},
        {ports({QStringLiteral("x"), -1, 70000, 22}), {{QStringLiteral("22"), sshd}}},
        {{}, {}},   // no "ports": an empty answer rather than none
    };
    TRVPFHelper helper;
    for (const Case &c : cases) {
        // Tells an empty answer from no reply at all, which the last case depends on.
        std::optional<QVariantMap> answer;
        helper.getOpenPortsInfoWithPorts(c.request, [&](QVariantMap a) { answer = a; });
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, c.answer);
    }
    QVariantList list;
    helper.monitoredOpenPortsWithReply([&](QVariantList l) { list = l; });
    // Every listening port in ascending order, as numbers, whereas the info answer above uses text
    // keys.
    EXPECT_EQ(list, (QVariantList{22, 80}));
    helper.getOpenPortsListWithReply([&](QVariantList l) { list = l; });
    EXPECT_EQ(list, (QVariantList{22, 80}));
}

} // namespace
