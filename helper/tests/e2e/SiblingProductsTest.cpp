// The sibling products and the companion against the real helper, each
// through a probe signed with its identity: the bandwidth product's port
// and LAN rules, the app-firewall product's table shaping a listening port
// of this process, the network monitor's ruleset and pipes with PF's state
// pushed to it, and the companion's listings and switch.
#include "helper/testing/HelperFixture.h"
#include "helper/testing/LoopbackListener.h"
#include "platform/foundation/PropertyList.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace helpertest;

namespace {

// Sends batches of messages to the running helper through probe processes that carry a product's
// identity, then judges the effect from outside: in the listings of pfctl and dnctl, in the
// helper's log and in the staged files. The root directory is the shared state, since rules, lists
// and pipes are written there and the tools are run against it. What follows directly from a
// served message is mostly read straight after send(), whereas what a timer or poll brings about
// is awaited with waitUntil. The last suite repeats the status check under different reported
// system versions.
const QString kGlentService = QStringLiteral("tarvoapp.pf.helper.glent");
const QString kCorvelService = QStringLiteral("tarvoapp.pf.helper.corvel");
const QString kDorskService = QStringLiteral("tarvoapp.pf.helper.dorsk");
const QString kMenuletService = QStringLiteral("tarvoapp.pf.helper.tarvomenulet");

// Builds one entry of a batch for send(). The tags hold one letter per argument, in order: the
// port rule's five arguments go with "iuiis", a lone map with "m". Without arguments the tags key
// is left out, while args stays as an empty list.
QVariantMap message(const QString &selector, const QVariantList &args = {}, const QString &tags = {})
{
    QVariantMap m{{QStringLiteral("sel"), selector}, {QStringLiteral("args"), args}};
    if (!tags.isEmpty())
        m.insert(QStringLiteral("tags"), tags);
    return m;
}

class SiblingProductsTest : public BlessedHelperFixture {
protected:
    // One-way messages, then the version on the same connection: once it is
    // answered the messages have been served.
    ProbeRun send(const QString &identity, const QString &service, const QVariantList &messages)
    {
        // The version request has to stay last: its reply shows that the messages ahead of it were
        // served, and would say nothing about messages placed behind it.
        QVariantList batch = messages;
        batch.append(QVariantMap{{QStringLiteral("sel"), QStringLiteral("getVersionWithReply:")},
                                 {QStringLiteral("reply"), true}});
        const ProbeRun run = probe(identity,
                                   {QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--timeout"),
                                    QStringLiteral("30"), service},
                                   PropertyList::toXml(batch));
        // With no events at all, the empty string fails the comparison instead of last() being
        // called on an empty list. EXPECT is used because an ASSERT does not compile in a function
        // that returns a value.
        EXPECT_EQ(run.events.isEmpty() ? QString() : run.events.last().value(QStringLiteral("outcome")).toString(),
                  QStringLiteral("reply"))
            << run.output.toStdString();
        return run;
    }
    // A tool of the platform run in the root: its output, and whether it
    // succeeded.
    QString tool(const char *program, const QStringList &args, bool *succeeded = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the tool at the test's root, so a path such as /etc/test/pf.conf means the same
        // file to pfctl as to root.writeFile().
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        p.setProcessEnvironment(env);
        // Error text lands in the same output as the listing, so it shows up in failure messages,
        // and it also counts as lines for callers that split the result.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QString::fromLocal8Bit(program), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        // The exit code only means something after a normal exit, so a crashed tool is reported as
        // failed whatever its code.
        if (succeeded)
            *succeeded = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        return QString::fromUtf8(p.readAll());
    }
    QString pfctl(const QStringList &args) { return tool(TARVO_PFCTL, args); }
    // In the verbose listing a rule's own line starts with "@" and its counters follow on further
    // lines. Keeping only the "@" lines makes the size of the list the number of rules in the
    // anchor.
    QStringList shapingRules() { return pfctl({QStringLiteral("-vvsd"), QStringLiteral("-a"), QStringLiteral("tarvo.bw")})
                                        .split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^@"))); }
    QString pipes() { return tool(TARVO_DNCTL, {QStringLiteral("show")}); }
    bool pfEnabled() { return pfctl({QStringLiteral("-si")}).contains(QStringLiteral("Status: Enabled for ")); }
    // Puts a file where the helper looks for it. The mode is set explicitly, so it does not depend
    // on the umask the tests run under.
    void stage(const QString &path, const QByteArray &text)
    {
        root.writeFile(path, text);
        ::chmod(QFile::encodeName(sysPath(path)).constData(), 0644);
    }
    void enableWith(const QByteArray &rules)
    {
        root.writeFile(QStringLiteral("/etc/test/pf.conf"), rules);
        pfctl({QStringLiteral("-e"), QStringLiteral("-f"), QStringLiteral("/etc/test/pf.conf")});
        ASSERT_TRUE(pfEnabled());
    }
    static QString ownExecutable()
    {
        // readlink does not terminate what it writes. The zeroed buffer with one byte held back
        // does, for paths of up to 4095 bytes; a failure gives an empty string.
        char exe[4096] = {};
        return ::readlink("/proc/self/exe", exe, sizeof exe - 1) > 0 ? QString::fromUtf8(exe) : QString();
    }
};

TEST_F(SiblingProductsTest, TheBandwidthProductAddsAndRemovesItsPortAndLanRules)
{
    const QString identity = QStringLiteral("tarvoapp.glent");
    // The arguments follow the selector's labels: direction 1, port 8080, proto 6, pipe 3, label
    // "game". The LAN message goes out twice, so the counts below describe the anchor after a
    // repeated request.
    send(identity, kGlentService,
         {message(QStringLiteral("glentAsStarted")),
          message(QStringLiteral("addDummynetRuleWithDirection:port:proto:pipe:label:"),
                  {1, 8080, 6, 3, QStringLiteral("game")}, QStringLiteral("iuiis")),
          message(QStringLiteral("addDummynetLan")), message(QStringLiteral("addDummynetLan"))});
    ASSERT_TRUE(waitUntil([&] { return shapingRules().filter(QStringLiteral("lo0")).size() == 1; }))
        << shapingRules().join('\n').toStdString();
    // One snapshot, taken once the loopback rule is there, serves both counts.
    QStringList rules = shapingRules();
    EXPECT_EQ(rules.filter(QStringLiteral("port = 8080")).size(), 1) << rules.join('\n').toStdString();
    EXPECT_EQ(rules.filter(QStringLiteral("no dummynet Lan")).size(), 8);
    EXPECT_TRUE(pfEnabled());   // the start pass switched PF on for the shaping

    // The product's pipes, staged as its user's.
    stage(QStringLiteral("/tmp/.corvel.tmp.dummynet.pipes"), "pipe 3 config bw 2Mbit/s\n");
    send(identity, kGlentService,
         {message(QStringLiteral("updateDummynetPipes")),
          message(QStringLiteral("removeDummynetRuleWithPort:"), {8080}, QStringLiteral("u")),
          message(QStringLiteral("delDummynetLan"))});
    // The listing pads pipe numbers to five digits, so pipe 3 appears as 00003.
    EXPECT_TRUE(pipes().contains(QStringLiteral("00003:"))) << pipes().toStdString();
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/tmp/.corvel.tmp.dummynet.pipes"))));
    // The port rule and the eight LAN rules must both be gone for a single rule to remain.
    rules = shapingRules();
    EXPECT_EQ(rules.size(), 1) << rules.join('\n').toStdString();   // the loopback exemption
}

TEST_F(SiblingProductsTest, TheAppFirewallProductShapesAListeningPortOfThisProcess)
{
    enableWith("pass all\n");
    // Held by pointer so that the port can be closed in the middle of the test with reset().
    auto listener = std::make_unique<LoopbackListener>();
    ASSERT_NE(listener->port, 0);
    const QString port = QStringLiteral("port = %1").arg(listener->port);
    const QString identity = QStringLiteral("tarvoapp.kpb.Corvel");
    // A table of another shape is refused; the helper keeps serving.
    send(identity, kCorvelService,
         {message(QStringLiteral("updateDummynetDictWithInfo:"), {QVariantMap{{ownExecutable(), QStringLiteral("fast")}}},
                  QStringLiteral("m"))});
    // The table maps an executable's path to a pipe for each direction. One listening port
    // therefore yields two rules, one through pipe 3 and one through pipe 4. The space after "pipe
    // 3 " in the later filter keeps a number such as 30 from matching.
    send(identity, kCorvelService,
         {message(QStringLiteral("updateDummynetDictWithInfo:"),
                  {QVariantMap{{ownExecutable(), QVariantMap{{QStringLiteral("in"), 3}, {QStringLiteral("out"), 4}}}}},
                  QStringLiteral("m"))});
    // Within a pass of the 4-second timer; bounded generously for a loaded
    // machine.
    ASSERT_TRUE(waitUntil([&] { return shapingRules().filter(port).size() == 2; }, 60000))
        << shapingRules().join('\n').toStdString();
    // Only this port's: other test processes of this executable may hold
    // ports too, and get rules of their own.
    EXPECT_EQ(shapingRules().filter(port).filter(QStringLiteral("pipe 3 ")).size(), 1);
    EXPECT_TRUE(helperLog().contains(QStringLiteral("dummynet rules updated")));
    // Exactly one refusal: the first table, whose value was a string, and not the second.
    EXPECT_EQ(helperLog().filter(QStringLiteral("dummynet dictionary refused: ")).size(), 1);

    // An apply reloads the anchor, which drops the rules: they come back.
    root.writeFile(QStringLiteral("/etc/test/bw.conf"), "no dummynet quick on lo0 all\n");
    // The load has to be known to have worked. Had it failed, the old rules would still be in the
    // anchor and the wait below would succeed without the helper having restored anything.
    bool reloaded = false;
    tool(TARVO_PFCTL, {QStringLiteral("-a"), QStringLiteral("tarvo.bw"), QStringLiteral("-f"), QStringLiteral("/etc/test/bw.conf")},
         &reloaded);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(waitUntil([&] { return shapingRules().filter(port).size() == 2; }, 60000))
        << shapingRules().join('\n').toStdString();

    // The port closes: its rules go.
    listener.reset();
    // The table still names this executable, so it is the closed port alone that makes the rules
    // go.
    EXPECT_TRUE(waitUntil([&] { return shapingRules().filter(port).isEmpty(); }, 60000))
        << shapingRules().join('\n').toStdString();
}

TEST_F(SiblingProductsTest, TheNetworkMonitorLoadsItsFilesAndHearsPfStateChanges)
{
    enableWith("pass all\n");
    // All three files must be in place before the client asks. The request names only the rules
    // file; the pipes and the anchor are picked up without being mentioned in its arguments.
    stage(QStringLiteral("/tmp/dorsk.rules"), "pass in quick proto tcp from any to any port 4321\n");
    stage(QStringLiteral("/tmp/.dorsk.tmp.dummynet.pipes"), "pipe 9 config bw 5Mbit/s\n");
    stage(QStringLiteral("/tmp/.dorsk.tmp.dummynet.anchor"), "dummynet in all pipe 9\n");
    // Connected, it hears PF's state from the status poll: whether or not
    // the poll's first reading reached it, the change does.
    QProcess client;
    // Started directly instead of through probe(), so that it stays connected while the test goes
    // on to switch PF off. Two callbacks leave room for a first reading of "enabled" ahead of the
    // change. The empty map in the arguments is why the awaited log line ends in 0.
    client.start(probePath(QStringLiteral("tarvoapp.Dorsk")),
                 {QStringLiteral("--args"),
                  QString::fromUtf8(PropertyList::toXml(QVariantList{QStringLiteral("/tmp/dorsk.rules"), QVariantMap{}})),
                  QStringLiteral("--tags"), QStringLiteral("sm"), QStringLiteral("--listen"), QStringLiteral("120"),
                  QStringLiteral("--callbacks"), QStringLiteral("2"), kDorskService,
                  QStringLiteral("updatePFRuntimeRulesWithPath:info:")});
    ASSERT_TRUE(client.waitForStarted(10000));
    // The table is the request's last step: its line comes after the files.
    ASSERT_TRUE(waitUntil([&] { return helperLog().contains(QStringLiteral("updating dummynet dictionary... 0")); },
                          60000))
        << helperLog().join('\n').toStdString();
    EXPECT_TRUE(pfctl({QStringLiteral("-sr")}).contains(QStringLiteral("port = 4321")));
    EXPECT_TRUE(pipes().contains(QStringLiteral("00009:"))) << pipes().toStdString();
    for (const char *file : {"/tmp/dorsk.rules", "/tmp/.dorsk.tmp.dummynet.pipes", "/tmp/.dorsk.tmp.dummynet.anchor"})
        EXPECT_FALSE(QFileInfo::exists(sysPath(QString::fromLatin1(file)))) << file;

    // Switched off with the tool and not by a message, so the client can learn of it only from the
    // helper's own poll.
    pfctl({QStringLiteral("-d")});
    // Compared as bytes, so key order and spacing must match what the probe prints.
    const QByteArray enabled = R"({"callback":"pfStatusWithEnabled:","tags":"b","values":[true]})";
    const QByteArray disabled = R"({"callback":"pfStatusWithEnabled:","tags":"b","values":[false]})";
    QByteArray heard;
    EXPECT_TRUE(waitUntil([&] {
        // No event loop runs here, so this wait is what moves the client's output into the buffer.
        // Each piece is appended to what was heard before, since a line may arrive split over two
        // reads.
        client.waitForReadyRead(100);
        heard += client.readAllStandardOutput();
        return heard.contains(disabled);
    }, 60000)) << heard.constData();
    // A reading of "enabled", if it came, came before.
    if (heard.contains(enabled)) {
        EXPECT_LT(heard.indexOf(enabled), heard.indexOf(disabled));
    }
    // The client may still be listening for a second callback, so it is ended here and waited for
    // before its QProcess is destroyed.
    client.kill();
    client.waitForFinished();
}

TEST_F(SiblingProductsTest, TheCompanionReadsTheRulesFillsATableAndSwitchesPf)
{
    // Without persist, PF would not keep a table that no rule refers to, and the list file below
    // would have nothing to fill.
    enableWith("table <my_list> persist\npass in quick proto tcp from any to any port 2222\n");
    const QString identity = QStringLiteral("tarvoapp.Tarvo-Menulet");
    ProbeRun run = ask(kMenuletService, QStringLiteral("getPfRuntimeDataWithPath:reply:"),
                       QString::fromUtf8(PropertyList::toXml(QVariantList{QStringLiteral("/")})), identity);
    ASSERT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
    const QJsonArray listings = run.replyValue().toArray();
    // Must hold before the third listing, the one with the loaded rules, is indexed below.
    ASSERT_EQ(listings.size(), 4);
    EXPECT_TRUE(listings[2].toObject().value(QStringLiteral("stdOut")).toString().contains(QStringLiteral("port = 2222")));

    // A list file of its own fills a table, and the table is emptied.
    const QString list = root.writeFile(QStringLiteral("/Users/me/blocked.txt"), "10.0.0.1\n192.0.2.7 # office\n");
    // Empty parts are skipped so that the final newline does not count as an address: two entries
    // give a size of 2, an emptied table gives 0.
    const auto table = [&] {
        return pfctl({QStringLiteral("-t"), QStringLiteral("my_list"), QStringLiteral("-T"), QStringLiteral("show")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    send(identity, kMenuletService,
         {message(QStringLiteral("readListFileWithPath:tableName:"), {list, QStringLiteral("my_list")},
                  QStringLiteral("ss"))});
    EXPECT_EQ(table().size(), 2) << table().join('\n').toStdString();
    send(identity, kMenuletService,
         {message(QStringLiteral("emptyTableWithTableName:"), {QStringLiteral("my_list")}, QStringLiteral("s"))});
    // The table is emptied, not removed. An error message from pfctl about a missing table would
    // count as a line and fail this.
    EXPECT_TRUE(table().isEmpty()) << table().join('\n').toStdString();

    // Asks the helper, whereas pfEnabled() asks pfctl; checking both shows that the answer follows
    // PF's real state.
    const auto enabledAnswer = [&] {
        const ProbeRun r = ask(kMenuletService, QStringLiteral("pfIsEnabledWithReply:"), {}, identity);
        return r.replyValue().toBool();
    };
    EXPECT_TRUE(enabledAnswer());
    send(identity, kMenuletService, {message(QStringLiteral("disablePF"))});
    EXPECT_FALSE(pfEnabled());
    EXPECT_FALSE(enabledAnswer());
    send(identity, kMenuletService, {message(QStringLiteral("enablePF"))});
    EXPECT_TRUE(enabledAnswer());
    EXPECT_TRUE(pfctl({QStringLiteral("-sr")}).contains(QStringLiteral("port = 2222")));
}

// The helper and the platform reporting another system version.
class ReportedVersionTest : public SiblingProductsTest, public ::testing::WithParamInterface<const char *> {
protected:
    // The version is set in two places, the platform's environment and the reported object, and
    // both come before the base SetUp so that they already apply when it runs.
    void SetUp() override
    {
        platformEnvironment.insert(QStringLiteral("TARVO_OS_VERSION"), QString::fromLatin1(GetParam()));
        reported.emplace(GetParam());
        SiblingProductsTest::SetUp();
    }
    // What the network monitor is told first after asking.
    QByteArray statusAnswer()
    {
        // Asking and listening share one connection, and the probe is told to expect a single
        // callback, whose first value is the state.
        const ProbeRun run = probe(QStringLiteral("tarvoapp.Dorsk"),
                                   {QStringLiteral("--listen"), QStringLiteral("60"), QStringLiteral("--callbacks"),
                                    QStringLiteral("1"), kDorskService, QStringLiteral("getPfStatus")});
        return run.first(QStringLiteral("callback")).value(QStringLiteral("values")).toArray().first().toBool() ? "true"
                                                                                                                : "false";
    }
    // Optional because it needs the test's parameter: it is filled in SetUp and lasts until the
    // test object is destroyed.
    std::optional<ReportedOsVersion> reported;
};

// Each answer comes from a new probe, so the second one cannot be left over from the first. PF is
// switched off in between with the tool, behind the helper's back.
TEST_P(ReportedVersionTest, TheNetworkMonitorIsToldPfsStateByTheTestOfTheVersion)
{
    enableWith("pass all\n");
    EXPECT_EQ(statusAnswer(), "true");
    pfctl({QStringLiteral("-d")});
    EXPECT_EQ(statusAnswer(), "false");
}

// Only the parameterised test runs once per version; the tests of the base fixture are not
// repeated.
INSTANTIATE_TEST_SUITE_P(Versions, ReportedVersionTest, ::testing::Values("11", "14"));

} // namespace
