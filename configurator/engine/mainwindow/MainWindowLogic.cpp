/*
 * Holds the main window's logic apart from its widgets: matching a pf error to a sidebar section,
 * wording the status box, announcing the managed ports and running the security countdown. The
 * countdown uses two timers, one for the expiry and one that re-arms itself each second for the
 * display. Its state decides whether a timer action still has any effect, and listeners are told
 * after each change.
 */
#include "configurator/engine/mainwindow/MainWindowLogic.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "model/RulesetRenderer.h"
#include "model/TRVInboundContainer.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <QSet>
#include <algorithm>

using namespace std::chrono_literals;

std::optional<SectionType> sectionForPfError(const QString &anchorFile, const QString &rule,
                                             const QStringList &optionRuleLines)
{
    // The renderer's own anchor names, so the two cannot drift apart.
    static const QList<std::pair<QString, SectionType>> anchors{
        {AnchorFile::nat, SectionType::nat},
        {AnchorFile::natClients, SectionType::nat},
        {AnchorFile::redirection, SectionType::custom},
        {AnchorFile::inbound, SectionType::inbound},
        {AnchorFile::outbound, SectionType::outbound},
        {AnchorFile::custom, SectionType::custom},
        {AnchorFile::bandwidth, SectionType::custom},
        // Anchors whose errors would otherwise mark nothing; the hidden
        // services are listed in the inbound section.
        {AnchorFile::options, SectionType::baserules},
        {AnchorFile::knocking, SectionType::inbound},
        {AnchorFile::blockLists, SectionType::lists},
        {AnchorFile::passLists, SectionType::lists},
    };
    // Takes the part after the last slash, so "a/b/c" is compared as "c" and a name without
    // slashes is compared whole.
    const QString fileName = anchorFile.section(QLatin1Char('/'), -1);
    for (const auto &[anchor, type] : anchors)
        if (fileName == anchor)
            return type;
    // Reached only when the anchor file matched nothing, so a known anchor always wins over the
    // rule's text.
    if (rule.startsWith(QLatin1String("set "))) {
        // pfctl hands the line back with its line feed.
        const QString line = rule.trimmed();
        // Both sides are trimmed, so "set x\n" from pfctl matches a stored "set x". A set line
        // that matches none of them is put down to the custom section.
        for (const QString &option : optionRuleLines)
            if (option.trimmed() == line)
                return SectionType::baserules;
        return SectionType::custom;
    }
    return std::nullopt;
}

PFStatusTexts pfStatusTexts(bool enabled)
{
    if (enabled)
        return {QStringLiteral("NSStatusAvailable"), QStringLiteral("Firewall: Enabled"),
                QStringLiteral("macOS PF network-layer packet filter is turned on and set up to prevent unauthorized "
                               "inbound and outbound connections.")};
    return {QStringLiteral("NSStatusUnavailable"), QStringLiteral("Firewall: Disabled"),
            QStringLiteral("macOS PF network-layer packet filter is currently turned off. All inbound and outbound "
                           "connections are allowed.")};
}

QList<QStringList> managedServicePortTexts()
{
    QList<QStringList> texts;
    // Null entries and containers without a service are skipped here and in the loop below.
    for (const auto &container : allInboundContainers().list())
        if (container && container->service)
            texts << container->service->ports;
    for (const auto &container : allHiddenContainers().list())
        if (container && container->service)
            texts << container->service->ports;
    return texts;
}

void postManagedPorts()
{
    const QList<int> ports = managedPorts(managedServicePortTexts());
    QVariantList list;
    for (const int port : ports)
        list << qlonglong(port);
    DistributedNotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("tarvoManagedPorts"), QString(), QVariantMap{{QStringLiteral("ports"), list}},
        DistributedNotificationCenter::DeliverImmediately | DistributedNotificationCenter::PostToAllSessions);
    printLine(QStringLiteral("send %1 ports to menulet").arg(ports.size()));
}

CountdownModel::~CountdownModel()
{
    // The scheduled actions capture this object, so they must be cancelled before it is gone.
    stopTimers();
}

void CountdownModel::stopTimers()
{
    // An id of 0 means that no timer is armed.
    if (m_securityTimer)
        m_scheduler.cancel(m_securityTimer);
    if (m_secondsTimer)
        m_scheduler.cancel(m_secondsTimer);
    m_securityTimer = m_secondsTimer = 0;
}

void CountdownModel::notify()
{
    if (changed)
        changed();
}

void CountdownModel::start()
{
    // A countdown started during another must not leave the old expiry armed.
    stopTimers();
    m_state = State::running;
    m_remaining = kSeconds;
    // Expiry has its own timer and does not wait for the displayed count to reach zero, so late
    // ticks cannot postpone it.
    m_securityTimer = m_scheduler.after(std::chrono::seconds(kSeconds), [this] {
        // This timer has fired, so its id is cleared before stopTimers() could try to cancel it.
        m_securityTimer = 0;
        timeoutCounter();
    });
    m_secondsTimer = m_scheduler.after(1s, [this] {
        m_secondsTimer = 0;
        decreaseCounter();
    });
    notify();
}

void CountdownModel::decreaseCounter()
{
    // Keeps a tick that comes after dismissal or expiry from changing the count or arming another
    // timer.
    if (m_state != State::running)
        return;
    --m_remaining;
    // Each timer fires once, so every tick arms the next one. The first tick takes the count from
    // 60 to 59.
    m_secondsTimer = m_scheduler.after(1s, [this] {
        m_secondsTimer = 0;
        decreaseCounter();
    });
    notify();
}

void CountdownModel::timeoutCounter()
{
    // Lets expiry act only once per start, and not at all after a dismissal.
    if (m_state != State::running)
        return;
    stopTimers();
    // Set before the callback, so code called from there already sees the countdown as expired.
    m_state = State::expired;
    if (disablePF)
        disablePF();
    notify();
}

void CountdownModel::dismiss()
{
    printLine(QStringLiteral("REMOTE SECURITY TIMER VIEW DISMISSED"));
    stopTimers();
    // A countdown that has already expired stays expired; dismissing the sheet then does not undo
    // what expiry did.
    if (m_state == State::running)
        m_state = State::dismissed;
    notify();
}

void sendDisablePFForCountdown()
{
    const auto proxy = helperProxyWithErrorHandler([](const XPCError &error) {
        printLine(QStringLiteral("Tarvo XPC Service error: %1").arg(error.description()));
    });
    // With no proxy nothing is sent, and PF stays as it was.
    if (proxy)
        proxy->disablePF();
}
