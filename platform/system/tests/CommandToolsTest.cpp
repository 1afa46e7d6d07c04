// The syslog and ipconfig tools as scripts call them.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct ToolRun {
    int status = -1;
    QString err;
};

ToolRun run(const char *program, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARVO_LOG_STDERR"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QString::fromLocal8Bit(program), args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
}

TEST(SyslogTool, SendsTheMessageAtTheLevelAndRefusesTheRest)
{
    const ToolRun sent = run(TARVO_SYSLOG, {"-s", "-l", "3", "Tarvo:", "list", "updated"});
    EXPECT_EQ(sent.status, 0);
    EXPECT_EQ(sent.err, QStringLiteral("Tarvo: list updated\n"));
    EXPECT_EQ(run(TARVO_SYSLOG, {"-s", "-l", "warning", "x"}).status, 0);
    EXPECT_EQ(run(TARVO_SYSLOG, {"-s", "no", "level"}).status, 0);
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
    for (const QStringList &args : {QStringList{}, QStringList{"getifaddr", "en0"}, QStringList{"waitall", "x"}}) {
        const ToolRun r = run(TARVO_IPCONFIG, args);
        EXPECT_EQ(r.status, 64) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("only \"ipconfig waitall\"")) << r.err.toStdString();
    }
}

} // namespace
