#include "statewatcher/StatesChain.h"

#include <algorithm>
#include <array>

namespace statewatcher {

FilterDecision filterDecision(const QVariantMap &record, int statesfilter)
{
    return filterDecision(RecordTexts(record), statesfilter);
}

FilterDecision filterDecision(const RecordTexts &record, int statesfilter)
{
    if (statesfilter == 0 || record[RecordTexts::proto] != QLatin1String("udp"))
        return FilterDecision::added;
    if (statesfilter != 2)
        return FilterDecision::skipped;
    bool ok = false;
    const int remotePort = record[RecordTexts::remoteport].toInt(&ok);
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

// The counters of the record a row was built or refreshed from.
void takeCounters(ChainState::Entry &entry, std::optional<quint64> in, std::optional<quint64> out)
{
    entry.counted = in && out;
    entry.bytesInValue = in.value_or(0);
    entry.bytesOutValue = out.value_or(0);
}

CounterReading bytesIn(const RecordTexts &record)
{
    return readCounter(record[RecordTexts::bytesin], record[RecordTexts::fourgigabytesin]);
}

CounterReading bytesOut(const RecordTexts &record)
{
    return readCounter(record[RecordTexts::bytesout], record[RecordTexts::fourgigabytesout]);
}

// Whether a lasting state's newer record shows the same as the one its row
// was last refreshed from: the same counters and states (its age moves on
// regardless). Counters that read as the same numbers, with the same
// four-gigabyte texts, show the same text; the row holds the older
// four-gigabyte words and states.
bool sameCounters(const ChainState::Entry &entry, const RecordTexts &newer, std::optional<quint64> in,
                  std::optional<quint64> out)
{
    using F = RecordTexts;
    const TRVState &row = *entry.row;
    return entry.counted && in && out && *in == entry.bytesInValue && *out == entry.bytesOutValue &&
           sameText(row.fourGBbytesin, newer[F::fourgigabytesin]) &&
           sameText(row.fourGBbytesout, newer[F::fourgigabytesout]) && sameText(row.srcstate, newer[F::srcstate]) &&
           sameText(row.dststate, newer[F::dststate]);
}

using SortEntry = SortScratch::Key;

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

// The rows about to be shown, in key order, with what each is about to
// become, and their sort.
class Sorter {
public:
    Sorter(SortOrder sort, size_t expected, SortScratch &scratch)
        : m_sort(sort), m_scratch(scratch), m_rows(scratch.rows), m_refreshes(scratch.refreshes)
    {
        m_rows.clear();
        m_refreshes.clear();
        m_rows.reserve(expected);
        m_refreshes.reserve(expected);
    }

    // The row stays where it is until the sort is done.
    void add(const StatePtr *row, qint64 refresh = -1)
    {
        m_rows.push_back(row);
        m_refreshes.push_back(refresh);
    }

    // The new order, unless it is the one the table shows.
    std::optional<std::vector<StatePtr>> sorted(std::vector<const TRVState *> &shown,
                                                const std::vector<CycleChanges::Refresh> &refreshed = {},
                                                const std::vector<QString> &texts = {})
    {
        const int column = m_sort.column;
        const bool byColumn = column >= 0 && column < statesColumnCount;
        std::vector<SortEntry> &entries = m_scratch.keys;
        entries.resize(m_rows.size());
        // The remote texts may change on the main thread meanwhile: they are copied.
        std::vector<QString> remote;
        if (column == columnRemote) {
            remote.reserve(m_rows.size());
            std::lock_guard lock(TRVState::remoteTextMutex());
            for (const StatePtr *row : m_rows)
                remote.push_back((*row)->remotestring());
        }
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const TRVState &row = **m_rows[i];
            const StateRefresh *r = m_refreshes[i] >= 0 ? &refreshed[size_t(m_refreshes[i])].values : nullptr;
            SortEntry &e = entries[i];
            e.index = quint32(i);
            e.status = r ? r->status.code : row.statusCode;
            if (!byColumn)
                continue;
            const bool counters = r && (r->flags & StateRefresh::counters);
            const auto newer = [&](StateRefresh::Flag flag, const QString &now) {
                const QString *text = r ? r->text(flag, texts.data()) : nullptr;
                return text ? text : &now;
            };
            switch (column) {
            case columnProto: e.text = &row.proto; break;
            case columnInterface: e.text = &row.ifname; break;
            case columnLocal: e.text = &row.localstring; break;
            case columnLocalPort: e.number = quint64(qint64(row.localportint) + (1LL << 32)); break;
            case columnDirection: e.number = row.outbound ? 1 : 0; break;
            case columnRemote: e.text = &remote[i]; break;
            case columnRemotePort: e.number = quint64(qint64(row.remoteportint) + (1LL << 32)); break;
            case columnState:
                e.text = newer(StateRefresh::newSrcstate, row.srcstate);
                e.text2 = newer(StateRefresh::newDststate, row.dststate);
                break;
            case columnBytesIn: e.number = counters ? r->bytesInValue : row.bytesInValue; break;
            case columnBytesOut: e.number = counters ? r->bytesOutValue : row.bytesOutValue; break;
            case columnTotal:
                e.number = counters ? r->bytesInValue + r->bytesOutValue : row.totalBytes;
                break;
            default: break;
            }
        }
        const bool numeric = numericColumn(column);
        const bool descending = m_sort.descending;
        // Equal rows stay in key order, so they keep one order from cycle to cycle.
        if (!byColumn)
            byStatus(entries);
        else
            std::sort(entries.begin(), entries.end(), [&](const SortEntry &a, const SortEntry &b) {
            if (byColumn) {
                int c = 0;
                if (numeric) {
                    c = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
                } else {
                    c = a.text->compare(*b.text);
                    if (c == 0 && a.text2)
                        c = a.text2->compare(*b.text2);
                }
                if (c != 0)
                    return descending ? c > 0 : c < 0;
            }
            if (a.status != b.status)
                return a.status < b.status;
            return a.index < b.index;
        });
        // The rows the table shows are alive, so no new row has the address of one of them.
        const auto same = [&] {
            if (shown.size() != entries.size())
                return false;
            for (size_t i = 0; i < entries.size(); ++i)
                if (shown[i] != m_rows[entries[i].index]->get())
                    return false;
            return true;
        };
        if (same())
            return std::nullopt;
        std::vector<StatePtr> order = std::move(m_scratch.spareOrder);
        order.clear();
        order.reserve(entries.size());
        shown.clear();
        shown.reserve(entries.size());
        for (const SortEntry &e : entries) {
            order.push_back(*m_rows[e.index]);
            shown.push_back(order.back().get());
        }
        return order;
    }

private:
    // In status order, each status in key order: one counting pass over the
    // few status codes instead of a comparison sort.
    void byStatus(std::vector<SortEntry> &entries)
    {
        // statusColorAndCode gives codes below 100.
        constexpr int codes = 100;
        std::array<size_t, codes + 1> start{};
        for (const SortEntry &e : entries)
            ++start[size_t(e.status) + 1];
        for (int c = 0; c < codes; ++c)
            start[size_t(c) + 1] += start[size_t(c)];
        std::vector<SortEntry> &sorted = m_scratch.spare;
        sorted.resize(entries.size());
        for (const SortEntry &e : entries)
            sorted[start[size_t(e.status)]++] = e;
        entries.swap(sorted);
    }

    SortOrder m_sort;
    SortScratch &m_scratch;
    std::vector<const StatePtr *> &m_rows;
    std::vector<qint64> &m_refreshes;
};

} // namespace


StatesDiff diffStates(const QVariantMap &previous, const QVariantMap &reply)
{
    StatesDiff diff;
    walkKeys(
        previous, reply, [&](auto p) { diff.removed << p.key(); }, [&](auto r) { diff.added << r.key(); },
        [&](auto, auto r) { diff.kept << r.key(); });
    return diff;
}

CycleChanges processReply(ChainState &state, XPCRecordTable reply, int statesfilter, bool reverseIP,
                          const PortNames &names, SortOrder sort, ChainState *previous)
{
    using F = RecordTexts;
    CycleChanges changes;
    const RecordTexts::Columns columns = RecordTexts::columnsOf(reply);
    std::vector<ChainState::Entry> rows = std::move(state.spareRows);
    rows.clear();
    // No more entries than keys: those pushed stay where they are.
    rows.reserve(size_t(reply.size()));
    changes.refreshed = std::move(state.spareRefreshed);
    changes.refreshed.clear();
    changes.refreshed.reserve(state.rows.size());
    changes.texts = std::move(state.spareTexts);
    changes.texts.clear();
    // At least this many states are new (all of them in the first fill).
    changes.added.reserve(size_t(reply.size()) - std::min(size_t(reply.size()), state.rows.size()));
    // The same walk as diffStates, over the last reply's entries.
    auto old = state.rows.begin();
    const auto oldEnd = state.rows.end();
    bool statusMoved = false;   // a lasting row's status class changes
    const auto removed = [&] {
        if (old->row)
            changes.removed.push_back(std::move(old->row));
        ++old;
    };
    // The texts a refresh reads lie apart from one another in memory, each
    // the first touch of its cache line this cycle, and a refresh does too
    // much work for the processor to look far ahead by itself: they are
    // fetched ahead of the walk, the strings first, then their characters.
    constexpr qsizetype ahead = 8;
    static constexpr F::Field refreshFields[] = {F::bytesin,          F::bytesout, F::fourgigabytesin,
                                                 F::fourgigabytesout, F::srcstate, F::dststate,
                                                 F::creation};
    for (qsizetype r = 0, end = reply.size(); r != end; ++r) {
        if (r + 2 * ahead < end) {
            __builtin_prefetch(&reply.key(r + 2 * ahead));
            for (const F::Field f : refreshFields)
                __builtin_prefetch(&reply.text(r + 2 * ahead, columns[f]));
        }
        if (r + ahead < end) {
            __builtin_prefetch(reply.key(r + ahead).constData());
            for (const F::Field f : refreshFields)
                __builtin_prefetch(reply.text(r + ahead, columns[f]).constData());
        }
        const QStringView key = reply.key(r);
        // Mostly the same key as before: tested for equality first, which is cheaper than ordering.
        if (old != oldEnd && !sameText(old->key, key))
            while (old != oldEnd && old->key < key)
                removed();
        ChainState::Entry entry;
        entry.key = key;
        entry.record = quint32(r);
        if (old != oldEnd && sameText(old->key, key)) {
            ChainState::Entry &before = *old;
            ++old;
            if (before.row) {
                const RecordTexts record(reply, r, columns);
                const CounterReading in = bytesIn(record), out = bytesOut(record);
                const bool same = sameCounters(before, record, in.value, out.value);
                entry.row = std::move(before.row);
                const StateRefresh values = same ? entry.row->prepareUnchanged(record[F::creation])
                                                 : entry.row->prepareRefresh(record, changes.texts, in, out);
                statusMoved = statusMoved || values.status.code != entry.row->statusCode;
                entry.refreshed = true;
                changes.refreshed.push_back({entry.row.get(), values});
                takeCounters(entry, in.value, out.value);
            }
            // A state the filter left out stays out: nothing of it is read.
        } else {
            const RecordTexts record(reply, r, columns);
            if (filterDecision(record, statesfilter) == FilterDecision::added) {
                entry.row = TRVState::fromRecord(record, reverseIP, names, state.pool);
                changes.added.push_back(entry.row);
                takeCounters(entry, bytesIn(record).value, bytesOut(record).value);
            }
        }
        rows.push_back(std::move(entry));
    }
    while (old != oldEnd)
        removed();
    // In status order the table's order stays while its rows and their
    // status classes do: no sort then.
    const bool byColumn = sort.column >= 0 && sort.column < statesColumnCount;
    if (byColumn || statusMoved || !changes.added.empty() || !changes.removed.empty() ||
        state.shown.size() != changes.refreshed.size()) {
        Sorter sorter(sort, rows.size(), state.sortScratch);
        qint64 refresh = 0;   // the refreshes come in the rows' order
        for (const ChainState::Entry &e : rows)
            if (e.row)
                sorter.add(&e.row, e.refreshed ? refresh++ : -1);
        changes.order = sorter.sorted(state.shown, changes.refreshed, changes.texts);
    }
    std::swap(state.rows, rows);
    std::swap(state.resident, reply);
    state.columns = columns;
    if (previous) {
        previous->rows = std::move(rows);
        previous->resident = std::move(reply);
    }
    return changes;
}

CycleChanges applyFilter(ChainState &state, int statesfilter, bool reverseIP, const PortNames &names, SortOrder sort)
{
    CycleChanges changes;
    Sorter sorter(sort, state.rows.size(), state.sortScratch);
    for (ChainState::Entry &entry : state.rows) {
        const RecordTexts record(state.resident, entry.record, state.columns);
        const bool passes = filterDecision(record, statesfilter) == FilterDecision::added;
        if (passes && !entry.row) {
            entry.row = TRVState::fromRecord(record, reverseIP, names, state.pool);
            takeCounters(entry, bytesIn(record).value, bytesOut(record).value);
            changes.added.push_back(entry.row);
        } else if (!passes && entry.row) {
            changes.removed.push_back(std::move(entry.row));
        }
        if (entry.row)
            sorter.add(&entry.row);
    }
    changes.order = sorter.sorted(state.shown);
    return changes;
}

std::optional<std::vector<StatePtr>> sortedRows(ChainState &state, SortOrder sort)
{
    Sorter sorter(sort, state.rows.size(), state.sortScratch);
    for (const ChainState::Entry &e : state.rows)
        if (e.row)
            sorter.add(&e.row);
    return sorter.sorted(state.shown);
}

} // namespace statewatcher
