#pragma once
#include "statewatcher/TRVState.h"

#include <QStringList>
#include <QVariantMap>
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

// Keys of the previous reply missing from the new one, keys new in it, and
// keys in both; each list in key order.
struct StatesDiff {
    QStringList removed, added, kept;
};
StatesDiff diffStates(const QVariantMap &previous, const QVariantMap &reply);

// The fetch chain's own state, kept on the worker queue: the last reply and,
// in its key order, the row each key has (none for a state the filter left
// out).
struct ChainState {
    struct Entry {
        QString key;
        StatePtr row;
    };
    QVariantMap resident;
    std::vector<Entry> rows;
};

// What one cycle changes, applied on the main thread in one step: the
// refreshes, the new rows, the vanished rows, and the displayed rows in
// their new order.
struct CycleChanges {
    struct Refresh {
        StatePtr row;
        std::optional<StateRefresh> values;   // none: the counters did not change
        std::optional<qint64> creation;
    };
    std::vector<Refresh> refreshed;
    std::vector<StatePtr> added;
    std::vector<StatePtr> removed;
    std::vector<StatePtr> order;
};

// One cycle on the worker: compares the reply with the last one, builds
// rows for new states the filter lets in, prepares the refreshes of lasting
// rows and sorts the rows as they will be after the refreshes.
CycleChanges processReply(ChainState &state, QVariantMap reply, int statesfilter, bool reverseIP,
                          const PortNames &names, SortOrder sort);

// Brings the rows in line with a new filter: states the filter now lets in
// get rows again, rows it now hides go.
CycleChanges applyFilter(ChainState &state, int statesfilter, bool reverseIP, const PortNames &names, SortOrder sort);

// The rows sorted anew (after the user chose another column).
std::vector<StatePtr> sortedRows(const ChainState &state, SortOrder sort);

} // namespace statewatcher
