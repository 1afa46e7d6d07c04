#pragma once
// Records and request codes of the PF control device. The helper, pfctl,
// dnctl and pf-kernel all include this one header, so every side agrees on
// sizes and offsets. Where the suite reads a field at a fixed offset the
// layout is pinned with static_asserts below.
#include <cstddef>
#include <cstdint>

// Address families as the suite sees them in PF records (the home platform's
// values). pfAfToNative() converts before a call into the Linux C library.
inline constexpr uint8_t PF_AF_INET = 2;
inline constexpr uint8_t PF_AF_INET6 = 30;
int pfAfToNative(int af);
int pfAfFromNative(int af);

// Rule actions (pf_rule.action).
enum : uint8_t {
    PF_PASS = 0,
    PF_DROP = 1,
    PF_SCRUB = 2,
    PF_NOSCRUB = 3,
    PF_NAT = 4,
    PF_NONAT = 5,
    PF_BINAT = 6,
    PF_NOBINAT = 7,
    PF_RDR = 8,
    PF_NORDR = 9,
    PF_SYNPROXY_DROP = 10,
    PF_DUMMYNET = 11,
    PF_NODUMMYNET = 12,
};

// Directions.
enum : uint8_t { PF_INOUT = 0, PF_IN = 1, PF_OUT = 2 };

// Port operators (pf_rule_addr.port_op).
enum : uint8_t {
    PF_OP_NONE = 0,
    PF_OP_IRG = 1,  // a >< b, exclusive
    PF_OP_EQ = 2,
    PF_OP_NE = 3,
    PF_OP_LT = 4,
    PF_OP_LE = 5,
    PF_OP_GT = 6,
    PF_OP_GE = 7,
    PF_OP_XRG = 8,  // a <> b, outside
    PF_OP_RRG = 9,  // a:b, inclusive
};

// Address kinds of pf_rule_addr.type.
enum : uint8_t {
    PF_ADDR_ADDRMASK = 0,
    PF_ADDR_NOROUTE = 1,
    PF_ADDR_DYNIFTL = 2,
    PF_ADDR_TABLE = 3,
    PF_ADDR_URPFFAILED = 4,
};

// dntype of dummynet rules.
inline constexpr uint32_t DN_IS_PIPE = 0x4000;
inline constexpr uint32_t DN_IS_QUEUE = 0x8000;

// TCP flag bits.
enum : uint8_t { TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_PUSH = 0x08, TH_ACK = 0x10, TH_URG = 0x20, TH_ECE = 0x40, TH_CWR = 0x80 };

// Peer state bytes of a TCP state.
enum : uint8_t {
    TCPS_CLOSED = 0, TCPS_LISTEN, TCPS_SYN_SENT, TCPS_SYN_RECEIVED, TCPS_ESTABLISHED,
    TCPS_CLOSE_WAIT, TCPS_FIN_WAIT_1, TCPS_CLOSING, TCPS_LAST_ACK, TCPS_FIN_WAIT_2, TCPS_TIME_WAIT,
};
// Peer state bytes of a UDP (and other connectionless) state.
enum : uint8_t { PFUDPS_NO_TRAFFIC = 0, PFUDPS_SINGLE = 1, PFUDPS_MULTIPLE = 2 };

struct pf_addr {
    uint8_t addr8[16];
};

struct pf_rule_addr {
    pf_addr addr;        // address, or zero
    pf_addr mask;        // netmask for PF_ADDR_ADDRMASK
    char tblname[32];    // table name (PF_ADDR_TABLE) or interface (PF_ADDR_DYNIFTL)
    uint8_t type;        // PF_ADDR_*
    uint8_t neg;         // "!" before the address
    uint8_t port_op;     // PF_OP_*
    uint8_t iflags;      // PF_ADDR_DYNIFTL: 1 = ":network"
    uint16_t port[2];    // network byte order
    uint16_t pad;
};

struct pf_rule {
    pf_rule_addr src;
    pf_rule_addr dst;
    char label[64];
    char ifname[16];
    uint64_t evaluations;
    uint64_t packets[2];   // [0] in, [1] out
    uint64_t bytes[2];
    uint64_t rule_id;      // identity for DIOCDELETERULE, set by DIOCGETRULE
    uint32_t dnpipe;
    uint32_t dntype;
    int32_t cpid;          // creator pid, written by the device
    uint32_t cuid;         // creator uid, written by the device
    uint32_t states_cur;
    uint32_t states_tot;
    uint8_t action;        // PF_*
    uint8_t direction;     // PF_IN / PF_OUT / PF_INOUT
    uint8_t log;
    uint8_t quick;
    uint8_t keep_state;
    uint8_t af;            // 0, PF_AF_INET, PF_AF_INET6
    uint8_t proto;
    uint8_t flags;
    uint8_t flagset;
    uint8_t pad[7];
};

struct pfioc_rule {
    // The section of every rule request is chosen by rule.action (PF_PASS or
    // PF_DROP: filter, PF_DUMMYNET or PF_NODUMMYNET: dummynet, ...); this
    // request-level action is carried but not consulted.
    uint32_t action;
    uint32_t ticket;
    uint32_t pool_ticket;
    uint32_t nr;
    char anchor[1024];     // anchor path; "" or "/" = main ruleset
    char anchor_call[1024];
    pf_rule rule;
};

struct pfioc_pooladdr {
    uint32_t action;
    uint32_t ticket;
    uint32_t nr;
    uint32_t r_num;
    uint8_t r_action;
    uint8_t r_last;
    uint8_t af;
    uint8_t pad;
    char anchor[1024];
};

// One state as DIOCGETSTATES hands it out: 297 bytes, packed.
struct __attribute__((packed)) pf_state_host {
    pf_addr addr;
    uint16_t port;        // network byte order
    uint8_t pad[6];
};

struct __attribute__((packed)) pfsync_state_peer {
    uint32_t seqlo;
    uint32_t seqhi;
    uint32_t seqdiff;
    uint16_t max_win;
    uint16_t mss;
    uint8_t wscale;
    uint8_t pad[7];
    uint8_t state;
    uint8_t pad2[7];
};

struct __attribute__((packed)) pfsync_state {
    uint64_t id;
    char ifname[16];
    pf_state_host lan;
    pf_state_host gwy;
    pf_state_host ext_lan;
    pf_state_host ext_gwy;
    pfsync_state_peer src;
    pfsync_state_peer dst;
    uint8_t rt_addr[16];
    char rt_ifname[16];
    uint32_t rule;
    uint32_t anchor;
    uint32_t nat_rule;
    uint64_t creation;       // age of the state in seconds
    uint32_t expire;
    uint32_t pad0;
    uint32_t packets[2][2];  // [direction][high, low]
    uint32_t bytes[2][2];
    uint32_t creatorid;
    uint16_t tag;
    uint8_t af_lan;
    uint8_t af_gwy;
    uint8_t proto;
    uint8_t direction;
    uint8_t log;
    uint8_t allow_opts;
    uint8_t timeout;
    uint8_t sync_flags;
    uint8_t updates;
    uint8_t proto_variant;
    uint8_t pad1;
    uint32_t flowhash;
};

struct pfioc_states {
    uint32_t ps_len;         // in: buffer size (0 = ask); out: bytes needed or written
    uint32_t pad;
    pfsync_state *ps_buf;
};

struct pfioc_state_addr_kill {
    pf_rule_addr addr;
};

struct pfioc_state_kill {
    uint8_t af;
    uint8_t proto;
    uint8_t pad[2];
    pf_rule_addr src;
    pf_rule_addr dst;
    char ifname[16];
    char ownername[64];
    uint32_t killed;         // out: states killed
};

// Status record. Only `running` is read by the suite; the two sizes belong to
// the system versions before 12 (one reserved word) and from 12 on (two).
template <int ReservedWords>
struct pf_status_layout {
    uint64_t counters[16];
    uint64_t lcounters[17];
    uint64_t fcounters[3];
    uint64_t scounters[3];
    uint64_t bcounters[2][2];
    uint64_t stateid;
    uint64_t since;          // seconds since the epoch of the last enable/disable
    uint64_t reserved[ReservedWords];
    uint32_t running;
    uint32_t states;
    uint32_t src_nodes;
    uint32_t debug;
    char ifname[16];
    uint8_t pf_chksum[16];
    uint8_t pad[16];
};
using pf_status = pf_status_layout<1>;
using pf_status_v12 = pf_status_layout<2>;

// Request codes. The size of the record is part of the code, so a record of
// the wrong size is refused before it is read.
constexpr uint32_t pfIowr(uint32_t nr, uint32_t size) { return 0xC0000000u | ((size & 0x1FFF) << 16) | ('D' << 8) | nr; }
constexpr uint32_t pfIo(uint32_t nr) { return 0x20000000u | ('D' << 8) | nr; }
constexpr uint32_t pfIocSize(uint32_t code) { return (code >> 16) & 0x1FFF; }

inline constexpr uint32_t DIOCSTART = pfIo(1);
inline constexpr uint32_t DIOCSTOP = pfIo(2);
inline constexpr uint32_t DIOCGETSTATUS = 0xc1b04415u;      // 432-byte pf_status
inline constexpr uint32_t DIOCGETSTATUS_V12 = 0xc1b84415u;  // 440-byte pf_status_v12
inline constexpr uint32_t DIOCGETRULES = pfIowr(6, sizeof(pfioc_rule));
inline constexpr uint32_t DIOCGETRULE = pfIowr(7, sizeof(pfioc_rule));
inline constexpr uint32_t DIOCINSERTRULE = pfIowr(27, sizeof(pfioc_rule));
inline constexpr uint32_t DIOCDELETERULE = pfIowr(28, sizeof(pfioc_rule));
inline constexpr uint32_t DIOCBEGINADDRS = pfIowr(51, sizeof(pfioc_pooladdr));
inline constexpr uint32_t DIOCGETSTATES = pfIowr(25, sizeof(pfioc_states));
inline constexpr uint32_t DIOCKILLSTATES = pfIowr(41, sizeof(pfioc_state_kill));
inline constexpr uint32_t DIOCOSFPFLUSH = pfIo(78);
// Socket request that makes an interface; the logging daemon issues it for
// "pflog0". Not a device request and unknown to Linux: interfaceCreateRequest()
// of platform/system stands in for it.
inline constexpr uint32_t SIOCIFCREATE = 0xC0206978u;

// Private requests of pfctl, dnctl and pf-inject. Their records are variable
// length byte strings (see PfWire.h), sent with pfdevRequest().
enum PfPrivateRequest : uint32_t {
    PFPRIV_LOAD = 0x50460001,        // atomic load of main ruleset + anchors + tables
    PFPRIV_LISTRULES = 0x50460002,   // rules of one section of one anchor, with counters
    PFPRIV_TABLES = 0x50460003,      // list/show/flush/replace/delete/add on tables
    PFPRIV_STATUS = 0x50460004,      // status info with counters
    PFPRIV_KILL = 0x50460005,        // kill states by host pair
    PFPRIV_FLUSH = 0x50460006,       // flush rules/nat/tables/states (-F)
    PFPRIV_DNCONFIG = 0x50460007,    // dummynet pipe/queue configuration
    PFPRIV_DNFLUSH = 0x50460008,
    PFPRIV_DNSHOW = 0x50460009,
    PFPRIV_INJECT = 0x5046000A,      // evaluate a synthetic packet
    PFPRIV_ANCHORS = 0x5046000B,     // list anchors (children of a path)
};

// pflog header in front of each logged packet on the pflog0 stream.
struct pfloghdr {
    uint8_t length;          // 61: the header without padding
    uint8_t af;
    uint8_t action;
    uint8_t reason;
    char ifname[16];
    char ruleset[16];
    uint32_t rulenr;         // big-endian
    uint32_t subrulenr;      // big-endian, 0xFFFFFFFF = none
    uint32_t uid;
    int32_t pid;
    uint32_t rule_uid;
    int32_t rule_pid;
    uint8_t dir;
    uint8_t pad[3];
};
inline constexpr uint8_t PFLOG_HDRLEN = 61;
inline constexpr int DLT_PFLOG_LINKTYPE = 117;

// pflog action codes (differ from the rule actions).
enum : uint8_t {
    PFLOG_PASS = 0, PFLOG_BLOCK = 1, PFLOG_SCRUB = 2, PFLOG_NAT = 3, PFLOG_NONAT = 4,
    PFLOG_BINAT = 5, PFLOG_NOBINAT = 6, PFLOG_RDR = 7, PFLOG_NORDR = 8, PFLOG_SYNPROXY_DROP = 9,
};

static_assert(sizeof(pf_status) == 432);
static_assert(offsetof(pf_status, running) == 368);
static_assert(sizeof(pf_status_v12) == 440);
static_assert(offsetof(pf_status_v12, running) == 376);
static_assert(sizeof(pfsync_state) == 297);
static_assert(offsetof(pfsync_state, ifname) == 8);
static_assert(offsetof(pfsync_state, lan) == 24);
static_assert(offsetof(pfsync_state, lan) + offsetof(pf_state_host, port) == 40);
static_assert(offsetof(pfsync_state, gwy) == 48);
static_assert(offsetof(pfsync_state, ext_lan) == 72);
static_assert(offsetof(pfsync_state, ext_gwy) == 96);
static_assert(offsetof(pfsync_state, src) == 120);
static_assert(offsetof(pfsync_state, src) + offsetof(pfsync_state_peer, state) == 144);
static_assert(offsetof(pfsync_state, dst) + offsetof(pfsync_state_peer, state) == 176);
static_assert(offsetof(pfsync_state, creation) == 228);
static_assert(offsetof(pfsync_state, packets) == 244);
static_assert(offsetof(pfsync_state, bytes) == 260);
static_assert(offsetof(pfsync_state, af_lan) == 282);
static_assert(offsetof(pfsync_state, proto) == 284);
static_assert(offsetof(pfsync_state, direction) == 285);
static_assert(offsetof(pfsync_state, flowhash) == 293);
static_assert(sizeof(pfloghdr) == 64);
static_assert(offsetof(pfloghdr, ruleset) == 20);
static_assert(offsetof(pfloghdr, rulenr) == 36);
static_assert(offsetof(pfloghdr, uid) == 44);
static_assert(offsetof(pfloghdr, dir) == 60);
static_assert(pfIocSize(DIOCGETSTATUS) == sizeof(pf_status));
static_assert(pfIocSize(DIOCGETSTATUS_V12) == sizeof(pf_status_v12));
