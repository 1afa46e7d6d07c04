#pragma once
#include "TRVAddressesContainer.h"
#include "TRVContainer.h"
#include "TRVService.h"

#include <QVariantMap>
#include <memory>
#include <optional>

class FirewallModel;
struct FirewallPreferences;
class TRVPipe;

// What the inbound and outbound containers share: the library service they
// act for, the policy, logging and notification codes, the traffic label,
// the filtering type and the dummynet references of the service's traffic.
// What a service container logs, by its stored "logging" number.
enum class LoggingLevel : qlonglong {
    none = 0,
    passed = 1,
    blocked = 2,
    all = 3,
};
inline bool logsPassed(LoggingLevel level)
{
    return level == LoggingLevel::passed || level == LoggingLevel::all;
}
inline bool logsBlocked(LoggingLevel level)
{
    return level == LoggingLevel::blocked || level == LoggingLevel::all;
}

class TRVServiceContainer : public TRVContainer {
public:
    // The library's own object, never a copy.
    TRVService::Ptr service;
    // Which logged connections raise a notification: 0 none, 1 passed,
    // 2 blocked, 3 both.
    qlonglong logNotifications = 0;
    QList<TRVAddressesContainer::Ptr> addressesContainers;
    // Label the pass rules with the container's name.
    bool traffic = false;
    // 0 stateful, 1 state on any TCP flags, 2 stateless with reply rules.
    qlonglong filteringType = 0;
    // Pipe (1 or more) or negated queue number (0 or less) of the traffic
    // arriving at this machine (download) and leaving it (upload).
    std::optional<qlonglong> download;
    std::optional<qlonglong> upload;

    // The service and the texts taken from it (name, ports, descr, image);
    // callers rebuild the rules afterwards.
    void setService(const TRVService::Ptr &service);

    // Also sets `log`. The number form takes and gives the stored number
    // (0 nothing, 1 passed, 2 blocked, 3 both), as the menus list them.
    LoggingLevel loggingLevel() const { return m_logging; }
    void setLogging(LoggingLevel level);
    qlonglong logging() const { return static_cast<qlonglong>(m_logging); }
    void setLogging(qlonglong stored) { setLogging(static_cast<LoggingLevel>(stored)); }

    // A policy row's image follows the main policy its rules were last
    // built from.
    virtual void updateActionImage() = 0;
    // The rules of the settings, reading the preferences of the model the
    // container belongs to (only a policy row reads them, and remembers the
    // main policy it read).
    TRVRuleList buildRules(const FirewallModel &model);
    // Upload then download dummynet rules, for the references present;
    // none without a service. Queue references are resolved against the
    // pipes given.
    TRVRuleList makeDummynetRules(const QList<std::shared_ptr<TRVPipe>> &pipes) const;
    virtual QVariantMap toDictionary() const = 0;

    // Another container of the same class and type whose service is equal
    // (or both without one).
    bool isEqual(const TRVContainer &other) const;

protected:
    // `portsOnSourceForUpload`: whether the service's own ports are the
    // source of its upload traffic (a local service) or the target (a
    // remote one); `direction` names the rules ("inbound", "outbound").
    TRVServiceContainer(ContainerType containerType, bool portsOnSourceForUpload, QString direction);

    // A new container's service and logging, then its rules and action
    // image (the subclass sets its policy first).
    void configure(const TRVService::Ptr &service, LoggingLevel logging);
    // The main policy row of the section: bold title, section image, rules
    // from the model's preferences.
    void becomePolicyRow(const QString &title, const QString &sectionImage, const FirewallModel &model);
    // The rules of a service row, which read nothing but the container.
    virtual TRVRuleList buildServiceRules() = 0;
    // The rules of the section's main policy row, and the main policy
    // number they stand for.
    virtual TRVRuleList buildPolicyRowRules(const FirewallPreferences &preferences) const = 0;
    virtual qlonglong mainPolicy(const FirewallPreferences &preferences) const = 0;
    // The action image of a policy row: blocking when the main policy its
    // rules were built from is not 0.
    void showMainPolicy();
    // The keys both stored forms have; `policy` is the subclass's stored
    // policy number.
    QVariantMap commonDictionary(const QString &className, qlonglong policy) const;
    // Reads what commonDictionary writes, except the service; gives the
    // stored policy number (0 when absent).
    qlonglong readCommon(const QVariantMap &dictionary);
    // Takes the library service a stored "service" names. False when a
    // service is stored but not in the library; `describedName` gets its
    // stored name.
    bool readService(const QVariantMap &dictionary, const FirewallModel &model, QString *describedName = nullptr);

    // Flags and state option for the pass rules.
    std::optional<FlagsOption> passFlags() const;
    StateOption passState() const;

private:
    LoggingLevel m_logging = LoggingLevel::none;
    qlonglong m_mainPolicy = 0;
    bool m_portsOnSourceForUpload;
    QString m_direction;
};
