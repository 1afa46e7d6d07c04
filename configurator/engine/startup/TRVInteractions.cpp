#include "configurator/engine/startup/TRVInteractions.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/process/ViewSeams.h"
#include "ui/common/AlertPresenter.h"
#include "model/TRVList.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/Workspace.h"

#include <QObject>

namespace {

bool sameEntry(const TVAddress &a, const TVAddress &b)
{
    return a.version == b.version && a.isRange == b.isRange && a.min4 == b.min4 && a.max4 == b.max4
        && a.min6 == b.min6 && a.max6 == b.max6;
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
        [] {
            // Without a window to show it, only what was left out is worth an alert.
            rulesLogic().applyRuleset([](const ApplyOutcome &outcome) {
                if (outcome.loaded() && !outcome.warnings.isEmpty())
                    TRVRulesLogic::showLeftOutSettings(outcome.warnings);
            });
        },
        [] {
            if (auto pane = shownPane().as<TRVMainListsViewSeam>())
                pane->reloadListedContainers();
        },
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
                                     });
    showMainWindow();
}

TRVAlert TRVInteractions::notAddedAlert(const QStringList &texts)
{
    TRVAlert alert;
    alert.iconName = QStringLiteral("tarvo");
    alert.critical = true;
    alert.activateApplication = true;
    alert.message = QStringLiteral("No address has been added to Tarvo Main Block List");
    alert.informativeText = QStringLiteral("Tarvo was not unlocked, so %1 could not be added.").arg(texts.join(','));
    return alert;
}

BlockListAddition TRVInteractions::addToMainBlockListNow(const QStringList &texts)
{
    BlockListAddition result;
    printLine(QStringLiteral("adding %1 addresses to Tarvo Black List...").arg(texts.size()));
    const MainBlockListAccess &access = mainBlockListAccess();
    QList<TVAddress::Ptr> *entries = access.entries ? access.entries() : nullptr;
    if (!entries)
        return result;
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
        entries->append(std::make_shared<const TVAddress>(*entry));
        result.added.append(text);
    }
    if (access.reloadListedContainers)
        access.reloadListedContainers();
    if (access.buildAndApplyRuleset)
        access.buildAndApplyRuleset();

    // The alert says what really happened to each text.
    TRVAlert alert;
    alert.iconName = QStringLiteral("tarvo");
    alert.activateApplication = true;
    if (!result.added.isEmpty()) {
        alert.message = QStringLiteral("IP Address %1 has been added to Tarvo Main Block List").arg(result.added.join(','));
        alert.informativeText = QStringLiteral("All inbound and outbound connections from/to these addresses are blocked. ");
    } else {
        alert.message = QStringLiteral("No address has been added to Tarvo Main Block List");
    }
    if (!result.alreadyPresent.isEmpty())
        alert.informativeText += QStringLiteral("\nAlready in the list: %1").arg(result.alreadyPresent.join(','));
    if (!result.notAddresses.isEmpty())
        alert.informativeText += QStringLiteral("\nNot an address, not added: %1").arg(result.notAddresses.join(','));
    Workspace::sharedWorkspace().activateIgnoringOtherApps(true);
    showAlert(alert);
    return result;
}

TRVInteractions &interactions()
{
    static TRVInteractions *instance = new TRVInteractions;
    return *instance;
}
