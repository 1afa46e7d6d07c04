// Rulesets: loading a ruleset into an anchor (with its tables), and the rule
// queries of pfctl -s rules and -s Anchors.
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

// Insert, count, fetch and delete share one record. The action of the rule in it selects, through
// probe, the section they work on, so even a query needs an action of the right kind. Inserting
// creates a missing anchor; the others fail with EINVAL.
int PfKernel::getRules(const Peer &peer, uint32_t code, QByteArray &record, int *error)
{
    pfioc_rule pr;
    if (!readRecord(record, &pr))
        return (*error = EINVAL), -1;
    // The texts come from the caller and might fill their fields to the last byte, so both get a
    // terminator before they are read.
    pr.anchor[sizeof pr.anchor - 1] = 0;
    pr.anchor_call[sizeof pr.anchor_call - 1] = 0;
    const QString anchor = normaliseAnchor(boundedText(pr.anchor, sizeof pr.anchor));
    if (pr.rule.action > PF_NODUMMYNET)
        return (*error = EINVAL), -1;
    const PfRule probe = pfRuleFromRecord(pr.rule, nullptr);
    const PfRule::Section sec = probe.section();

    if (code == DIOCINSERTRULE) {
        PfRule rule = pfRuleFromRecord(pr.rule, pr.anchor_call);
        // Owner, id and counters are set here, whatever the record held.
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
            // Checked before ensureRuleset runs, so a refused insert leaves no empty anchor
            // behind.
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
        // The ticket ties a listing to one state of the section. Once the section has changed, the
        // fetch gives EBUSY and the caller must start again with DIOCGETRULES. With three rules,
        // the valid numbers are 0 to 2.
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
        // An id of 0 never matches, so a record without an id deletes nothing.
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

// The index is rebuilt on the first lookup after m_rulesDirty was set. It points into the rule
// vectors, so code that adds or removes rules must set that flag. Null means that the rule no
// longer exists.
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

// Replaces the rules of the anchors named in the request and leaves other anchors alone. Rules get
// new ids, so states made by the old ones find no rule any more and run on without counting for
// one.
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
        // Names are compared in their normalised form, so two spellings of one path count as a
        // duplicate.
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
    // A negative limit in the request keeps the present one; a new limit is stored only after the
    // load has passed the check against it.
    const qint64 limit = req.tableEntriesLimit >= 0 ? req.tableEntriesLimit : m_tableEntriesLimit;
    // The new tables are filled before the old ones go: until the swap ends
    // PF holds every entry it had, those of the tables being replaced
    // included, beside the new ones.
    qint64 total = tableEntries();
    for (const PfRulesetLoad &rl : req.rulesets)
        for (const PfTableDef &t : rl.tables)
            if (t.defined)
                total += qint64(t.entries.size());
    // With a limit of 1000, 600 entries held and 500 new ones, the sum of 1100 is refused even if
    // the 500 are to replace the 600.
    if (total > limit)
        return (*error = ENOMEM), -1;

    m_tableEntriesLimit = limit;
    // The empty path is the main ruleset. Only a load that includes it sets the skipped
    // interfaces; loading an anchor by itself keeps them.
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
        // Sections that got no rules are raised too, as they were cleared. This ends listings in
        // progress and makes evalRuleset rebuild its skip steps.
        for (int s = 0; s < PfRule::SectionCount; ++s)
            ++rs.tickets[s];
        for (const PfTableDef &t : rl->tables) {
            PfTable &table = rs.tables[t.name];
            // A table that is merely mentioned is created if missing but keeps the entries it has;
            // only a defined one is refilled.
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
    // The old rules are gone, and the pointers to them in m_ruleIndex with them.
    m_rulesDirty = true;
    record.clear();
    return 0;
}

// The record brings an anchor and a section number and takes back that section's rules. An unknown
// anchor gives ENOENT here, unlike the EINVAL of getRules.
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
