#pragma once
// The emulated PF state that pf-kernel owns: enabled flag, counters,
// rulesets per anchor, tables, states, dummynet pipes and queues. All
// requests of the device come through request(); the class does no I/O of
// its own, so it is tested directly and served by PfKernelServer.
#include "PfTable.h"
#include "PfWire.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

class PfKernel {
public:
    struct Peer {
        int32_t pid = 0;
        uint32_t uid = 0;
    };
    using Clock = std::function<int64_t()>;   // milliseconds, monotonic

    PfKernel();

    // One device request. `record` holds the request record and receives the
    // answer; `extra` receives bulk output (state records). Answers 0, or -1
    // with *error set to an errno value. Never trusts the record's contents.
    int request(const Peer &peer, uint32_t code, QByteArray &record, QByteArray *extra, int *error);

    // The packet path: evaluates one synthetic packet as PF would.
    PfInjectResult inject(const PfPacket &packet);

    // Receives each pflog record as a complete pcap packet record.
    void setLogSink(std::function<void(const QByteArray &)> sink) { m_logSink = std::move(sink); }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Interface addresses used for "(en0)", "en1:network" and interface
    // names in tables; read from the system unless set.
    struct IfAddr {
        QString name;
        PfIp ip;       // address with the interface's prefix length
    };
    void setInterfaceAddresses(std::vector<IfAddr> addrs);

    bool running() const { return m_running; }
    size_t stateCount() const { return m_states.size(); }

private:
    struct Ruleset {
        std::vector<PfRule> sections[PfRule::SectionCount];
        uint32_t tickets[PfRule::SectionCount] = {1, 1, 1, 1, 1};
        std::map<QString, PfTable> tables;
        // Filter section skip steps: from rule i, the next rule whose
        // direction, interface, family or protocol differs. Rebuilt when the
        // filter ticket moves.
        std::vector<uint32_t> skip;
        uint32_t skipTicket = 0;
    };
    // A state is found by the direction it was made for and the addresses as
    // packets of that direction carry them (PF's per-direction state keys).
    struct FlowKey {
        uint8_t dir, af, proto;
        PfIp a, b;
        uint16_t pa, pb;
        bool operator==(const FlowKey &) const = default;
    };
    struct FlowKeyHash {
        size_t operator()(const FlowKey &k) const;
    };
    struct State {
        uint64_t id = 0;
        uint32_t flowhash = 0;
        QString ifname;
        uint8_t af = 0, proto = 0, direction = 0;
        PfIp lan, gwy, ext;         // local side, its translated form, remote side
        uint16_t lanPort = 0, gwyPort = 0, extPort = 0;
        PfIp srcHost;               // the side that opened the flow
        FlowKey key;                // as the opening packet saw it
        bool hasWireKey = false;
        FlowKey wireKey;            // translated states: the key replies are found by
        uint8_t srcState = 0, dstState = 0;
        int64_t created = 0;        // ms
        uint64_t packets[2] = {0, 0}, bytes[2] = {0, 0};
        uint64_t ruleId = 0;
    };
    struct SrcTrack {
        uint32_t conns = 0;
        std::deque<int64_t> opened;   // ms of recent openings (rate limit)
    };
    struct Match {
        PfRule *rule = nullptr;
        QString anchor;             // ruleset of the rule
        int nr = -1;                // number in its section
        int callNr = -1;            // number of the main ruleset's anchor call
        PfTable *overload = nullptr;
    };

    static QString normaliseAnchor(const QString &path);
    Ruleset *findRuleset(const QString &anchor);
    Ruleset &ensureRuleset(const QString &anchor);
    PfTable *lookupTable(const QString &anchor, const QString &name);
    int64_t now() const { return m_clock(); }
    void bumpTicket(Ruleset &rs, PfRule::Section sec) { ++rs.tickets[sec]; m_rulesDirty = true; }

    int getStatus(QByteArray &record, int *error, bool v12);
    int getRules(const Peer &peer, uint32_t code, QByteArray &record, int *error);
    int getStates(QByteArray &record, QByteArray *extra, int *error);
    int killStates(QByteArray &record, int *error);
    int load(const Peer &peer, QByteArray &record, int *error);
    int listRules(QByteArray &record, int *error);
    int tables(QByteArray &record, int *error);
    // The entries of every table of every anchor.
    qint64 tableEntries() const;
    int status(QByteArray &record);
    int kill(QByteArray &record, int *error);
    int flush(QByteArray &record, int *error);
    int dummynet(uint32_t code, QByteArray &record, int *error);
    int injectRequest(QByteArray &record, int *error);

    bool addrMatches(const PfAddr &a, const PfTable *table, const PfIp &host);
    bool ruleMatches(const PfRule &r, const QString &anchor, const PfPacket &p);
    static bool headerMatches(const PfRule &r, const PfPacket &p);
    bool bodyMatches(const PfRule &r, const QString &anchor, const PfPacket &p);
    bool evalRuleset(const QString &anchor, const PfPacket &p, Match *m, int depth, int callNr);
    bool evalCall(const QString &parent, const PfRule &call, const PfPacket &p, Match *m, int depth, int callNr);
    const PfRule *evalTranslation(const QString &anchor, PfRule::Section sec, const PfPacket &p, int depth,
                                  bool *stop);
    const std::vector<IfAddr> &interfaceAddresses();
    bool redirectAddress(const PfAddr &target, uint8_t af, PfIp *out);
    void countRule(PfRule *r, const PfPacket &p);
    PfRule *ruleById(uint64_t id);
    void removeState(std::map<uint64_t, State>::iterator it);
    template <typename Pred>
    uint32_t removeStatesIf(Pred pred);
    void killStatesFrom(const PfIp &src, uint64_t ruleId);
    void advanceState(State &st, const PfPacket &p, bool fromOpener);
    void writeLog(const PfPacket &p, const Match &m, bool pass);
    void fillStateRecord(const State &st, pfsync_state *rec) const;

    bool m_running = false;
    int64_t m_since = 0;              // seconds since the epoch
    uint64_t m_nextRuleId = 1;
    uint64_t m_nextStateId = 1;
    uint32_t m_poolTicket = 1;
    qint64 m_tableEntriesLimit = 200000;
    std::map<QString, Ruleset> m_rulesets;     // "" = main ruleset
    std::map<uint64_t, State> m_states;        // stable order by id
    std::unordered_map<FlowKey, uint64_t, FlowKeyHash> m_flows;
    std::map<std::pair<uint64_t, PfIp>, SrcTrack> m_srcTrack;
    std::map<quint32, DnPipe> m_pipes;
    std::map<quint32, DnQueue> m_queues;
    std::vector<IfAddr> m_ifaddrs;
    std::vector<QString> m_skip;      // "set skip on": never filtered
    bool m_ifaddrsSet = false;
    bool m_rulesDirty = true;
    uint64_t m_tablesGen = 1;         // bumped whenever tables may have come or gone
    std::unordered_map<uint64_t, PfRule *> m_ruleIndex;
    std::function<void(const QByteArray &)> m_logSink;
    Clock m_clock;

    // Counters for -si and the status record.
    uint64_t m_searches = 0, m_inserts = 0, m_removals = 0;
    uint64_t m_match = 0, m_srcLimit = 0;
    uint64_t m_packets[2][2] = {{0, 0}, {0, 0}};   // [in/out][pass/drop]
    uint64_t m_bytes[2] = {0, 0};
};
