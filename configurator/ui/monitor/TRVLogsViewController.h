#pragma once
#include "configurator/engine/panes/LogsViewQuery.h"

#include <QWidget>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class TRVLogTableModel;
class TRVTableView;

// The logged connections of a range read straight from the log file: today
// when it opens, the last seven days, or a custom range of two dates. A
// double click looks up the host names of the selected rows. The rows shown
// stay until the answer of the newest request replaces them.
class TRVLogsViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVLogsViewController(QWidget *parent = nullptr);
    ~TRVLogsViewController() override;

    LogsViewQuery &query() { return m_query; }
    TRVLogTableModel *model() const { return m_model; }

    // Sets the date pickers and asks for today (the pane does this once its
    // reader is set).
    void viewDidLoad();
    void selectPopup(int index);
    void queryDBTextLogs();
    void doubleClickTableView();
    void setCustomRangeHidden(bool hidden);

    QComboBox *popup = nullptr;
    QDateTimeEdit *datePickerFrom = nullptr;
    QDateTimeEdit *datePickerTo = nullptr;
    QLabel *labelFrom = nullptr;
    QLabel *labelTo = nullptr;
    QPushButton *queryBtn = nullptr;
    TRVTableView *tableView = nullptr;

signals:
    // The shown rows were replaced by an answer.
    void rowsReplaced();

private:
    void queryRange(LogsViewQuery::Bounds bounds);

    LogsViewQuery m_query;
    TRVLogTableModel *m_model = nullptr;
};
