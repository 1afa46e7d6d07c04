#pragma once
#include "configurator/engine/panes/TRVClientTables.h"

#include <QObject>
#include <QString>
#include <optional>

// The two periodic reset jobs of the PF authorisations pane: one empties
// every knocking table, the other the brute-force table. Whether each is
// wanted and its interval item are user defaults; the helper installs and
// removes the launchd jobs.
struct TRVResetJob {
    enum class Kind { portKnocking, adaptiveServices };
    Kind kind;
    QString enabledKey;    // "resetPortKnocking" / "resetAdaptiveServices"
    QString intervalKey;   // "...Interval": the pop-up item's index
    QStringList itemTitles;

    static const TRVResetJob &portKnocking();
    static const TRVResetJob &adaptiveServices();

    // The seconds of an item index; 0 for any other index.
    qint64 seconds(int index) const;
};

// What the pane shows of a job: the switch (on locks the pop-up) and the
// stored item, if any.
struct TRVResetSwitchState {
    bool on = false;
    std::optional<int> index;
};

// The pane's logic: the three client tables, the refresh the timer repeats,
// and the reset switches. Main thread only.
class TRVPFAuthorizations : public QObject {
    Q_OBJECT
public:
    explicit TRVPFAuthorizations(QObject *parent = nullptr);

    TRVClientTables *tables = nullptr;

    // Reads blocked, authorised, then brute-force clients, each from a block
    // run synchronously on xpcQueue().
    void refreshTables();

    static TRVResetSwitchState storedState(const TRVResetJob &job);
    // Switches the job; `selected` is the pop-up's item (-1 none). Switching
    // on without a valid item does nothing and answers false: the job would
    // run every 0 seconds. Otherwise the defaults are stored and, when the
    // helper is there, the install or removal is sent. Answers whether the
    // job is now on.
    bool setReset(const TRVResetJob &job, bool on, int selected);

    // The knocking job every 10 seconds, and its removal (bound to no control).
    void test();
    void utest();
};
