/*
 * Passes the control strip's requests on to the helper, the rules logic, the logging daemon and
 * other programs. Replies that reach the strip or show an alert are first moved to the main queue.
 * Requests to the helper go through a proxy whose connection errors are only printed, so the
 * caller is not told of them.
 */
#include "configurator/engine/mainwindow/HelperApplyRequests.h"

#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/mainwindow/MainWindowLogic.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "ui/common/AlertPresenter.h"

namespace {

// The strip's requests print a failed connection under two headings, as
// they always have: the stop's and the others'.
std::shared_ptr<PFHelperProtocol> proxyPrinting(const char *format)
{
    // The handler keeps the bare pointer and may run after this function has returned, so the
    // format must be a string literal or live as long.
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
        // The outcome is captured by value, since the reference may be gone by the time the main
        // queue runs the block.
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
    // Without a proxy the answer is never called, so a caller must not wait for it.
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

// The leading :: in the body picks the free function; without it the method would call itself
// without end.
void HelperApplyRequests::postManagedPorts()
{
    ::postManagedPorts();
}

// The Apply's save. A file saved again since by someone else is replaced
// only when the person applying says so; a save that fails is told with
// its cause.
static void saveAskingAboutNewerFile(std::function<void()> saved, const std::optional<std::optional<QByteArray>> &replaceable)
{
    // Runs once per attempt. The saved callback is called only after a successful save, at once or
    // after an agreed replacement, and is dropped in all other cases.
    configuration().saveToDefaultLocationAsync([saved = std::move(saved)](const ConfigurationSave &save) {
        DispatchQueue::main().async([saved, save] {
            if (save.saved()) {
                saved();
                return;
            }
            if (save.result == ConfigurationSave::Result::savedSince) {
                // Answer 1 tries again, passing on the file state that was just found as the one
                // that may be replaced. If that attempt also reports a newer file, the question is
                // asked again. Any other answer ends here with the file untouched.
                if (showAlert(savedAgainQuestion(QStringLiteral("keeping it leaves the rules applied here unsaved."))) == 1)
                    saveAskingAboutNewerFile(saved, save.found);
                return;
            }
            showAlert(notSavedAlert(save, QStringLiteral("PF runs the rules you applied, but the configuration "
                                                         "file does not hold them. Apply again once the cause "
                                                         "is gone.")));
        });
    }, replaceable);
}

void HelperApplyRequests::saveConfiguration(std::function<void()> saved)
{
    // The first attempt names nothing that may be replaced; only the person's answer can supply
    // that.
    saveAskingAboutNewerFile(std::move(saved), std::nullopt);
}

void HelperApplyRequests::postReloadFileObserver()
{
    DistributedNotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("reloadfileobserver"), QString(), std::nullopt,
        DistributedNotificationCenter::DeliverImmediately | DistributedNotificationCenter::PostToAllSessions);
}
