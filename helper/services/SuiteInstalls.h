#pragma once
#include <QString>
#include <QVariantMap>

#include <functional>

// The pieces of the suite that run outside the applications, put in place
// as root: the logging daemon and its job, the menu-bar companion and its
// launch agent, and the configurator's launch agent; and taken out again,
// with what the previous major version left behind.
//
// Everything installed comes from the requesting application's own
// resources folder (the caller checks that first) and is verified where
// nobody else can change it: executables and the companion bundle are
// copied to a temporary beside their destination and the copy's signature
// checked; a job or agent list must carry the suite's signature as
// "tarvoapp." + its file name and be a job of the expected label that runs
// only the installed, verified executable. Only then is anything replaced;
// a refusal is logged and leaves the installed items as they were.
//
// An install completes, or leaves the previous one in place, whatever
// moment the helper dies at. Everything new is staged in a folder
// ".tarvo-install.XXXXXX" beside its destination; then a plan written into
// that folder commits the install; then the items are renamed into place
// (a bundle swapped with the installed one in one step, so it is never
// missing), the replaced programs stop and the job is loaded. The helper's
// next start finishes a committed install and removes every install folder.
// A job list that is already installed stays, and its loaded job with it
// (stopping the daemon is enough for launchd to start the new executable);
// only a changed one is unloaded, for launchd to take the new definition.
namespace suiteinstalls {

inline const QString kDaemonExecutable = QStringLiteral("/usr/local/bin/pfrecordd");
inline const QString kDaemonJob = QStringLiteral("/Library/LaunchDaemons/pfrecordd.plist");
inline const QString kCompanionBundle =
    QStringLiteral("/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app");
inline const QString kCompanionAgent = QStringLiteral("/Library/LaunchAgents/tarvoapp.menulet.plist");
inline const QString kConfiguratorAgent = QStringLiteral("/Library/LaunchAgents/tarvoapp.Tarvo.plist");
inline const QString kBootScript = QStringLiteral("/Library/Application Support/Tarvo/Scripts/pfstartup.sh");
inline const QString kBootJob = QStringLiteral("/Library/LaunchDaemons/tarvoapp.pfstartup.plist");

// Why a job list cannot be installed under `label` (empty when it can):
// another label, a key other than the suite's jobs use (Label, Program,
// ProgramArguments, RunAtLoad, MachServices, StandardOutPath,
// StandardErrorPath, KeepAlive, ThrottleInterval), no program, or a program (Program and the first of
// ProgramArguments) that `allowedProgram` refuses.
QString jobProblem(const QVariant &job, const QString &label,
                   const std::function<bool(const QString &program)> &allowedProgram);

// `resources` is the client's verified resources folder (a real path).
void installLoggingDaemon(const QString &resources);
void uninstallLoggingDaemon();
void installCompanion(const QString &resources);
void uninstallCompanion();
// `bundle` is the client application's bundle (a real path): the agent may
// run only a verified executable inside it.
void installConfiguratorAgent(const QString &resources, const QString &bundle);
// The previous major version's boot items and jobs, then the daemon stops.
void uninstallPreviousVersion();

// At the helper's start: installs cut short after their commitment are
// finished, and what any install cut short left beside the installed items
// (copies, replaced items, temporary job lists) is removed.
void settleInterruptedInstalls();

// Called after each step of an install, numbered from 0; tests kill the
// process there.
void setStepHookForTesting(std::function<void(int step)> hook);

} // namespace suiteinstalls
