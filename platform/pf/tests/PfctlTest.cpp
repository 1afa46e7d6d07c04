/*
 * Runs pfctl inside the test process against a kernel loop on another thread and checks its
 * messages, exit codes and listings word for word. The fixture gives each test a fresh kernel and
 * a private root with the sample ruleset, and apply() loads that the way the suite does. Other
 * rulesets are written into the root and loaded with -f, packets go in as PFPRIV_INJECT requests,
 * and single rules through insert(). Results are read back with further pfctl runs or with ioctls
 * on the device. Many expected counts, numbers and line positions come from the sample files, so a
 * change there must be followed here.
 */
#include "platform/pf/PfParser.h"
#include "PfTestSupport.h"
#include "platform/foundation/SysPath.h"

#include <QRegularExpression>
#include <arpa/inet.h>
#include <cstring>
#include <unistd.h>

namespace {

// The path as pfctl is given it; the file itself lies below the test's root.
const QString kConf = QStringLiteral("/etc/tarvo/pf.conf");

class PfctlTest : public PfKernelFixture {
protected:
    // The base class must go first, since it creates the root that the sample files are copied
    // into.
    void SetUp() override
    {
        PfKernelFixture::SetUp();
        installSampleRuleset(*root);
    }
    // Flushes the tables, then enables PF and loads the file, all in one call. The f of -ef takes
    // the next argument as its file. The flush reports first, so its line is the first one on
    // stderr.
    ToolRun apply() { return runPfctl({QStringLiteral("-FT"), QStringLiteral("-ef"), kConf}); }
    void write(const QString &path, const QByteArray &text) { root->writeFile(path, text); }
};

} // namespace

// The second apply ends with exit code 1 just because PF was already on. A caller can't take that
// code alone for a failed load; a failed one also prints that the rules were not loaded.
TEST_F(PfctlTest, ApplyReportsTablesThenEnablesOrAlreadyEnabled)
{
    ToolRun r = apply();
    EXPECT_EQ(r.err, QStringLiteral("0 tables deleted.\npf enabled\n"));
    EXPECT_EQ(r.rc, 0);
    r = apply();
    // Eight tables from the included tables file live in the main ruleset.
    EXPECT_EQ(r.err, QStringLiteral("8 tables deleted.\npfctl: pf already enabled\n"));
    EXPECT_EQ(r.rc, 1);
    // The text after "for" is the running time and changes from run to run, so the comparison
    // stops before it.
    EXPECT_TRUE(runPfctl({QStringLiteral("-si")}).out.contains(QStringLiteral("Status: Enabled for ")));
}

TEST_F(PfctlTest, LoadErrorsNameTheFileAndLineAndChangeNothing)
{
    ASSERT_EQ(apply().rc, 0);
    const QString before = runPfctl({QStringLiteral("-vvsr"), QStringLiteral("-a"), QStringLiteral("tarvo.inbound")}).out;
    ASSERT_FALSE(before.isEmpty());
    // PF is switched off here so that a failed apply that enabled it all the same would show in
    // the status check at the end of each case.
    ASSERT_EQ(runPfctl({QStringLiteral("-d")}).rc, 0);

    struct Case {
        const char *file;     // file to change
        const char *text;     // its new content
        const char *error;    // first error line
    } cases[] = {
        {"/etc/tarvo/pf.conf", "set limit table-entries 300000\nset bogus 1\n", "/etc/tarvo/pf.conf:2: syntax error"},
        {"/etc/tarvo/tarvo.inbound", "pass in proto icmp from any to any port {22}",
         "/etc/tarvo/tarvo.inbound:1: port only applies to tcp/udp"},
        {"/etc/tarvo/tarvo.inbound", "pass in from any to any port 22", "/etc/tarvo/tarvo.inbound:1: port only applies to tcp/udp"},
        {"/etc/tarvo/tarvo.tables", "table <G> { 10.0.0.0/8 }\ntable <H> { 10.0.0.300 } persist",
         "/etc/tarvo/tarvo.tables:2: cannot resolve 10.0.0.300"},
        {"/etc/tarvo/tarvo.rdr", "rdr  quick on en0 inet proto tcp from any to any port {8080} -> 10.0.0.5 port 80",
         "/etc/tarvo/tarvo.rdr:1: syntax error"},
        {"/etc/tarvo/tarvo.rdr", "rdr  on en0 inet proto tcp from any to any port {8080} -> 10.0.0.5 port 80, 81",
         "/etc/tarvo/tarvo.rdr:1: syntax error"},
        {"/etc/tarvo/tarvo.bw", "no dummynet on lo0\ndummynet in proto tcp from any to any port {22} pipe ",
         "/etc/tarvo/tarvo.bw:2: syntax error"},
        {"/etc/tarvo/pf.conf", "scrub Error\n", "/etc/tarvo/pf.conf:1: syntax error"},
        {"/etc/tarvo/tarvo.custom", "pass in proto tcp from any to any port 22 route-to (en1 10.0.0.1)",
         "/etc/tarvo/tarvo.custom:1: syntax error"},
        {"/etc/tarvo/tarvo.custom", "pass in quick from 'unterminated", "/etc/tarvo/tarvo.custom:1: syntax error"},
        {"/etc/tarvo/tarvo.outbound", "\n\npass out to nosuch.example", "/etc/tarvo/tarvo.outbound:3: no IP address found for nosuch.example"},
        // A table file's content is never quoted: it may be no list at all.
        {"/etc/tarvo/tarvo.tables", "table <H> persist file \"/etc/lists/h.txt\"",
         "/etc/lists/h.txt:2: cannot resolve an entry of the table <H>"},
    };
    write(QStringLiteral("/etc/lists/h.txt"), "10.0.0.1 # one\nroot:$6$secrethash::\n");
    QDir data(QStringLiteral(TARVO_TEST_DATA "/etc-tarvo"));
    for (const Case &c : cases) {
        // Puts back the sample files that the case before replaced, so that an old error can't be
        // reported ahead of the new one.
        installSampleRuleset(*root);
        write(QString::fromLatin1(c.file), c.text);
        const ToolRun r = apply();
        const QStringList lines = r.err.split(QLatin1Char('\n'));
        // Stops the test before lines[0] and lines[1] are read from output that is too short. Good
        // output has at least the flush line, one error and the closing message.
        ASSERT_GE(lines.size(), 3) << c.file;
        // The count may be any single digit, because the 8 is replaced by whatever digit was
        // printed. The first failing apply has already flushed the eight tables and its load puts
        // none back, so later cases count fewer.
        EXPECT_EQ(lines[0], QStringLiteral("8 tables deleted.").replace(QLatin1Char('8'), lines[0].left(1)));
        EXPECT_EQ(lines[1], QString::fromLatin1(c.error)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("secrethash")));
        EXPECT_TRUE(r.err.endsWith(QStringLiteral("pfctl: Syntax error in config file: pf rules not loaded\n")));
        EXPECT_EQ(r.rc, 1);
        // The running rules stay and PF stays off.
        EXPECT_EQ(runPfctl({QStringLiteral("-vvsr"), QStringLiteral("-a"), QStringLiteral("tarvo.inbound")}).out, before);
        EXPECT_TRUE(runPfctl({QStringLiteral("-si")}).out.startsWith(QStringLiteral("Status: Disabled for ")));
    }
}

// Both errors point at the line of pf.conf that asks for the missing file, 33 for an anchor's load
// line and 7 for an include, since the missing file has no line of its own to name.
TEST_F(PfctlTest, MissingLoadedOrIncludedFilesAreReportedAtTheirLine)
{
    installSampleRuleset(*root);
    QFile::remove(sysPath(QStringLiteral("/etc/tarvo/tarvo.knocking")));
    ToolRun r = apply();
    // The newline in front checks that the message starts a line of its own, after the one from
    // the table flush.
    EXPECT_TRUE(r.err.contains(QStringLiteral("\n/etc/tarvo/pf.conf:33: cannot load anchor tarvo.knocking")))
        << r.err.toStdString();
    // Brings tarvo.knocking back, so that the missing tables file is the one thing wrong in the
    // second run.
    installSampleRuleset(*root);
    QFile::remove(sysPath(QStringLiteral("/etc/tarvo/tarvo.tables")));
    r = apply();
    EXPECT_TRUE(r.err.contains(QStringLiteral("\n/etc/tarvo/pf.conf:7: cannot open include file"))) << r.err.toStdString();
    EXPECT_EQ(r.rc, 1);
}

// Checks the main ruleset first, then whole listings of single anchors. Rules are numbered apart
// for each kind, so one listing can hold several @0 lines: here the first scrub rule and the first
// pass rule both have that number.
TEST_F(PfctlTest, RuleListingsCarryNumbersAndTheAnchorLines)
{
    ASSERT_EQ(apply().rc, 0);
    const ToolRun main = runPfctl({QStringLiteral("-vvsr"), QStringLiteral("-a"), QStringLiteral("/")});
    EXPECT_TRUE(main.out.contains(QStringLiteral("anchor \"tarvo.options\" all label \"Options Rules\"")));
    EXPECT_TRUE(main.out.contains(QStringLiteral("anchor \"tarvo.inbound\" all label \"Inbound\"")));
    EXPECT_TRUE(main.out.startsWith(QStringLiteral("@0 scrub in all fragment reassemble\n")));
    EXPECT_TRUE(main.out.contains(QStringLiteral("\n@2 scrub-anchor \"com.apple/*\" all fragment reassemble\n")));
    EXPECT_TRUE(main.out.contains(QStringLiteral("\n@0 pass quick on lo0 all flags S/SA keep state\n")));
    EXPECT_TRUE(main.out.contains(QStringLiteral("\n@9 anchor \"com.apple/*\" all\n")));
    // With -vv a line is either a numbered rule or an indented statistics line; this catches any
    // stray text between them.
    for (const QString &line : main.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith(QLatin1Char('@')) || line.startsWith(QStringLiteral("  [ "))) << line.toStdString();
    const QString pid = QString::number(getpid());
    // runPfctl() calls the tool's code in this process, so the rules carry the test's own pid and
    // uid.
    EXPECT_TRUE(main.out.contains(QStringLiteral("  [ Inserted: uid %1 pid %2 ").arg(getuid()).arg(pid)));

    // The cases also vary how an anchor is given: before or after the listing option, and with or
    // without a leading slash. The last one names an anchor that doesn't exist and expects an
    // empty listing.
    struct Case {
        QStringList args;
        QString expected;   // whole stdout, without the statistics lines
    } cases[] = {
        {{"-vvsd", "-a", "/"}, "@0 dummynet-anchor \"tarvo.bw\" all label \"Dummynet\"\n"},
        {{"-a", "tarvo.bw", "-vvsd"},
         "@0 no dummynet on lo0 all\n"
         "@1 dummynet out proto tcp from any port = 22 to any pipe 1\n"
         "@2 dummynet out proto tcp from any port = 2222 to any pipe 1\n"
         "@3 dummynet out proto udp from any port = 22 to any pipe 1\n"
         "@4 dummynet out proto udp from any port = 2222 to any pipe 1\n"
         "@5 dummynet in proto tcp from any to any port = 22 queue 5\n"
         "@6 dummynet in proto tcp from any to any port = 2222 queue 5\n"
         "@7 dummynet in proto udp from any to any port = 22 queue 5\n"
         "@8 dummynet in proto udp from any to any port = 2222 queue 5\n"
         "@9 dummynet in quick on en0 inet proto tcp from any to any port = 443 pipe 3 label \"pipe 3 abc\"\n"},
        {{"-vvsn", "-a", "/"}, "@0 nat-anchor \"tarvo.nat\" all\n@0 rdr-anchor \"tarvo.rdr\" all\n"},
        {{"-vvsn", "-a", "/tarvo.nat"},
         "@0 nat on en0 from en1:network to any -> (en0)\n"
         "@1 nat on en0 inet from en1:network to any -> (en0)\n"
         "@2 nat on en0 inet from 192.168.2.0/24 to any -> (en0)\n"},
        {{"-vvsn", "-a", "tarvo.rdr"},
         "@0 rdr on en0 inet proto tcp from any to any port = 8080 -> 10.0.0.5 port 80\n"
         "@1 rdr log on en0 inet proto tcp from any to any port = 8443 -> 10.0.0.5 port 443\n"
         "@2 rdr pass log on en0 proto udp from any to any port 5000:5010 -> 10.0.0.6 port 5000\n"},
        {{"-vvsr", "-a", "tarvo.inbound"},
         "@0 block drop in proto tcp all\n"
         "@1 block drop in proto udp all\n"
         "@2 block drop in quick from <bruteforce> to any\n"
         "@3 pass in log (user) proto tcp all flags S/SA keep state\n"
         "@4 pass in log (user) proto udp all keep state\n"
         "@5 pass in proto tcp from any to any port = 22 flags S/SA keep state (max-src-conn-rate 3/30, overload "
         "<bruteforce> flush global) label \"SSH\"\n"
         "@6 pass in proto tcp from any to any port 6000:6010 user = 0 flags S/SA keep state\n"},
        {{"-vvsr", "-a", "nosuch"}, ""},
    };
    for (const Case &c : cases) {
        const ToolRun r = runPfctl(c.args);
        QStringList kept;
        for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!line.startsWith(QStringLiteral("  [")))
                kept << line + QLatin1Char('\n');
        EXPECT_EQ(kept.join(QString()), c.expected) << c.args.join(QLatin1Char(' ')).toStdString();
    }
    // An emptied main ruleset lists nothing at all.
    ASSERT_EQ(runPfctl({QStringLiteral("-Fa"), QStringLiteral("-d")}).rc, 0);
    EXPECT_EQ(runPfctl({QStringLiteral("-vvsr"), QStringLiteral("-a"), QStringLiteral("/")}).out, QString());
    // The -d given in the same call as -Fa has taken effect too.
    EXPECT_TRUE(runPfctl({QStringLiteral("-si")}).out.startsWith(QStringLiteral("Status: Disabled for ")));
}

// The steps build on each other. The table list1 is created, trimmed and emptied, then counted by
// the flush at the end, so moving a step changes the numbers expected after it.
TEST_F(PfctlTest, TablesListShowReplaceDeleteAndFlush)
{
    ASSERT_EQ(apply().rc, 0);
    // With -a just the tables of that anchor are listed. The eight of the main ruleset don't
    // appear.
    EXPECT_EQ(runPfctl({QStringLiteral("-a"), QStringLiteral("/tarvo.knocking"), QStringLiteral("-sT")}).out,
              QStringLiteral("authorized_ips\nblocked_ips\npk1\n"));
    EXPECT_EQ(runPfctl({QStringLiteral("-sT"), QStringLiteral("-a"), QStringLiteral("tarvo.inbound")}).out,
              QStringLiteral("bruteforce\n"));
    EXPECT_EQ(runPfctl({QStringLiteral("-t"), QStringLiteral("G"), QStringLiteral("-Ts")}).out,
              QStringLiteral("   10.0.0.0/8\n   172.16.0.0/12\n"));
    EXPECT_EQ(runPfctl({QStringLiteral("-t"), QStringLiteral("T"), QStringLiteral("-T"), QStringLiteral("show")}).out,
              QStringLiteral("   10.1.0.0/16\n"));

    // replace from a file of blank-separated addresses creates the table.
    write(QStringLiteral("/tmp/tmp_parse_ip"), "192.0.2.1 192.0.2.2\n# note\n2001:db8::1 198.51.100.0/24 ");
    ToolRun r = runPfctl({QStringLiteral("-t"), QStringLiteral("list1"), QStringLiteral("-T"), QStringLiteral("replace"),
                          QStringLiteral("-f"), QStringLiteral("/tmp/tmp_parse_ip")});
    EXPECT_EQ(r.rc, 0) << r.err.toStdString();
    EXPECT_EQ(runPfctl({QStringLiteral("-t"), QStringLiteral("list1"), QStringLiteral("-Ts")}).out,
              QStringLiteral("   192.0.2.1\n   192.0.2.2\n   198.51.100.0/24\n   2001:db8::1\n"));

    // delete: one argument per address, and blank-joined ones too.
    r = runPfctl({QStringLiteral("-a"), QStringLiteral("/"), QStringLiteral("-t"), QStringLiteral("list1"),
                  QStringLiteral("-T"), QStringLiteral("delete"), QStringLiteral("192.0.2.1 192.0.2.2"),
                  QStringLiteral("2001:db8::1")});
    // The first argument holds two addresses and the second one, and they are counted together as
    // three.
    EXPECT_EQ(r.err, QStringLiteral("3/3 addresses deleted.\n"));
    EXPECT_EQ(runPfctl({QStringLiteral("-t"), QStringLiteral("list1"), QStringLiteral("-Ts")}).out,
              QStringLiteral("   198.51.100.0/24\n"));

    // An empty file empties the table.
    write(QStringLiteral("/tmp/empty"), "");
    runPfctl({QStringLiteral("-t"), QStringLiteral("list1"), QStringLiteral("-T"), QStringLiteral("replace"),
              QStringLiteral("-f"), QStringLiteral("/tmp/empty")});
    // The table itself stays when its last entry goes, which is why the flush below finds nine
    // tables: eight from the samples and list1.
    EXPECT_EQ(runPfctl({QStringLiteral("-t"), QStringLiteral("list1"), QStringLiteral("-Ts")}).out, QString());

    r = runPfctl({QStringLiteral("-t"), QStringLiteral("G"), QStringLiteral("-T"), QStringLiteral("flush")});
    // The count is of entries, and G held the two networks shown earlier. G also stays as an empty
    // table.
    EXPECT_EQ(r.err, QStringLiteral("2 addresses deleted.\n"));
    r = runPfctl({QStringLiteral("-t"), QStringLiteral("nosuch"), QStringLiteral("-Ts")});
    EXPECT_EQ(r.out, QString());
    // Standard output is empty for a missing table just as for an empty one, so the exit code is
    // what reports that it doesn't exist.
    EXPECT_EQ(r.rc, 1);
    // A bad address changes nothing.
    r = runPfctl({QStringLiteral("-t"), QStringLiteral("T"), QStringLiteral("-T"), QStringLiteral("replace"),
                  QStringLiteral("10.0.0.1"), QStringLiteral("banana")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(runPfctl({QStringLiteral("-t"), QStringLiteral("T"), QStringLiteral("-Ts")}).out,
              QStringLiteral("   10.1.0.0/16\n"));
    // -FT deletes the main ruleset's tables only.
    r = runPfctl({QStringLiteral("-FT")});
    EXPECT_EQ(r.err, QStringLiteral("9 tables deleted.\n"));
    EXPECT_EQ(runPfctl({QStringLiteral("-sT")}).out, QString());
    // Three lines are the three tables of tarvo.knocking, untouched by the flush.
    EXPECT_EQ(runPfctl({QStringLiteral("-a"), QStringLiteral("tarvo.knocking"), QStringLiteral("-sT")}).out.count(QLatin1Char('\n')), 3);
}

// Takes one listing as the reference and compares other spellings of the same call with it, so the
// test doesn't depend on the text of the rules.
TEST_F(PfctlTest, OptionsBundleInAnyOrderWithPrefixes)
{
    ASSERT_EQ(apply().rc, 0);
    const QString a = runPfctl({QStringLiteral("-a"), QStringLiteral("tarvo.bw"), QStringLiteral("-vvsd")}).out;
    EXPECT_EQ(runPfctl({QStringLiteral("-vvsd"), QStringLiteral("-a"), QStringLiteral("/tarvo.bw")}).out, a);
    // Two single -v count as -vv, -s takes a whole word as well as its letter, and -a accepts its
    // value without a blank.
    EXPECT_EQ(runPfctl({QStringLiteral("-v"), QStringLiteral("-v"), QStringLiteral("-s"), QStringLiteral("dummynet"),
                        QStringLiteral("-atarvo.bw")}).out, a);
    EXPECT_EQ(runPfctl({QStringLiteral("-sTables"), QStringLiteral("-a"), QStringLiteral("tarvo.knocking")}).out,
              runPfctl({QStringLiteral("-sT"), QStringLiteral("-a"), QStringLiteral("tarvo.knocking")}).out);
    ToolRun r = runPfctl({QStringLiteral("-sx")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("pfctl: Unknown show modifier 'x'\n")));
    r = runPfctl({QStringLiteral("-Q")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("usage:")));
    // -s without -v prints rules without numbers.
    EXPECT_TRUE(runPfctl({QStringLiteral("-sr"), QStringLiteral("-a"), QStringLiteral("tarvo.passlists")}).out
                == QStringLiteral("pass in quick from <T> to any flags S/SA keep state\n"));
}

// The cases run in order against one kernel that starts with PF off, and each depends on the state
// the one before left. Asking for the state PF is already in is reported as an error with exit
// code 1, for -E as well as for -e.
TEST_F(PfctlTest, EnableAndDisableMessages)
{
    struct Case {
        const char *arg;
        const char *err;
        int rc;
    } cases[] = {
        {"-d", "pfctl: pf not enabled\n", 1},
        {"-e", "pf enabled\n", 0},
        {"-e", "pfctl: pf already enabled\n", 1},
        {"-E", "pfctl: pf already enabled\n", 1},
        {"-d", "pf disabled\n", 0},
    };
    for (const Case &c : cases) {
        const ToolRun r = runPfctl({QString::fromLatin1(c.arg)});
        EXPECT_EQ(r.err, QString::fromLatin1(c.err)) << c.arg;
        EXPECT_EQ(r.rc, c.rc) << c.arg;
    }
    const ToolRun r = runPfctl({QStringLiteral("-E")});
    // PF was switched off by the last case, so this -E really enables it and prints a token. The
    // token's value isn't fixed, so only the text before it is compared.
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("pf enabled\nToken : ")));
}

// Sets up three IPv4 states and one IPv6 state, then kills them in steps. Each count depends on
// what the earlier kills left.
TEST_F(PfctlTest, KillRemovesStatesByHostPairAndFamily)
{
    // This rule lets every packet through and keeps state, so each injected packet leaves one
    // state to kill.
    write(QStringLiteral("/etc/tarvo/k.conf"), "pass all flags any\n");
    ASSERT_EQ(runPfctl({QStringLiteral("-ef"), QStringLiteral("/etc/tarvo/k.conf")}).rc, 0);
    // Sends one UDP packet from port 5000 to port 53 over its own device descriptor. The address
    // family follows from the source address, so the same code serves IPv4 and IPv6.
    auto inject = [&](const char *src, const char *dst, uint8_t dir) {
        PfPacket p;
        p.direction = dir;
        p.proto = 17;
        parsePfIp(QString::fromLatin1(src), &p.src);
        parsePfIp(QString::fromLatin1(dst), &p.dst);
        p.af = p.src.af;
        p.sport = 5000;
        p.dport = 53;
        const int fd = pfdev_open(O_RDWR);
        ASSERT_TRUE(pfdevRequest(fd, PFPRIV_INJECT, pfEncode(p), nullptr));
        pfdev_close(fd);
    };
    inject("10.0.0.2", "192.0.2.1", PF_OUT);
    inject("10.0.0.2", "192.0.2.2", PF_OUT);
    inject("192.0.2.1", "10.0.0.3", PF_IN);
    inject("2001:db8::2", "2001:db8::1", PF_OUT);
    ToolRun r = runPfctl({QStringLiteral("-k"), QStringLiteral("0.0.0.0/0"), QStringLiteral("-k"), QStringLiteral("192.0.2.1")});
    EXPECT_EQ(r.err, QStringLiteral("killed 2 states from 2 sources and 1 destinations\n"));
    r = runPfctl({QStringLiteral("-k"), QStringLiteral("0.0.0.0/0")});
    EXPECT_EQ(r.err, QStringLiteral("killed 1 states from 1 sources and 1 destinations\n"));
    r = runPfctl({QStringLiteral("-k"), QStringLiteral("::/0"), QStringLiteral("-k"), QStringLiteral("::/0")});
    EXPECT_EQ(r.err, QStringLiteral("killed 1 states from 1 sources and 1 destinations\n"));
    r = runPfctl({QStringLiteral("-k"), QStringLiteral("::/0"), QStringLiteral("-k"), QStringLiteral("0.0.0.0/0")});
    // A source and a destination of different families can't belong to one state, and the call
    // fails instead of reporting zero kills.
    EXPECT_EQ(r.rc, 1);
}

// Sends a connection's first packet and its answer, then checks the counters of the labelled rule.
// The second rule has no label and so gets no line.
TEST_F(PfctlTest, LabelsPrintEightFields)
{
    write(QStringLiteral("/etc/tarvo/l.conf"),
          "pass in proto tcp from any to any port 22 label \"Secure Shell\"\npass out all flags any\n");
    ASSERT_EQ(runPfctl({QStringLiteral("-ef"), QStringLiteral("/etc/tarvo/l.conf")}).rc, 0);
    PfPacket p;
    p.direction = PF_IN;
    p.proto = 6;
    p.tcpFlags = TH_SYN;
    parsePfIp(QStringLiteral("192.0.2.5"), &p.src);
    parsePfIp(QStringLiteral("10.0.0.1"), &p.dst);
    p.sport = 40000;
    p.dport = 22;
    p.length = 60;
    const int fd = pfdev_open(O_RDWR);
    ASSERT_TRUE(pfdevRequest(fd, PFPRIV_INJECT, pfEncode(p), nullptr));
    // The answer is the same packet with its ends swapped. It belongs to the state the first
    // packet made, so it is counted for the labelled rule and not for "pass out all".
    PfPacket reply = p;
    std::swap(reply.src, reply.dst);
    std::swap(reply.sport, reply.dport);
    reply.direction = PF_OUT;
    reply.tcpFlags = TH_SYN | TH_ACK;
    reply.length = 40;
    ASSERT_TRUE(pfdevRequest(fd, PFPRIV_INJECT, pfEncode(reply), nullptr));
    pfdev_close(fd);
    const ToolRun r = runPfctl({QStringLiteral("-sl"), QStringLiteral("-a"), QStringLiteral("/")});
    // Evaluations count both rules' looks at the first packet only.
    EXPECT_EQ(r.out, QStringLiteral("Secure Shell 1 2 100 1 60 1 40\n"));
}

// Uses a bare root instead of the fixture, so no kernel is listening and there is no device to
// open.
TEST(PfctlNoKernel, FailsLikeTheToolWithoutADeviceButParsesWithN)
{
    TestRoot root;
    ToolRun r = runPfctl({QStringLiteral("-si")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, QStringLiteral("pfctl: /dev/pf: No such file or directory\n"));
    EXPECT_EQ(r.out, QString());
    // -n only parses, so it needs no device.
    installSampleRuleset(root);
    r = runPfctl({QStringLiteral("-nf"), QStringLiteral("/etc/tarvo/pf.conf")});
    EXPECT_EQ(r.rc, 0) << r.err.toStdString();
    root.writeFile(QStringLiteral("/etc/tarvo/tarvo.bw"), "dummynet bogus");
    r = runPfctl({QStringLiteral("-n"), QStringLiteral("-f"), QStringLiteral("/etc/tarvo/pf.conf")});
    // Naming pf.conf is enough to find an error in tarvo.bw, so -n follows the load lines as a
    // real load does. The flush line is absent because -FT wasn't given.
    EXPECT_EQ(r.err, QStringLiteral("/etc/tarvo/tarvo.bw:1: syntax error\n"
                                    "pfctl: Syntax error in config file: pf rules not loaded\n"));
}

// Each table fits the limit of 3 alone, but together they have 2 + 2 = 4 entries. The load is
// refused as a whole, and G keeps the entries it had before.
TEST_F(PfctlTest, TableEntryLimitRefusesTheWholeLoad)
{
    ASSERT_EQ(apply().rc, 0);
    const QString before = runPfctl({QStringLiteral("-t"), QStringLiteral("G"), QStringLiteral("-Ts")}).out;
    write(QStringLiteral("/etc/tarvo/small.conf"),
          "set limit table-entries 3\ntable <G> { 10.0.0.1 10.0.0.2 } persist\ntable <H> { 10.0.0.3 10.0.0.4 } persist\n");
    ToolRun r = runPfctl({QStringLiteral("-f"), QStringLiteral("/etc/tarvo/small.conf")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, QStringLiteral("pfctl: DIOCXCOMMIT: Cannot allocate memory\n"));
    EXPECT_EQ(runPfctl({QStringLiteral("-t"), QStringLiteral("G"), QStringLiteral("-Ts")}).out, before);
}

// A load fills the new tables before the old ones go: until it ends PF holds
// both, the entries of the tables it replaces included, and the limit
// counts them all. Entries answers what every table of every anchor holds.
TEST_F(PfctlTest, ALoadCountsTheTablesItReplacesBesideTheNewOnes)
{
    // Asks the kernel for its total over a descriptor of its own. Every failure gives -1, which no
    // step expects, so a broken request can't be taken for an empty PF.
    const auto entries = [] {
        const int fd = pfdev_open(O_RDWR);
        QByteArray out;
        quint64 n = 0;
        const bool ok = fd >= 0
            && pfdevRequest(fd, PFPRIV_TABLES, pfEncode(quint8(PfTableOp::Entries), QString(), QString(), std::vector<PfIp>()), &out)
            && pfDecode(out, n);
        if (fd >= 0)
            pfdev_close(fd);
        return ok ? qint64(n) : qint64(-1);
    };
    EXPECT_EQ(entries(), 0);
    const QByteArray four = "table <G> { 10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4 } persist\n";
    const QByteArray two = "table <G> { 10.0.0.5 10.0.0.6 } persist\n";
    // The steps run in order on one kernel, and the entries of a step are what the next one starts
    // with.
    struct Step {
        const char *what;
        QByteArray text;
        int rc;
        qint64 entries;   // afterwards
    };
    // Step by step: 0 held + 4 new = 4 fits the limit of 4. Then 4 held + 2 new = 6 is over 5, so
    // the four stay. With a limit of 6 the same load fits, and 2 remain once the old table is
    // gone. The last step adds 1 in an anchor and makes 3.
    const Step steps[] = {
        {"four into an empty PF", "set limit table-entries 4\n" + four, 0, 4},
        {"two replacing the four, limit 5", "set limit table-entries 5\n" + two, 1, 4},
        {"two replacing the four, limit 6", "set limit table-entries 6\n" + two, 0, 2},
        {"an anchor's table beside them", "table <K> { 10.0.1.1 } persist\n", 0, 3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        write(QStringLiteral("/etc/tarvo/step.conf"), step.text);
        // The table K marks the step that is meant for an anchor. It is loaded with -a, so the
        // table G of the main ruleset stays and is counted beside it.
        const bool inAnchor = step.text.contains("<K>");
        QStringList args{QStringLiteral("-f"), QStringLiteral("/etc/tarvo/step.conf")};
        if (inAnchor)
            args = QStringList{QStringLiteral("-a"), QStringLiteral("tarvo.knocking")} + args;
        const ToolRun r = runPfctl(args);
        EXPECT_EQ(r.rc, step.rc) << r.err.toStdString();
        EXPECT_EQ(entries(), step.entries);
    }
}

// What the helper's sanity pass reads through the device after an apply.
TEST_F(PfctlTest, DeviceSeesTheLoadedRulesWithTheirCreator)
{
    ASSERT_EQ(apply().rc, 0);
    const int fd = pfdev_open(O_RDWR);
    ASSERT_GE(fd, 0);
    pfioc_rule pr;
    std::memset(&pr, 0, sizeof pr);
    pr.rule.action = PF_DUMMYNET;
    // DIOCGETRULES answers with the number of rules of the asked kind in nr and a ticket for
    // reading them. The main ruleset has one dummynet rule, the call of tarvo.bw.
    ASSERT_EQ(pfdev_ioctl(fd, DIOCGETRULES, &pr), 0);
    ASSERT_EQ(pr.nr, 1u);
    // From here nr is the index of the rule to read. The ticket is still in pr from the call
    // before, so the structure must not be cleared in between.
    pr.nr = 0;
    ASSERT_EQ(pfdev_ioctl(fd, DIOCGETRULE, &pr), 0);
    EXPECT_STREQ(pr.anchor_call, "tarvo.bw");
    EXPECT_STREQ(pr.rule.label, "Dummynet");
    // The rules were loaded by pfctl code running in this process, so the creator is the test
    // itself.
    EXPECT_EQ(pr.rule.cpid, getpid());

    // DIOCGETRULE has filled pr with the rule it read, so it is cleared before it asks for another
    // kind.
    std::memset(&pr, 0, sizeof pr);
    pr.rule.action = PF_PASS;
    ASSERT_EQ(pfdev_ioctl(fd, DIOCGETRULES, &pr), 0);
    EXPECT_EQ(pr.nr, 10u);   // pass quick on lo0, eight anchor calls, com.apple/*
    // Each read writes its answer into pr, so the ticket and the count are kept aside and the
    // request fields are set again every round.
    const uint32_t ticket = pr.ticket, count = pr.nr;
    for (uint32_t i = 0; i < count; ++i) {
        pr.nr = i;
        pr.ticket = ticket;
        ASSERT_EQ(pfdev_ioctl(fd, DIOCGETRULE, &pr), 0);
        EXPECT_NE(pr.rule.cpid, 0);
    }
    std::strcpy(pr.anchor, "tarvo.bw");
    pr.rule.action = PF_DUMMYNET;
    ASSERT_EQ(pfdev_ioctl(fd, DIOCGETRULES, &pr), 0);
    // Now nr counts the rules inside the anchor, the ones that pfctl lists as @0 to @9. The main
    // ruleset had just the one that calls it.
    EXPECT_EQ(pr.nr, 10u);
    pfdev_close(fd);
}

// Rules the helper inserts through the device list and count like loaded ones.
TEST_F(PfctlTest, DeviceInsertedDummynetRulesPrintInListingsAndLabels)
{
    const int fd = pfdev_open(O_RDWR);
    ASSERT_GE(fd, 0);
    pf_rule hook;
    std::memset(&hook, 0, sizeof hook);
    hook.action = PF_DUMMYNET;
    // The name passed as the anchor call makes this rule an anchor line instead of a plain
    // dummynet rule. It goes in before tarvo.bw has any rules.
    ASSERT_EQ(insert(fd, "/", hook, "tarvo.bw"), 0);
    pf_rule def;
    std::memset(&def, 0, sizeof def);
    def.action = PF_NODUMMYNET;
    def.quick = 1;
    std::strcpy(def.ifname, "lo0");
    ASSERT_EQ(insert(fd, "tarvo.bw", def), 0);
    pf_rule port;
    std::memset(&port, 0, sizeof port);
    port.action = PF_DUMMYNET;
    port.direction = PF_IN;
    port.proto = 6;
    port.dst.port_op = PF_OP_EQ;
    // Ports in a pf_rule are in network byte order, hence htons(). Together with PF_OP_EQ this
    // prints as "port = 443".
    port.dst.port[0] = htons(443);
    port.dnpipe = 3;
    // dntype says what the number in dnpipe refers to, so 3 is listed as "pipe 3" and not as a
    // queue.
    port.dntype = DN_IS_PIPE;
    std::strcpy(port.label, "pipe 3 abc");
    ASSERT_EQ(insert(fd, "tarvo.bw", port), 0);
    pf_rule lan;
    std::memset(&lan, 0, sizeof lan);
    lan.action = PF_NODUMMYNET;
    lan.quick = 1;
    lan.direction = PF_OUT;
    lan.af = PF_AF_INET;
    const uint8_t net[4] = {192, 168, 0, 0}, mask[4] = {255, 255, 0, 0};
    std::memcpy(lan.dst.addr.addr8, net, 4);
    std::memcpy(lan.dst.mask.addr8, mask, 4);
    // The type is set here without a pipe number, and the listing of this "no dummynet" rule must
    // show no pipe.
    lan.dntype = DN_IS_PIPE;
    std::strcpy(lan.label, "no dummynet Lan");
    ASSERT_EQ(insert(fd, "tarvo.bw", lan), 0);
    // The rules outlive the descriptor they were inserted through: the pfctl runs below still find
    // them.
    pfdev_close(fd);

    QStringList lines;
    // Keeps the numbered rule lines and drops the statistics, whose values change between runs.
    for (const QString &l : runPfctl({QStringLiteral("-vvsd"), QStringLiteral("-a"), QStringLiteral("/")}).out.split(QLatin1Char('\n')))
        if (l.startsWith(QLatin1Char('@')))
            lines << l;
    EXPECT_EQ(lines, QStringList{QStringLiteral("@0 dummynet-anchor \"tarvo.bw\" all")});
    lines.clear();
    for (const QString &l : runPfctl({QStringLiteral("-vvsd"), QStringLiteral("-a"), QStringLiteral("tarvo.bw")}).out.split(QLatin1Char('\n')))
        if (l.startsWith(QLatin1Char('@')))
            lines << l;
    // The numbers follow the order of the insert calls, so each new rule went to the end of the
    // anchor.
    EXPECT_EQ(lines, QStringList({QStringLiteral("@0 no dummynet quick on lo0 all"),
                                  QStringLiteral("@1 dummynet in proto tcp from any to any port = 443 pipe 3 label \"pipe 3 abc\""),
                                  QStringLiteral("@2 no dummynet out quick inet from any to 192.168.0.0/16 label \"no dummynet Lan\"")}));
    // The lo0 rule has no label and is left out. The other two show seven zeros, as no packet has
    // been injected.
    EXPECT_EQ(runPfctl({QStringLiteral("-sl"), QStringLiteral("-a"), QStringLiteral("tarvo.bw")}).out,
              QStringLiteral("pipe 3 abc 0 0 0 0 0 0 0\nno dummynet Lan 0 0 0 0 0 0 0\n"));
}
