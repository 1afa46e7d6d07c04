#include "PfKernel.h"

#include "PfLog.h"
#include "ProcessInfo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <tuple>

namespace {

constexpr int kMaxAnchorDepth = 32;
constexpr uint32_t kUnknownUid = 2147483647u;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t wallSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <typename T>
bool readRecord(const QByteArray &record, T *out)
{
    if (size_t(record.size()) != sizeof(T))
        return false;
    std::memcpy(out, record.constData(), sizeof(T));
    return true;
}

template <typename T>
void writeRecord(QByteArray &record, const T &value)
{
    record = QByteArray(reinterpret_cast<const char *>(&value), sizeof(T));
}

QString boundedText(const char *s, size_t size)
{
    return QString::fromUtf8(s, qsizetype(strnlen(s, size)));
}

bool sameInterface(const QString &rule, const QString &actual)
{
    if (rule == actual)
        return true;
    // The loopback is "lo0" to the suite and "lo" to Linux.
    const auto isLo = [](const QString &n) { return n == QLatin1String("lo0") || n == QLatin1String("lo"); };
    return isLo(rule) && isLo(actual);
}

bool validTableName(const QString &name)
{
    return !name.isEmpty() && name.size() < 32;
}

} // namespace

size_t PfKernel::FlowKeyHash::operator()(const FlowKey &k) const
{
    uint64_t w[4];
    std::memcpy(w, k.a.bytes.data(), 16);
    std::memcpy(w + 2, k.b.bytes.data(), 16);
    uint64_t h = (uint64_t(k.dir) << 48 | uint64_t(k.af) << 40 | uint64_t(k.proto) << 32 | uint64_t(k.pa) << 16 | k.pb)
        * 0x9E3779B97F4A7C15ull;
    for (uint64_t v : w) {
        h ^= v + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
    }
    return size_t(h ^ (h >> 33));
}

PfKernel::PfKernel()
    : m_clock(steadyMs)
{
    m_rulesets[QString()];
    m_since = wallSeconds();
}

void PfKernel::setInterfaceAddresses(std::vector<IfAddr> addrs)
{
    m_ifaddrs = std::move(addrs);
    m_ifaddrsSet = true;
}

QString PfKernel::normaliseAnchor(const QString &path)
{
    QString p = path.trimmed();
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

PfKernel::Ruleset *PfKernel::findRuleset(const QString &anchor)
{
    auto it = m_rulesets.find(anchor);
    return it == m_rulesets.end() ? nullptr : &it->second;
}

PfKernel::Ruleset &PfKernel::ensureRuleset(const QString &anchor)
{
    m_rulesDirty = true;
    return m_rulesets[anchor];
}

PfTable *PfKernel::lookupTable(const QString &anchor, const QString &name)
{
    // A table that the rule's own anchor only references (never defined nor
    // filled) stands for the main ruleset's table of that name.
    if (Ruleset *rs = findRuleset(anchor)) {
        auto it = rs->tables.find(name);
        if (it != rs->tables.end() && (it->second.defined || anchor.isEmpty()))
            return &it->second;
    }
    if (!anchor.isEmpty()) {
        Ruleset &main = m_rulesets[QString()];
        auto it = main.tables.find(name);
        if (it != main.tables.end())
            return &it->second;
    }
    return nullptr;
}

int PfKernel::request(const Peer &peer, uint32_t code, QByteArray &record, QByteArray *extra, int *error)
{
    *error = 0;
    switch (code) {
    case DIOCSTART:
        if (m_running)
            return (*error = EEXIST), -1;
        m_running = true;
        m_since = wallSeconds();
        return 0;
    case DIOCSTOP:
        if (!m_running)
            return (*error = ENOENT), -1;
        m_running = false;
        m_since = wallSeconds();
        return 0;
    case DIOCOSFPFLUSH:
        return 0;
    case DIOCGETSTATUS:
        return getStatus(record, error, false);
    case DIOCGETSTATUS_V12:
        return getStatus(record, error, true);
    case DIOCGETRULES:
    case DIOCGETRULE:
    case DIOCINSERTRULE:
    case DIOCDELETERULE:
        return getRules(peer, code, record, error);
    case DIOCBEGINADDRS: {
        pfioc_pooladdr pp;
        if (!readRecord(record, &pp))
            return (*error = EINVAL), -1;
        pp.ticket = ++m_poolTicket;
        writeRecord(record, pp);
        return 0;
    }
    case DIOCGETSTATES:
        return getStates(record, extra, error);
    case DIOCKILLSTATES:
        return killStates(record, error);
    case PFPRIV_LOAD:
        return load(peer, record, error);
    case PFPRIV_LISTRULES:
        return listRules(record, error);
    case PFPRIV_TABLES:
        return tables(record, error);
    case PFPRIV_STATUS:
        return status(record);
    case PFPRIV_KILL:
        return kill(record, error);
    case PFPRIV_FLUSH:
        return flush(record, error);
    case PFPRIV_DNCONFIG:
    case PFPRIV_DNFLUSH:
    case PFPRIV_DNSHOW:
        return dummynet(code, record, error);
    case PFPRIV_INJECT:
        return injectRequest(record, error);
    default:
        return (*error = ENOTTY), -1;
    }
}

int PfKernel::getStatus(QByteArray &record, int *error, bool v12)
{
    // The record size belongs to the reported system version; the other one
    // is refused like any request the device does not know.
    const bool wantV12 = ProcessInfo::operatingSystemVersion().majorVersion >= 12;
    if (v12 != wantV12)
        return (*error = ENOTTY), -1;
    auto fill = [&](auto &st) {
        std::memset(&st, 0, sizeof st);
        st.counters[0] = m_match;
        st.scounters[0] = m_searches;
        st.scounters[1] = m_inserts;
        st.scounters[2] = m_removals;
        st.bcounters[0][0] = m_bytes[0];
        st.bcounters[1][0] = m_bytes[1];
        st.since = uint64_t(m_since);
        st.running = m_running ? 1 : 0;
        st.states = uint32_t(m_states.size());
    };
    if (v12) {
        pf_status_v12 st;
        if (size_t(record.size()) != sizeof st)
            return (*error = EINVAL), -1;
        fill(st);
        writeRecord(record, st);
    } else {
        pf_status st;
        if (size_t(record.size()) != sizeof st)
            return (*error = EINVAL), -1;
        fill(st);
        writeRecord(record, st);
    }
    return 0;
}

int PfKernel::getRules(const Peer &peer, uint32_t code, QByteArray &record, int *error)
{
    pfioc_rule pr;
    if (!readRecord(record, &pr))
        return (*error = EINVAL), -1;
    pr.anchor[sizeof pr.anchor - 1] = 0;
    pr.anchor_call[sizeof pr.anchor_call - 1] = 0;
    const QString anchor = normaliseAnchor(boundedText(pr.anchor, sizeof pr.anchor));
    if (pr.rule.action > PF_NODUMMYNET)
        return (*error = EINVAL), -1;
    const PfRule probe = pfRuleFromRecord(pr.rule, nullptr);
    const PfRule::Section sec = probe.section();

    if (code == DIOCINSERTRULE) {
        PfRule rule = pfRuleFromRecord(pr.rule, pr.anchor_call);
        rule.cpid = peer.pid;
        rule.cuid = peer.uid;
        rule.id = m_nextRuleId++;
        rule.evaluations = rule.packets[0] = rule.packets[1] = rule.bytes[0] = rule.bytes[1] = 0;
        rule.statesCur = rule.statesTot = 0;
        QString calledPath;
        if (rule.isAnchor()) {
            QString called = rule.anchorCall;
            if (called.endsWith(QLatin1String("/*")))
                called.chop(2);
            called = normaliseAnchor(called);
            if (called.isEmpty())
                return (*error = EINVAL), -1;
            calledPath = rule.anchorCall.startsWith(QLatin1Char('/')) || anchor.isEmpty()
                ? called
                : anchor + QLatin1Char('/') + called;
        }
        // Rulesets are map nodes: the reference survives the second insert.
        Ruleset &target = ensureRuleset(anchor);
        if (!calledPath.isEmpty())
            ensureRuleset(calledPath);
        target.sections[sec].push_back(rule);
        bumpTicket(target, sec);
        pr.ticket = target.tickets[sec];
        writeRecord(record, pr);
        return 0;
    }

    Ruleset *rs = findRuleset(anchor);
    if (!rs)
        return (*error = EINVAL), -1;
    std::vector<PfRule> &rules = rs->sections[sec];
    switch (code) {
    case DIOCGETRULES:
        pr.nr = uint32_t(rules.size());
        pr.ticket = rs->tickets[sec];
        break;
    case DIOCGETRULE: {
        if (pr.ticket != rs->tickets[sec] || pr.nr >= rules.size())
            return (*error = EBUSY), -1;
        const PfRule &r = rules[pr.nr];
        pfRuleToRecord(r, &pr.rule);
        std::memset(pr.anchor_call, 0, sizeof pr.anchor_call);
        if (r.isAnchor())
            std::strncpy(pr.anchor_call, r.anchorCall.toUtf8().constData(), sizeof pr.anchor_call - 1);
        break;
    }
    case DIOCDELETERULE: {
        const uint64_t id = pr.rule.rule_id;
        auto it = std::find_if(rules.begin(), rules.end(), [id](const PfRule &r) { return id && r.id == id; });
        if (it == rules.end())
            return (*error = EINVAL), -1;
        rules.erase(it);
        bumpTicket(*rs, sec);
        pr.ticket = rs->tickets[sec];
        break;
    }
    }
    writeRecord(record, pr);
    return 0;
}

void PfKernel::fillStateRecord(const State &st, pfsync_state *rec) const
{
    std::memset(rec, 0, sizeof *rec);
    rec->id = st.id;
    std::strncpy(rec->ifname, st.ifname.toLatin1().constData(), sizeof rec->ifname - 1);
    const size_t alen = st.af == PF_AF_INET ? 4 : 16;
    std::memcpy(rec->lan.addr.addr8, st.lan.bytes.data(), alen);
    rec->lan.port = htons(st.lanPort);
    std::memcpy(rec->gwy.addr.addr8, st.gwy.bytes.data(), alen);
    rec->gwy.port = htons(st.gwyPort);
    std::memcpy(rec->ext_lan.addr.addr8, st.ext.bytes.data(), alen);
    rec->ext_lan.port = htons(st.extPort);
    rec->ext_gwy = rec->ext_lan;
    rec->src.state = st.srcState;
    rec->dst.state = st.dstState;
    rec->creation = uint64_t(std::max<int64_t>(0, (now() - st.created) / 1000));
    for (int d = 0; d < 2; ++d) {
        rec->packets[d][0] = uint32_t(st.packets[d] >> 32);
        rec->packets[d][1] = uint32_t(st.packets[d]);
        rec->bytes[d][0] = uint32_t(st.bytes[d] >> 32);
        rec->bytes[d][1] = uint32_t(st.bytes[d]);
    }
    rec->af_lan = st.af;
    rec->af_gwy = st.af;
    rec->proto = st.proto;
    rec->direction = st.direction;
    rec->flowhash = st.flowhash;
}

int PfKernel::getStates(QByteArray &record, QByteArray *extra, int *error)
{
    pfioc_states ps;
    if (!readRecord(record, &ps))
        return (*error = EINVAL), -1;
    const size_t need = m_states.size() * sizeof(pfsync_state);
    if (ps.ps_len == 0) {
        ps.ps_len = uint32_t(need);
    } else {
        const size_t fit = std::min<size_t>(m_states.size(), ps.ps_len / sizeof(pfsync_state));
        if (extra) {
            extra->resize(qsizetype(fit * sizeof(pfsync_state)));
            size_t i = 0;
            for (auto it = m_states.begin(); it != m_states.end() && i < fit; ++it, ++i) {
                pfsync_state rec;
                fillStateRecord(it->second, &rec);
                std::memcpy(extra->data() + i * sizeof rec, &rec, sizeof rec);
            }
        }
        ps.ps_len = uint32_t(fit * sizeof(pfsync_state));
    }
    ps.ps_buf = nullptr;
    writeRecord(record, ps);
    return 0;
}

namespace {

// A kill key: the address under its mask, and the port when the operator
// asks for one.
bool killKeyMatches(const pf_rule_addr &key, uint8_t af, const PfIp &host, uint16_t port)
{
    const size_t n = af == PF_AF_INET ? 4 : 16;
    for (size_t i = 0; i < n; ++i)
        if ((key.addr.addr8[i] & key.mask.addr8[i]) != (host.bytes[i] & key.mask.addr8[i]))
            return false;
    if (key.port_op == PF_OP_EQ && ntohs(key.port[0]) != port)
        return false;
    return true;
}

} // namespace

int PfKernel::killStates(QByteArray &record, int *error)
{
    pfioc_state_kill k;
    if (!readRecord(record, &k))
        return (*error = EINVAL), -1;
    if (k.af != PF_AF_INET && k.af != PF_AF_INET6)
        return (*error = EINVAL), -1;
    k.killed = removeStatesIf([&](const State &st) {
        return st.af == k.af && (!k.proto || k.proto == st.proto) && killKeyMatches(k.src, k.af, st.lan, st.lanPort)
            && killKeyMatches(k.dst, k.af, st.ext, st.extPort);
    });
    writeRecord(record, k);
    return 0;
}

template <typename Pred>
uint32_t PfKernel::removeStatesIf(Pred pred)
{
    uint32_t removed = 0;
    for (auto it = m_states.begin(); it != m_states.end();) {
        auto next = std::next(it);
        if (pred(it->second)) {
            removeState(it);
            ++removed;
        }
        it = next;
    }
    return removed;
}

void PfKernel::removeState(std::map<uint64_t, State>::iterator it)
{
    const State &st = it->second;
    m_flows.erase(st.key);
    if (st.hasWireKey)
        m_flows.erase(st.wireKey);
    auto track = m_srcTrack.find({st.ruleId, st.srcHost});
    if (track != m_srcTrack.end() && track->second.conns > 0)
        --track->second.conns;
    if (PfRule *r = ruleById(st.ruleId))
        if (r->statesCur > 0)
            --r->statesCur;
    ++m_removals;
    m_states.erase(it);
}

PfRule *PfKernel::ruleById(uint64_t id)
{
    if (m_rulesDirty) {
        m_ruleIndex.clear();
        for (auto &[name, rs] : m_rulesets)
            for (auto &sec : rs.sections)
                for (PfRule &r : sec)
                    m_ruleIndex[r.id] = &r;
        m_rulesDirty = false;
    }
    auto it = m_ruleIndex.find(id);
    return it == m_ruleIndex.end() ? nullptr : it->second;
}

int PfKernel::load(const Peer &peer, QByteArray &record, int *error)
{
    ++m_tablesGen;
    PfLoadRequest req;
    if (!pfDecode(record, req))
        return (*error = EINVAL), -1;
    // Check everything first: a load is one transaction.
    std::map<QString, const PfRulesetLoad *> byAnchor;
    for (const PfRulesetLoad &rl : req.rulesets) {
        const QString a = normaliseAnchor(rl.anchor);
        if (byAnchor.count(a))
            return (*error = EINVAL), -1;
        byAnchor[a] = &rl;
        for (const PfTableDef &t : rl.tables) {
            if (!validTableName(t.name))
                return (*error = EINVAL), -1;
            for (const PfIp &ip : t.entries)
                if (ip.af != PF_AF_INET && ip.af != PF_AF_INET6)
                    return (*error = EINVAL), -1;
        }
        for (const PfRule &r : rl.rules)
            if (r.isAnchor() && normaliseAnchor(r.anchorCall.endsWith(QLatin1String("/*")) ? r.anchorCall.chopped(2)
                                                                                           : r.anchorCall)
                                    .isEmpty())
                return (*error = EINVAL), -1;
    }
    const qint64 limit = req.tableEntriesLimit >= 0 ? req.tableEntriesLimit : m_tableEntriesLimit;
    qint64 total = 0;
    for (auto &[name, rs] : m_rulesets)
        for (auto &[tname, t] : rs.tables) {
            auto loading = byAnchor.find(name);
            bool replaced = false;
            if (loading != byAnchor.end())
                for (const PfTableDef &d : loading->second->tables)
                    replaced |= d.defined && d.name == tname;
            if (!replaced)
                total += qint64(t.size());
        }
    for (const PfRulesetLoad &rl : req.rulesets)
        for (const PfTableDef &t : rl.tables)
            if (t.defined)
                total += qint64(t.entries.size());
    if (total > limit)
        return (*error = ENOMEM), -1;

    m_tableEntriesLimit = limit;
    if (byAnchor.count(QString()))
        m_skip = req.skipInterfaces;
    for (auto &[anchor, rl] : byAnchor) {
        Ruleset &rs = ensureRuleset(anchor);
        for (auto &sec : rs.sections)
            sec.clear();
        for (PfRule r : rl->rules) {
            r.cpid = peer.pid;
            r.cuid = peer.uid;
            r.id = m_nextRuleId++;
            r.evaluations = r.packets[0] = r.packets[1] = r.bytes[0] = r.bytes[1] = 0;
            r.statesCur = r.statesTot = 0;
            rs.sections[r.section()].push_back(r);
        }
        for (int s = 0; s < PfRule::SectionCount; ++s)
            ++rs.tickets[s];
        for (const PfTableDef &t : rl->tables) {
            PfTable &table = rs.tables[t.name];
            if (t.defined) {
                table.replace(t.entries);
                table.defined = true;
            }
        }
    }
    // Anchors called by the new rules exist from now on, empty if nothing
    // loads them.
    for (auto &[anchor, rl] : byAnchor)
        for (const PfRule &r : rl->rules)
            if (r.isAnchor()) {
                QString called = r.anchorCall;
                if (called.endsWith(QLatin1String("/*")))
                    called.chop(2);
                const QString path = anchor.isEmpty() || called.startsWith(QLatin1Char('/'))
                    ? normaliseAnchor(called)
                    : anchor + QLatin1Char('/') + normaliseAnchor(called);
                ensureRuleset(path);
            }
    m_rulesDirty = true;
    record.clear();
    return 0;
}

int PfKernel::listRules(QByteArray &record, int *error)
{
    QString anchor;
    quint8 section = 0;
    if (!pfDecode(record, anchor, section) || section >= PfRule::SectionCount)
        return (*error = EINVAL), -1;
    Ruleset *rs = findRuleset(normaliseAnchor(anchor));
    if (!rs)
        return (*error = ENOENT), -1;
    record = pfEncode(rs->sections[section]);
    return 0;
}

int PfKernel::tables(QByteArray &record, int *error)
{
    ++m_tablesGen;
    quint8 op = 0;
    QString anchorText, name;
    std::vector<PfIp> entries;
    if (!pfDecode(record, op, anchorText, name, entries) || op > quint8(PfTableOp::FlushAll))
        return (*error = EINVAL), -1;
    for (const PfIp &ip : entries)
        if (ip.af != PF_AF_INET && ip.af != PF_AF_INET6)
            return (*error = EINVAL), -1;
    const QString anchor = normaliseAnchor(anchorText);
    const auto tableOp = PfTableOp(op);
    if (tableOp == PfTableOp::List) {
        std::vector<QString> names;
        if (Ruleset *rs = findRuleset(anchor))
            for (auto &[n, t] : rs->tables)
                names.push_back(n);
        record = pfEncode(names);
        return 0;
    }
    if (tableOp == PfTableOp::FlushAll) {
        Ruleset *rs = findRuleset(anchor);
        const quint32 n = rs ? quint32(rs->tables.size()) : 0;
        if (rs)
            rs->tables.clear();
        record = pfEncode(n);
        return 0;
    }
    if (!validTableName(name))
        return (*error = EINVAL), -1;
    Ruleset *rs = findRuleset(anchor);
    PfTable *table = nullptr;
    if (rs) {
        auto it = rs->tables.find(name);
        if (it != rs->tables.end())
            table = &it->second;
    }
    if (!table && (tableOp == PfTableOp::Replace || tableOp == PfTableOp::Add)) {
        table = &ensureRuleset(anchor).tables[name];
        table->defined = true;
    }
    if (!table)
        return (*error = ESRCH), -1;
    if (tableOp == PfTableOp::Replace || tableOp == PfTableOp::Add)
        table->defined = true;
    qint64 others = 0;
    for (auto &[an, r] : m_rulesets)
        for (auto &[tn, t] : r.tables)
            if (&t != table)
                others += qint64(t.size());
    switch (tableOp) {
    case PfTableOp::Show: {
        std::vector<PfIp> out(table->entries().begin(), table->entries().end());
        record = pfEncode(out);
        return 0;
    }
    case PfTableOp::Flush: {
        const quint32 n = quint32(table->size());
        table->clear();
        record = pfEncode(n);
        return 0;
    }
    case PfTableOp::Replace: {
        std::set<PfIp> next(entries.begin(), entries.end());
        if (others + qint64(next.size()) > m_tableEntriesLimit)
            return (*error = ENOMEM), -1;
        quint32 added = 0, deleted = 0;
        for (const PfIp &ip : next)
            added += table->entries().count(ip) ? 0 : 1;
        for (const PfIp &ip : table->entries())
            deleted += next.count(ip) ? 0 : 1;
        table->replace(entries);
        record = pfEncode(added, deleted);
        return 0;
    }
    case PfTableOp::Delete: {
        quint32 deleted = 0;
        for (const PfIp &ip : entries)
            deleted += table->remove(ip) ? 1 : 0;
        record = pfEncode(deleted);
        return 0;
    }
    case PfTableOp::Add: {
        quint32 added = 0;
        for (const PfIp &ip : entries) {
            if (others + qint64(table->size()) >= m_tableEntriesLimit)
                return (*error = ENOMEM), -1;
            added += table->add(ip) ? 1 : 0;
        }
        record = pfEncode(added);
        return 0;
    }
    default:
        return (*error = EINVAL), -1;
    }
}

int PfKernel::status(QByteArray &record)
{
    record = pfEncode(m_running, qint64(m_since), quint32(m_states.size()), quint64(m_searches),
                      quint64(m_inserts), quint64(m_removals), quint64(m_match),
                      quint64(m_srcLimit));
    return 0;
}

int PfKernel::kill(QByteArray &record, int *error)
{
    PfIp src, dst;
    if (!pfDecode(record, src, dst) || !src.af || src.af != dst.af)
        return (*error = EINVAL), -1;
    std::set<PfIp> sources, dests;
    const quint32 killed = removeStatesIf([&](const State &st) {
        if (st.af != src.af || !src.contains(st.lan) || !dst.contains(st.ext))
            return false;
        sources.insert(st.lan);
        dests.insert(st.ext);
        return true;
    });
    record = pfEncode(killed, quint32(sources.size()), quint32(dests.size()));
    return 0;
}

int PfKernel::flush(QByteArray &record, int *error)
{
    ++m_tablesGen;
    quint8 what = 0;
    if (!pfDecode(record, what))
        return (*error = EINVAL), -1;
    quint32 tablesDeleted = 0, statesCleared = 0;
    if (what & 4) {
        statesCleared = quint32(m_states.size());
        m_removals += m_states.size();
        m_states.clear();
        m_flows.clear();
        m_srcTrack.clear();
    }
    if (what & 2)
        for (auto &[n, rs] : m_rulesets) {
            tablesDeleted += quint32(rs.tables.size());
            rs.tables.clear();
        }
    if (what & 1) {
        // Every anchor goes; tables go with them unless kept above.
        std::map<QString, Ruleset> kept;
        if (!(what & 2))
            for (auto &[n, rs] : m_rulesets)
                if (!rs.tables.empty())
                    kept[n].tables = std::move(rs.tables);
        for (auto &[n, rs] : kept)
            for (int s = 0; s < PfRule::SectionCount; ++s)
                rs.tickets[s] = m_rulesets[n].tickets[s] + 1;
        uint32_t mainTickets[PfRule::SectionCount];
        for (int s = 0; s < PfRule::SectionCount; ++s)
            mainTickets[s] = m_rulesets[QString()].tickets[s] + 1;
        m_rulesets = std::move(kept);
        Ruleset &main = m_rulesets[QString()];
        for (int s = 0; s < PfRule::SectionCount; ++s)
            main.tickets[s] = mainTickets[s];
        m_rulesDirty = true;
    }
    record = pfEncode(tablesDeleted, statesCleared);
    return 0;
}

int PfKernel::dummynet(uint32_t code, QByteArray &record, int *error)
{
    if (code == PFPRIV_DNFLUSH) {
        m_pipes.clear();
        m_queues.clear();
        record.clear();
        return 0;
    }
    if (code == PFPRIV_DNSHOW) {
        std::vector<DnPipe> pipes;
        std::vector<DnQueue> queues;
        for (auto &[n, p] : m_pipes)
            pipes.push_back(p);
        for (auto &[n, q] : m_queues)
            queues.push_back(q);
        record = pfEncode(pipes, queues);
        return 0;
    }
    std::vector<DnPipe> pipes;
    std::vector<DnQueue> queues;
    if (!pfDecode(record, pipes, queues))
        return (*error = EINVAL), -1;
    for (const DnPipe &p : pipes)
        if (p.nr == 0 || p.nr > 65535)
            return (*error = EINVAL), -1;
    for (const DnQueue &q : queues)
        if (q.nr == 0 || q.nr > 65535 || q.pipe == 0 || q.weight == 0 || q.weight > 100)
            return (*error = EINVAL), -1;
    for (const DnPipe &p : pipes)
        m_pipes[p.nr] = p;
    for (const DnQueue &q : queues)
        m_queues[q.nr] = q;
    record.clear();
    return 0;
}

int PfKernel::injectRequest(QByteArray &record, int *error)
{
    PfPacket p;
    if (!pfDecode(record, p))
        return (*error = EINVAL), -1;
    record = pfEncode(inject(p));
    return 0;
}

// ---- packet path ----

bool PfKernel::addrMatches(const PfAddr &a, const PfTable *table, const PfIp &host)
{
    bool hit = false;
    switch (a.kind) {
    case PfAddr::Any: hit = true; break;
    case PfAddr::Block: hit = a.ip.contains(host); break;
    case PfAddr::Table:
        hit = table && table->contains(host);
        break;
    case PfAddr::DynIf:
    case PfAddr::IfAddr:
        for (const IfAddr &ia : interfaceAddresses()) {
            if (!sameInterface(a.name, ia.name) || ia.ip.af != host.af)
                continue;
            if (a.network ? ia.ip.contains(host) : std::equal(ia.ip.bytes.begin(), ia.ip.bytes.end(), host.bytes.begin())) {
                hit = true;
                break;
            }
        }
        break;
    case PfAddr::NoRoute:
    case PfAddr::UrpfFailed:
        // Injected packets always have a route and come in on the right
        // interface.
        hit = false;
        break;
    }
    return hit != a.neg;
}

const std::vector<PfKernel::IfAddr> &PfKernel::interfaceAddresses()
{
    if (!m_ifaddrsSet) {
        std::vector<IfAddr> found;
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs *i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr || !i->ifa_netmask)
                    continue;
                const int fam = i->ifa_addr->sa_family;
                if (fam != AF_INET && fam != AF_INET6)
                    continue;
                IfAddr ia;
                ia.name = QString::fromLatin1(i->ifa_name);
                const uint8_t *addr = fam == AF_INET
                    ? reinterpret_cast<const uint8_t *>(&reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr)
                    : reinterpret_cast<const uint8_t *>(&reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr);
                const uint8_t *mask = fam == AF_INET
                    ? reinterpret_cast<const uint8_t *>(&reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr)
                    : reinterpret_cast<const uint8_t *>(
                          &reinterpret_cast<sockaddr_in6 *>(i->ifa_netmask)->sin6_addr);
                ia.ip = pfHostIp(uint8_t(pfAfFromNative(fam)), addr);
                int bits = 0;
                for (int b = 0; b < (fam == AF_INET ? 4 : 16); ++b)
                    bits += __builtin_popcount(mask[b]);
                ia.ip.prefix = uint8_t(bits);
                found.push_back(ia);
            }
            freeifaddrs(list);
        }
        setInterfaceAddresses(std::move(found));
    }
    return m_ifaddrs;
}

bool PfKernel::redirectAddress(const PfAddr &target, uint8_t af, PfIp *out)
{
    if (target.kind == PfAddr::Block) {
        if (target.ip.af != af)
            return false;
        *out = target.ip;
        out->prefix = uint8_t(out->maxPrefix());
        return true;
    }
    if (target.kind == PfAddr::DynIf || target.kind == PfAddr::IfAddr)
        for (const IfAddr &ia : interfaceAddresses())
            if (sameInterface(target.name, ia.name) && ia.ip.af == af) {
                *out = ia.ip;
                out->prefix = uint8_t(out->maxPrefix());
                return true;
            }
    return false;
}

// Translation rules: the first match decides; "no nat"/"no rdr" stops.
const PfRule *PfKernel::evalTranslation(const QString &anchor, PfRule::Section sec, const PfPacket &p, int depth,
                                        bool *stop)
{
    Ruleset *rs = depth > kMaxAnchorDepth ? nullptr : findRuleset(anchor);
    if (!rs)
        return nullptr;
    for (const PfRule &r : rs->sections[sec]) {
        if (!ruleMatches(r, anchor, p))
            continue;
        if (r.kind == PfRule::NatAnchor || r.kind == PfRule::RdrAnchor) {
            QString name = r.anchorCall;
            if (name.endsWith(QLatin1String("/*")))
                name.chop(2);
            const QString path = anchor.isEmpty() || name.startsWith(QLatin1Char('/'))
                ? normaliseAnchor(name)
                : anchor + QLatin1Char('/') + normaliseAnchor(name);
            if (const PfRule *hit = evalTranslation(path, sec, p, depth + 1, stop))
                return hit;
            if (*stop)
                return nullptr;
            continue;
        }
        if (r.kind == PfRule::NoNat || r.kind == PfRule::NoRdr) {
            *stop = true;
            return nullptr;
        }
        return &r;
    }
    return nullptr;
}

bool PfKernel::ruleMatches(const PfRule &r, const QString &anchor, const PfPacket &p)
{
    return headerMatches(r, p) && bodyMatches(r, anchor, p);
}

bool PfKernel::headerMatches(const PfRule &r, const PfPacket &p)
{
    if (r.direction != PF_INOUT && r.direction != p.direction)
        return false;
    if (!r.ifname.isEmpty() && sameInterface(r.ifname, p.ifname) == r.ifneg)
        return false;
    if (r.af && r.af != p.af)
        return false;
    if (r.proto && r.proto != p.proto)
        return false;
    return true;
}

bool PfKernel::bodyMatches(const PfRule &r, const QString &anchor, const PfPacket &p)
{
    if (r.tableGen != m_tablesGen) {
        r.srcTable = r.src.kind == PfAddr::Table ? lookupTable(anchor, r.src.name) : nullptr;
        r.dstTable = r.dst.kind == PfAddr::Table ? lookupTable(anchor, r.dst.name) : nullptr;
        r.tableGen = m_tablesGen;
    }
    // "any" is the common case; it needs no call.
    const bool srcAny = r.src.kind == PfAddr::Any && !r.src.neg, dstAny = r.dst.kind == PfAddr::Any && !r.dst.neg;
    if ((!srcAny && !addrMatches(r.src, static_cast<const PfTable *>(r.srcTable), p.src))
        || (!dstAny && !addrMatches(r.dst, static_cast<const PfTable *>(r.dstTable), p.dst)))
        return false;
    const bool hasPorts = p.proto == IPPROTO_TCP || p.proto == IPPROTO_UDP;
    if (r.sport.op != PF_OP_NONE && (!hasPorts || !r.sport.matches(p.sport)))
        return false;
    if (r.dport.op != PF_OP_NONE && (!hasPorts || !r.dport.matches(p.dport)))
        return false;
    if (p.proto == IPPROTO_TCP) {
        uint8_t f = 0, fs = 0;
        if (r.effectiveFlags(&f, &fs) && (p.tcpFlags & fs) != f)
            return false;
    }
    if (r.icmpType >= 0 && ((p.proto != IPPROTO_ICMP && p.proto != IPPROTO_ICMPV6) || p.icmpType != r.icmpType))
        return false;
    if (r.hasUser) {
        if (p.uid < 0)
            return false;
        const uint64_t u = uint64_t(p.uid);
        switch (r.userOp) {
        case PF_OP_EQ: if (u != r.uid) return false; break;
        case PF_OP_NE: if (u == r.uid) return false; break;
        case PF_OP_LT: if (u >= r.uid) return false; break;
        case PF_OP_LE: if (u > r.uid) return false; break;
        case PF_OP_GT: if (u <= r.uid) return false; break;
        case PF_OP_GE: if (u < r.uid) return false; break;
        default: return false;
        }
    }
    // Injected packets carry no tags.
    if (!r.tagged.isEmpty())
        return false;
    return true;
}

bool PfKernel::evalCall(const QString &parent, const PfRule &call, const PfPacket &p, Match *m, int depth, int callNr)
{
    if (depth > kMaxAnchorDepth)
        return false;
    QString name = call.anchorCall;
    const bool wildcard = name.endsWith(QLatin1String("/*"));
    if (wildcard)
        name.chop(2);
    const QString base = normaliseAnchor(name);
    const QString path = parent.isEmpty() || name.startsWith(QLatin1Char('/')) ? base : parent + QLatin1Char('/') + base;
    if (!wildcard)
        return evalRuleset(path, p, m, depth, callNr);
    // "name/*" evaluates the anchors directly below name.
    const QString prefix = path + QLatin1Char('/');
    std::vector<QString> children;
    for (auto it = m_rulesets.lower_bound(prefix); it != m_rulesets.end() && it->first.startsWith(prefix); ++it)
        if (!it->first.mid(prefix.size()).contains(QLatin1Char('/')))
            children.push_back(it->first);
    for (const QString &child : children)
        if (evalRuleset(child, p, m, depth, callNr))
            return true;
    return false;
}

bool PfKernel::evalRuleset(const QString &anchor, const PfPacket &p, Match *m, int depth, int callNr)
{
    Ruleset *rs = findRuleset(anchor);
    if (!rs)
        return false;
    std::vector<PfRule> &rules = rs->sections[PfRule::SecFilter];
    if (rs->skipTicket != rs->tickets[PfRule::SecFilter] || rs->skip.size() != rules.size()) {
        auto sameHeader = [](const PfRule &a, const PfRule &b) {
            return a.direction == b.direction && a.ifname == b.ifname && a.ifneg == b.ifneg && a.af == b.af
                && a.proto == b.proto;
        };
        rs->skip.assign(rules.size(), uint32_t(rules.size()));
        for (size_t i = rules.size(); i-- > 0;)
            if (i + 1 < rules.size())
                rs->skip[i] = sameHeader(rules[i], rules[i + 1]) ? rs->skip[i + 1] : uint32_t(i + 1);
        rs->skipTicket = rs->tickets[PfRule::SecFilter];
    }
    for (size_t i = 0; i < rules.size();) {
        PfRule &r = rules[i];
        ++r.evaluations;
        if (!headerMatches(r, p)) {
            // The rules up to the skip step fail the same way.
            i = rs->skip[i];
            continue;
        }
        if (!bodyMatches(r, anchor, p)) {
            ++i;
            continue;
        }
        if (r.kind == PfRule::AnchorCall) {
            const PfRule *before = m->rule;
            const int nr = depth == 0 ? int(i) : callNr;
            if (evalCall(anchor, r, p, m, depth + 1, nr))
                return true;
            if (r.quick && m->rule != before)
                return true;
            ++i;
            continue;
        }
        m->rule = &r;
        m->anchor = anchor;
        m->nr = int(i);
        m->callNr = callNr;
        if (r.quick)
            return true;
        ++i;
    }
    return false;
}

void PfKernel::countRule(PfRule *r, const PfPacket &p)
{
    const int d = p.direction == PF_OUT ? 1 : 0;
    ++r->packets[d];
    r->bytes[d] += p.length;
}

void PfKernel::killStatesFrom(const PfIp &src, uint64_t ruleId)
{
    removeStatesIf([&](const State &st) { return st.srcHost == src && (ruleId == 0 || st.ruleId == ruleId); });
}

void PfKernel::advanceState(State &st, const PfPacket &p, bool fromOpener)
{
    uint8_t &self = fromOpener ? st.srcState : st.dstState;
    uint8_t &peer = fromOpener ? st.dstState : st.srcState;
    if (st.proto != IPPROTO_TCP) {
        self = PFUDPS_MULTIPLE;
        if (!fromOpener || peer == PFUDPS_MULTIPLE)
            peer = std::max(peer, uint8_t(PFUDPS_SINGLE));
        if (!fromOpener)
            st.srcState = st.dstState = PFUDPS_MULTIPLE;
        return;
    }
    const uint8_t f = p.tcpFlags;
    if (f & TH_RST) {
        self = peer = TCPS_TIME_WAIT;
        return;
    }
    if (f & TH_FIN) {
        self = peer >= TCPS_FIN_WAIT_1 ? TCPS_CLOSING : TCPS_FIN_WAIT_1;
        if (peer == TCPS_ESTABLISHED)
            peer = TCPS_CLOSE_WAIT;
        return;
    }
    if ((f & TH_SYN) && (f & TH_ACK) && !fromOpener) {
        self = TCPS_SYN_SENT;
        return;
    }
    if ((f & TH_ACK) && self < TCPS_ESTABLISHED && peer >= TCPS_SYN_SENT && peer < TCPS_ESTABLISHED) {
        self = peer = TCPS_ESTABLISHED;
        return;
    }
    if ((f & TH_ACK) && peer >= TCPS_FIN_WAIT_1 && self >= TCPS_CLOSE_WAIT)
        peer = TCPS_FIN_WAIT_2;
}

PfInjectResult PfKernel::inject(const PfPacket &in)
{
    PfInjectResult res;
    PfPacket p = in;
    const uint32_t l4 = p.proto == IPPROTO_TCP ? 20 : (p.proto == IPPROTO_UDP || p.proto == IPPROTO_ICMP
                                                         || p.proto == IPPROTO_ICMPV6) ? 8 : 0;
    const uint32_t headers = (p.af == PF_AF_INET ? 20 : 40) + l4;
    if (p.length < headers)
        p.length = headers;
    p.src.prefix = uint8_t(p.src.maxPrefix());
    p.dst.prefix = uint8_t(p.dst.maxPrefix());
    const int d = p.direction == PF_OUT ? 1 : 0;
    m_bytes[d] += p.length;
    if (!m_running || std::any_of(m_skip.begin(), m_skip.end(), [&](const QString &n) { return sameInterface(n, p.ifname); })) {
        ++m_packets[d][0];
        return res;   // a disabled PF, or a skipped interface, passes everything
    }

    ++m_searches;
    const bool ports = p.proto == IPPROTO_TCP || p.proto == IPPROTO_UDP;
    const uint8_t otherDir = p.direction == PF_OUT ? PF_IN : PF_OUT;
    FlowKey fwd{p.direction, p.af, p.proto, p.src, p.dst, ports ? p.sport : uint16_t(0), ports ? p.dport : uint16_t(0)};
    FlowKey rev{otherDir, p.af, p.proto, p.dst, p.src, fwd.pb, fwd.pa};
    bool fromOpener = true;
    auto flow = m_flows.find(fwd);
    if (flow == m_flows.end()) {
        flow = m_flows.find(rev);
        fromOpener = false;
    }
    if (flow != m_flows.end()) {
        State &st = m_states[flow->second];
        advanceState(st, p, fromOpener);
        const int sd = fromOpener ? 0 : 1;
        ++st.packets[sd];
        st.bytes[sd] += p.length;
        if (PfRule *r = ruleById(st.ruleId))
            countRule(r, p);
        ++m_packets[d][0];
        res.stateMatched = true;
        return res;
    }

    // Outbound packets may be translated by nat, inbound ones by rdr; the
    // filter rules see the translated packet.
    const PfPacket wire = p;
    bool stop = false;
    const PfRule *tr = evalTranslation(QString(), p.direction == PF_OUT ? PfRule::SecNat : PfRule::SecRdr, p, 0, &stop);
    PfIp translated;
    if (tr && !redirectAddress(tr->redirect, p.af, &translated))
        tr = nullptr;
    if (tr && tr->kind == PfRule::Nat) {
        p.src = translated;
    } else if (tr && tr->kind == PfRule::Rdr) {
        p.dst = translated;
        if (ports && tr->redirectPort.op == PF_OP_EQ)
            p.dport = tr->redirectPort.a;
        else if (ports && tr->redirectPort.op == PF_OP_RRG && tr->dport.op == PF_OP_RRG)
            p.dport = uint16_t(tr->redirectPort.a + (p.dport - tr->dport.a));
    }

    Match m;
    evalRuleset(QString(), p, &m, 0, -1);
    if (!m.rule) {
        ++m_packets[d][0];
        return res;
    }
    ++m_match;
    PfRule *r = m.rule;
    countRule(r, p);
    res.anchor = m.anchor;
    res.ruleNr = m.nr;
    if (r->kind == PfRule::Block) {
        res.pass = false;
        ++m_packets[d][1];
        if (r->log) {
            writeLog(p, m, false);
            res.logged = true;
        }
        return res;
    }

    const bool stateful = r->effectiveState() != PfRule::StateNone;
    if (stateful && (r->maxSrcConn >= 0 || r->maxSrcConnRate >= 0)) {
        SrcTrack &track = m_srcTrack[{r->id, wire.src}];
        bool over = r->maxSrcConn >= 0 && track.conns + 1 > uint32_t(r->maxSrcConn);
        if (r->maxSrcConnRate >= 0) {
            const int64_t t = now();
            const int64_t window = int64_t(r->maxSrcConnRateSeconds) * 1000;
            while (!track.opened.empty() && t - track.opened.front() >= window)
                track.opened.pop_front();
            track.opened.push_back(t);
            over |= track.opened.size() > size_t(r->maxSrcConnRate);
        }
        if (over) {
            ++m_srcLimit;
            res.overloaded = true;
            res.pass = false;
            if (!r->overloadTable.isEmpty()) {
                // The overload table is the one in the rule's own anchor.
                ++m_tablesGen;
                PfTable &t = ensureRuleset(m.anchor).tables[r->overloadTable];
                t.defined = true;
                t.add(wire.src);
                if (r->overloadFlush)
                    killStatesFrom(wire.src, r->overloadFlush == 2 ? 0 : r->id);
            }
            ++m_packets[d][1];
            if (r->log) {
                writeLog(p, m, false);
                res.logged = true;
            }
            return res;
        }
    }
    ++m_packets[d][0];
    if (stateful) {
        State st;
        st.id = m_nextStateId++;
        st.ifname = p.ifname;
        st.af = p.af;
        st.proto = p.proto;
        st.direction = p.direction;
        const bool out = p.direction == PF_OUT;
        const uint16_t sp = ports ? p.sport : 0, dp = ports ? p.dport : 0;
        // wire: the packet as it came; p: as the filter saw it (translated).
        st.lan = out ? wire.src : p.dst;
        st.lanPort = out ? fwd.pa : dp;
        st.gwy = out ? p.src : wire.dst;
        st.gwyPort = out ? sp : fwd.pb;
        st.ext = out ? p.dst : p.src;
        st.extPort = out ? dp : sp;
        st.srcHost = wire.src;
        st.key = fwd;
        if (tr) {
            // Replies carry the translated address: find them by it.
            st.hasWireKey = true;
            st.wireKey = out ? FlowKey{PF_OUT, p.af, p.proto, p.src, p.dst, sp, dp}
                             : FlowKey{PF_IN, p.af, p.proto, p.src, p.dst, sp, dp};
            m_flows[st.wireKey] = st.id;
        }
        if (p.proto == IPPROTO_TCP) {
            st.srcState = TCPS_SYN_SENT;
            st.dstState = TCPS_CLOSED;
        } else {
            st.srcState = PFUDPS_SINGLE;
            st.dstState = PFUDPS_NO_TRAFFIC;
        }
        st.created = now();
        st.packets[0] = 1;
        st.bytes[0] = p.length;
        st.ruleId = r->id;
        // The flow hash keys the suite's views: non-zero, distinct for
        // distinct flows, and shared by the two states of one forwarded flow.
        FlowKey flow = fwd;
        flow.dir = 0;
        if (std::tie(flow.b, flow.pb) < std::tie(flow.a, flow.pa)) {
            std::swap(flow.a, flow.b);
            std::swap(flow.pa, flow.pb);
        }
        const uint64_t h = FlowKeyHash{}(flow);
        st.flowhash = uint32_t(h ^ (h >> 32)) | 1u;
        m_flows[fwd] = st.id;
        m_states.emplace(st.id, std::move(st));
        ++m_inserts;
        ++r->statesCur;
        ++r->statesTot;
        if (r->maxSrcConn >= 0 || r->maxSrcConnRate >= 0)
            ++m_srcTrack[{r->id, wire.src}].conns;
        res.stateCreated = true;
    }
    if (r->log) {
        writeLog(p, m, true);
        res.logged = true;
    }
    return res;
}

namespace {

uint16_t checksum(const uint8_t *data, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (n & 1)
        sum += uint32_t(data[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

QByteArray buildPacket(const PfPacket &p)
{
    QByteArray l4;
    if (p.proto == IPPROTO_TCP) {
        uint8_t t[20] = {};
        t[0] = uint8_t(p.sport >> 8); t[1] = uint8_t(p.sport);
        t[2] = uint8_t(p.dport >> 8); t[3] = uint8_t(p.dport);
        t[12] = 5 << 4;
        t[13] = p.tcpFlags;
        t[14] = 0xFF; t[15] = 0xFF;
        l4 = QByteArray(reinterpret_cast<char *>(t), 20);
    } else if (p.proto == IPPROTO_UDP) {
        const uint32_t ulen = std::min<uint32_t>(p.length - (p.af == PF_AF_INET ? 20 : 40), 0xFFFF);
        uint8_t u[8] = {uint8_t(p.sport >> 8), uint8_t(p.sport), uint8_t(p.dport >> 8), uint8_t(p.dport),
                        uint8_t(ulen >> 8), uint8_t(ulen), 0, 0};
        l4 = QByteArray(reinterpret_cast<char *>(u), 8);
    } else if (p.proto == IPPROTO_ICMP || p.proto == IPPROTO_ICMPV6) {
        uint8_t c[8] = {uint8_t(p.icmpType < 0 ? 0 : p.icmpType), 0, 0, 0, 0, 0, 0, 0};
        const uint16_t cs = checksum(c, 8);
        c[2] = uint8_t(cs >> 8);
        c[3] = uint8_t(cs);
        l4 = QByteArray(reinterpret_cast<char *>(c), 8);
    }
    QByteArray ip;
    if (p.af == PF_AF_INET) {
        uint8_t h[20] = {};
        const uint32_t total = std::min<uint32_t>(p.length, 0xFFFF);
        h[0] = 0x45;
        h[2] = uint8_t(total >> 8); h[3] = uint8_t(total);
        h[8] = 64;
        h[9] = p.proto;
        std::memcpy(h + 12, p.src.bytes.data(), 4);
        std::memcpy(h + 16, p.dst.bytes.data(), 4);
        const uint16_t cs = checksum(h, 20);
        h[10] = uint8_t(cs >> 8); h[11] = uint8_t(cs);
        ip = QByteArray(reinterpret_cast<char *>(h), 20);
    } else {
        uint8_t h[40] = {};
        const uint32_t payload = std::min<uint32_t>(p.length - 40, 0xFFFF);
        h[0] = 0x60;
        h[4] = uint8_t(payload >> 8); h[5] = uint8_t(payload);
        h[6] = p.proto;
        h[7] = 64;
        std::memcpy(h + 8, p.src.bytes.data(), 16);
        std::memcpy(h + 24, p.dst.bytes.data(), 16);
        ip = QByteArray(reinterpret_cast<char *>(h), 40);
    }
    return ip + l4;
}

} // namespace

void PfKernel::writeLog(const PfPacket &p, const Match &m, bool pass)
{
    if (!m_logSink)
        return;
    pfloghdr h;
    std::memset(&h, 0, sizeof h);
    h.length = PFLOG_HDRLEN;
    h.af = p.af;
    h.action = pass ? PFLOG_PASS : PFLOG_BLOCK;
    h.reason = 0;
    std::strncpy(h.ifname, p.ifname.toLatin1().constData(), sizeof h.ifname - 1);
    if (m.anchor.isEmpty()) {
        h.rulenr = htonl(uint32_t(m.nr));
        h.subrulenr = 0xFFFFFFFFu;
    } else {
        std::strncpy(h.ruleset, m.anchor.toLatin1().constData(), sizeof h.ruleset - 1);
        h.rulenr = htonl(uint32_t(m.callNr));
        h.subrulenr = htonl(uint32_t(m.nr));
    }
    h.uid = p.uid >= 0 ? uint32_t(p.uid) : kUnknownUid;
    h.pid = -1;
    h.rule_uid = m.rule->cuid;
    h.rule_pid = m.rule->cpid;
    h.dir = p.direction;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    m_logSink(pflogPcapRecord(h, buildPacket(p), p.length, tv.tv_sec, int32_t(tv.tv_usec)));
}
