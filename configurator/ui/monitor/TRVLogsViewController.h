#pragma once
#include "configurator/engine/panes/LogsViewQuery.h"

#include <QWidget>
#include <functional>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class TRVLogTableModel;
class TRVTableView;

// The logged connections of a range, as the logging daemon answers them:
// today when it opens, the last seven days, or a custom range of two dates.
// A double click looks up the host names of the selected rows. The rows
// shown stay until the answer of the newest request replaces them; a
// request the daemon does not answer empties the table and says why.
class TRVLogsViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVLogsViewController(QWidget *parent = nullptr);
    ~TRVLogsViewController() override;

    LogsViewQuery &query() { return m_query; }
    TRVLogTableModel *model() const { return m_model; }

    // Sets the date pickers and asks for today.
    void viewDidLoad();
    void selectPopup(int index);
    void queryDBTextLogs();
    // Asks again for what the table shows: today or the last seven days up
    // to now, or the same custom range.
    void reload();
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
    // Why the newest request brought no rows, in words (empty when it did).
    void readProblem(const QString &text);

private:
    void queryRange(std::function<LogsViewQuery::Bounds()> range);

    LogsViewQuery m_query;
    std::function<LogsViewQuery::Bounds()> m_range;
    TRVLogTableModel *m_model = nullptr;
};
