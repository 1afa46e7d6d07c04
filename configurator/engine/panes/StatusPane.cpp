/*
 * Words the status lines of the PF setup and carries out the install and removal of the boot
 * scripts. The line functions turn plain values into text and a light; the request functions ask
 * the helper and bring its answer to the main thread while the context lives. A change sends its
 * requests, waits for the job's state, an error or a time-out, and gathers that and the files on
 * disk into an Outcome. The alert is then worded from the Outcome alone, with the same line
 * functions the status display can use.
 */
#include "configurator/engine/panes/StatusPane.h"

#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "model/TRVUtils.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QFileInfo>
#include <QTimer>
#include <memory>

// requestBootJobStatus asks the helper about this label, and the file name in bootJobPlistPath
// repeats it, so the two must change together.
const QString StatusPane::kBootJobLabel = QStringLiteral("tarvoapp.pfstartup");
const QString StatusPane::kHideDockIconKey = QStringLiteral("hideTarvoConfiguratorDockIcon");
const QString StatusPane::kBootScriptsTipKey = QStringLiteral("DoNotDisplayTipForInstallingBootScripts");

namespace {

void printXPCError(const XPCError &error)
{
    printLine(QStringLiteral("XPC error: %1").arg(error.description()));
}

// The context is tested when the block runs, not when it is queued, because it may be destroyed in
// between.
void onMain(const QPointer<QObject> &context, std::function<void()> block)
{
    DispatchQueue::main().async([context, block = std::move(block)] {
        if (context)
            block();
    });
}

} // namespace

QString StatusPane::bootJobPlistPath()
{
    return sysPath(QStringLiteral("/Library/LaunchDaemons/tarvoapp.pfstartup.plist"));
}

QString StatusPane::bootScriptPath()
{
    return sysPath(QStringLiteral("/Library/Application Support/Tarvo/Scripts/pfstartup.sh"));
}

// The reply is trimmed before it is compared: "-\n" is loaded, "412\n" is running and a bare line
// end is unloaded. Whether the text is a number is not checked.
AgentStatus StatusPane::agentStatus(const QString &reply)
{
    const QString pid = reply.trimmed();
    if (pid == QLatin1String("-"))
        return AgentStatus::loaded;
    if (pid.isEmpty())
        return AgentStatus::unloaded;
    return AgentStatus::running;
}

QString StatusPane::agentStatusName(AgentStatus status)
{
    switch (status) {
    case AgentStatus::running:
        return QStringLiteral("running");
    case AgentStatus::loaded:
        return QStringLiteral("loaded");
    case AgentStatus::unloaded:
        break;
    }
    return QStringLiteral("unloaded");
}

StatusPane::Line StatusPane::pfLine(bool enabled)
{
    return enabled ? Line{QStringLiteral("macOS PF packet filter is enabled"), true}
                   : Line{QStringLiteral("macOS PF packet filter is disabled"), false};
}

StatusPane::Line StatusPane::pflogLine(bool present)
{
    return present ? Line{QStringLiteral("pflog0 interface is up"), true}
                   : Line{QStringLiteral("pflog0 interface not available"), false};
}

StatusPane::Line StatusPane::jobLine(AgentStatus status)
{
    // Loaded gets a good light just like running, which agrees with Outcome::done: an install
    // counts with the job in either state.
    switch (status) {
    case AgentStatus::running:
        return {QStringLiteral("PF startup launchd job is running"), true};
    case AgentStatus::loaded:
        return {QStringLiteral("PF startup launchd job loaded"), true};
    case AgentStatus::unloaded:
        break;
    }
    return {QStringLiteral("PF startup launchd job not loaded"), false};
}

// The version is printed whether or not the daemon runs, but only the running line shows it. A
// running daemon with version "1.2" gives "PF logger daemon is running (pfrecordd 1.2)".
StatusPane::Line StatusPane::daemonLine(bool running, const std::optional<QString> &version)
{
    QString suffix = QStringLiteral(" (version: unknown)");
    if (version) {
        printLine(QStringLiteral("installed pfrecordd version: ") + *version);
        suffix = QStringLiteral(" (pfrecordd %1)").arg(*version);
    }
    if (running)
        return {QStringLiteral("PF logger daemon is running") + suffix, true};
    return {QStringLiteral("PF logger daemon is not running"), false};
}

StatusPane::Line StatusPane::bootFilesLine(BootFiles files)
{
    if (files.plist && files.script)
        return {QStringLiteral("PF startup scripts installed"), true};
    QString text;
    // The script's sentence ends in a blank so that the other can follow it. With both files
    // missing the text reads "Shell script not installed. Launchd item not installed".
    if (!files.script)
        text += QStringLiteral("Shell script not installed. ");
    if (!files.plist)
        text += QStringLiteral("Launchd item not installed");
    return {text, false};
}

// Looks at the disk on each call and keeps nothing, so a call after a change sees the new state.
// Only existence is tested, not the contents.
StatusPane::BootFiles StatusPane::bootFiles()
{
    return {QFileInfo::exists(bootJobPlistPath()), QFileInfo::exists(bootScriptPath())};
}

bool StatusPane::pflogPresent()
{
    return TRVUtils().checkInterface(QStringLiteral("pflog0"));
}

// `done` is not called when there is no proxy or the request fails, so a caller must not wait for
// it.
void StatusPane::requestPFStatus(QObject *context, std::function<void(bool)> done)
{
    const QPointer<QObject> target(context);
    if (auto helper = helperProxyWithErrorHandler(printXPCError))
        helper->pfIsEnabledWithReply([target, done](bool enabled) { onMain(target, [done, enabled] { done(enabled); }); });
}

// Unlike requestPFStatus, this can tell the caller of a failure, which changeBootScripts needs to
// end its wait. `failed` may be left out, so it is tested before it is queued: calling an empty
// std::function throws.
void StatusPane::requestBootJobStatus(QObject *context, std::function<void(AgentStatus)> done,
                                      std::function<void()> failed)
{
    const QPointer<QObject> target(context);
    auto helper = helperProxyWithErrorHandler([target, failed](const XPCError &error) {
        printXPCError(error);
        if (failed)
            onMain(target, failed);
    });
    if (!helper) {
        if (failed)
            onMain(target, failed);
        return;
    }
    helper->launchdItemStatusWithItem(kBootJobLabel, [target, done](QString reply) {
        // The reply is read at once, but the line is printed in the queued block, so nothing is
        // printed for a context that is gone.
        const AgentStatus status = agentStatus(reply);
        onMain(target, [done, status] {
            printLine(QStringLiteral("JOB: ") + agentStatusName(status));
            done(status);
        });
    });
}

// Install and removal are not opposites: with only the script left on disk, neither counts as
// done. An install needs both files and a job that is loaded or running; a removal needs both
// files gone and the job unloaded.
bool StatusPane::Outcome::done(bool install) const
{
    // A time-out or error carries the job state unloaded as a filler. Without this test it could
    // pass for a finished removal.
    if (!jobAnswered)
        return false;
    if (install)
        return files.plist && files.script && job != AgentStatus::unloaded;
    return !files.plist && !files.script && job == AgentStatus::unloaded;
}

// Returns a reference, so the wait can be changed by assignment; the value is read when the timer
// is started.
std::chrono::milliseconds &StatusPane::waitBeforeBootScripts()
{
    static std::chrono::milliseconds wait{1000};
    return wait;
}

std::chrono::milliseconds &StatusPane::answerTimeout()
{
    static std::chrono::milliseconds timeout{10000};
    return timeout;
}

// Returns before the work is finished; the result comes only through `done`, and not at all if the
// context is destroyed first.
void StatusPane::changeBootScripts(bool install, const TRVStatusController &controller, QObject *context,
                                   std::function<void(const Outcome &)> done)
{
    const QPointer<QObject> target(context);
    // The job's state is asked last: the helper carries out one connection's
    // requests in order, so its answer means the others are done. The first
    // of the answer, the error or the time-out ends the wait.
    // Every path to it runs on the main thread.
    auto settled = std::make_shared<bool>(false);
    // The flag is held by pointer because this function is copied into the timer and both
    // callbacks. With a plain bool each copy would have its own, and `done` could run twice.
    auto finish = [target, done, settled](bool answered, AgentStatus job) {
        if (std::exchange(*settled, true) || !target)
            return;
        Outcome outcome;
        outcome.jobAnswered = answered;
        outcome.job = job;
        // The files are read when the wait ends, so after a time-out they show what had been
        // reached by then.
        outcome.files = bootFiles();
        done(outcome);
    };
    auto askJob = [target, finish] {
        if (!target)
            return;
        // Started before the question is sent, so a helper that never replies still ends the wait.
        // The time runs from here: with the default values an install gives up about 1 + 10 = 11
        // seconds after the call.
        QTimer::singleShot(answerTimeout(), target.data(), [finish] { finish(false, AgentStatus::unloaded); });
        requestBootJobStatus(
            target.data(), [finish](AgentStatus status) { finish(true, status); },
            [finish] { finish(false, AgentStatus::unloaded); });
    };
    if (install) {
        controller.installPFRecordd();
        // The daemon's install stops and starts processes; the boot files
        // follow a moment later, without holding up the window.
        const TRVStatusController copy = controller;
        // The controller is copied because the caller's reference may no longer be valid when the
        // timer fires. The job is asked inside the timer, since asking outside it would put the
        // question ahead of the boot script requests.
        QTimer::singleShot(waitBeforeBootScripts(), context, [copy, askJob] {
            copy.bootScriptAction(false, true, 0);
            copy.bootScriptAction(true, false, 0);
            copy.bootScriptAction(false, true, 1);
            askJob();
        });
        return;
    }
    controller.bootScriptAction(false, true, 2);
    controller.bootScriptAction(false, true, 3);
    controller.bootScriptAction(true, false, 3);
    controller.uninstallPFRecordd();
    // The removal has no pause, so the question follows directly on the last request.
    askJob();
}

TRVAlert StatusPane::bootScriptsAlert(bool install, const Outcome &outcome)
{
    TRVAlert alert;
    // Success is worded only when files and job both match the wish; everything else falls through
    // to the critical alert below.
    if (outcome.done(install)) {
        if (install) {
            alert.message = QStringLiteral("Tarvo Boot Scripts installed");
            alert.informativeText = QStringLiteral(
                "PF will be enabled and PF rules will be loaded and activated everytime this Mac is started.");
        } else {
            alert.message = QStringLiteral("Tarvo Boot Scripts uninstalled");
            alert.informativeText = QStringLiteral(
                "PF will not be automatically enabled when this Mac starts. You will need to start it manually "
                "using the shell terminal or Tarvo. PF logging system is disabled, PF logs will not be saved.");
        }
        return alert;
    }
    alert.message = install ? QStringLiteral("Tarvo Boot Scripts could not be installed")
                            : QStringLiteral("Tarvo Boot Scripts could not be uninstalled");
    // jobLine would say "not loaded" for a time-out, because the filler state is unloaded. The
    // separate text avoids claiming a state that nobody reported.
    const QString job = outcome.jobAnswered ? jobLine(outcome.job).text
                                            : QStringLiteral("PF startup launchd job: no answer from the helper");
    // The first line tells of the files, the second of the job. An install with both files in
    // place but no reply reads "PF startup scripts installed" and below it "PF startup launchd
    // job: no answer from the helper".
    alert.informativeText = bootFilesLine(outcome.files).text + QLatin1Char('\n') + job;
    alert.critical = true;
    return alert;
}
