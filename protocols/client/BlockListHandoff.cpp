/*
 * Handing over addresses is split into a decision and its execution. blockListHandoff works only
 * from its arguments and picks one of the three Handoff alternatives; blockListHandoffNow feeds it
 * the live state. performBlockListHandoff then acts on that choice. A post becomes an exchange of
 * three notifications tied together by a fresh UUID, and one shared Waiting record settles whether
 * the answer or the timeout reports the outcome.
 */
#include "protocols/client/BlockListHandoff.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/Workspace.h"
#include "protocols/client/ServiceRefusal.h"

#include <QDir>
#include <QUuid>

#include <memory>
#include <utility>

namespace blocklist {

Handoff blockListHandoff(const QStringList &addresses, bool configuratorRunning, const QString &viewerBundlePath,
                         bool userMayChange)
{
    // Tested before anything else, so a refused user's addresses are not posted even while a
    // configurator runs.
    if (!userMayChange)
        return Refused{};
    if (configuratorRunning)
        return Post{addresses};
    // The viewer lives in the configurator's Contents/Resources.
    QString path = QDir::cleanPath(viewerBundlePath);
    // Each pass drops one component: "/Applications/A.app/Contents/Resources/V.app" ends as
    // "/Applications/A.app". cleanPath has already removed a trailing slash, which would otherwise
    // use up a pass. A path with too few components stops at "/".
    for (int i = 0; i < 3; ++i) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash > 0 ? path.left(slash) : QStringLiteral("/");
    }
    Launch launch;
    launch.applicationPath = path;
    launch.arguments = QStringList{QStringLiteral("doNotShowMainWindowOnStartup"), QStringLiteral("blacklist")} +
                       addresses;
    return launch;
}

// Returned by reference, so assigning to the result replaces the check for later calls.
std::function<bool()> &userMayChangeCheck()
{
    static std::function<bool()> check = ServiceRefusal::userMayChange;
    return check;
}

Handoff blockListHandoffNow(const QStringList &addresses, const QString &viewerBundlePath)
{
    const std::function<bool()> &check = userMayChangeCheck();
    // An empty check counts as permission; the test for it also keeps an empty std::function from
    // being called, which would throw.
    return blockListHandoff(addresses, isConfiguratorRunning(), viewerBundlePath, !check || check());
}

void performBlockListHandoff(const Handoff &handoff, std::function<void(bool taken)> told,
                             std::chrono::milliseconds wait)
{
    if (std::holds_alternative<Refused>(handoff))
        return;
    if (const Post *post = std::get_if<Post>(&handoff)) {
        DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
        // The answer or the end of the wait, whichever comes first, tells.
        struct Waiting {
            std::function<void(bool)> told;
            quint64 observer = 0;
            bool done = false;
            // Moves `told` out before calling it, so the callback cannot run a second time, and
            // sets `done` first so that the other path sees the matter as settled.
            void finish(bool taken)
            {
                done = true;
                if (observer)
                    DistributedNotificationCenter::defaultCenter().removeObserver(observer);
                observer = 0;
                if (const auto block = std::exchange(told, {}))
                    block(taken);
            }
        };
        auto waiting = std::make_shared<Waiting>();
        waiting->told = std::move(told);
        const QString word = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Registered before the request is posted, so that a quick answer finds its observer. The
        // word as object limits it to answers to this hand-off.
        waiting->observer = center.addObserver(
            kTakenNotificationName, word, [waiting, word](const DistributedNotification &n) {
                // Decided here, on the main queue, against the end of the
                // wait: confirmed, or given up and told, never both.
                const qlonglong pid = n.userInfo ? n.userInfo->value(kProcessKey).toLongLong() : 0;
                // An answer without a usable pid reads as 0 and is ignored, leaving the wait open
                // for another.
                if (pid <= 0 || waiting->done)
                    return;
                DistributedNotificationCenter::defaultCenter().postNotificationName(
                    kConfirmedNotificationName, word, QVariantMap{{kProcessKey, pid}},
                    DistributedNotificationCenter::DeliverImmediately | DistributedNotificationCenter::PostToAllSessions);
                waiting->finish(true);
            });
        center.postNotificationName(
            kNotificationName, QString(), QVariantMap{{QStringLiteral("addresses"), post->addresses}, {kHandoffKey, word}},
            DistributedNotificationCenter::DeliverImmediately | DistributedNotificationCenter::PostToAllSessions);
        // This block keeps the Waiting record alive until the wait ends, even after an answer;
        // `done` then makes it a no-op.
        DispatchQueue::main().asyncAfter(wait, [waiting] {
            if (!waiting->done)
                waiting->finish(false);
        });
        return;
    }
    // The configurator started takes the addresses from its arguments and
    // tells what became of them itself.
    const Launch &launch = std::get<Launch>(handoff);
    QString error;
    if (!Workspace::sharedWorkspace().launchApplicationAtPath(launch.applicationPath, launch.arguments, &error))
        systemLog(LOG_ERR, QStringLiteral("block list: cannot start %1: %2").arg(launch.applicationPath, error));
}

bool isConfiguratorRunning()
{
    return !Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(kConfiguratorIdentifier).isEmpty();
}

} // namespace blocklist
