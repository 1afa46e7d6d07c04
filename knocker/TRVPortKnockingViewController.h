#pragma once
#include "knocker/KnockRunner.h"
#include "knocker/KnockingModel.h"

#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;
class TRVPKTaskTableModel;

// The knocking view: the protected host's address, the access code or the
// ports and steps typed by hand, and Knock. Its logic is KnockingModel's.
class TRVPortKnockingViewController : public QWidget {
    Q_OBJECT
public:
    // The runner a press uses; it is given the view's progress step.
    using RunnerFactory = std::function<KnockRunner(KnockRunner::Progress)>;

    explicit TRVPortKnockingViewController(QWidget *parent = nullptr);

    const KnockingModel &model() const { return m_model; }
    bool running() const { return m_running; }
    void setRunnerFactory(RunnerFactory factory) { m_runnerFactory = std::move(factory); }

    int knocktimes() const { return m_knocktimes; }
    void setKnocktimes(int times);

    // The actions of the view's controls.
    void clickAddNewTask();
    void clickDeleteTask();
    void clickStepper();
    void clickKnock();
    void setkey();
    // An edit of the host, a port or the key field.
    void controlTextDidChange(QLineEdit *field);

    QTableView *tableview_seq = nullptr;
    QLineEdit *field_portA = nullptr;
    QLineEdit *field_portB = nullptr;
    QLineEdit *field_portC = nullptr;
    QComboBox *popup_port = nullptr;
    QLabel *label_times = nullptr;
    QSpinBox *stepper = nullptr;
    QLabel *image_ip_error = nullptr;
    QLineEdit *label_ip = nullptr;
    QLineEdit *field_key = nullptr;
    QProgressBar *progr = nullptr;
    QPushButton *btn_knock = nullptr;
    QPushButton *btn_add = nullptr;
    QPushButton *btn_delete = nullptr;

signals:
    // A run ended and its alert was answered.
    void knockFinished();

private:
    void parseAccessCode(const QString &text);
    void showPorts();
    void reloadTasks();
    void applyKnockRule();
    void finishRun(const KnockOutcome &outcome);

    KnockingModel m_model;
    TRVPKTaskTableModel *m_tasks = nullptr;
    RunnerFactory m_runnerFactory;
    int m_knocktimes = 0;
    bool m_running = false;
};
