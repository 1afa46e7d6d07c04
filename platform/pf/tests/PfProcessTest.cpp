// The tools as separate processes against a pf-kernel started by the
// platform scripts, as the suite's daemons and jobs use them.
#include "PfTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QCoreApplication>

namespace {

// rc starts at -1, the same value run() gives for a crash, so a start that failed or a timeout
// can't pass for exit code 0 or 1.
struct Result {
    int rc = -1;
    QString out, err;
};

class PfProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installSampleRuleset(root);
        env = QProcessEnvironment::systemEnvironment();
        // These go into a copy of the system environment: the child processes keep PATH and the
        // rest, and the test's own environment doesn't change.
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        env.insert(QStringLiteral("TARVO_PF_KERNEL"), QStringLiteral(PF_KERNEL_BIN));
        env.insert(QStringLiteral("TARVO_BUILD_DIR"), QStringLiteral(TARVO_BINARY_DIR));
    }
    // Runs after a failed ASSERT too, so a kernel the test started isn't left behind. When the
    // test passes, the script has already run once for this root; the result here is ignored.
    void TearDown() override { run(QStringLiteral(PF_SCRIPTS_DIR "/platform-down"), {root.path()}); }

    Result run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        Result r;
        // A program that hangs for 30 seconds is killed, and the second wait collects it before
        // QProcess is destroyed.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        // exitCode() means something only after a normal exit, so a crash is turned into -1.
        r.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    TestRoot root;
    QProcessEnvironment env;
};

} // namespace

TEST_F(PfProcessTest, ToolsWorkAgainstTheStartedKernelAndFailWithoutIt)
{
    Result r = run(QStringLiteral(PF_SCRIPTS_DIR "/platform-up"), {root.path()});
    ASSERT_EQ(r.rc, 0) << r.err.toStdString();
    // Starting again for the same root leaves the running kernel alone.
    ASSERT_EQ(run(QStringLiteral(PF_SCRIPTS_DIR "/platform-up"), {root.path()}).rc, 0);

    r = run(QStringLiteral(PFCTL_BIN), {QStringLiteral("-FT"), QStringLiteral("-ef"), QStringLiteral("/etc/tarvo/pf.conf")});
    EXPECT_EQ(r.err, QStringLiteral("0 tables deleted.\npf enabled\n"));
    r = run(QStringLiteral(PFCTL_BIN), {QStringLiteral("-vvsr"), QStringLiteral("-a"), QStringLiteral("/")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("anchor \"tarvo.inbound\" all label \"Inbound\"")));
    // Rules carry the pid of the pfctl process that loaded them, not ours.
    EXPECT_FALSE(r.out.contains(QStringLiteral(" pid %1 ").arg(QCoreApplication::applicationPid())));
    EXPECT_TRUE(r.out.contains(QStringLiteral("[ Inserted: uid ")));

    r = run(QStringLiteral(PF_INJECT_BIN), {QStringLiteral("-d"), QStringLiteral("in"), QStringLiteral("-p"),
                                            QStringLiteral("tcp"), QStringLiteral("203.0.113.9:4000"),
                                            QStringLiteral("10.0.0.1:22")});
    // The verdict names the anchor and the rule's number in it, so this shows that packets are
    // judged by the loaded anchors, not just that they are listed.
    EXPECT_EQ(r.out, QStringLiteral("block rule tarvo.blocklists@0\n")) << r.err.toStdString();

    root.writeFile(QStringLiteral("/etc/tarvo/tarvo.dummynet"), "pipe 1 config bw 10Mbit/s queue 50 delay 0 plr 0");
    EXPECT_EQ(run(QStringLiteral(DNCTL_BIN), {QStringLiteral("/etc/tarvo/tarvo.dummynet")}).rc, 0);
    // Pipe 1 is printed padded to five digits, and the 10Mbit/s of the file comes back with three
    // decimals.
    EXPECT_TRUE(run(QStringLiteral(DNCTL_BIN), {QStringLiteral("show")}).out.startsWith(QStringLiteral("00001:  10.000 Mbit/s ")));

    ASSERT_EQ(run(QStringLiteral(PF_SCRIPTS_DIR "/platform-down"), {root.path()}).rc, 0);
    // pfctl runs as soon as the script returns, so platform-down must not end before the device is
    // gone.
    r = run(QStringLiteral(PFCTL_BIN), {QStringLiteral("-si")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, QStringLiteral("pfctl: /dev/pf: No such file or directory\n"));
}
