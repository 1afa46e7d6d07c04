#include "configurator/engine/startup/TRVInteractions.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "configurator/engine/apply/ApplyController.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "protocols/client/BlockListHandoff.h"
#include "protocols/client/ServiceRefusal.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/RefusalAlert.h"
#include "platform/foundation/DispatchQueue.h"
#include "model/TRVList.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/Workspace.h"

#include <QObject>

#include <memory>
#include <utility>

namespace {

bool sameEntry(const TVAddress &a, const TVAddress &b)
{
    return a.version == b.version && a.isRange == b.isRange && a.min4 == b.min4 && a.max4 == b.max4
        && a.min6 == b.min6 && a.max6 == b.max6;
}

bool userMayChangeNow()
{
    const MainBlockListAccess &access = mainBlockListAccess();
    return !access.userMayChange || access.userMayChange();
}

TRVAlert handoffAlert()
{
    TRVAlert alert;
    alert.iconName = QStringLiteral("tarvo");
    alert.activateApplication = true;
    return alert;
}

QString notesOf(const BlockListAddition &result)
{
    QString notes;
    if (!result.alreadyPresent.isEmpty())
        notes += QStringLiteral("\nAlready in the list: %1").arg(result.alreadyPresent.join(','));
    if (!result.notAddresses.isEmpty())
        notes += QStringLiteral("\nNot an address, not added: %1").arg(result.notAddresses.join(','));
    return notes;
}

// The entries this hand-off put into the list, taken out again when the
// firewall did not take them (an edit made meanwhile stays).
void takeBack(const QList<TVAddress::Ptr> &added)
{
    const MainBlockListAccess &access = mainBlockListAccess();
    QList<TVAddress::Ptr> *entries = access.entries ? access.entries() : nullptr;
    if (!entries || added.isEmpty())
        return;
    entries->removeIf([&](const TVAddress::Ptr &e) { return added.contains(e); });
    if (access.reloadListedContainers)
        access.reloadListedContainers();
}

// Given up and said so: this user may not change the firewall.
void refuse(const QStringList &texts)
{
    printLine(QStringLiteral("%1 addresses not added: the user is not an administrator").arg(texts.size()));
    showAlert(TRVInteractions::refusedAlert(texts));
}

// Why PF did not take the rules, in a line.
QString whyNotLoaded(const ApplyOutcome &outcome)
{
    switch (outcome.result) {
    case ApplyOutcome::Result::rejected:
        return QStringLiteral("PF refused the rules: ") + outcome.errorText.trimmed();
    case ApplyOutcome::Result::timedOut:
        return QStringLiteral("Tarvo Helper did not answer.");
    default:
        return outcome.errorText.isEmpty() ? QStringLiteral("Tarvo Helper could not be asked.")
                                           : QStringLiteral("Tarvo Helper could not be asked: ") + outcome.errorText;
    }
}

const QStringList kLaunchWords{QStringLiteral("doNotShowMainWindowOnStartup"),
                               QStringLiteral("selectInboundRulesSection"), QStringLiteral("blacklist")};

} // namespace

MainBlockListAccess &mainBlockListAccess()
{
    static MainBlockListAccess access{
        []() -> QList<TVAddress::Ptr> * {
            for (const auto &list : allLists())
                if (list && list->type == TRVList::MainBlockList)
                    return &list->addresses.typed();   // a main list holds typed entries only
            return nullptr;
        },
        [](ApplyDone applied) {
            rulesLogic().applyRuleset([applied = std::move(applied)](const ApplyOutcome &outcome) {
                DispatchQueue::main().async([applied, outcome] {
                    // Without a window to show it, only what was left out is worth an alert.
                    if (outcome.loaded() && !outcome.warnings.isEmpty())
                        TRVRulesLogic::showLeftOutSettings(outcome.warnings);
                    applied(outcome);
                });
            });
        },
        [](std::function<void(const ConfigurationSave &)> answered) {
            configuration().saveToDefaultLocationAsync([answered = std::move(answered)](const ConfigurationSave &save) {
                DispatchQueue::main().async([answered, save] { answered(save); });
            });
        },
        [] {
            if (auto pane = shownPane().as<TRVMainListsViewSeam>())
                pane->reloadListedContainers();
        },
        ServiceRefusal::userMayChange,
    };
    return access;
}

QStringList blacklistArguments(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("blacklist"), 1);
    if (at < 0)
        return {};
    QStringList addresses;
    for (qsizetype i = at + 1; i < arguments.size(); ++i)
        if (!kLaunchWords.contains(arguments[i]))
            addresses.append(arguments[i]);
    return addresses;
}

TRVInteractions::TRVInteractions(DistributedNotificationCenter *center, PosterCheck posterCheck)
    : m_center(center ? *center : DistributedNotificationCenter::defaultCenter())
    , m_posterCheck(std::move(posterCheck))
{
}

TRVInteractions::~TRVInteractions()
{
    for (quint64 token : m_observers)
        m_center.removeObserver(token);
}

void TRVInteractions::startObserving()
{
    if (!m_observers.isEmpty())
        return;
    m_observers << m_center.addObserver(kShowMainTarvoWindow, QString(),
                                        [this](const DistributedNotification &n) { showMainTarvoWindow(n); })
                << m_center.addObserver(kAddAddressToTarvoBlackList, QString(),
                                        [this](const DistributedNotification &n) { addAddressToTarvoBlackList(n); });
}

void TRVInteractions::showMainTarvoWindow(const DistributedNotification &)
{
    showMainWindow();
}

void TRVInteractions::addAddressToTarvoBlackList(const DistributedNotification &notification)
{
    if (!notification.userInfo)
        return;
    const QVariant value = notification.userInfo->value(QStringLiteral("addresses"));
    if (value.typeId() != QMetaType::QVariantList)
        return;
    QStringList texts;
    const QVariantList values = value.toList();
    for (const QVariant &v : values) {
        if (v.typeId() != QMetaType::QString)
            return;
        texts.append(v.toString());
    }
    // Anyone can post a notification; only the suite's own programs may
    // change the firewall through it.
    if (!m_posterCheck || !m_posterCheck(notification)) {
        systemLog(LOG_WARNING, QStringLiteral("addAddressToTarvoBlackList refused: process %1 is not a Tarvo program of this user")
                                   .arg(notification.senderProcessIdentifier));
        return;
    }
    // The viewer waits for this word: from here on the user hears from us
    // what became of the addresses.
    const QVariant word = notification.userInfo->value(blocklist::kHandoffKey);
    if (word.typeId() == QMetaType::QString && !word.toString().isEmpty())
        m_center.postNotificationName(blocklist::kTakenNotificationName, word.toString());
    addAddressesToMainBlockList(texts);
}

void TRVInteractions::showMainWindow()
{
    const auto window = openMainWindow();
    Workspace::sharedWorkspace().activateIgnoringOtherApps(true);
    if (window)
        window->makeKeyAndOrderFront();
}

void TRVInteractions::addAddressesToMainBlockList(const QStringList &texts)
{
    if (texts.isEmpty())
        return;
    // A hand-off this user cannot carry out is given up now and said so:
    // kept, it would be carried out by whoever opens the lock later, after
    // the user was told that nothing changed.
    if (!userMayChangeNow()) {
        showMainWindow();
        refuse(texts);
        return;
    }
    if (administratorLock().isUnlocked()) {
        addToMainBlockListNow(texts);
        return;
    }
    // Only an administrator may change the firewall: the locked window comes
    // forward so that one can open it (started only to take the addresses,
    // the configurator shows no window of its own).
    printLine(QStringLiteral("%1 addresses wait until Tarvo is unlocked").arg(texts.size()));
    administratorLock().whenUnlocked([texts] { addToMainBlockListNow(texts); },
                                     [texts] {
                                         printLine(QStringLiteral("%1 addresses not added: Tarvo was not unlocked")
                                                       .arg(texts.size()));
                                         showAlert(notAddedAlert(texts));
                                     },
                                     QStringLiteral("add %1 to the Main Block List").arg(texts.join(QStringLiteral(", "))));
    showMainWindow();
}

TRVAlert TRVInteractions::notAddedAlert(const QStringList &texts)
{
    TRVAlert alert = handoffAlert();
    alert.critical = true;
    alert.message = QStringLiteral("No address has been added to Tarvo Main Block List");
    alert.informativeText = QStringLiteral("Tarvo was not unlocked, so %1 could not be added.").arg(texts.join(','));
    return alert;
}

std::chrono::milliseconds &TRVInteractions::answerTimeout()
{
    static std::chrono::milliseconds timeout = ApplyController::kAnswerTimeout;
    return timeout;
}

TRVAlert TRVInteractions::refusedAlert(const QStringList &texts)
{
    TRVAlert alert = refusalAlert(blocklist::kBlockListAction);
    alert.activateApplication = true;
    alert.informativeText += QStringLiteral("\nNot added: %1").arg(texts.join(','));
    return alert;
}

BlockListAddition TRVInteractions::addToMainBlockListNow(const QStringList &texts)
{
    BlockListAddition result;
    if (!userMayChangeNow()) {
        refuse(texts);
        return result;
    }
    printLine(QStringLiteral("adding %1 addresses to Tarvo Black List...").arg(texts.size()));
    const MainBlockListAccess &access = mainBlockListAccess();
    QList<TVAddress::Ptr> *entries = access.entries ? access.entries() : nullptr;
    if (!entries)
        return result;
    QList<TVAddress::Ptr> added;
    for (const QString &text : texts) {
        printLine(QStringLiteral("address ") + text);
        const auto entry = TVAddress::parse(text);
        if (!entry) {
            result.notAddresses.append(text);
            continue;
        }
        const bool present = std::any_of(entries->cbegin(), entries->cend(),
                                         [&](const TVAddress::Ptr &e) { return e && sameEntry(*e, *entry); });
        if (present) {
            result.alreadyPresent.append(text);
            continue;
        }
        added.append(std::make_shared<const TVAddress>(*entry));
        entries->append(added.last());
        result.added.append(text);
    }
    if (access.reloadListedContainers)
        access.reloadListedContainers();

    // The alert waits for the helper: "added" only once PF runs the rules
    // and the configuration holds them.
    const auto tell = [](const TRVAlert &alert) {
        Workspace::sharedWorkspace().activateIgnoringOtherApps(true);
        showAlert(alert);
    };
    const auto saved = [result, tell](const ConfigurationSave &save, bool answered = true) {
        TRVAlert alert = handoffAlert();
        if (save.saved()) {
            alert.message = result.added.isEmpty()
                                ? QStringLiteral("No address has been added to Tarvo Main Block List")
                                : QStringLiteral("IP Address %1 has been added to Tarvo Main Block List")
                                      .arg(result.added.join(','));
            if (!result.added.isEmpty())
                alert.informativeText =
                    QStringLiteral("All inbound and outbound connections from/to these addresses are blocked. ");
            alert.informativeText += notesOf(result);
            tell(alert);
            return;
        }
        // PF runs the rules with the addresses, so they stay in the list
        // that PF's rules come from; only the file lacks them.
        const TRVAlert notSaved = notSavedAlert(save, QString());
        alert.critical = true;
        alert.message = notSaved.message;
        alert.informativeText =
            (answered ? QString() : QStringLiteral("Tarvo Helper did not answer. ")) +
            (result.added.isEmpty() ? QStringLiteral("Nothing was added to Tarvo Main Block List.")
                                    : QStringLiteral("%1 is blocked by the rules PF runs now, but is not saved in the "
                                                     "Tarvo configuration.")
                                          .arg(result.added.join(','))) +
            (answered ? QLatin1Char(' ') + save.whyNotSaved() : QString()) + notesOf(result);
        tell(alert);
    };
    const auto applied = [texts, result, added, saved, tell](const ApplyOutcome &outcome) {
        if (outcome.loaded()) {
            const MainBlockListAccess &access = mainBlockListAccess();
            if (!access.saveConfiguration) {
                saved(ConfigurationSave{}, true);
                return;
            }
            const auto once = std::make_shared<bool>(false);
            access.saveConfiguration([once, saved](const ConfigurationSave &save) {
                if (!std::exchange(*once, true))
                    saved(save, true);
            });
            DispatchQueue::main().asyncAfter(answerTimeout(), [once, saved] {
                if (!std::exchange(*once, true))
                    saved(ConfigurationSave{}, false);
            });
            return;
        }
        takeBack(added);
        if (outcome.refused) {
            refuse(texts);
            return;
        }
        TRVAlert alert = handoffAlert();
        alert.critical = true;
        alert.message = QStringLiteral("No address has been added to Tarvo Main Block List");
        alert.informativeText = whyNotLoaded(outcome) + notesOf(result);
        tell(alert);
    };
    if (!access.buildAndApplyRuleset) {
        applied(ApplyOutcome{});
        return result;
    }
    // The helper's answer or the strip's time limit, whichever comes first:
    // an answer that never comes is told as addresses not added.
    const auto once = std::make_shared<bool>(false);
    access.buildAndApplyRuleset([once, applied](const ApplyOutcome &outcome) {
        if (!std::exchange(*once, true))
            applied(outcome);
    });
    DispatchQueue::main().asyncAfter(answerTimeout(), [once, applied] {
        if (std::exchange(*once, true))
            return;
        ApplyOutcome timedOut;
        timedOut.result = ApplyOutcome::Result::timedOut;
        applied(timedOut);
    });
    return result;
}

TRVInteractions &interactions()
{
    static TRVInteractions *instance = new TRVInteractions;
    return *instance;
}
