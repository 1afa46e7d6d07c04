#pragma once
#include "logviewer/ViewerContext.h"

#include <QRegularExpression>
#include <QVariantList>
#include <QWidget>
#include <functional>
#include <optional>

class LogsModel;
class QMenu;
class QSortFilterProxyModel;
class TRVLog;
class TRVTableView;
class XPCRecordTable;
struct XPCError;

// The logs table: today's newest records with live ones on top (real-time
// mode), or the records of a range (query mode), with the actions of its
// context menu. Registered as "logs".
class TRVLogsViewController : public QWidget, public ViewerView {
    Q_OBJECT
public:
    enum class AddressField { Source, Destination };

    explicit TRVLogsViewController(ViewerContext &context, QWidget *parent = nullptr);
    ~TRVLogsViewController() override;

    Kind viewKind() const override { return Kind::Logs; }
    bool needrealtime() const override { return m_needrealtime; }
    void setNeedrealtime(bool on) { m_needrealtime = on; }
    void takeLiveRecord(const LiveRecord &record) override;
    void exclusionsChanged() override;

    // The first load (real time, five rows) and the quit observer.
    void viewDidLoad();

    // Empties the table and asks the daemon; only the answer to the latest
    // load fills the table.
    void loadLogs(bool realtime, std::optional<double> from, std::optional<double> to, std::optional<int> count);
    void selectPreset(int index);
    void addFirstRows(const XPCRecordTable &rows, int limit, const QRegularExpression &predicate, quint64 generation);
    void addAllRows(const XPCRecordTable &rows, const QRegularExpression &predicate, quint64 generation);
    void insertLiveRow(const QVariantMap &row);

    // The actions, on the selected rows in selection order.
    void reverseSelectedRows();
    void copySelectedAddresses(AddressField field);
    void sendAddressesToBlockList(AddressField field);
    void rebuildIgnoreMenu(QMenu *menu);

    // Why the table is empty when the daemon or its database cannot answer;
    // empty text when the last load was answered.
    std::function<void(const QString &)> showStatus;

    LogsModel *model() const { return m_model; }
    QSortFilterProxyModel *proxy() const { return m_proxy; }
    TRVTableView *table() const { return m_table; }
    QMenu *contextMenu() const { return m_menu; }
    QMenu *ignoreMenu() const { return m_ignoreMenu; }
    std::vector<std::shared_ptr<TRVLog>> selectedLogs() const;

private:
    void printQueryError(const XPCError &error);
    void reportAnswer(bool empty);
    void setStatus(const QString &text);

    ViewerContext &m_context;
    bool m_needrealtime = false;
    quint64 m_generation = 0;
    quint64 m_quitObserver = 0;
    LogsModel *m_model;
    QSortFilterProxyModel *m_proxy;
    TRVTableView *m_table;
    QMenu *m_menu;
    QMenu *m_ignoreMenu;
};
