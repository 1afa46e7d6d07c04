#pragma once
#include <QString>
#include <QStringList>
#include <variant>

// How a viewer hands addresses to the configurator's Main Block List: a
// running configurator hears the "addAddressToTarvoBlackList" notification;
// otherwise its bundle, three path components above the viewer's own
// bundle, is started with the addresses as launch arguments.
namespace blocklist {

inline const QString kNotificationName = QStringLiteral("addAddressToTarvoBlackList");
inline const QString kConfiguratorIdentifier = QStringLiteral("tarvoapp.Tarvo");

struct Post {
    QStringList addresses;   // the notification's userInfo "addresses"
    bool operator==(const Post &) const = default;
};

struct Launch {
    QString applicationPath;
    // One entry per argument, handed to the program as they are (no shell).
    QStringList arguments;
    bool operator==(const Launch &) const = default;
};

using Handoff = std::variant<Post, Launch>;

// The addresses as given (callers remove duplicates), the viewer's bundle
// path, and whether an application "tarvoapp.Tarvo" runs.
Handoff blockListHandoff(const QStringList &addresses, bool configuratorRunning, const QString &viewerBundlePath);

// Carries it out: posts to all sessions, or starts the configurator without
// waiting (a failed start is ignored, as nobody waits for it).
void performBlockListHandoff(const Handoff &handoff);

// Whether the configurator runs in this session.
bool isConfiguratorRunning();

} // namespace blocklist
