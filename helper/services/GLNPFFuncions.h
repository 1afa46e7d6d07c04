#pragma once
// The bandwidth product's per-port dummynet rules and the LAN exemption
// rules: what the helper inserted, kept per direction so it can delete
// exactly those rules, put them back, and repair the anchor every 3 seconds
// while it holds any.
//
// The tables live on portRuleQueue; every kernel change runs on
// updatePathsQueue. Work on updatePathsQueue may wait for portRuleQueue,
// never the reverse.
#include <QMap>
#include <QString>
#include <atomic>
#include <optional>

class DispatchQueue;

struct PortRuleEntry {
    int direction = 0;   // 1 inbound, 2 outbound
    int proto = 0;       // 0 matches every protocol
    int pipe = 0;
    QString label;
    bool operator==(const PortRuleEntry &) const = default;
};

class GLNPFFuncions {
public:
    // Queues the periodic pass when either table holds a rule.
    void scheduleSanityCheck();
    // Queues the start pass, whatever the tables hold.
    void startSanityCheck();
    // Queue the exact deletion, or the insertion, of every rule of the
    // tables; the tables stay as they are.
    void removeKnownPortRules();
    void restoreKnownPortRules();
    // Queues the insertion of the LAN rules missing from the anchor, in
    // their order.
    void addLanRules();
    // On updatePathsQueue: inserts the missing LAN rules, in their order;
    // whether each of the eight is in the anchor.
    void insertMissingLanRules();
    bool allLanRulesPresent() const;

    // On updatePathsQueue: puts in the rule of an entry, and deletes every
    // rule with exactly an entry's fields (duplicates included).
    static int insertPortRule(unsigned port, const PortRuleEntry &entry);
    static void deletePortRules(unsigned port, const PortRuleEntry &entry);

    // The endpoint's writes, on portRuleQueue: an entry under its port in the
    // table of its direction (replacing one there), a port out of both
    // tables, both tables emptied.
    void recordPortRule(unsigned port, const PortRuleEntry &entry);
    void forgetPort(unsigned port);
    void forgetAllPorts();
    // The entry of a port in the table of a direction, if any.
    std::optional<PortRuleEntry> portRule(unsigned port, int direction) const;
    QMap<unsigned, PortRuleEntry> inboundPortRules() const;
    QMap<unsigned, PortRuleEntry> outboundPortRules() const;

    void setLanRulesEnabled(bool enabled) { m_lanRulesEnabled = enabled; }
    bool lanRulesEnabled() const { return m_lanRulesEnabled; }

    // The pass itself, on updatePathsQueue; the start pass also gives an
    // adopted anchor the loopback exemption.
    void sanityPass(bool start);

private:
    std::atomic<bool> m_lanRulesEnabled{false};
};

GLNPFFuncions &sharedGLNPFFuncions();
// "arrayRuleDummynetGlentQueue".
DispatchQueue &portRuleQueue();
