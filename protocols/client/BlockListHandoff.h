#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <variant>

// How a viewer hands addresses to the configurator's Main Block List: a
// running configurator hears the "addAddressToTarvoBlackList" notification;
// otherwise its bundle, three path components above the viewer's own
// bundle, is started with the addresses as launch arguments. A user the
// helper would not serve hands nothing over: the viewer says it is refused,
// and no configurator, unlocked later by an administrator, carries it out.
namespace blocklist {

inline const QString kNotificationName = QStringLiteral("addAddressToTarvoBlackList");
inline const QString kConfiguratorIdentifier = QStringLiteral("tarvoapp.Tarvo");
// The request as a refusal names it ("Only an administrator can …").
inline const QString kBlockListAction = QStringLiteral("add addresses to the Main Block List");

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

// Nothing goes out: the user may not change the firewall.
struct Refused {
    bool operator==(const Refused &) const = default;
};

using Handoff = std::variant<Post, Launch, Refused>;

// The addresses as given (callers remove duplicates), the viewer's bundle
// path, whether an application "tarvoapp.Tarvo" runs, and whether this
// user may change the firewall.
Handoff blockListHandoff(const QStringList &addresses, bool configuratorRunning, const QString &viewerBundlePath,
                         bool userMayChange = true);
// The same as things stand: the configurator's record and the user check.
Handoff blockListHandoffNow(const QStringList &addresses, const QString &viewerBundlePath);
// The user check of blockListHandoffNow: ServiceRefusal::userMayChange
// unless a test puts its own.
std::function<bool()> &userMayChangeCheck();

// Carries it out: posts to all sessions, or starts the configurator without
// waiting (a failed start is ignored, as nobody waits for it); a refused one
// does nothing, the viewer tells it.
void performBlockListHandoff(const Handoff &handoff);

// Whether the configurator runs in this session.
bool isConfiguratorRunning();

} // namespace blocklist
