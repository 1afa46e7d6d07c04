#include "DRSPFHelper.h"

#include "CVOpenPorts.h"
#include "KernelObjects.h"
#include "PortsAndStates.h"
#include "RuntimeQueries.h"
#include "SiblingProducts.h"
#include "helper/core/HelperFiles.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/KPBShell.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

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
    disablePF();
    helperExit(0);
}

void DRSPFHelper::getPfStatus()
{
    tellLastConnectionPfStatus();
}

void DRSPFHelper::updatePFRuntimeRulesWithPath(QString path, QVariantMap info)
{
    updateRuntimeRulesAs(currentClientUid(), path, info);
}

void DRSPFHelper::updateRuntimeRulesAs(std::optional<uid_t> owner, const QString &path, const QVariantMap &info)
{
    // A table of another shape loads nothing and replaces nothing.
    if (const QString problem = siblings::appPipeTableProblem(info); !problem.isEmpty()) {
        systemLog(LOG_ERR, QStringLiteral("updating pf runtime rules refused: ") + problem);
        return;
    }
    updatePathsQueue().sync([&] {
        systemLog(LOG_NOTICE, QStringLiteral("updating pf runtime rules..."));
        // Each file is taken over (and so removed) only when it is the
        // product's; pfctl and dnctl read the helper's private copies.
        auto take = [&](const QString &staged, off_t maxBytes) -> std::optional<QByteArray> {
            if (!owner) {
                systemLog(LOG_ERR, QStringLiteral("refusing the staged file %1: the request has no client").arg(staged));
                return std::nullopt;
            }
            if (!staged.startsWith(QLatin1Char('/'))) {
                systemLog(LOG_ERR, QStringLiteral("refusing the staged file %1: not an absolute path").arg(staged));
                return std::nullopt;
            }
            return takeStagedFile(sysPath(staged), maxBytes, *owner);
        };
        if (const std::optional<QByteArray> ruleset = take(path, siblings::kMaxRulesetBytes)) {
            QString error;
            if (const std::optional<ToolInput> copy = ToolInput::write(*ruleset, &error))
                helperShell().run(QStringLiteral("/sbin/pfctl"), {QStringLiteral("-FT"), QStringLiteral("-ef"), copy->path()});
            else
                systemLog(LOG_ERR, QStringLiteral("not loading %1: %2").arg(path, error));
        }
        siblings::loadStagedPipes(siblings::kDorskPipes, owner);
        // Not loaded here: the product's ruleset loads it.
        take(siblings::kDorskAnchor, siblings::kMaxRulesetBytes);
        systemLog(LOG_NOTICE, QStringLiteral("updating dummynet dictionary... %1").arg(info.size()));
        systemLog(LOG_NOTICE, siblings::appPipeTableText(info));
        siblings::replaceAppPipeTable(info);
    });
}

void DRSPFHelper::disablePF()
{
    updatePathsQueue().sync([] {
        systemLog(LOG_NOTICE, QStringLiteral("Flush rules and disable pf..."));
        helperShell().run(QStringLiteral("/sbin/pfctl"), {QStringLiteral("-Fa"), QStringLiteral("-d")});
        systemLog(LOG_NOTICE, QStringLiteral("Flush dummynet pipes..."));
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
    if (!writeFileAtomically(sysPath(plistPath), launchAgentText, &error, 0644))
        systemLog(LOG_ERR, QStringLiteral("Error creating Dorsk launch agent: ") + error);
}

void DRSPFHelper::uninstallDorskLaunchAgent()
{
    helperShell().runReadingOutput(QStringLiteral("/bin/rm"), {sysPath(plistPath)});
}
