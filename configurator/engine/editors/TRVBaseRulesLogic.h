#pragma once
#include "model/TRVBaseRuleContainer.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

// What the base rules pane does to its container: the four PF options, the
// always-passed interfaces and the nine filtering preferences. Every change
// writes the container at once and runs the change step.
class TRVBaseRulesLogic {
public:
    enum class Page { none, pfoptions, passinterfaces, filteringpreferences };

    explicit TRVBaseRulesLogic(std::shared_ptr<TRVContainer> container);

    Page page() const;

    // The PF options as the pop-ups and the field show them: block policy
    // (0 drop, 1 return), fingerprints path, loopback (0 skip, 1 pass) and
    // scrub (0 scrub all, 1 the system's scrub anchor). Each option is the
    // rule that plays its part wherever it stands (a stored container may
    // order them otherwise or hold other rules, such as the tables include,
    // that must stay); an option without its rule is absent. None outside a
    // PF options container.
    struct PFOptions {
        std::optional<int> blockPolicy;
        std::optional<QString> fingerprints;
        std::optional<int> loopback;
        std::optional<int> scrub;
    };
    std::optional<PFOptions> pfOptions() const;
    // Each answers whether the container changed; an option without its rule
    // changes nothing. The block policy and the fingerprints file rewrite
    // their rule in place and only post the change; loopback and scrub
    // replace their rule and run the whole change step.
    bool setBlockPolicy(int item);
    // A path holding a quote or a control character is refused: it would
    // end the quoted file name of the PF line.
    bool setFingerprintsPath(const QString &path);
    bool setLoopback(int item);
    bool setScrub(int item);

    // The names of the pass-interfaces container, one per rule.
    QStringList interfaces() const;
    // The names the add menu offers from the system's blank-separated list:
    // neither lo0, nor an empty name, nor one already listed.
    QStringList interfaceMenu(const QString &systemNames) const;
    void addInterface(const QString &name);
    // Removes the rows given and rebuilds the rules from the names left.
    void removeInterfaces(const QList<int> &rows);
    static TRVRule::Ptr passInterfaceRule(const QString &name);

    // The boxes by tag: blockMalformedPackets, blockICMPPings, allowDHCP,
    // allowIPv6Protocols, allowIGMP, allowMulticast, allowMDNS,
    // loadAppleAnchor, allowESPGRE.
    static constexpr int kPreferenceCount = 9;
    using Preferences = std::array<bool, kPreferenceCount>;
    Preferences filteringPreferences() const;
    // Rebuilds the container from the boxes and runs the change step.
    void setFilteringPreferences(const Preferences &boxes);
    static TRVRuleList filteringPreferenceRules(const Preferences &boxes);

private:
    std::shared_ptr<TRVBaseRuleContainer> m_container;
};
