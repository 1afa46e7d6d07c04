#include "protocols/client/BlockListHandoff.h"

#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/Workspace.h"
#include "protocols/client/ServiceRefusal.h"

#include <QDir>

namespace blocklist {

Handoff blockListHandoff(const QStringList &addresses, bool configuratorRunning, const QString &viewerBundlePath,
                         bool userMayChange)
{
    if (!userMayChange)
        return Refused{};
    if (configuratorRunning)
        return Post{addresses};
    // The viewer lives in the configurator's Contents/Resources.
    QString path = QDir::cleanPath(viewerBundlePath);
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

std::function<bool()> &userMayChangeCheck()
{
    static std::function<bool()> check = ServiceRefusal::userMayChange;
    return check;
}

Handoff blockListHandoffNow(const QStringList &addresses, const QString &viewerBundlePath)
{
    const std::function<bool()> &check = userMayChangeCheck();
    return blockListHandoff(addresses, isConfiguratorRunning(), viewerBundlePath, !check || check());
}

void performBlockListHandoff(const Handoff &handoff)
{
    if (std::holds_alternative<Refused>(handoff))
        return;
    if (const Post *post = std::get_if<Post>(&handoff)) {
        DistributedNotificationCenter::defaultCenter().postNotificationName(
            kNotificationName, QString(), QVariantMap{{QStringLiteral("addresses"), post->addresses}},
            DistributedNotificationCenter::DeliverImmediately | DistributedNotificationCenter::PostToAllSessions);
        return;
    }
    const Launch &launch = std::get<Launch>(handoff);
    Workspace::sharedWorkspace().launchApplicationAtPath(launch.applicationPath, launch.arguments);
}

bool isConfiguratorRunning()
{
    return !Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(kConfiguratorIdentifier).isEmpty();
}

} // namespace blocklist
