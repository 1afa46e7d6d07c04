// Tables: the table requests of pfctl -t.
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

qint64 PfKernel::tableEntries() const
{
    // Counts entries, not distinct addresses: one held by two tables counts twice, whichever
    // anchors they are in.
    qint64 total = 0;
    for (const auto &[anchor, rs] : m_rulesets)
        for (const auto &[name, table] : rs.tables)
            total += qint64(table.size());
    return total;
}

PfTable *PfKernel::lookupTable(const QString &anchor, const QString &name)
{
    // A table that the rule's own anchor only references (never defined nor
    // filled) stands for the main ruleset's table of that name.
    if (Ruleset *rs = findRuleset(anchor)) {
        // In an anchor only a defined table counts; in the main ruleset any table of that name
        // does. So a rule in an anchor naming a table that is merely referenced there gets the
        // main one. The pointer returned is good only until that table is erased.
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

int PfKernel::tables(QByteArray &record, int *error)
{
    // Advances for every request, including those that only read and those refused below.
    ++m_tablesGen;
    quint8 op = 0;
    QString anchorText, name;
    std::vector<PfIp> entries;
    if (!pfDecode(record, op, anchorText, name, entries) || op > quint8(PfTableOp::Entries))
        return (*error = EINVAL), -1;
    for (const PfIp &ip : entries)
        if (ip.af != PF_AF_INET && ip.af != PF_AF_INET6)
            return (*error = EINVAL), -1;
    const QString anchor = normaliseAnchor(anchorText);
    const auto tableOp = PfTableOp(op);
    // List, Entries and FlushAll are answered before the name is checked, since they concern no
    // single table. Entries ignores the anchor too and gives the total over all rulesets.
    if (tableOp == PfTableOp::List) {
        std::vector<QString> names;
        if (Ruleset *rs = findRuleset(anchor))
            for (auto &[n, t] : rs->tables)
                names.push_back(n);
        record = pfEncode(names);
        return 0;
    }
    if (tableOp == PfTableOp::Entries) {
        record = pfEncode(quint64(tableEntries()));
        return 0;
    }
    if (tableOp == PfTableOp::FlushAll) {
        Ruleset *rs = findRuleset(anchor);
        const quint32 n = rs ? quint32(rs->tables.size()) : 0;
        // Removes the tables themselves, so pointers to them from lookupTable() are dead
        // afterwards. Flush, further down, empties one table but keeps it.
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
    // Only Replace and Add create a missing table; other requests for one answer ESRCH.
    if (!table && (tableOp == PfTableOp::Replace || tableOp == PfTableOp::Add)) {
        table = &ensureRuleset(anchor).tables[name];
        table->defined = true;
    }
    if (!table)
        return (*error = ESRCH), -1;
    // A table that was only referenced so far now counts as the anchor's own, so lookupTable()
    // stops falling back to the main ruleset for it.
    if (tableOp == PfTableOp::Replace || tableOp == PfTableOp::Add)
        table->defined = true;
    // The limit covers all tables together. This one is left out because Replace discards its old
    // contents: with a limit of 10, 7 entries elsewhere and 3 here, 3 new ones still fit.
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
        // The set removes duplicates before the limit test and the counts. Replacing {A, B} with
        // B, C, C reports one added and one deleted; both are counted before replace() because the
        // old entries are needed for comparison.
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
            // Tested again before each entry, as the table grows with every successful add.
            // Entries taken before the limit was reached stay in the table.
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
