#pragma once
#include "statewatcher/StatesChain.h"
#include "statewatcher/StatesModel.h"

#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class TRVTableView;

namespace statewatcher {

class WatcherContext;
class TRVStatesTextFieldCell;

// The title of the kill-target item for these selected rows; none hides it
// (no row, or more than one).
std::optional<QString> killTargetTitle(const std::vector<const TRVState *> &selection);
// A flow hash as the helper's state identifier: unsigned 32-bit decimal,
// optional leading "+"; none for anything else.
std::optional<quint32> parseFlowHash(const QString &text);
// Each address once, in the order of first occurrence.
QStringList uniqueAddresses(const std::vector<const TRVState *> &selection);

// The states table and its fetch chain: ask the helper for every state,
// compare the answer with the last one by flow hash off the main thread,
// apply the changes on the main thread in one step, wait `frequency`
// seconds and go again. A failed or unanswered request is shown in the
// status line and retried after waits that double up to a limit.
class TRVPFStatesViewController : public QWidget {
    Q_OBJECT
public:
    // info: "stateFilter" and "reverseIP", integers.
    TRVPFStatesViewController(WatcherContext &context, const QVariantMap &info, QWidget *parent = nullptr);
    ~TRVPFStatesViewController() override;

    // Starts the chain and observes the configurator's quit.
    void viewDidLoad();
    void terminate();
    // A reply of the helper, as the chain's request receives it: compared
    // off the main thread, applied on it. Without a started chain no next
    // cycle follows.
    void receiveStates(XPCRecordTable reply);
    void receiveStates(const QVariantMap &reply);

    // Settings, main thread. The frequency applies from the next wait on.
    double frequency = 2.0;
    int statesfilter() const { return m_statesfilter; }
    void setStatesfilter(int filter);
    bool reverseIP() const { return m_reverseIP; }
    void setReverseIP(bool on);
    // Rebuilds the shown rows from the last reply under the filter.
    void applyStatesFilter();
    void applyReverseSetting();

    // The actions on the selected rows.
    void killSelectedStates();
    void killStatesOfTargets();
    void killAllStates();
    void reverseSelectedStates();
    void copyRemoteAddresses();
    void blockRemoteAddresses();
    void updateKillTargetItem();

    std::vector<const TRVState *> selectedRows() const;
    std::vector<StatePtr> selectedStates() const;
    TRVTableView *tableview() const { return m_table; }
    StatesModel *model() const { return m_model; }
    QMenu *menu() const { return m_menu; }
    QAction *itemKillTarget() const { return m_itemKillTarget; }
    TRVStatesTextFieldCell *cell() const { return m_cell; }

    // What the status line shows: empty, or the last failure of the chain.
    QString statusText() const { return m_status; }
    // Cycles whose changes reached the table.
    int finishedCycles() const { return m_finishedCycles; }

signals:
    void statusChanged(const QString &text);
    void cycleFinished();

private:
    struct Shared;
    static void processOnWorker(const std::shared_ptr<Shared> &shared, std::weak_ptr<int> alive,
                                TRVPFStatesViewController *self, XPCRecordTable reply);
    void getStates();
    void requestFailed(const QString &description);
    void applyChanges(CycleChanges changes, bool cycle);
    // Answers the rows the table showed before, when the order changed.
    std::vector<StatePtr> adoptRows(std::optional<std::vector<StatePtr>> order);
    void releaseRows(std::vector<StatePtr> shownBefore, std::vector<StatePtr> added, std::vector<StatePtr> removed);
    void finishCycle();
    void sortChanged(int column, Qt::SortOrder order);
    void resort();
    void reverseIfNeeded(StatePtr row);
    void scheduleReverseLookup(StatePtr row);
    void setStatus(const QString &text);

    WatcherContext &m_context;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<const ReverseEnvironment> m_reverse;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Lists of rows handed to the worker to let go, not yet let go.
    std::shared_ptr<std::atomic<int>> m_releasing = std::make_shared<std::atomic<int>>(0);
    int m_statesfilter = 0;
    bool m_reverseIP = true;
    SortOrder m_sort;
    std::chrono::milliseconds m_retryDelay{0};
    QString m_status;
    int m_finishedCycles = 0;
    quint64 m_quitObserver = 0;
    bool m_chainStarted = false;

    StatesModel *m_model = nullptr;
    TRVTableView *m_table = nullptr;
    TRVStatesTextFieldCell *m_cell = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_itemKillTarget = nullptr;
};

} // namespace statewatcher
