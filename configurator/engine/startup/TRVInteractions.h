#pragma once
#include "configurator/engine/apply/ApplyOutcome.h"
#include "configurator/engine/store/ConfigurationSave.h"
#include "model/TVAddress.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "ui/common/AlertPresenter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <sys/types.h>

inline const QString kShowMainTarvoWindow = QStringLiteral("showMainTarvoWindow");
inline const QString kAddAddressToTarvoBlackList = QStringLiteral("addAddressToTarvoBlackList");

// How the listener reaches the Main Block List, the ruleset and the
// helper. By default the Main Block List is the first list of allLists() of
// that type, the whole ruleset is built and applied by rulesLogic() (the
// configurator's windows install an apply whose outcome the control strip
// shows), the configuration is saved through the helper, the lists pane is
// reloaded when shown, and the user may change the firewall when the
// helper would serve them (root or an administrator). Tests install their own.
struct MainBlockListAccess {
    // The entries of the Main Block List (the first list of type 3), or
    // nullptr when there is none.
    std::function<QList<TVAddress::Ptr> *()> entries;
    // Rebuilds the whole ruleset and sends it; `applied` runs once, on the
    // main thread, with the helper's answer.
    std::function<void(ApplyDone applied)> buildAndApplyRuleset;
    // Saves the configuration; `answered` runs once, on the main thread,
    // with what became of the save. Nobody is there to ask whether a file
    // saved since by someone else may be replaced: it is not.
    std::function<void(std::function<void(const ConfigurationSave &)> answered)> saveConfiguration;
    // Lets the lists pane show the new entries.
    std::function<void()> reloadListedContainers;
    // Whether this program's user may change the firewall now.
    std::function<bool()> userMayChange;
};
MainBlockListAccess &mainBlockListAccess();

// The addresses after the "blacklist" launch argument, wherever it stands
// (the configurator's other launch words left out); empty without it.
QStringList blacklistArguments(const QStringList &arguments);

// What became of the texts handed to the Main Block List.
struct BlockListAddition {
    QStringList added;
    QStringList alreadyPresent;
    QStringList notAddresses;
};

// Listens to the other programs of the suite: "showMainTarvoWindow" brings
// the main window forward, "addAddressToTarvoBlackList" blocks addresses.
// Addresses are taken only from the suite's own signed programs, and only
// from a user who may change the firewall: another's hand-off is refused at
// once and never kept. An administrator's waits until the lock is open.
class TRVInteractions {
public:
    using PosterCheck = std::function<bool(const DistributedNotification &)>;

    // The poster check is the one every observer of the suite makes (root,
    // or this user running the suite's code); tests put their own.
    explicit TRVInteractions(DistributedNotificationCenter *center = nullptr,
                             PosterCheck posterCheck = [](const DistributedNotification &n) {
                                 return DistributedNotificationCenter::believes(
                                     DistributedNotificationCenter::Senders::Suite, n);
                             });
    ~TRVInteractions();
    TRVInteractions(const TRVInteractions &) = delete;
    TRVInteractions &operator=(const TRVInteractions &) = delete;

    // Hand-offs are heard from before the record that lets the viewers find
    // this copy is written: one that finds it while the start still runs is
    // answered and kept for the start, never lost.
    void listenForHandoffs();
    // The start is done: waiting hand-offs are the start's, later ones are
    // carried out as they come, and "showMainTarvoWindow" is heard.
    void startObserving();

    void showMainTarvoWindow(const DistributedNotification &notification);
    // A viewer's hand-off that waits for an answer is only answered "taken"
    // here; it is carried out when that viewer confirms (handoffConfirmed).
    void addAddressToTarvoBlackList(const DistributedNotification &notification);
    void handoffConfirmed(const DistributedNotification &notification);

    void showMainWindow();
    // The configurator opened again while it runs (Workspace's reopen), with
    // the arguments of that open: "blacklist" addresses are handed over as
    // from outside (kept for the start while it has not begun to listen);
    // anything else brings it forward.
    void openedAgain(const QStringList &arguments);
    // Who stands behind a hand-off. Launch and reopen arguments are
    // outside input, whoever started the copy that carries them.
    enum class Source {
        // A suite program the poster check believes, which confirmed it.
        Confirmed,
        // Anything else: carried out only after an administrator said yes
        // to a question naming each address, or opened the lock at a
        // prompt that named them.
        Outside,
    };
    // The one way in to the Main Block List from outside this process.
    // Refuses them when this user may not change the firewall; adds now
    // when the lock is open and the hand-off is confirmed, or asks first
    // when it is not; else brings the locked window forward and adds
    // when a prompt naming them opens it (asks in the open window when
    // the prompt did not name them), or says they were not added when the
    // unlock is refused.
    void addAddressesToMainBlockList(const QStringList &texts, Source source);
    // Hands them to addAddressesToMainBlockList once the start is done;
    // before, kept with the start's own, which names them all in its prompt.
    void handOver(const QStringList &texts, Source source);
    // The question of an Outside hand-off in the open window: its default
    // button is "Don't Add".
    static TRVAlert questionAlert(const QStringList &texts);
    // The addition itself: puts the new entries into the list, applies and
    // saves; the alert says "added" only once the helper has done both, and
    // an apply that did not load takes the entries out again.
    static BlockListAddition addToMainBlockListNow(const QStringList &texts);
    // What a refused unlock says of addresses that waited for it.
    static TRVAlert notAddedAlert(const QStringList &texts);
    // How long the addition waits for the helper's answer to its apply, and
    // then to its save, before it tells the user they were not done: the
    // control strip's own limit (tests shorten it).
    static std::chrono::milliseconds &answerTimeout();
    // What a user who may not change the firewall reads of a hand-off.
    static TRVAlert refusedAlert(const QStringList &texts);

private:
    // The question of an Outside hand-off, asked in the open window; "Add"
    // hands them on as confirmed.
    static void askBeforeAdding(const QStringList &texts);
    // A hand-off answered "taken" whose viewer has not confirmed it yet.
    struct Offer {
        QString word;
        pid_t poster = 0;
        uid_t posterUser = 0;
        qint64 madeAt = 0;   // ms, monotonic
        QStringList texts;
    };
    // A confirmation comes at once after "taken"; one this much later is
    // not believed to be the viewer's.
    static constexpr qint64 kOfferLife = 60000;   // milliseconds
    // Offers a viewer never confirms (it gave up, or ended) are dropped,
    // oldest first, beyond this many.
    static constexpr qsizetype kMaxOffers = 64;

    DistributedNotificationCenter &m_center;
    PosterCheck m_posterCheck;
    QList<quint64> m_observers;
    bool m_started = false;
    QList<Offer> m_offers;
};

// The process-wide instance, made on first use.
TRVInteractions &interactions();
