#pragma once
#include "logviewer/ViewerContext.h"

#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QMenu;
class QSortFilterProxyModel;
class QTableView;
class TRVTableView;
class VisualizerModel;
class VisualizerObj;
struct XPCError;

// What each statistics list counts: its title and the address column (the
// sources of inbound traffic, the destinations of outbound); both count the
// destination ports.
struct PairSpec {
    QString title;
    QString addressColumn;
    QString portColumn;
    bool operator==(const PairSpec &) const = default;
};
std::optional<PairSpec> pairSpec(const QString &key);

// The start of counting of the period pop-up's item: since boot, or from
// local midnight minus the week's and the month's offsets (kept as they are
// written, shorter than seven and thirty days).
inline constexpr double kLastWeekOffset = 592200;
inline constexpr double kLastMonthOffset = 2538000;
double periodStart(int index, double bootTime, double midnight);

// A drill-down's content: the rows (coloured by position), the chart's
// counts, and what was inspected.
QVariantMap buildDrillDownInfo(ViewerContext &context, const QVariantList &rows, const QVariantList &chart,
                               const QString &inspected, const QString &action, const QString &direction,
                               const QString &kind);

// One statistics list: the most frequent addresses and ports of one action
// and direction over a period, counted by the daemon and then live.
class TRVAddressesPortsListViewController : public QWidget, public ViewerView {
    Q_OBJECT
public:
    TRVAddressesPortsListViewController(ViewerContext &context, const QVariantMap &info, QWidget *parent = nullptr);
    ~TRVAddressesPortsListViewController() override;

    Kind viewKind() const override { return Kind::List; }
    bool needrealtime() const override { return true; }
    void takeLiveRecord(const LiveRecord &record) override { countLiveRecord(record); }
    void exclusionsChanged() override { queryCounts(); }

    void viewDidLoad();
    // Asks the daemon for both counts; both tables change once both answers
    // are in.
    void queryCounts();
    void popupChangeSinceLog(int index);
    void countLiveRecord(const LiveRecord &record);
    void lookUpVisibleRows();

    // Actions on the selected rows, in selection order.
    void rebuildIgnoreMenu(QMenu *menu);
    void ignorePort();
    void copyAddresses();
    void sendToTarvo();
    void reverseSelectedRows();
    void showStatisticsIP();
    void showStatisticsPORT();

    QString action() const { return m_action; }
    QString direction() const { return m_direction; }
    double selectedEpoch() const { return m_selectedEpoch; }
    bool queryPending() const { return m_pending > 0; }
    QComboBox *periodPopup() const { return m_popup; }
    TRVTableView *addressTable() const { return m_ipTable; }
    TRVTableView *portTable() const { return m_portTable; }
    VisualizerModel *addressModel() const { return m_ipModel; }
    VisualizerModel *portModel() const { return m_portModel; }
    QMenu *ignoreMenu() const { return m_ignoreMenu; }
    // The rows as the tables show them, most frequent first.
    std::vector<std::shared_ptr<VisualizerObj>> arrangedRows(bool addresses) const;
    std::vector<std::shared_ptr<VisualizerObj>> selectedRows(bool addresses) const;

    // Why the tables stay empty (the daemon's refusal or absence, in the
    // words ServiceRefusal::logReadProblem() gives), or empty; shown beside the period.
    QString statusText() const;
    void setStatusText(const QString &text);

private:
    void printError(const XPCError &error);
    void openDrillDowns(const std::vector<std::shared_ptr<VisualizerObj>> &rows, const QString &kind);

    ViewerContext &m_context;
    QString m_action;
    QString m_direction;
    double m_selectedEpoch = 0;
    quint64 m_generation = 0;
    int m_pending = 0;
    QComboBox *m_popup;
    QLabel *m_status;
    TRVTableView *m_ipTable;
    TRVTableView *m_portTable;
    VisualizerModel *m_ipModel;
    VisualizerModel *m_portModel;
    QSortFilterProxyModel *m_ipSorted;
    QSortFilterProxyModel *m_portSorted;
    QMenu *m_ipMenu;
    QMenu *m_ignoreMenu;
    QMenu *m_portMenu;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The window of one list, keyed "passin", "passout", "blockin" or
// "blockout"; closing it takes the list's registration along.
class TRVAddressesPortsListWindowsController : public QWidget {
    Q_OBJECT
public:
    TRVAddressesPortsListWindowsController(ViewerContext &context, const QVariantMap &info);
    ~TRVAddressesPortsListWindowsController() override;
    TRVAddressesPortsListViewController *view() const { return m_view; }
    QString name() const { return m_name; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void windowWillClose();
    ViewerContext &m_context;
    QString m_name;
    TRVAddressesPortsListViewController *m_view = nullptr;
    bool m_closed = false;
};

// Fills the context's list-window factory and nation loading.
void installStatisticsWindows(ViewerContext &context);
