/*
 * Keeps the two reset switches and sends their launchd installs and removals to the helper. A
 * job's static description carries its defaults keys and item titles, and its kind picks both the
 * table of seconds and the helper call. setReset writes the defaults first and then sends the
 * request, while storedState reads the same keys back for the pane.
 */
#include "configurator/engine/panes/TRVPFAuthorizations.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "platform/foundation/UserDefaults.h"

#include <array>
#include <climits>

namespace {

// Positions match the item titles of the jobs below: index 1 is "10 minutes", 600 seconds, here
// and "1 hour", 3600 seconds, in the brute-force table. Change both together.
constexpr std::array<qint64, 3> kKnockingSeconds{120, 600, 1800};
constexpr std::array<qint64, 3> kBruteforceSeconds{900, 3600, 43200};

// A request without error handler and without reply; none without a helper.
std::shared_ptr<PFHelperProtocol> plainHelper()
{
    return helperProxyWithErrorHandler({});
}

void sendInstall(const TRVResetJob &job, qint64 seconds)
{
    if (const auto helper = plainHelper()) {
        if (job.kind == TRVResetJob::Kind::portKnocking)
            helper->installPortKnockingPlistWithInterval(seconds);
        else
            helper->installAdaptiveServicesPlistWithInterval(seconds);
    }
}

void sendUninstall(const TRVResetJob &job)
{
    if (const auto helper = plainHelper()) {
        if (job.kind == TRVResetJob::Kind::portKnocking)
            helper->uninstallPortKnockingPlist();
        else
            helper->uninstallAdaptiveServicesPlist();
    }
}

} // namespace

const TRVResetJob &TRVResetJob::portKnocking()
{
    static const TRVResetJob job{Kind::portKnocking, QStringLiteral("resetPortKnocking"),
                                 QStringLiteral("resetPortKnockingInterval"),
                                 {QStringLiteral("2 minutes"), QStringLiteral("10 minutes"), QStringLiteral("30 minutes")}};
    return job;
}

const TRVResetJob &TRVResetJob::adaptiveServices()
{
    static const TRVResetJob job{Kind::adaptiveServices, QStringLiteral("resetAdaptiveServices"),
                                 QStringLiteral("resetAdaptiveServicesInterval"),
                                 {QStringLiteral("15 minutes"), QStringLiteral("1 hour"), QStringLiteral("12 hours")}};
    return job;
}

qint64 TRVResetJob::seconds(int index) const
{
    const auto &table = kind == Kind::portKnocking ? kKnockingSeconds : kBruteforceSeconds;
    return index >= 0 && index < int(table.size()) ? table[size_t(index)] : 0;
}

TRVPFAuthorizations::TRVPFAuthorizations(QObject *parent) : QObject(parent)
{
    tables = new TRVClientTables(this);
}

void TRVPFAuthorizations::refreshTables()
{
    tables->refreshBlockedTable();
    tables->refreshAuthorizedTable();
    tables->refreshBruteforceTable();
}

TRVResetSwitchState TRVPFAuthorizations::storedState(const TRVResetJob &job)
{
    TRVResetSwitchState state;
    // Only a value stored as a real Bool can switch this on; a number or text under the key reads
    // as off.
    state.on = userDefaults().object(job.enabledKey).typeId() == QMetaType::Bool && userDefaults().boolForKey(job.enabledKey);
    const QVariant index = userDefaults().object(job.intervalKey);
    bool ok = false;
    const qlonglong value = index.toLongLong(&ok);
    // Text is turned down even if it reads as a number. The item count is not checked here: a
    // stored 7 comes back as 7, and seconds(7) then gives 0.
    if (index.isValid() && ok && index.typeId() != QMetaType::QString && value >= 0 && value <= INT_MAX)
        state.index = int(value);
    return state;
}

bool TRVPFAuthorizations::setReset(const TRVResetJob &job, bool on, int selected)
{
    if (on) {
        const qint64 seconds = job.seconds(selected);
        // Tested before anything is stored, so a refused switch leaves the old defaults as they
        // were.
        if (seconds <= 0)
            return false;
        userDefaults().setObject(job.enabledKey, true);
        userDefaults().setObject(job.intervalKey, selected);
        sendInstall(job, seconds);
        return true;
    }
    // The interval key is left alone, so the item chosen last is still there when the job is
    // switched on again.
    userDefaults().setObject(job.enabledKey, false);
    sendUninstall(job);
    return false;
}

void TRVPFAuthorizations::test()
{
    sendInstall(TRVResetJob::portKnocking(), 10);
}

void TRVPFAuthorizations::utest()
{
    sendUninstall(TRVResetJob::portKnocking());
}
