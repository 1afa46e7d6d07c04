#pragma once
#include "configurator/engine/panes/TRVPFCounters.h"

#include <QAbstractTableModel>
#include <QWidget>

class QPushButton;
class QTableView;

// The rows of the counters table: label, evaluations, packets (total, in,
// out) and megabytes (total, in, out) with one decimal.
class TRVLabelsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRVLabelsModel(const TRVPFCounters *counters, QObject *parent = nullptr);

    // Shows the counters' rows anew.
    void reload();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const TRVPFCounters *m_counters;
};

// "PF Counters": the counters of the labelled rules of the main ruleset or
// of one of the three anchors, rules of one label summed into one row.
class TRVPFCountersViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVPFCountersViewController(QWidget *parent = nullptr);

    TRVPFCounters *counters = nullptr;
    TRVLabelsModel *pfLabelArrayController = nullptr;
    QTableView *tableView = nullptr;
    QPushButton *btn_main = nullptr;
    QPushButton *btn_inbound = nullptr;
    QPushButton *btn_outbound = nullptr;
    QPushButton *btn_custom = nullptr;
    QPushButton *btn_help = nullptr;

    void updatePFCounters() { counters->updatePFCounters(); }
    void getCountersInbound() { counters->getCountersInbound(); }
    void getCountersOutbound() { counters->getCountersOutbound(); }
    void getCountersCustom() { counters->getCountersCustom(); }
    void showHelp();
};
