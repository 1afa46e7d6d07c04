/*
 * Answers device requests by their code, changing the PF state held in the object and writing the
 * reply into the same record. request passes most codes to one handler each; start, stop, status
 * and flush are carried out here. Handlers return 0, or -1 with *error set. Rulesets are keyed by
 * anchor path, with the empty path for the main one, and their tickets must keep moving forward
 * when rules change.
 */
#include "PfKernel.h"
#include "PfKernelSupport.h"

#include "PfLog.h"
#include "platform/foundation/ProcessInfo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <tuple>

using namespace pfkernel;

// Equal keys give equal hashes because every input is part of the key's comparison; address fields
// other than the bytes are left out and just cause collisions. Direction, family, protocol and the
// two ports occupy separate bits of the first word.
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
    // Folds the high bits down, since a hash table may pick its bucket from the low ones.
    return size_t(h ^ (h >> 33));
}

PfKernel::PfKernel()
    : m_clock(steadyMs)
{
    // Creates the main ruleset, so looking up the empty path finds one from the start.
    m_rulesets[QString()];
    m_since = wallSeconds();
}

void PfKernel::setInterfaceAddresses(std::vector<IfAddr> addrs)
{
    m_ifaddrs = std::move(addrs);
    m_ifaddrsSet = true;
}

// "/a/b/" becomes "a/b", and "/" becomes the empty path of the main ruleset. Without this, one
// anchor could be stored under several keys.
QString PfKernel::normaliseAnchor(const QString &path)
{
    QString p = path.trimmed();
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

// Looks up without creating, so asking about an unknown anchor leaves no empty ruleset behind. The
// pointer is good until the ruleset is removed, as flush may do.
PfKernel::Ruleset *PfKernel::findRuleset(const QString &anchor)
{
    auto it = m_rulesets.find(anchor);
    return it == m_rulesets.end() ? nullptr : &it->second;
}

// Marks the rules as changed even if the ruleset already exists, so use findRuleset for reading.
PfKernel::Ruleset &PfKernel::ensureRuleset(const QString &anchor)
{
    m_rulesDirty = true;
    return m_rulesets[anchor];
}

int PfKernel::request(const Peer &peer, uint32_t code, QByteArray &record, QByteArray *extra, int *error)
{
    *error = 0;
    switch (code) {
    // Starting twice answers EEXIST and stopping twice ENOENT. m_since moves only on a real
    // change, so it tells how long the current condition has lasted.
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
    // The counter starts at 1 and is raised before use, so the first ticket handed out is 2.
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
    // Generic because the two layouts share field names but not a type. Clearing the whole
    // structure first keeps stray stack bytes in unfilled fields and padding out of the answer.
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

// The casts fix each field's width in the encoded record; a reader must decode the same types in
// the same order.
int PfKernel::status(QByteArray &record)
{
    record = pfEncode(m_running, qint64(m_since), quint32(m_states.size()), quint64(m_searches),
                      quint64(m_inserts), quint64(m_removals), quint64(m_match),
                      quint64(m_srcLimit));
    return 0;
}

// The request is a set of bits: 1 for rulesets, 2 for tables, 4 for states, so 7 clears all three.
// The answer counts deleted tables and cleared states.
int PfKernel::flush(QByteArray &record, int *error)
{
    ++m_tablesGen;
    quint8 what = 0;
    if (!pfDecode(record, what))
        return (*error = EINVAL), -1;
    quint32 tablesDeleted = 0, statesCleared = 0;
    // The removal count is taken before the clear. m_flows holds state ids and has to go with the
    // states it points to.
    if (what & 4) {
        statesCleared = quint32(m_states.size());
        m_removals += m_states.size();
        m_states.clear();
        m_flows.clear();
        m_srcTrack.clear();
    }
    // Runs before the rulesets are replaced, so the tables are still there to be counted.
    if (what & 2)
        for (auto &[n, rs] : m_rulesets) {
            tablesDeleted += quint32(rs.tables.size());
            rs.tables.clear();
        }
    if (what & 1) {
        // Every anchor goes; tables go with them unless kept above.
        std::map<QString, Ruleset> kept;
        // With bit 2 unset, an anchor that has tables survives as a ruleset without rules; an
        // anchor without tables disappears.
        if (!(what & 2))
            for (auto &[n, rs] : m_rulesets)
                if (!rs.tables.empty())
                    kept[n].tables = std::move(rs.tables);
        // A fresh ruleset would start again at ticket 1 and could match a ticket from before the
        // flush. Continuing from the old value, 4 to 5 for example, makes old tickets stale.
        for (auto &[n, rs] : kept)
            for (int s = 0; s < PfRule::SectionCount; ++s)
                rs.tickets[s] = m_rulesets[n].tickets[s] + 1;
        // Saved separately because the main ruleset may have no tables and so be missing from
        // kept. If it is there, both routes give the same old value plus one.
        uint32_t mainTickets[PfRule::SectionCount];
        for (int s = 0; s < PfRule::SectionCount; ++s)
            mainTickets[s] = m_rulesets[QString()].tickets[s] + 1;
        m_rulesets = std::move(kept);
        // Brings the main ruleset back if it was not kept, restoring what the constructor set up.
        Ruleset &main = m_rulesets[QString()];
        for (int s = 0; s < PfRule::SectionCount; ++s)
            main.tickets[s] = mainTickets[s];
        m_rulesDirty = true;
    }
    record = pfEncode(tablesDeleted, statesCleared);
    return 0;
}
