// The helper as the suite meets it: blessed into a private root, started by
// launchd on the first message, serving signed programs only.
#include "helper/testing/HelperFixture.h"
#include "helper/services/HelperCatalogue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/system/Workspace.h"

#include <csignal>

using namespace helpertest;

namespace {

// Drives the blessed helper from outside with signed probe programs and judges it by three
// witnesses: the probe's outcome, launchd's record of the job, and the helper's own log. Tests
// that care about the process itself begin with runningHelper(), whose version request makes
// launchd start it, and keep the pid; comparing it with a later one tells whether the same process
// lived on or a fresh one took over. helperStarts() answers the same for a whole test, as the pids
// started, in order. Requests without a reply are judged by what happens to a version request sent
// behind them.
class HelperLifecycleTest : public BlessedHelperFixture {
protected:
    // Starts the helper (if needed) and answers its pid.
    qint64 runningHelper()
    {
        // The version is asked only for its side effect: launchd starts the helper to deliver the
        // message, or passes it to the one already running.
        const ProbeRun run = ask(QStringLiteral("tarvoapp.pf.helper.tarvo"), QStringLiteral("getVersionWithReply:"));
        EXPECT_EQ(run.outcome(), QStringLiteral("reply"))
            << run.output.toStdString() << helperLog().join(QLatin1Char('\n')).toStdString();
        qint64 pid = 0;
        // The assignment inside the condition keeps the very pid that ended the wait. If the wait
        // runs out, the value left is not positive.
        waitUntil([&] { return (pid = helperJob().pid) > 0; });
        return pid;
    }

    // One request without reply, then the version on the same connection:
    // the version's outcome tells whether the helper lived on after it.
    QString sendThenAskVersion(const QString &service, const QString &selector)
    {
        // Both requests must share one connection. Asked over a new one, the version would have
        // launchd start another helper and come back as a reply even after a quit.
        const QVariantList batch{QVariantMap{{QStringLiteral("sel"), selector}},
                                 QVariantMap{{QStringLiteral("sel"), QStringLiteral("getVersionWithReply:")},
                                             {QStringLiteral("reply"), true}}};
        return probe(kConfiguratorIdentifier,
                     {QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--timeout"),
                      QStringLiteral("30"), service},
                     PropertyList::toXml(batch))
            .outcome();
    }

    // Waits for the helper process to end and answers launchd's record of
    // its exit status.
    std::optional<int> helperEnded(qint64 pid)
    {
        // Both halves are needed: once the process is gone, launchd may still have to record it,
        // and until its pid entry is back to 0 the exit status could be that of an earlier run. A
        // timeout gives nullopt, which never equals the 0 the tests expect.
        if (!waitUntil([&] { return !processRuns(pid) && helperJob().pid == 0; }))
            return std::nullopt;
        return helperJob().lastExitStatus;
    }
};

TEST_F(HelperLifecycleTest, FirstRequestStartsTheHelperAndEveryServiceAnswersItsVersion)
{
    // Blessing only registers the job; no process may exist before the first message, or the start
    // count at the end would prove nothing about starting on demand.
    EXPECT_EQ(helperJob().pid, 0);
    for (const HelperServiceClass &service : kHelperServiceClasses) {
        SCOPED_TRACE(service.machServiceName);
        const ProbeRun run = ask(QString::fromLatin1(service.machServiceName), QStringLiteral("getVersionWithReply:"));
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
        // The outcome above says only that an answer came; this checks that every service reports
        // the same version.
        EXPECT_EQ(run.replyValue().toString(), QStringLiteral("616"));
    }
    // One process served all eight, and it set its file-creation mask.
    EXPECT_EQ(helperStarts().size(), 1);
    // The pid is read from launchd's record without another request, and must be positive before
    // it goes into the /proc path.
    const qint64 pid = helperJob().pid;
    ASSERT_GT(pid, 0);
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    // A mask of 0022 takes write permission from group and others: a file asked for with 0666 is
    // created as 0644, a folder asked for with 0777 as 0755.
    EXPECT_TRUE(status.readAll().contains("Umask:\t0022"));
}

TEST_F(HelperLifecycleTest, EveryClientOfTheBlessListIsServed)
{
    const QStringList clients = QStringLiteral(TARVO_HELPER_AUTHORIZED_CLIENTS).split(QLatin1Char(','));
    // Checked before the loop because an empty definition would still split into one (empty) name.
    // Adding or dropping an authorized client means changing this number too.
    ASSERT_EQ(clients.size(), 10);
    for (const QString &client : clients) {
        SCOPED_TRACE(client.toStdString());
        EXPECT_EQ(ask(QStringLiteral("tarvoapp.pf.helper.tarvo"), QStringLiteral("getVersionWithReply:"), {}, client)
                      .outcome(),
                  QStringLiteral("reply"));
    }
}

TEST_F(HelperLifecycleTest, BadClientsAreRefusedAndLogged)
{
    // Started by a good client first, so that the refusals below can be looked up in the log of
    // this one process.
    const qint64 helper = runningHelper();
    for (const char *variant : {"unsigned", "other-team", "no-runtime", "modified"}) {
        SCOPED_TRACE(variant);
        const ProbeRun run = probe(QString::fromLatin1(variant),
                                   {QStringLiteral("--reply"), QStringLiteral("tarvoapp.pf.helper.tarvo"),
                                    QStringLiteral("getVersionWithReply:")});
        EXPECT_EQ(run.outcome(), QStringLiteral("refused")) << run.output.toStdString();
        // The probe's pid ties the line to this refusal and not to an earlier variant's. The list
        // is searched for whole lines, so the blank at the end is part of the match.
        const QString line = QStringLiteral("Client with PID %1 rejected, nice try :-) ").arg(run.pid);
        // The probe can see its refusal before the helper's line is in the log, hence the wait.
        EXPECT_TRUE(waitUntil([&] { return helperLog(helper).contains(line); })) << line.toStdString();
    }
    // A malformed message from a good client changes nothing either.
    EXPECT_EQ(probe(kConfiguratorIdentifier, {QStringLiteral("--raw"), QStringLiteral("-"),
                                              QStringLiteral("tarvoapp.pf.helper.tarvo")},
                    "\x00\x01 not a property list")
                  .outcome(),
              QStringLiteral("sent"));
    EXPECT_EQ(runningHelper(), helper);
    EXPECT_EQ(helperStarts().size(), 1);
}

TEST_F(HelperLifecycleTest, QuitHelperEndsItAndTheNextRequestStartsAFreshOne)
{
    const qint64 first = runningHelper();
    // The request behind the quit fails: its connection ends unanswered.
    EXPECT_EQ(sendThenAskVersion(QStringLiteral("tarvoapp.pf.helper.tarvologviewer"), QStringLiteral("quitHelper")),
              QStringLiteral("closed"));
    // Status 0 means an orderly exit, not a crash. Waiting for it also keeps runningHelper() below
    // from picking up the old pid while launchd still has it on record.
    EXPECT_EQ(helperEnded(first), 0);
    const qint64 second = runningHelper();
    EXPECT_NE(second, first);
    EXPECT_EQ(helperStarts().size(), 2);
}

TEST_F(HelperLifecycleTest, WakeFromSleepEndsTheHelper)
{
    const qint64 first = runningHelper();
    // No request is sent to the helper here: the wake-up notice alone has to end it.
    ASSERT_EQ(Workspace::notifySystemDidWake(), QString());
    EXPECT_EQ(helperEnded(first), 0);
    EXPECT_TRUE(helperLog(first).contains(QStringLiteral("did wake from sleep, quitting pf helper...")));
    EXPECT_NE(runningHelper(), first);
}

// A launchd killed as by a crash leaves its helper running beside the next
// one, which could then only start copies that leave at once ("already
// running"): the second platform-up ends the old helper, and the one it
// starts on demand answers.
TEST_F(HelperLifecycleTest, AfterAKilledLaunchdTheNextPlatformUpRunsOneHelperThatAnswers)
{
    const qint64 first = runningHelper();
    QFile pidFile(sysPath(QStringLiteral("/var/run/launchd.pid")));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const qint64 launchd = pidFile.readAll().trimmed().toLongLong();
    // SIGKILL cannot be caught, so launchd gets no chance to end its jobs on the way out.
    ASSERT_EQ(::kill(pid_t(launchd), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !processRuns(launchd); }));
    // The precondition of the whole test: had the helper died with launchd, the next platform-up
    // would have nothing to clear away.
    ASSERT_TRUE(processRuns(first));

    QString error;
    ASSERT_TRUE(script(QStringLiteral("platform-up"), &error)) << error.toStdString();
    // Ended (its new parent reaps it).
    EXPECT_TRUE(waitUntil([&] { return !processRuns(first); }));
    const qint64 second = runningHelper();
    EXPECT_NE(second, first);
    // The exact list is compared: a copy that started and left at once in between would show up as
    // a third pid.
    EXPECT_EQ(helperStarts(), (QList<qint64>{first, second}));
    EXPECT_FALSE(helperLog().contains(QStringLiteral("ERROR: can't launch tarvoapp.pf.helper: already running")));
}

TEST_F(HelperLifecycleTest, ASecondInstanceLeavesBeforeServing)
{
    const qint64 first = runningHelper();
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This copy is started directly and not by launchd, so it is pointed at the test's log file by
    // hand; its lines are looked up there by pid.
    env.insert(QStringLiteral("TARVO_LOG_FILE"), logFile);
    second.setProcessEnvironment(env);
    second.start(sysPath(QStringLiteral("/Library/PrivilegedHelperTools/tarvoapp.pf.helper")), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    // Taken while the process runs, since QProcess answers 0 once it has finished.
    const qint64 secondPid = second.processId();
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // Finding another instance is logged as an error but still ends with exit code 0.
    EXPECT_EQ(second.exitCode(), 0);
    const QStringList lines = helperLog(secondPid);
    // Comparing the whole log of this pid shows that it did nothing worth logging between starting
    // and leaving.
    EXPECT_EQ(lines, QStringList({QStringLiteral("Starting tarvoapp.pf.helper..."),
                                  QStringLiteral("ERROR: can't launch tarvoapp.pf.helper: already running")}));
    EXPECT_EQ(runningHelper(), first);
}

TEST_F(HelperLifecycleTest, OperationsAClassDoesNotServeFailOrStaySilent)
{
    for (const HelperServiceClass &service : kHelperServiceClasses) {
        SCOPED_TRACE(service.machServiceName);
        // Every operation the class leaves empty, with plain arguments of
        // its types, then the version as the last request of the connection.
        QVariantList batch;
        QStringList expected;
        for (const HelperOperation &op : helperCatalogue()) {
            // implementedBy is a set of class bits. For example, with a set of 5, a class of bit 4
            // gives 4 and is skipped, while a class of bit 2 gives 0 and has the operation tested.
            if (op.implementedBy & service.helperClass)
                continue;
            QVariantList args;
            // One letter stands for one argument: tags of "ssa" produce two paths and an empty
            // list. Letters without a case of their own get the integer 1.
            for (const char *t = op.argumentTags; *t; ++t) {
                switch (*t) {
                case 's': args.append(QStringLiteral("/etc/tarvo/")); break;
                case 'm': args.append(QVariantMap()); break;
                case 'a': args.append(QVariantList()); break;
                case 'D': args.append(QByteArray()); break;
                case 'b': args.append(false); break;
                default: args.append(qlonglong(1)); break;
                }
            }
            batch.append(QVariantMap{{QStringLiteral("sel"), QString::fromLatin1(op.selector)},
                                     {QStringLiteral("tags"), QString::fromLatin1(op.argumentTags)},
                                     {QStringLiteral("args"), args},
                                     {QStringLiteral("reply"), op.hasReply}});
            // Only operations with a reply can report that they are unsupported; the others must
            // leave no event at all, which the event count below checks.
            if (op.hasReply)
                expected.append(QString::fromLatin1(op.selector));
        }
        batch.append(QVariantMap{{QStringLiteral("sel"), QStringLiteral("getVersionWithReply:")},
                                 {QStringLiteral("reply"), true}});
        const ProbeRun run = probe(kConfiguratorIdentifier,
                                   {QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--timeout"),
                                    QStringLiteral("30"), QString::fromLatin1(service.machServiceName)},
                                   PropertyList::toXml(batch));
        const QString notSupported =
            QStringLiteral("operation not supported by ") + QString::fromLatin1(service.machServiceName);
        QStringList failed;
        for (const QJsonObject &e : run.events) {
            const QString selector = e.value(QStringLiteral("selector")).toString();
            // Kind and text must both match. An operation failing for another reason stays out of
            // the list and breaks the comparison, which also holds the failures to the order of
            // the catalogue.
            if (e.value(QStringLiteral("outcome")).toString() == QStringLiteral("error")
                && e.value(QStringLiteral("error")).toString() == notSupported)
                failed.append(selector);
        }
        EXPECT_EQ(failed, expected);
        // Nothing else came back, and the helper still serves.
        ASSERT_EQ(run.events.size(), expected.size() + 1) << run.output.toStdString();
        // The size check above guarantees at least one event, so last() is valid even for a class
        // with nothing unsupported.
        EXPECT_EQ(run.events.last().value(QStringLiteral("values")).toArray().first().toString(),
                  QStringLiteral("616"));
    }
    EXPECT_EQ(helperStarts().size(), 1);
}

TEST_F(HelperLifecycleTest, QuitAndDisablePfEndsEveryHelperButTheMonitors)
{
    // Not const: each service that ends the helper leaves a new process, and the next turn must
    // compare with that one.
    qint64 pid = runningHelper();
    for (const HelperServiceClass &service : kHelperServiceClasses) {
        SCOPED_TRACE(service.machServiceName);
        const QString name = QString::fromLatin1(service.machServiceName);
        const QString versionAfter = sendThenAskVersion(name, QStringLiteral("quitHelperAndDisablePf"));
        if (service.helperClass == DWPFHelperClass) {
            // Still the same process, still serving.
            EXPECT_EQ(versionAfter, QStringLiteral("reply"));
            EXPECT_EQ(helperJob().pid, pid);
            continue;
        }
        EXPECT_EQ(versionAfter, QStringLiteral("closed"));
        EXPECT_EQ(helperEnded(pid), 0);
        // All services live in one process, so the next one needs a running helper again and its
        // new pid to wait for.
        pid = runningHelper();
    }
}

} // namespace
