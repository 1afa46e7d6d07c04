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
#include "platform/xpc/XPCAuditToken.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QObject>

#include <algorithm>
#include <unistd.h>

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

// A text that is not an address, as an alert shows it: quoted, cut short,
// its line breaks and other control characters written out, so that what
// another program passed cannot pass for the alert's own words.
QString shownText(const QString &text)
{
    constexpr qsizetype kLongest = 60;
    QString shown;
    for (const QChar c : text.left(kLongest)) {
        if (c == u'\n')
            shown += QStringLiteral("\\n");
        else if (c == u'\r')
            shown += QStringLiteral("\\r");
        else if (c == u'\t')
            shown += QStringLiteral("\\t");
        else if (!c.isPrint())
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    if (text.size() > kLongest)
        shown += QChar(0x2026);
    return QChar(0x201C) + shown + QChar(0x201D);
}

QString notesOf(const BlockListAddition &result)
{
    QString notes;
    if (!result.alreadyPresent.isEmpty())
        notes += QStringLiteral("\nAlready in the list: %1").arg(result.alreadyPresent.join(','));
    if (!result.notAddresses.isEmpty()) {
        QStringList shown;
        for (const QString &text : result.notAddresses)
            shown.append(shownText(text));
        notes += QStringLiteral("\nNot an address, not added: %1").arg(shown.join(QStringLiteral(", ")));
    }
    return notes;
}

// The texts that are IPv4 or IPv6 addresses or networks, and the others.
std::pair<QStringList, QStringList> addressesAndOthers(const QStringList &texts)
{
    std::pair<QStringList, QStringList> split;
    for (const QString &text : texts)
        (parseAddressBounds(text) ? split.first : split.second).append(text);
    return split;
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

// The helper loaded the rules with these entries after the time limit,
// when the user had been told they were not added and they had left the
// list: the rules are sent again from the list as it is, so that PF runs
// what the list holds; a failure is told, as PF still blocks them.
void applyAgainWithout(const QList<TVAddress::Ptr> &added)
{
    QStringList texts;
    for (const TVAddress::Ptr &entry : added)
        texts.append(entry->address);
    if (texts.isEmpty())
        return;
    systemLog(LOG_WARNING, QStringLiteral("block list: Tarvo Helper loaded %1 after the time limit; applying the "
                                          "rules again without them")
                               .arg(texts.join(',')));
    const MainBlockListAccess &access = mainBlockListAccess();
    if (!access.buildAndApplyRuleset)
        return;
    access.buildAndApplyRuleset([texts](const ApplyOutcome &outcome) {
        if (outcome.loaded())
            return;
        TRVAlert alert = handoffAlert();
        alert.critical = true;
        alert.message = QStringLiteral("%1 is still blocked by the rules PF runs").arg(texts.join(','));
        alert.informativeText =
            QStringLiteral("Tarvo Helper loaded the rules with %1 after Tarvo had given up waiting and said it was "
                           "not added. It is not in the Main Block List, but the rules could not be applied again "
                           "without it: %2\nClick Apply to remove it from PF.")
                .arg(texts.join(','), whyNotLoaded(outcome));
        Workspace::sharedWorkspace().activateIgnoringOtherApps(true);
        showAlert(alert);
    });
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

void TRVInteractions::listenForHandoffs()
{
    if (!m_observers.isEmpty())
        return;
    m_observers << m_center.addObserver(kAddAddressToTarvoBlackList, QString(),
                                        [this](const DistributedNotification &n) { addAddressToTarvoBlackList(n); })
                // Heard from anyone: a viewer may end as soon as it has sent
                // its confirmation, before this process looks at who sent it.
                // Who it is was checked at the offer (handoffConfirmed).
                << m_center.addObserver(blocklist::kConfirmedNotificationName, QString(),
                                        [this](const DistributedNotification &n) { handoffConfirmed(n); }, nullptr,
                                        DistributedNotificationCenter::Senders::Anyone);
}

void TRVInteractions::startObserving()
{
    if (m_started)
        return;
    listenForHandoffs();
    m_started = true;
    m_observers << m_center.addObserver(kShowMainTarvoWindow, QString(),
                                        [this](const DistributedNotification &n) { showMainTarvoWindow(n); });
}

void TRVInteractions::handOver(const QStringList &texts, Source source)
{
    if (texts.isEmpty())
        return;
    if (m_started) {
        addAddressesToMainBlockList(texts, source);
        return;
    }
    // The start hands its own over as from outside: the prompt it opens
    // with, or the question in its window, names every one of them.
    printLine(QStringLiteral("%1 addresses wait until Tarvo has started").arg(texts.size()));
    pendingBlockListAddresses() += texts;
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
    // A viewer that waits for an answer may have given up by now (this
    // process stopped, or slow): nothing is done until it confirms.
    const QVariant word = notification.userInfo->value(blocklist::kHandoffKey);
    if (word.typeId() != QMetaType::QString || word.toString().isEmpty()) {
        handOver(texts, Source::Outside);   // nobody confirms it
        return;
    }
    if (m_offers.size() >= kMaxOffers)
        m_offers.removeFirst();
    m_offers.append({word.toString(), notification.senderProcessIdentifier, notification.senderUserIdentifier,
                     QDeadlineTimer::current().deadline(), texts});
    m_center.postNotificationName(blocklist::kTakenNotificationName, word.toString(),
                                  QVariantMap{{blocklist::kProcessKey, qlonglong(::getpid())}});
}

void TRVInteractions::handoffConfirmed(const DistributedNotification &notification)
{
    if (!notification.userInfo
        || notification.userInfo->value(blocklist::kProcessKey).toLongLong() != qlonglong(::getpid()))
        return;
    // Only the viewer that handed the addresses over confirms them: the
    // process the offer was made to, believed then. It may have ended since
    // (a viewer quit right after): a process that is gone is no other
    // program. One that runs must still be believed (it may be another
    // program under a pid used again, or the viewer after an exec).
    const qint64 now = QDeadlineTimer::current().deadline();
    m_offers.removeIf([now](const Offer &offer) { return now - offer.madeAt > kOfferLife; });
    const qsizetype at = std::find_if(m_offers.cbegin(), m_offers.cend(), [&](const Offer &offer) {
                             return offer.word == notification.object
                                 && offer.poster == notification.senderProcessIdentifier
                                 && offer.posterUser == notification.senderUserIdentifier;
                         }) - m_offers.cbegin();
    if (at == m_offers.size() || !m_posterCheck)
        return;
    if (!m_posterCheck(notification) && processStartTime(notification.senderProcessIdentifier))
        return;
    const QStringList texts = m_offers.takeAt(at).texts;
    handOver(texts, Source::Confirmed);
}

void TRVInteractions::openedAgain(const QStringList &arguments)
{
    if (!arguments.contains(QStringLiteral("blacklist"))) {
        Workspace::sharedWorkspace().activateIgnoringOtherApps(true);
        return;
    }
    const QStringList texts = blacklistArguments(QStringList{QString()} + arguments);
    // Still starting: what the start shows comes forward.
    if (!m_started)
        Workspace::sharedWorkspace().activateIgnoringOtherApps(true);
    handOver(texts, Source::Outside);
}

void TRVInteractions::showMainWindow()
{
    const auto window = openMainWindow();
    Workspace::sharedWorkspace().activateIgnoringOtherApps(true);
    if (window)
        window->makeKeyAndOrderFront();
}

void TRVInteractions::addAddressesToMainBlockList(const QStringList &texts, Source source)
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
    // Only addresses and networks wait for an administrator; without one,
    // there is nothing to ask for, and the rest is told at once.
    const auto [addresses, others] = addressesAndOthers(texts);
    if (addresses.isEmpty()) {
        printLine(QStringLiteral("%1 texts not added: not an address").arg(others.size()));
        TRVAlert alert = handoffAlert();
        alert.critical = true;
        alert.message = QStringLiteral("No address has been added to Tarvo Main Block List");
        alert.informativeText = notesOf({{}, {}, others}).mid(1);
        // Over the window, as a refusal is: never the only window left.
        showMainWindow();
        showAlert(alert);
        return;
    }
    // Asked in the open window, after whatever is under way now (a prompt's
    // answer, the lock's opening) has finished.
    const auto ask = [texts] {
        DispatchQueue::main().async([texts] { askBeforeAdding(texts); });
    };
    if (administratorLock().isUnlocked()) {
        if (source == Source::Confirmed)
            addToMainBlockListNow(texts);
        else
            ask();
        return;
    }
    // Only an administrator may change the firewall: the locked window comes
    // forward so that one can open it (started only to take the addresses,
    // the configurator shows no window of its own). Its prompt names each
    // address on a line of its own, and only counts what is refused; an
    // opening whose prompt did not name them carries none of them out.
    printLine(QStringLiteral("%1 addresses wait until Tarvo is unlocked").arg(addresses.size()));
    QString what = QStringLiteral("add to the Main Block List:\n") + addresses.join(u'\n');
    if (!others.isEmpty())
        what += QStringLiteral("\nrefused, not an address: %1 other text%2")
                    .arg(others.size())
                    .arg(others.size() == 1 ? QString() : QStringLiteral("s"));
    administratorLock().whenUnlocked([texts] { addToMainBlockListNow(texts); },
                                     [texts] {
                                         printLine(QStringLiteral("%1 addresses not added: Tarvo was not unlocked")
                                                       .arg(texts.size()));
                                         showAlert(notAddedAlert(texts));
                                     },
                                     what, ask,
                                     source == Source::Confirmed ? TRVAdministratorLock::Naming::UnlessPassedOver
                                                                 : TRVAdministratorLock::Naming::Required);
    showMainWindow();
}

void TRVInteractions::askBeforeAdding(const QStringList &texts)
{
    // Closed again meanwhile: it waits for a prompt that names it.
    if (!administratorLock().isUnlocked() || !userMayChangeNow()) {
        interactions().addAddressesToMainBlockList(texts, Source::Outside);
        return;
    }
    interactions().showMainWindow();
    TRVAlert question = questionAlert(texts);
    if (showAlert(question) != 1) {
        printLine(QStringLiteral("%1 addresses not added: the administrator did not agree").arg(texts.size()));
        return;
    }
    // Said yes in the open window: from here on as if confirmed (a lock
    // closed meanwhile still has to be opened).
    interactions().addAddressesToMainBlockList(texts, Source::Confirmed);
}

TRVAlert TRVInteractions::questionAlert(const QStringList &texts)
{
    const auto [addresses, others] = addressesAndOthers(texts);
    TRVAlert alert = handoffAlert();
    alert.message = QStringLiteral("Add to Tarvo Main Block List?");
    alert.informativeText =
        QStringLiteral("Tarvo was asked to block all connections from and to:\n%1\n\nThis request did not come "
                       "through Tarvo's own viewers: it came with a start of Tarvo Configurator, from another "
                       "program, or while the password prompt was open. Add them only if you asked for it.")
            .arg(addresses.join(u'\n'))
        + notesOf({{}, {}, others});
    alert.buttons = {QStringLiteral("Don't Add"), QStringLiteral("Add")};
    return alert;
}

TRVAlert TRVInteractions::notAddedAlert(const QStringList &texts)
{
    const auto [addresses, others] = addressesAndOthers(texts);
    TRVAlert alert = handoffAlert();
    alert.critical = true;
    alert.message = QStringLiteral("No address has been added to Tarvo Main Block List");
    alert.informativeText = addresses.isEmpty() ? notesOf({{}, {}, others}).mid(1)
                                                : QStringLiteral("Tarvo was not unlocked, so %1 could not be added.")
                                                          .arg(addresses.join(','))
                                                      + notesOf({{}, {}, others});
    return alert;
}

std::chrono::milliseconds &TRVInteractions::answerTimeout()
{
    static std::chrono::milliseconds timeout = ApplyController::kAnswerTimeout;
    return timeout;
}

TRVAlert TRVInteractions::refusedAlert(const QStringList &texts)
{
    const auto [addresses, others] = addressesAndOthers(texts);
    TRVAlert alert = refusalAlert(blocklist::kBlockListAction);
    alert.activateApplication = true;
    if (!addresses.isEmpty())
        alert.informativeText += QStringLiteral("\nNot added: %1").arg(addresses.join(','));
    alert.informativeText += notesOf({{}, {}, others});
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
    // and the configuration holds them. It is shown on the main queue:
    // waiting on the helper connection's queue for a person's answer would
    // hold every later answer of the helper (the next save's too, and a
    // quit's save waiting behind it).
    const auto tell = [](const TRVAlert &alert) {
        const auto show = [alert] {
            Workspace::sharedWorkspace().activateIgnoringOtherApps(true);
            showAlert(alert);
        };
        const QCoreApplication *application = QCoreApplication::instance();
        if (!application || QThread::currentThread() == application->thread())
            show();
        else
            DispatchQueue::main().async(show);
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
    access.buildAndApplyRuleset([once, applied, added](const ApplyOutcome &outcome) {
        if (!std::exchange(*once, true))
            applied(outcome);
        else if (outcome.loaded())
            applyAgainWithout(added);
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
