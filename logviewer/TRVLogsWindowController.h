#pragma once
#include <QMainWindow>
#include <QString>
#include <optional>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class TRVLogsViewController;
class ViewerContext;

// What the mode pop-up's item chooses: the window title, whether the range
// controls show, and the table's preset (none: the table is left as it is
// until the query button is pressed).
struct LogsMode {
    QString title;
    bool queryControlsHidden = true;
    std::optional<int> preset;
    bool operator==(const LogsMode &) const = default;
};
LogsMode modeForIndex(int index);

// The main window: the mode pop-up, the range pickers and query button, the
// four statistics buttons, the ignore-list button and the logs table.
// Registered as "logs"; closing it takes the table's registration along.
class TRVLogsWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit TRVLogsWindowController(ViewerContext &context);
    ~TRVLogsWindowController() override;

    // Set-up: title, pickers, the table in real-time mode registered as
    // "logs", the daemon's push switched on.
    void windowDidLoad();

    void selectPopup(int index);
    void clickQuery();
    void openListWindow(const QString &action, const QString &direction, const QString &key);
    void setQueryControlsHidden(bool hidden);

    QComboBox *popup() const { return m_popup; }
    QDateTimeEdit *pickerFrom() const { return m_pickerFrom; }
    QDateTimeEdit *pickerTo() const { return m_pickerTo; }
    QPushButton *queryButton() const { return m_queryBtn; }
    QPushButton *statisticsButton(const QString &key) const;
    QPushButton *ignoreButton() const { return m_ignoreBtn; }
    TRVLogsViewController *logsView() const;
    // The status line: why the table is empty, what the daemon did with its
    // database. Wrapped to the window's width, every word of it in sight.
    void showStatus(const QString &text);
    QString statusText() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void windowWillClose();

    ViewerContext &m_context;
    QComboBox *m_popup;
    QLabel *m_labelFrom;
    QDateTimeEdit *m_pickerFrom;
    QLabel *m_labelTo;
    QDateTimeEdit *m_pickerTo;
    QPushButton *m_queryBtn;
    QPushButton *m_ignoreBtn;
    QList<std::pair<QString, QPushButton *>> m_statisticsButtons;
    QWidget *m_mainView;
    QLabel *m_status;
    bool m_closed = false;
};

// Shows the ignore-list window, made on first request and kept.
void openExclusionsWindow(ViewerContext &context);
