#pragma once
#include "GeneratedTables.h"
#include "TRVServiceContainer.h"

// Who may connect to an inbound service, by its stored "policy" number.
enum class InboundPolicy : qlonglong {
    passAll = 0,
    blockAll = 1,
    passListed = 2,           // only the listed groups, lists and nations
    passAllExceptListed = 3,  // everyone but the listed ones
    hidden = 4,               // reached through port knocking
    custom = 5,               // the rule list is the state
};

// The policies whose rules name listed groups, lists and nations.
inline bool listsAddresses(InboundPolicy policy)
{
    return policy == InboundPolicy::passListed || policy == InboundPolicy::passAllExceptListed;
}

// The inbound policy for one library service: who may connect to its ports,
// logging and notification, a traffic label, brute-force protection and the
// dummynet pipes of its traffic. Its rules are derived from these settings
// (except under the custom policy, where the rule list is the state).
// The same class gives three display rows of the containers list: the main
// inbound policy, the unmanaged open ports and the hidden services title.
//
// `addressesContainers` holds the library's groups, lists and nations of the
// policies that list addresses; only those policies store and render them.
class TRVInboundContainer : public TRVServiceContainer {
public:
    using Ptr = std::shared_ptr<TRVInboundContainer>;

    // A stored number outside the named policies is kept as it is and gives
    // no rules.
    InboundPolicy policy = InboundPolicy::passAll;
    bool adaptive = false;
    qlonglong adaptive_conns = 3;
    qlonglong adaptive_secs = 30;
    QString bruteforceTableName = kBruteforceTableName;
    // Stored references of policies 2 and 3 that named no group, list or
    // nation of the library; kept and stored again. While one is missing
    // from the exceptions of the pass-all-but policy the service is blocked: passing would
    // let in the addresses the user meant to keep out.
    QList<QVariantMap> unresolvedAddressContainers;

    InboundPolicy inboundPolicy() const { return policy; }
    // Sets the policy. Passing or blocking everyone forgets the listed
    // containers and the unresolved references; callers rebuild the rules.
    void changePolicy(InboundPolicy newPolicy);

    TRVInboundContainer();

    // A visible container of the service, with its rules. The number form
    // takes stored numbers; absent values are 0.
    static Ptr make(const TRVService::Ptr &service, InboundPolicy policy, LoggingLevel logging = LoggingLevel::none);
    static Ptr make(const TRVService::Ptr &service, std::optional<qlonglong> policy = std::nullopt,
                    std::optional<qlonglong> logging = std::nullopt);
    // A hidden (port knocking) container of the service, without ports.
    static Ptr makeHidden(const TRVService::Ptr &service);
    // The container of a stored dictionary (either stored form), resolved
    // against the model it is read into (services, groups, lists, nations,
    // preferences). nullptr when its service is not among the model's (with
    // a line in the system log).
    static Ptr fromDictionary(const QVariantMap &dictionary, const FirewallModel &model);
    // The display rows.
    static Ptr makeUnmanagedRow(const std::optional<QString> &name = std::nullopt,
                                const std::optional<QString> &actionImage = std::nullopt);
    // The main policy row, its rules from the model's preferences.
    static Ptr makeMainPolicyRow(const FirewallModel &model);
    static Ptr makeHiddenServicesTitleRow();

    void updateActionImage() override;
    // The filtering rules of the settings. An exception of the pass-all-but
    // policy that cannot be written (see unresolvedAddressContainers) blocks
    // the whole service, with a warning in the system log.
    QVariantMap toDictionary() const override;
    // The short form of the hidden-services list.
    virtual QVariantMap hiddenToDictionary() const;

protected:
    TRVRuleList buildServiceRules() override;
    TRVRuleList buildPolicyRowRules(const FirewallPreferences &preferences) const override;
    qlonglong mainPolicy(const FirewallPreferences &preferences) const override;
};
