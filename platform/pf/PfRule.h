#pragma once
// The rule model shared by the parser, pfctl's printer and pf-kernel: one
// PfRule is one rule after list expansion (one protocol, one address and one
// port per side), as the kernel holds it.
#include "PfRecords.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

// An address or CIDR block in the home platform's families.
struct PfIp {
    uint8_t af = 0;                      // 0, PF_AF_INET, PF_AF_INET6
    std::array<uint8_t, 16> bytes{};     // IPv4 in the first four bytes
    uint8_t prefix = 0;                  // mask length

    bool operator==(const PfIp &) const = default;
    auto operator<=>(const PfIp &) const = default;
    // Does `ip` (a host address of the same family) lie inside this block?
    bool contains(const PfIp &ip) const;
    QString toString(bool alwaysPrefix = false) const;
    int maxPrefix() const { return af == PF_AF_INET ? 32 : 128; }
};

// Parses "10.0.0.1", "10.1/16", "::1", "2001:db8::/32". Classful short forms
// are accepted the way inet_net_pton accepts them. Host bits beyond the
// prefix are cleared.
bool parsePfIp(const QString &text, PfIp *out);
PfIp pfHostIp(uint8_t af, const uint8_t *bytes);

struct PfAddr {
    enum Kind : uint8_t {
        Any,
        Block,        // address or CIDR block
        Table,        // <name>
        DynIf,        // (en0) or (en1:network): the interface's addresses
        IfAddr,       // en1 or en1:network written bare
        NoRoute,
        UrpfFailed,
    };
    Kind kind = Any;
    bool neg = false;
    bool network = false;     // ":network" for DynIf/IfAddr
    PfIp ip;                  // for Block
    QString name;             // table or interface name

    bool operator==(const PfAddr &) const = default;
    uint8_t af() const { return kind == Block ? ip.af : 0; }
    QString toString() const;
};

struct PfPort {
    uint8_t op = PF_OP_NONE;
    uint16_t a = 0, b = 0;    // host byte order
    bool operator==(const PfPort &) const = default;
    bool matches(uint16_t port) const;
    QString toString() const;  // "port = 22", "port 6000:6010", ...
};

struct PfRule {
    enum Kind : uint8_t {
        Pass, Block, Scrub, Nat, Rdr, Binat, Dummynet, NoDummynet, NoNat, NoRdr,
        AnchorCall, ScrubAnchor, NatAnchor, RdrAnchor, DummynetAnchor,
    };
    enum Section : uint8_t { SecScrub, SecFilter, SecNat, SecRdr, SecDummynet, SectionCount };
    enum BlockPolicy : uint8_t { PolicyDefault, PolicyDrop, PolicyReturn, PolicyReturnRst, PolicyReturnIcmp };
    enum State : uint8_t { StateDefault, StateNone, StateKeep, StateModulate, StateSynproxy };

    // The fields every packet looks at come first, so evaluating a rule
    // touches as few cache lines as possible.
    Kind kind = Pass;
    BlockPolicy policy = PolicyDefault;
    uint8_t direction = PF_INOUT;
    uint8_t log = 0;           // 0 none, 1 "log", 2 "log (user)", 3 "log (all)"
    bool quick = false;
    bool ifneg = false;
    uint8_t af = 0;
    uint8_t proto = 0;
    bool flagsAny = false;     // "flags any"
    uint8_t flags = 0, flagset = 0;
    State state = StateDefault;
    bool hasUser = false;
    uint8_t userOp = PF_OP_EQ;
    uint32_t uid = 0;
    int icmpType = -1, icmpCode = -1;
    QString ifname;
    PfPort sport, dport;
    PfAddr src, dst;
    // pf-kernel's cache of the tables the two addresses name, valid while
    // its table generation is unchanged. Never sent anywhere.
    mutable const void *srcTable = nullptr, *dstTable = nullptr;
    mutable uint64_t tableGen = 0;
    // Kernel bookkeeping.
    uint64_t evaluations = 0;
    uint64_t packets[2] = {0, 0};
    uint64_t bytes[2] = {0, 0};
    uint64_t id = 0;
    int32_t cpid = 0;
    uint32_t cuid = 0;
    uint32_t statesCur = 0, statesTot = 0;
    QString tagged;

    QString userName;          // as written when it is a name
    int maxSrcConn = -1;
    int maxSrcConnRate = -1, maxSrcConnRateSeconds = 0;
    int maxSrcStates = -1, maxSrcNodes = -1, maxStates = -1;
    bool sourceTrack = false;
    QString overloadTable;
    uint8_t overloadFlush = 0; // 0 none, 1 flush, 2 flush global
    QString label;
    bool icmp6 = false;
    bool allowOpts = false;
    QString tag;
    double probability = 0;    // 0 = always
    QString anchorCall;        // anchor kinds: name as written (may end "/*")
    // scrub
    bool fragReassemble = false;
    int maxMss = -1;
    bool noDf = false, randomId = false;
    int minTtl = -1;
    // nat / rdr / binat
    bool hasRedirect = false;
    PfAddr redirect;
    PfPort redirectPort;       // rdr: "port 80" or "port 80:81"
    bool natPass = false;
    bool staticPort = false;
    // dummynet
    uint32_t dnpipe = 0;
    uint32_t dntype = 0;       // DN_IS_PIPE / DN_IS_QUEUE

    Section section() const;
    bool isAnchor() const { return kind >= AnchorCall; }
    // The effective state keeping: pass rules keep state unless told not to.
    State effectiveState() const;
    bool effectiveFlags(uint8_t *flags, uint8_t *flagset) const;
    // The normalised one-line text, as the listings print it.
    QString toText() const;
    // Same rule, ignoring the kernel bookkeeping.
    bool sameRule(const PfRule &other) const;
};

QString pfProtoName(uint8_t proto);
bool pfProtoNumber(const QString &name, uint8_t *proto);
QString pfFlagsText(uint8_t flags);
bool pfParseFlags(const QString &text, uint8_t *flags);
bool pfIcmpTypeNumber(const QString &name, bool v6, int *type);

// Conversion between the device's pf_rule record and the model.
void pfRuleToRecord(const PfRule &rule, pf_rule *record);
PfRule pfRuleFromRecord(const pf_rule &record, const char *anchorCall);
