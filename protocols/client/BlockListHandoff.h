#pragma once
#include <QString>
#include <QStringList>
#include <chrono>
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
// A posted hand-off is carried out only once both sides agree in time:
// the configurator that hears it answers "taken" (the hand-off's "handoff"
// word as object, its own pid under "pid") and waits; the viewer confirms
// the first answer that comes while it still waits, naming that pid, and
// from then on the configurator tells the user what became of the
// addresses. An answer that comes after the viewer gave up, however late
// (a configurator stopped or swapped out), is never confirmed, so what the
// viewer told ("nothing was blocked") stays true.
inline const QString kTakenNotificationName = QStringLiteral("addAddressToTarvoBlackListTaken");
inline const QString kConfirmedNotificationName = QStringLiteral("addAddressToTarvoBlackListConfirmed");
inline const QString kHandoffKey = QStringLiteral("handoff");
inline const QString kProcessKey = QStringLiteral("pid");
// How long a posted hand-off waits for a configurator to take it.
inline constexpr std::chrono::milliseconds kTakenWait{5000};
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

// Carries it out: posts to all sessions and waits (on the main queue, at
// most `wait`) for a configurator to say it takes the addresses, and
// confirms to that one alone; or starts
// the configurator without waiting (a failed start is logged, as nobody
// waits for it); a refused one does nothing, the viewer tells it. For a
// post, `told` runs once, on the main queue, with whether a configurator
// took the addresses; when none did, the viewer tells the user they were
// not added (ui/common/HandoffAlert).
void performBlockListHandoff(const Handoff &handoff, std::function<void(bool taken)> told = {},
                             std::chrono::milliseconds wait = kTakenWait);

// Whether the configurator runs in this session.
bool isConfiguratorRunning();

} // namespace blocklist
