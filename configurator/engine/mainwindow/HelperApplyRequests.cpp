#include "configurator/engine/mainwindow/HelperApplyRequests.h"

#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/mainwindow/MainWindowLogic.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notify/DistributedNotificationCenter.h"

namespace {

// The strip's requests print a failed connection under two headings, as
// they always have: the stop's and the others'.
std::shared_ptr<PFHelperProtocol> proxyPrinting(const char *format)
{
    return helperProxyWithErrorHandler([format](const XPCError &error) {
        printLine(QString::fromLatin1(format).arg(error.description()));
    });
}

} // namespace

void HelperApplyRequests::flushAllStates()
{
    if (const auto proxy = proxyPrinting("XPC error: %1"))
        proxy->flushAllStates();
}

void HelperApplyRequests::applyRuleset(ApplyDone done)
{
    // The answer comes on a helper queue; the strip lives on the main one.
    rulesLogic().applyRuleset([done = std::move(done)](const ApplyOutcome &outcome) {
        DispatchQueue::main().async([done, outcome] { done(outcome); });
    });
}

void HelperApplyRequests::disablePF()
{
    if (const auto proxy = proxyPrinting("XPCService error: %1"))
        proxy->disablePF();
}

void HelperApplyRequests::askPFStatus(std::function<void(bool enabled)> answer)
{
    const auto proxy = proxyPrinting("XPC error: %1");
    if (!proxy)
        return;
    proxy->pfIsEnabledWithReply([answer = std::move(answer)](bool enabled) {
        DispatchQueue::main().async([answer, enabled] { answer(enabled); });
    });
}

void HelperApplyRequests::sendLogNotificationPorts()
{
    pfRecorddHelper().sendLogNotificationPorts();
}

void HelperApplyRequests::postManagedPorts()
{
    ::postManagedPorts();
}

void HelperApplyRequests::saveConfiguration(std::function<void()> saved)
{
    configuration().saveToDefaultLocationAsync([saved = std::move(saved)](bool, bool) { DispatchQueue::main().async(saved); });
}

void HelperApplyRequests::postReloadFileObserver()
{
    DistributedNotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("reloadfileobserver"), QString(), std::nullopt,
        DistributedNotificationCenter::DeliverImmediately | DistributedNotificationCenter::PostToAllSessions);
}
