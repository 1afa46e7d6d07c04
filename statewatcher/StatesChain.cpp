#include "statewatcher/StatesChain.h"

#include <algorithm>

namespace statewatcher {

FilterDecision filterDecision(const QVariantMap &record, int statesfilter)
{
    if (statesfilter == 0 || record.value(QStringLiteral("proto")).toString() != QLatin1String("udp"))
        return FilterDecision::added;
    if (statesfilter != 2)
        return FilterDecision::skipped;
    bool ok = false;
    const int remotePort = record.value(QStringLiteral("remoteport")).toString().toInt(&ok);
    return ok && remotePort == 53 ? FilterDecision::dropped : FilterDecision::added;
}

namespace {

// Walks two key-ordered maps side by side: each key of either once.
template <class Removed, class Added, class Kept>
void walkKeys(const QVariantMap &previous, const QVariantMap &reply, Removed removed, Added added, Kept kept)
{
    auto p = previous.cbegin();
    auto r = reply.cbegin();
    while (p != previous.cend() || r != reply.cend()) {
        if (r == reply.cend() || (p != previous.cend() && p.key() < r.key())) {
            removed(p);
            ++p;
        } else if (p == previous.cend() || r.key() < p.key()) {
            added(r);
            ++r;
        } else {
            kept(p, r);
            ++p;
            ++r;
        }
    }
}

bool sameText(const QVariant &a, const QVariant &b)
{
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
        return *static_cast<const QString *>(a.constData()) == *static_cast<const QString *>(b.constData());
    return a == b;
}

// Whether a newer record of a lasting state shows the same as the older one:
// everything equal but its age and the packet counts, which no row shows.
// The helper's records carry the same keys in the same order, so one walk
// over both compares them.
bool sameCounters(const QVariantMap &a, const QVariantMap &b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.cbegin(), j = b.cbegin(); i != a.cend(); ++i, ++j) {
        if (i.key() != j.key())
            return false;
        if (i.key() == QLatin1String("creation") || i.key() == QLatin1String("packetsin") ||
            i.key() == QLatin1String("packetsout"))
            continue;
        if (!sameText(i.value(), j.value()))
            return false;
    }
    return true;
}

struct SortEntry {
    size_t index = 0;   // into the shown rows
    quint64 number = 0;
    QString text, text2;
    int status = 0;
};

bool numericColumn(int column)
{
    switch (column) {
    case columnLocalPort:
    case columnDirection:
    case columnRemotePort:
    case columnBytesIn:
    case columnBytesOut:
    case columnTotal:
        return true;
    default:
        return false;
    }
}

// The sort key of a row as it will be once its refresh is applied.
SortEntry sortEntry(size_t index, TRVState &row, const StateRefresh *refresh, int column)
{
    SortEntry e;
    e.index = index;
    e.status = refresh ? refresh->status.code : row.statusCode;
    const bool counters = refresh && refresh->bytesInValue && refresh->bytesOutValue;
    switch (column) {
    case columnProto: e.text = row.proto; break;
    case columnInterface: e.text = row.ifname; break;
    case columnLocal: e.text = row.localstring; break;
    case columnLocalPort: e.number = quint64(qint64(row.localportint) + (1LL << 32)); break;
    case columnDirection: e.number = row.outbound ? 1 : 0; break;
    case columnRemote: {
        std::lock_guard lock(TRVState::remoteTextMutex());
        e.text = row.remotestring();
        break;
    }
    case columnRemotePort: e.number = quint64(qint64(row.remoteportint) + (1LL << 32)); break;
    case columnState:
        e.text = refresh ? refresh->srcstate : row.srcstate;
        e.text2 = refresh ? refresh->dststate : row.dststate;
        break;
    case columnBytesIn: e.number = counters ? *refresh->bytesInValue : row.bytesInValue; break;
    case columnBytesOut: e.number = counters ? *refresh->bytesOutValue : row.bytesOutValue; break;
    case columnTotal: e.number = counters ? *refresh->bytesInValue + *refresh->bytesOutValue : row.totalBytes; break;
    default: break;
    }
    return e;
}

std::vector<StatePtr> sortEntries(std::vector<SortEntry> entries, std::vector<StatePtr> rows, SortOrder sort)
{
    const bool numeric = numericColumn(sort.column);
    const bool byColumn = sort.column >= 0 && sort.column < statesColumnCount;
    const bool descending = sort.descending;
    // The entries come in key order, so equal rows keep one order from cycle to cycle.
    std::stable_sort(entries.begin(), entries.end(), [&](const SortEntry &a, const SortEntry &b) {
        if (byColumn) {
            int c = 0;
            if (numeric)
                c = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
            else {
                c = a.text.compare(b.text);
                if (c == 0)
                    c = a.text2.compare(b.text2);
            }
            if (c != 0)
                return descending ? c > 0 : c < 0;
        }
        return a.status < b.status;
    });
    std::vector<StatePtr> order;
    order.reserve(entries.size());
    for (const SortEntry &e : entries)
        order.push_back(std::move(rows[e.index]));
    return order;
}

} // namespace

StatesDiff diffStates(const QVariantMap &previous, const QVariantMap &reply)
{
    StatesDiff diff;
    walkKeys(
        previous, reply, [&](auto p) { diff.removed << p.key(); }, [&](auto r) { diff.added << r.key(); },
        [&](auto, auto r) { diff.kept << r.key(); });
    return diff;
}

CycleChanges processReply(ChainState &state, QVariantMap reply, int statesfilter, bool reverseIP,
                          const PortNames &names, SortOrder sort)
{
    CycleChanges changes;
    std::vector<ChainState::Entry> rows;
    rows.reserve(size_t(reply.size()));
    std::vector<StatePtr> shown;
    shown.reserve(size_t(reply.size()));
    std::vector<SortEntry> entries;
    entries.reserve(size_t(reply.size()));
    auto old = state.rows.begin();
    walkKeys(
        state.resident, reply,
        [&](auto) {
            if (old->row)
                changes.removed.push_back(std::move(old->row));
            ++old;
        },
        [&](auto r) {
            const QVariantMap record = r.value().toMap();
            StatePtr row;
            if (filterDecision(record, statesfilter) == FilterDecision::added) {
                row = TRVState::fromRecord(record, reverseIP, names);
                changes.added.push_back(row);
                entries.push_back(sortEntry(shown.size(), *row, nullptr, sort.column));
                shown.push_back(row);
            }
            rows.push_back({r.key(), std::move(row)});
        },
        [&](auto p, auto r) {
            StatePtr row = std::move(old->row);
            ++old;
            if (row) {
                const QVariantMap before = p.value().toMap();
                const QVariantMap after = r.value().toMap();
                CycleChanges::Refresh refresh{row, std::nullopt, std::nullopt};
                if (!sameCounters(before, after))
                    refresh.values = TRVState::prepareRefresh(row->proto, after);
                bool ok = false;
                const qint64 creation = after.value(QStringLiteral("creation")).toString().toLongLong(&ok);
                if (ok)
                    refresh.creation = creation;
                entries.push_back(sortEntry(shown.size(), *row, refresh.values ? &*refresh.values : nullptr, sort.column));
                shown.push_back(row);
                changes.refreshed.push_back(std::move(refresh));
            }
            rows.push_back({r.key(), std::move(row)});
        });
    state.rows = std::move(rows);
    state.resident = std::move(reply);
    changes.order = sortEntries(std::move(entries), std::move(shown), sort);
    return changes;
}

CycleChanges applyFilter(ChainState &state, int statesfilter, bool reverseIP, const PortNames &names, SortOrder sort)
{
    CycleChanges changes;
    std::vector<StatePtr> shown;
    std::vector<SortEntry> entries;
    auto entry = state.rows.begin();
    for (auto it = state.resident.cbegin(); it != state.resident.cend(); ++it, ++entry) {
        const QVariantMap record = it.value().toMap();
        const bool passes = filterDecision(record, statesfilter) == FilterDecision::added;
        if (passes && !entry->row) {
            entry->row = TRVState::fromRecord(record, reverseIP, names);
            changes.added.push_back(entry->row);
        } else if (!passes && entry->row) {
            changes.removed.push_back(std::move(entry->row));
        }
        if (entry->row) {
            entries.push_back(sortEntry(shown.size(), *entry->row, nullptr, sort.column));
            shown.push_back(entry->row);
        }
    }
    changes.order = sortEntries(std::move(entries), std::move(shown), sort);
    return changes;
}

std::vector<StatePtr> sortedRows(const ChainState &state, SortOrder sort)
{
    std::vector<StatePtr> shown;
    std::vector<SortEntry> entries;
    for (const ChainState::Entry &e : state.rows)
        if (e.row) {
            entries.push_back(sortEntry(shown.size(), *e.row, nullptr, sort.column));
            shown.push_back(e.row);
        }
    return sortEntries(std::move(entries), std::move(shown), sort);
}

} // namespace statewatcher
