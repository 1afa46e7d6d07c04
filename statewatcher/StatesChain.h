#pragma once
#include "statewatcher/TRVState.h"

#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace statewatcher {

// The states table's columns, and what each sorts by.
enum StatesColumn {
    columnProto,
    columnInterface,
    columnLocal,
    columnLocalPort,
    columnDirection,
    columnRemote,
    columnRemotePort,
    columnState,
    columnBytesIn,
    columnBytesOut,
    columnTotal,
    statesColumnCount
};

// The user's sort column (none: -1) and order; the status class always
// sorts last, ascending.
struct SortOrder {
    int column = -1;
    bool descending = false;
    bool operator==(const SortOrder &) const = default;
};

// What the states filter does with a new record: 0 shows all, 1 hides UDP,
// 2 hides UDP states whose remote port is 53 (the local port does not
// count); any other value hides UDP.
enum class FilterDecision { added, skipped, dropped };
FilterDecision filterDecision(const QVariantMap &record, int statesfilter);
FilterDecision filterDecision(const RecordTexts &record, int statesfilter);

// Keys of the previous reply missing from the new one, keys new in it, and
// keys in both; each list in key order.
struct StatesDiff {
    QStringList removed, added, kept;
};
StatesDiff diffStates(const QVariantMap &previous, const QVariantMap &reply);

// What one cycle changes, applied on the main thread in one step: the
// refreshes, the new rows, the vanished rows, and the displayed rows in
// their new order (none when the order the table has stays).
struct CycleChanges {
    struct Refresh {
        TRVState *row;   // kept alive by the rows the table shows
        StateRefresh values;
    };
    std::vector<Refresh> refreshed;
    std::vector<QString> texts;   // the refreshes' new texts; the replaced ones after applying
    std::vector<StatePtr> added;
    std::vector<StatePtr> removed;
    std::optional<std::vector<StatePtr>> order;
};

// What a sort of the rows works in, kept from one sort to the next: fresh
// pages for a million keys cost more than the sort itself.
struct SortScratch {
    // A row's sort key; texts point into the rows (or the refreshes' texts).
    struct Key {
        quint64 number = 0;
        const QString *text = nullptr;
        const QString *text2 = nullptr;
        quint32 index = 0;   // into the rows sorted
        int status = 0;
    };
    std::vector<Key> keys, spare;
    std::vector<const StatePtr *> rows;
    std::vector<qint64> refreshes;
    // The storage of an order the table no longer shows, emptied, for the next.
    std::vector<StatePtr> spareOrder;
};

// The fetch chain's own state, kept on the worker queue: the last reply and,
// in its key order, each state's entry: its row (none for a state the
// filter left out) and where its record and low counter words lie in the
// reply, which holds them as long as it is kept.
struct ChainState {
    struct Entry {
        QStringView key;   // in the reply
        quint32 record = 0;       // the reply's row
        bool refreshed = false;   // the row lasts from the last reply: this cycle refreshes it
        bool counted = false;     // both counters below read as numbers
        StatePtr row;
        // The byte counters, with their four-gigabyte words, the row was
        // last built or refreshed from, when both read as numbers: kept as
        // numbers, so that a cycle compares without reading the last reply.
        quint64 bytesInValue = 0;
        quint64 bytesOutValue = 0;
    };
    XPCRecordTable resident;
    RecordTexts::Columns columns{};   // of the resident reply
    std::shared_ptr<RowPool> pool = std::make_shared<RowPool>();   // of the rows
    std::vector<Entry> rows;
    // The rows in the order last handed to the table, which keeps them
    // alive meanwhile.
    std::vector<const TRVState *> shown;
    // The storage of earlier cycles, cleared: a cycle writes into memory
    // already in use rather than into fresh pages.
    std::vector<Entry> spareRows;
    std::vector<CycleChanges::Refresh> spareRefreshed;
    std::vector<QString> spareTexts;
    SortScratch sortScratch;
};

// One cycle on the worker: compares the reply with the last one, builds
// rows for new states the filter lets in, prepares the refreshes of lasting
// rows and sorts the rows as they will be after the refreshes. What the
// last reply held is handed back in `previous`, to be let go once the
// changes are on their way.
CycleChanges processReply(ChainState &state, XPCRecordTable reply, int statesfilter, bool reverseIP,
                          const PortNames &names, SortOrder sort, ChainState *previous = nullptr);

// Brings the rows in line with a new filter: states the filter now lets in
// get rows again, rows it now hides go.
CycleChanges applyFilter(ChainState &state, int statesfilter, bool reverseIP, const PortNames &names, SortOrder sort);

// The rows sorted anew (after the user chose another column); none when
// the order stays.
std::optional<std::vector<StatePtr>> sortedRows(ChainState &state, SortOrder sort);

} // namespace statewatcher
