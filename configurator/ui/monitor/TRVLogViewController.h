#pragma once
#include "configurator/engine/panes/LogDatabasePane.h"

#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TRVLogsViewController;

// The "Log" section: the log database's size and date span, the purge now
// and at the daemon's start, the log viewer; below them the logged
// connections of a chosen range. Both halves ask the logging daemon, and an
// answer that does not come is told in the alert field.
class TRVLogViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVLogViewController(QWidget *parent = nullptr);
    ~TRVLogViewController() override;

    LogDatabasePane &pane() { return *m_pane; }
    TRVLogsViewController *logsView() const { return m_logsView; }

    void viewDidLoad();
    void loadPurgeSettings();
    void updateDatabaseInfo();
    void clickUpdate();
    void clickPurgeNow();
    void clickDeleteRowsOlderThan();
    void controlTextDidChange();
    void selectTimePopup(int index);
    void runLogViewerApp();
    void showHelp();

    QLabel *field_rowcount = nullptr;
    QLabel *field_oldestlog = nullptr;
    QLabel *field_newestlog = nullptr;
    QLabel *field_alert = nullptr;
    QCheckBox *btn_deleteRows = nullptr;
    QLineEdit *field_number = nullptr;
    QComboBox *popup_time = nullptr;
    QPushButton *btn_update = nullptr;
    QPushButton *btn_purgeNow = nullptr;
    QPushButton *btn_logViewer = nullptr;
    QToolButton *btn_help = nullptr;

private:
    void enableUnitControls();

    std::unique_ptr<LogDatabasePane> m_pane;
    TRVLogsViewController *m_logsView = nullptr;
};
