// The syslog, ipconfig, dscacheutil and killall tools as scripts and the
// helper call them.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The default status of -1 is also what run() returns for a program that did not exit by itself,
// so a comparison with a real exit code fails for it too.
struct ToolRun {
    int status = -1;
    QString err;
};

// Starts the program directly, with no shell in between, so an empty list or an odd argument
// reaches it unchanged. A program that cannot be started, or that is still running after 20
// seconds, gives -1 and no text.
ToolRun run(const char *program, const QStringList &args, const QString &root = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a root argument the child keeps whatever TARVO_ROOT the test process itself has.
    if (!root.isEmpty())
        env.insert(QStringLiteral("TARVO_ROOT"), root);
    env.insert(QStringLiteral("TARVO_LOG_STDERR"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QString::fromLocal8Bit(program), args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        // Waits for the killed process to be gone before its QProcess is destroyed.
        p.waitForFinished();
        return {};
    }
    // The exit code means something only after a normal exit; a crash becomes -1 but keeps its
    // error text.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
}

TEST(SyslogTool, SendsTheMessageAtTheLevelAndRefusesTheRest)
{
    const ToolRun sent = run(TARVO_SYSLOG, {"-s", "-l", "3", "Tarvo:", "list", "updated"});
    EXPECT_EQ(sent.status, 0);
    // The separate words come out joined by single spaces with one newline added, and nothing
    // stands before them.
    EXPECT_EQ(sent.err, QStringLiteral("Tarvo: list updated\n"));
    EXPECT_EQ(run(TARVO_SYSLOG, {"-s", "-l", "warning", "x"}).status, 0);
    EXPECT_EQ(run(TARVO_SYSLOG, {"-s", "no", "level"}).status, 0);
    // In order: no arguments, no -s, no message, -l without a value, a number past the last level,
    // an unknown level name, and a level without a message.
    const QStringList refused[] = {{}, {"-l", "3", "x"}, {"-s"}, {"-s", "-l"}, {"-s", "-l", "8", "x"},
                                   {"-s", "-l", "loud", "x"}, {"-s", "-l", "3"}};
    for (const QStringList &args : refused) {
        const ToolRun r = run(TARVO_SYSLOG, args);
        EXPECT_EQ(r.status, 64) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("usage: syslog -s")) << r.err.toStdString();
    }
}

TEST(IpconfigTool, WaitsForAnInterfaceAndRefusesOtherVerbs)
{
    // Answers within its few seconds, whether or not this machine has an
    // interface besides loopback.
    const ToolRun waited = run(TARVO_IPCONFIG, {"waitall"});
    EXPECT_TRUE(waited.status == 0 || (waited.status == 1 && waited.err.contains("no network interface came up")))
        << waited.status << " " << waited.err.toStdString();
    // Even the accepted verb is refused once another argument follows it.
    for (const QStringList &args : {QStringList{}, QStringList{"getifaddr", "en0"}, QStringList{"waitall", "x"}}) {
        const ToolRun r = run(TARVO_IPCONFIG, args);
        EXPECT_EQ(r.status, 64) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("only \"ipconfig waitall\"")) << r.err.toStdString();
    }
}

TEST(DscacheutilTool, FlushesAndRefusesTheRest)
{
    EXPECT_EQ(run(TARVO_DSCACHEUTIL, {"-flushcache"}).status, 0);
    for (const QStringList &args : {QStringList{}, QStringList{"-q", "host"}, QStringList{"-flushcache", "x"}}) {
        const ToolRun r = run(TARVO_DSCACHEUTIL, args);
        EXPECT_EQ(r.status, 64) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("only \"dscacheutil -flushcache\"")) << r.err.toStdString();
    }
}

// Two roots each run a program of the same name; killall in one root ends
// only that root's.
TEST(KillallTool, SignalsOnlyTheProgramsOfItsOwnRoot)
{
    QTemporaryDir a, b;
    // Index 0 belongs to root a and index 1 to root b. Declared after the folders, the processes
    // are destroyed before their folders are removed.
    std::vector<std::unique_ptr<QProcess>> sleepers;
    for (const QTemporaryDir *root : {&a, &b}) {
        const QString program = root->path() + QStringLiteral("/bin/sleeper");
        ASSERT_TRUE(QDir().mkpath(root->path() + QStringLiteral("/bin")));
        // The copy keeps the execute permission. Both copies share the file name, so only the
        // folder tells them apart.
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
        auto p = std::make_unique<QProcess>();
        // Sleeping 300 seconds outlasts the 20-second waits below, so an earlier end comes from
        // the signal.
        p->start(program, {QStringLiteral("300")});
        ASSERT_TRUE(p->waitForStarted(10000));
        sleepers.push_back(std::move(p));
    }
    const ToolRun killed = run(TARVO_KILLALL, {"-KILL", "sleeper"}, a.path());
    EXPECT_EQ(killed.status, 0) << killed.err.toStdString();
    EXPECT_TRUE(sleepers[0]->waitForFinished(20000));
    EXPECT_EQ(sleepers[1]->state(), QProcess::Running);

    // A well-formed call that matches no process gives 1, distinct from the 64 of a malformed
    // call.
    const ToolRun none = run(TARVO_KILLALL, {"-HUP", "mDNSResponder"}, a.path());
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.err.contains("No matching processes")) << none.err.toStdString();
    // Without a private root it names nothing at all.
    EXPECT_EQ(run(TARVO_KILLALL, {"-KILL", "sleeper"}, QStringLiteral("/")).status, 1);
    EXPECT_EQ(sleepers[1]->state(), QProcess::Running);
    // No arguments, an unknown signal, and a signal without a program name.
    for (const QStringList &args : {QStringList{}, QStringList{"-NOSUCH", "x"}, QStringList{"-HUP"}})
        EXPECT_EQ(run(TARVO_KILLALL, args, a.path()).status, 64) << args.join(' ').toStdString();

    sleepers[1]->kill();
    sleepers[1]->waitForFinished(20000);
}

} // namespace
