/*
 * Turns the network monitor's requests into pfctl and dnctl runs, replies about ports and tables,
 * and a launch agent file. An update begins with the calling client's effective user and group,
 * because staged files are taken with that user's rights. The table's shape is checked next, then
 * one block on updatePathsQueue handles ruleset, pipes, anchor and table in that order. A refused
 * ruleset does not stop the later steps, whereas a malformed table stops the whole update.
 * Switching PF off goes through the same queue.
 */
#include "DRSPFHelper.h"

#include "helper/kernel/CVOpenPorts.h"
#include "KernelObjects.h"
#include "PortsAndStates.h"
#include "RulesetPaths.h"
#include "RuntimeQueries.h"
#include "SiblingProducts.h"
#include "helper/core/HelperFiles.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/KPBShell.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>

// "open -W" stays running until the application quits, so the launchd job lasts as long as the
// application does. RunAtLoad starts it as soon as launchd loads the agent.
const QByteArray DRSPFHelper::launchAgentText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "<key>Label</key>\n"
    "<string>tarvoapp.Dorsk</string>\n"
    "<key>ProgramArguments</key>\n"
    "<array>\n"
    "<string>/usr/bin/open</string>\n"
    "<string>-W</string>\n"
    "<string>/Library/Application Support/Dorsk/Dorsk.app</string>\n"
    "</array>\n"
    "<key>RunAtLoad</key>\n"
    "<true/>\n"
    "</dict>\n"
    "</plist>";

void DRSPFHelper::quitHelperAndDisablePf()
{
    // disablePF waits for its block on updatePathsQueue, so PF is dealt with before the process
    // ends; the other way round the flush would never run.
    disablePF();
    helperExit(0);
}

void DRSPFHelper::getPfStatus()
{
    tellLastConnectionPfStatus();
}

void DRSPFHelper::updatePFRuntimeRulesWithPath(QString path, QVariantMap info)
{
    // Without a client the owner stays empty: the ruleset and the anchor are then refused, but a
    // well-formed table is still put in force.
    const std::optional<Client> client = currentClient();
    updateRuntimeRulesAs(client ? std::optional<listtables::ClientUser>({client->token.effectiveUserIdentifier(),
                                                                         client->token.effectiveGroupIdentifier()})
                                : std::nullopt,
                         path, info);
}

namespace {

// The product's staged anchor, which its ruleset loads: a plain file of the
// client's own in the shared folder, which nobody else can swap there.
bool isClientsStagedAnchor(const QString &path, uid_t uid)
{
    // cleanPath makes a spelling with "." or doubled slashes match too; the file examined below is
    // then the fixed path, not the text that was passed in.
    if (QDir::cleanPath(path) != siblings::kDorskAnchor)
        return false;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails S_ISREG. A link count of 1 rules out
    // a second name for the same file, and the mode test rejects group or other write: 0644
    // passes, 0664 does not.
    return ::lstat(QFile::encodeName(sysPath(siblings::kDorskAnchor)).constData(), &st) == 0 && S_ISREG(st.st_mode)
        && st.st_uid == uid && st.st_nlink == 1 && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

} // namespace

void DRSPFHelper::updateRuntimeRulesAs(std::optional<listtables::ClientUser> owner, const QString &path,
                                       const QVariantMap &info)
{
    // A table of another shape loads nothing and replaces nothing.
    if (const QString problem = siblings::appPipeTableProblem(info); !problem.isEmpty()) {
        systemLog(LOG_ERR, QStringLiteral("updating pf runtime rules refused: ") + problem);
        return;
    }
    const std::optional<uid_t> ownerUid = owner ? std::optional<uid_t>(owner->uid) : std::nullopt;
    // The block captures by reference, which works because sync keeps this call, and so its
    // arguments, alive until the block is done.
    updatePathsQueue().sync([&] {
        systemLog(LOG_NOTICE, QStringLiteral("updating pf runtime rules..."));
        // The ruleset is taken over (and so removed) only when it is the
        // product's, read and removed with its user's rights: a path the
        // user cannot reach is as good as none. pfctl reads the helper's
        // private copy.
        std::optional<QByteArray> ruleset;
        // Each refusal here only leaves `ruleset` empty; pipes, anchor and table below are still
        // handled.
        if (!owner) {
            systemLog(LOG_ERR, QStringLiteral("refusing the staged file %1: the request has no client").arg(path));
        } else if (!path.startsWith(QLatin1Char('/'))) {
            systemLog(LOG_ERR, QStringLiteral("refusing the staged file %1: not an absolute path").arg(path));
        } else {
            QString error;
            ruleset = listtables::takeFileAsUser(sysPath(path), *owner, siblings::kMaxRulesetBytes, &error);
            if (!ruleset)
                systemLog(LOG_ERR, QStringLiteral("refusing the staged file %1: %2").arg(path, error));
        }
        if (ruleset) {
            const QString text = QString::fromUtf8(*ruleset);
            // The ruleset itself is judged from the bytes already taken, since its file is gone
            // from disk by now and pfctl gets the same bytes; other files are read from disk.
            // `owner` can be dereferenced because `ruleset` is filled only when there is one.
            const QString problem = rulesetpaths::outsidePathProblem(
                path, [&](const QString &file) { return file == path ? std::optional<QString>(text) : rulesetpaths::rulesetOnDisk(file); },
                [&](const QString &file) { return isClientsStagedAnchor(file, owner->uid); });
            QString error;
            // The path check comes first, so a ruleset with a problem never gets a private copy.
            // The copy's variable lives through the pfctl run, and "-ef" both enables PF and loads
            // that file.
            if (!problem.isEmpty())
                systemLog(LOG_ERR, QStringLiteral("not loading %1: %2").arg(path, problem));
            else if (const std::optional<ToolInput> copy = ToolInput::write(*ruleset, &error))
                // No separate table flush: the load replaces the tables the
                // ruleset defines, and a refused one keeps those in force.
                helperShell().run(QStringLiteral("/sbin/pfctl"), {QStringLiteral("-ef"), copy->path()});
            else
                systemLog(LOG_ERR, QStringLiteral("not loading %1: %2").arg(path, error));
        }
        siblings::loadStagedPipes(siblings::kDorskPipes, ownerUid);
        // Not loaded here: the product's ruleset loads it.
        if (ownerUid)
            takeStagedFile(sysPath(siblings::kDorskAnchor), siblings::kMaxRulesetBytes, *ownerUid);
        else
            systemLog(LOG_ERR, QStringLiteral("refusing the staged file %1: the request has no client")
                                   .arg(siblings::kDorskAnchor));
        systemLog(LOG_NOTICE, QStringLiteral("updating dummynet dictionary... %1").arg(info.size()));
        systemLog(LOG_NOTICE, siblings::appPipeTableText(info));
        // Needs no second check: a table of the wrong shape returned before the block was queued.
        siblings::replaceAppPipeTable(info);
    });
}

void DRSPFHelper::disablePF()
{
    updatePathsQueue().sync([] {
        systemLog(LOG_NOTICE, QStringLiteral("Flush rules and disable pf..."));
        // "-Fa" flushes and "-d" switches PF off in one run. The rules go before the pipes, so the
        // pipes are not taken away from under rules that still use them.
        helperShell().run(QStringLiteral("/sbin/pfctl"), {QStringLiteral("-Fa"), QStringLiteral("-d")});
        systemLog(LOG_NOTICE, QStringLiteral("Flush dummynet pipes..."));
        // "-f" keeps dnctl from asking for confirmation, which nobody could answer in a background
        // helper.
        helperShell().runReadingOutput(QStringLiteral("/usr/sbin/dnctl"),
                                       {QStringLiteral("-f"), QStringLiteral("pipe"), QStringLiteral("flush")});
    });
}

void DRSPFHelper::getPfRuntimeDataWithPath(QString path, ArrayReply reply)
{
    reply(runtimequeries::anchorListings(path));
}

void DRSPFHelper::getPfTableContentWithPath(QString path, QString table, TextReply reply)
{
    reply(runtimequeries::tableContent(path, table));
}

void DRSPFHelper::getOpenPortsInfoWithPorts(QVariantMap ports, DictionaryReply reply)
{
    reply(portsandstates::openPortsInfo(ports));
}

void DRSPFHelper::getOpenPortsListWithReply(ArrayReply reply)
{
    reply(portsandstates::portList(openPortsReader().checkopenportsAllPorts()));
}

void DRSPFHelper::monitoredOpenPortsWithReply(ArrayReply reply)
{
    reply(portsandstates::portList(openPortsReader().checkopenports()));
}

void DRSPFHelper::installDorskLaunchAgent()
{
    QString error;
    // Only the file is written. Nothing here asks launchd to load it, so the agent starts when
    // launchd next reads the folder, normally at a login. A failure is logged, not reported to the
    // client.
    if (!writeFileAtomically(sysPath(plistPath), launchAgentText, &error, 0644))
        systemLog(LOG_ERR, QStringLiteral("Error creating Dorsk launch agent: ") + error);
}

void DRSPFHelper::uninstallDorskLaunchAgent()
{
    // An agent that is already loaded keeps running. Without "-f", rm fails when the file is
    // absent; the result is not looked at, so a repeated uninstall changes nothing.
    helperShell().runReadingOutput(QStringLiteral("/bin/rm"), {sysPath(plistPath)});
}
