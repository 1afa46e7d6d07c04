/*
 * Exercises the pf device from the client side: records go in through pfdev_ioctl or pfdevRequest,
 * and the tests judge the return code, errno and the bytes written back. Rules are read by a count
 * request that yields a ticket, followed by one read per index carrying that ticket, so a change
 * to the section in between spoils the walk. States are read in two calls, first for the size and
 * then for the data. A few tests write raw frames to the descriptor to reach half-sent and
 * oversized requests that the wrappers would not produce.
 */
#include "PfTestSupport.h"
#include "platform/pf/PfWire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Ties a device descriptor to a scope, so an ASSERT that returns early from a test still closes
// it. Do not copy an instance: both copies would close the same descriptor.
class Device {
public:
    Device() : fd(pfdev_open(O_RDWR)) {}
    ~Device()
    {
        if (fd >= 0)
            pfdev_close(fd);
    }
    // Negative when the open failed; the destructor then has nothing to close.
    int fd;
};

// Reads every rule of a section the way the helper walks them.
std::vector<pfioc_rule> walk(int fd, const char *anchor, uint8_t action)
{
    std::vector<pfioc_rule> out;
    pfioc_rule pr = ruleRequest(anchor, action);
    // A refused count gives an empty vector, just as an empty section does. A test that must tell
    // the two apart has to issue DIOCGETRULES itself.
    if (pfdev_ioctl(fd, DIOCGETRULES, &pr) != 0)
        return out;
    // The reads below are bound to this ticket. If the section changes during the walk, the next
    // read fails and the loop ends with a short list.
    const uint32_t n = pr.nr, ticket = pr.ticket;
    for (uint32_t i = 0; i < n; ++i) {
        // Start from a fresh request for each index, because the call fills the record with the
        // rule it found.
        pfioc_rule r = ruleRequest(anchor, action);
        r.nr = i;
        r.ticket = ticket;
        if (pfdev_ioctl(fd, DIOCGETRULE, &r) != 0)
            break;
        out.push_back(r);
    }
    return out;
}

// Builds an inbound TCP dummynet rule for one destination port. Rules for the same port can still
// be told apart by pipe and label.
pf_rule portRule(uint16_t port, uint32_t pipe, const char *label)
{
    pf_rule r;
    // Zeroing sets the fields not assigned below and also terminates the label: strncpy copies at
    // most one byte less than the array, so the last byte stays zero.
    std::memset(&r, 0, sizeof r);
    r.action = PF_DUMMYNET;
    r.direction = PF_IN;
    r.proto = 6;
    r.dst.port_op = PF_OP_EQ;
    // Ports are stored in network byte order, so the tests read them back through ntohs.
    r.dst.port[0] = htons(port);
    r.dnpipe = pipe;
    r.dntype = DN_IS_PIPE;
    std::strncpy(r.label, label, sizeof r.label - 1);
    return r;
}

} // namespace

using PfDeviceTest = PfKernelFixture;

// The two status requests exclude each other: a system reported as 11.7 takes DIOCGETSTATUS, while
// 12 and 14.0 take DIOCGETSTATUS_V12. The code that does not fit is refused with ENOTTY.
TEST_F(PfDeviceTest, StatusSizeFollowsTheReportedSystemVersion)
{
    struct Case {
        const char *version;
        uint32_t code;
        bool accepted;
    } cases[] = {
        {"11.7", DIOCGETSTATUS, true}, {"11.7", DIOCGETSTATUS_V12, false},
        {"12", DIOCGETSTATUS, false},  {"12", DIOCGETSTATUS_V12, true},
        {"14.0", DIOCGETSTATUS, false}, {"14.0", DIOCGETSTATUS_V12, true},
    };
    Device dev;
    ASSERT_GE(dev.fd, 0);
    // PF must be running before the cases start, since the accepted replies are checked for a
    // running value of 1.
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCSTART, nullptr), 0);
    for (const Case &c : cases) {
        // The descriptor stays open across the cases, so a changed version has to take effect on
        // the next request and not at the next open.
        qputenv("TARVO_OS_VERSION", c.version);
        unsigned char buf[sizeof(pf_status_v12)];
        std::memset(buf, 0, sizeof buf);
        const int rc = pfdev_ioctl(dev.fd, c.code, buf);
        EXPECT_EQ(rc == 0, c.accepted) << c.version << " " << std::hex << c.code;
        if (c.accepted) {
            uint32_t running = 0;
            // The running field sits at byte 368 in the older record and at 376 in the v12 one.
            // Copying from the raw buffer lets one loop read both layouts.
            std::memcpy(&running, buf + (c.code == DIOCGETSTATUS ? 368 : 376), 4);
            EXPECT_EQ(running, 1u);
        } else {
            EXPECT_EQ(errno, ENOTTY);
        }
    }
    // The environment belongs to the whole process, so a leftover version would change which
    // status code later tests may use.
    qunsetenv("TARVO_OS_VERSION");
}

// The steps depend on each other: stopping before any start gives ENOENT, and a second start gives
// EEXIST without undoing the first, since the later stop still succeeds.
TEST_F(PfDeviceTest, StartAndStopReportTheirErrors)
{
    Device dev;
    EXPECT_EQ(pfdev_ioctl(dev.fd, DIOCSTOP, nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(pfdev_ioctl(dev.fd, DIOCSTART, nullptr), 0);
    EXPECT_EQ(pfdev_ioctl(dev.fd, DIOCSTART, nullptr), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(pfdev_ioctl(dev.fd, DIOCOSFPFLUSH, nullptr), 0);
    EXPECT_EQ(pfdev_ioctl(dev.fd, DIOCSTOP, nullptr), 0);
    pf_status_v12 st;
    // The version variable is unset here, so this relies on the default system version accepting
    // the v12 code.
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCGETSTATUS_V12, &st), 0);
    EXPECT_EQ(st.running, 0u);
}

// Follows one anchor through its life, so each block builds on the rules left by the one before:
// four inserted, two deleted, one added, then five more, and finally none.
TEST_F(PfDeviceTest, RuleWalkInsertAndDeleteWithTicketsAndCreatorPids)
{
    Device dev;
    ASSERT_GE(dev.fd, 0);
    // A missing anchor makes the count fail.
    pfioc_rule pr = ruleRequest("tarvo.bw", PF_DUMMYNET);
    EXPECT_EQ(pfdev_ioctl(dev.fd, DIOCGETRULES, &pr), -1);

    // The anchor hook in the main ruleset makes the anchor exist, empty.
    pf_rule hook;
    std::memset(&hook, 0, sizeof hook);
    hook.action = PF_DUMMYNET;
    ASSERT_EQ(insert(dev.fd, "/", hook, "tarvo.bw"), 0);
    // The leading slash is optional: this names the same anchor as the plain "tarvo.bw" used
    // elsewhere.
    pr = ruleRequest("/tarvo.bw", PF_DUMMYNET);
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCGETRULES, &pr), 0);
    EXPECT_EQ(pr.nr, 0u);
    // Reading from an empty section fails.
    pr.nr = 0;
    EXPECT_EQ(pfdev_ioctl(dev.fd, DIOCGETRULE, &pr), -1);

    const auto mainRules = walk(dev.fd, "", PF_DUMMYNET);
    ASSERT_EQ(mainRules.size(), 1u);
    EXPECT_STREQ(mainRules[0].anchor_call, "tarvo.bw");
    // The hook was zeroed before the insert, so the creator pid was filled in on the way to the
    // ruleset.
    EXPECT_EQ(mainRules[0].rule.cpid, getpid());

    pf_rule def;
    std::memset(&def, 0, sizeof def);
    // A no-dummynet rule lives in the same section as the dummynet ones, so the walk for
    // PF_DUMMYNET returns it too, in first place because it was inserted first.
    def.action = PF_NODUMMYNET;
    def.quick = 1;
    std::strcpy(def.ifname, "lo0");
    ASSERT_EQ(insert(dev.fd, "tarvo.bw", def), 0);
    ASSERT_EQ(insert(dev.fd, "tarvo.bw", portRule(443, 3, "pipe 3 abc")), 0);
    ASSERT_EQ(insert(dev.fd, "tarvo.bw", portRule(22, 1, "pipe 1 ssh")), 0);
    ASSERT_EQ(insert(dev.fd, "tarvo.bw", portRule(22, 2, "pipe 2 ssh")), 0);

    auto rules = walk(dev.fd, "tarvo.bw", PF_DUMMYNET);
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].rule.action, PF_NODUMMYNET);
    EXPECT_STREQ(rules[0].rule.ifname, "lo0");
    EXPECT_EQ(ntohs(rules[1].rule.dst.port[0]), 443);
    EXPECT_STREQ(rules[1].rule.label, "pipe 3 abc");
    for (const auto &r : rules)
        EXPECT_EQ(r.rule.cpid, getpid());

    // Deleting by port twice: each delete removes exactly the rule read.
    for (int round = 0; round < 2; ++round) {
        // Walk again in each round: the previous delete changed the section, so earlier records
        // and their tickets no longer serve. The rule count goes from 4 to 3 and then to 2.
        rules = walk(dev.fd, "tarvo.bw", PF_DUMMYNET);
        auto it = std::find_if(rules.begin(), rules.end(), [](const pfioc_rule &r) { return ntohs(r.rule.dst.port[0]) == 22; });
        ASSERT_NE(it, rules.end());
        pfioc_rule del = *it;
        ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCDELETERULE, &del), 0);
        // The same record again names no rule.
        EXPECT_EQ(pfdev_ioctl(dev.fd, DIOCDELETERULE, &del), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    rules = walk(dev.fd, "tarvo.bw", PF_DUMMYNET);
    ASSERT_EQ(rules.size(), 2u);

    // A walk whose ticket went stale is refused.
    pr = ruleRequest("tarvo.bw", PF_DUMMYNET);
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCGETRULES, &pr), 0);
    const uint32_t staleTicket = pr.ticket;
    ASSERT_EQ(insert(dev.fd, "tarvo.bw", portRule(80, 4, "pipe 4 web")), 0);
    // Index 0 exists here, since three rules are loaded, so the refusal can come only from the old
    // ticket.
    pr.nr = 0;
    pr.ticket = staleTicket;
    EXPECT_EQ(pfdev_ioctl(dev.fd, DIOCGETRULE, &pr), -1);
    EXPECT_EQ(errno, EBUSY);

    // Straight after GETRULES the record identifies no rule.
    pr = ruleRequest("tarvo.bw", PF_DUMMYNET);
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCGETRULES, &pr), 0);
    // After the count, nr holds 3 while valid indexes run from 0 to 2, and no DIOCGETRULE has
    // filled in a rule.
    EXPECT_EQ(pfdev_ioctl(dev.fd, DIOCDELETERULE, &pr), -1);

    // Clearing five foreign rules one by one leaves the section empty.
    for (uint16_t p = 1000; p < 1005; ++p)
        ASSERT_EQ(insert(dev.fd, "tarvo.bw", portRule(p, 9, "pipe 9 x")), 0);
    // Takes the first rule and walks again until nothing is left. The three rules still present
    // plus the five new ones make eight deletes.
    for (;;) {
        rules = walk(dev.fd, "tarvo.bw", PF_DUMMYNET);
        if (rules.empty())
            break;
        pfioc_rule del = rules.front();
        ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCDELETERULE, &del), 0);
    }
    pr = ruleRequest("tarvo.bw", PF_DUMMYNET);
    // The loop above would also end if the walk itself failed, so the count is asked for directly
    // to prove the section exists and is empty.
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCGETRULES, &pr), 0);
    EXPECT_EQ(pr.nr, 0u);
}

// Creates three states by injecting packets, reads them back, then kills one by address and port.
// The order of the injected packets fixes the index of each state in the buffer.
TEST_F(PfDeviceTest, StatesAreReadInTwoStepsAndKilledByKey)
{
    Device dev;
    pfioc_states ps{};
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCGETSTATES, &ps), 0);
    EXPECT_EQ(ps.ps_len, 0u);

    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCSTART, nullptr), 0);
    PfLoadRequest load;
    PfRulesetLoad main;
    PfRule pass;
    pass.kind = PfRule::Pass;
    // Lets the pass rule match whatever TCP flags a packet carries.
    pass.flagsAny = true;
    main.rules.push_back(pass);
    load.rulesets.push_back(main);
    ASSERT_TRUE(pfdevRequest(dev.fd, PFPRIV_LOAD, pfEncode(load), nullptr));

    // ASSERT inside a lambda returns from the lambda alone, so a refused packet is recorded as a
    // failure while the test goes on to the state count below.
    auto send = [&](const char *src, uint16_t sport, const char *dst, uint16_t dport, uint8_t dir) {
        PfPacket p;
        p.ifname = QStringLiteral("en0");
        p.direction = dir;
        p.proto = 6;
        p.tcpFlags = TH_SYN;
        parsePfIp(QString::fromLatin1(src), &p.src);
        parsePfIp(QString::fromLatin1(dst), &p.dst);
        // The family comes from the source address, so both addresses passed in must be of the
        // same family.
        p.af = p.src.af;
        p.sport = sport;
        p.dport = dport;
        QByteArray out;
        ASSERT_TRUE(pfdevRequest(dev.fd, PFPRIV_INJECT, pfEncode(p), &out));
    };
    send("10.0.0.2", 50000, "192.0.2.9", 443, PF_OUT);
    send("198.51.100.7", 40000, "10.0.0.2", 22, PF_IN);
    send("2001:db8::2", 50001, "2001:db8::9", 80, PF_OUT);

    ps = pfioc_states{};
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCGETSTATES, &ps), 0);
    ASSERT_EQ(ps.ps_len, 3 * sizeof(pfsync_state));
    std::vector<pfsync_state> buf(3);
    ps.ps_buf = buf.data();
    // ps_len still holds the size from the first call and now serves as the capacity of the
    // buffer, which has exactly three records.
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCGETSTATES, &ps), 0);
    ASSERT_EQ(ps.ps_len, 3 * sizeof(pfsync_state));

    // Outbound: our side is the source; inbound: our side is the target.
    EXPECT_EQ(ntohs(buf[0].lan.port), 50000);
    EXPECT_EQ(ntohs(buf[0].ext_lan.port), 443);
    EXPECT_EQ(buf[0].direction, PF_OUT);
    EXPECT_EQ(ntohs(buf[1].lan.port), 22);
    EXPECT_EQ(ntohs(buf[1].ext_lan.port), 40000);
    // The connection came from outside, so the remote peer is the source, and it has sent just its
    // SYN.
    EXPECT_EQ(buf[1].src.state, TCPS_SYN_SENT);
    EXPECT_EQ(buf[2].af_lan, PF_AF_INET6);
    EXPECT_EQ(buf[0].proto, 6);
    EXPECT_NE(buf[0].flowhash, 0u);
    EXPECT_NE(buf[0].flowhash, buf[1].flowhash);
    EXPECT_EQ(buf[0].packets[0][1], 1u);

    // A smaller buffer gets whole records only.
    ps.ps_len = sizeof(pfsync_state) + 10;
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCGETSTATES, &ps), 0);
    EXPECT_EQ(ps.ps_len, sizeof(pfsync_state));

    // Kill the inbound state by its exact keys, as the state view does.
    pfioc_state_kill k;
    std::memset(&k, 0, sizeof k);
    k.af = buf[1].af_gwy;
    std::memcpy(&k.src.addr, &buf[1].lan.addr, 16);
    // A mask of sixteen 0xFF bytes compares the whole address field. The ports are copied straight
    // from the state, as both records keep them in network order.
    std::memset(&k.src.mask, 0xFF, 16);
    k.src.port_op = PF_OP_EQ;
    k.src.port[0] = buf[1].lan.port;
    std::memcpy(&k.dst.addr, &buf[1].ext_lan.addr, 16);
    std::memset(&k.dst.mask, 0xFF, 16);
    k.dst.port_op = PF_OP_EQ;
    k.dst.port[0] = htons(40001);   // wrong remote port: nothing dies
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCKILLSTATES, &k), 0);
    // Matching nothing is still a successful call; the killed count alone tells the two outcomes
    // apart.
    EXPECT_EQ(k.killed, 0u);
    k.dst.port[0] = buf[1].ext_lan.port;
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCKILLSTATES, &k), 0);
    EXPECT_EQ(k.killed, 1u);
    ps = pfioc_states{};
    ASSERT_EQ(pfdev_ioctl(dev.fd, DIOCGETSTATES, &ps), 0);
    EXPECT_EQ(ps.ps_len, 2 * sizeof(pfsync_state));
}

// Sends broken input of several kinds on one connection while a second one must keep getting
// answers.
TEST_F(PfDeviceTest, MalformedRequestsAnswerErrorsAndSpareOtherClients)
{
    Device a, b;
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    // Unknown codes and garbage private records.
    EXPECT_EQ(pfdev_ioctl(a.fd, 0xC0044499u, nullptr), -1);
    EXPECT_FALSE(pfdevRequest(a.fd, PFPRIV_LOAD, QByteArray("\xff\xff\xff\xff garbage", 12), nullptr));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(pfdevRequest(a.fd, PFPRIV_INJECT, QByteArray(3, 'x'), nullptr));
    // A known code with a body of 10 bytes where a full pfioc_rule belongs is refused for its
    // length.
    EXPECT_FALSE(pfdevRequest(a.fd, DIOCGETRULES, QByteArray(10, 0), nullptr));
    EXPECT_EQ(errno, EINVAL);
    // A rule record with an action out of range.
    pfioc_rule pr = ruleRequest("", 200);
    EXPECT_EQ(pfdev_ioctl(a.fd, DIOCGETRULES, &pr), -1);
    // A rule record whose strings are not terminated.
    std::memset(pr.anchor, 'A', sizeof pr.anchor);
    // Restores a valid action, so the unterminated anchor is what gets this record refused.
    pr.rule.action = PF_PASS;
    EXPECT_EQ(pfdev_ioctl(a.fd, DIOCGETRULES, &pr), -1);

    // A client stuck halfway through a frame holds nobody up.
    const int stuck = pfdev_open(O_RDWR);
    ASSERT_GE(stuck, 0);
    // A frame opens with two 32-bit words, the request code and the body length. The promised body
    // is never sent, which leaves the other side waiting for it.
    const uint32_t head[2] = {DIOCGETRULES, uint32_t(sizeof(pfioc_rule))};
    ASSERT_EQ(send(stuck, head, sizeof head, MSG_NOSIGNAL), ssize_t(sizeof head));
    pf_status_v12 st;
    EXPECT_EQ(pfdev_ioctl(b.fd, DIOCGETSTATUS_V12, &st), 0);

    // An impossible frame length is answered and the connection closed.
    const uint32_t huge[2] = {PFPRIV_LOAD, 0xFFFFFFF0u};
    const int bad = pfdev_open(O_RDWR);
    ASSERT_EQ(send(bad, huge, sizeof huge, MSG_NOSIGNAL), ssize_t(sizeof huge));
    int32_t reply[4] = {};
    ASSERT_EQ(recv(bad, reply, sizeof reply, MSG_WAITALL), ssize_t(sizeof reply));
    EXPECT_EQ(reply[0], -1);
    EXPECT_EQ(reply[1], E2BIG);
    char c;
    // A return of 0 means the peer closed the connection in order, with no bytes after the reply.
    EXPECT_EQ(recv(bad, &c, 1, 0), 0);
    close(bad);
    close(stuck);
    // The first client's refused requests have not cost it its connection.
    EXPECT_EQ(pfdev_ioctl(a.fd, DIOCGETSTATUS_V12, &st), 0);
}

TEST_F(PfDeviceTest, AFailedRequestIsAnsweredWithItsErrorAlone)
{
    // A large request that fails comes back as an error, not as itself.
    const int fd = pfdev_open(O_RDWR);
    ASSERT_GE(fd, 0);
    const QByteArray body(4 * 1024 * 1024, '\xff');
    const uint32_t head[2] = {PFPRIV_LOAD, uint32_t(body.size())};
    ASSERT_EQ(send(fd, head, sizeof head, MSG_NOSIGNAL), ssize_t(sizeof head));
    qsizetype sent = 0;
    // send may take part of a large buffer, so the loop advances by what was accepted until the 4
    // MiB are out.
    while (sent < body.size()) {
        const ssize_t w = send(fd, body.constData() + sent, size_t(body.size() - sent), MSG_NOSIGNAL);
        ASSERT_GT(w, 0);
        sent += w;
    }
    int32_t reply[4] = {};
    ASSERT_EQ(recv(fd, reply, sizeof reply, MSG_WAITALL), ssize_t(sizeof reply));
    EXPECT_EQ(reply[0], -1);
    EXPECT_NE(reply[1], 0);
    // The last two words of the reply head are zero on failure, and no body follows it.
    EXPECT_EQ(reply[2], 0);
    EXPECT_EQ(reply[3], 0);
    // Nothing else follows: the next request is answered in step.
    pf_status_v12 st;
    // Stray bytes left from the failed request would be read as the start of this reply, so a
    // success shows that the stream is aligned.
    EXPECT_EQ(pfdev_ioctl(fd, DIOCGETSTATUS_V12, &st), 0);
    pfdev_close(fd);
}

// Uses plain TEST instead of the fixture, so no kernel is started for this root and the open must
// fail with ENOENT.
TEST(PfDeviceNoKernel, OpenFailsWithoutTheKernel)
{
    TestRoot root;
    EXPECT_EQ(pfdev_open(O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}
