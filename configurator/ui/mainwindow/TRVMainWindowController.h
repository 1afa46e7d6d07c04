#pragma once
#include "configurator/engine/mainwindow/MainWindowLogic.h"
#include "MainWindowSeams.h"
#include "ui/common/PaneHost.h"
#include "configurator/engine/process/Scheduler.h"
#include "SidebarModel.h"
#include "TRVMainControlView.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/process/ViewSeams.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "ui/common/AlertDialog.h"
class QDialog;
class QLabel;
class QScrollArea;
class QLineEdit;
class QSplitter;
class QToolBar;
class QToolButton;
class QTreeView;

// The configurator's main window, mainWindow(): the sidebar,
// the pane of the selected row, the control strip, the help pane, the lock,
// the PF status box, the rule error alert and the remote-control countdown.
class TRVMainWindowController : public QMainWindow,
                                public TRVMainWindowSeam,
                                public TRVRuleErrorSeam,
                                public TRVRemoteCountdownSeam,
                                public TRVSheetHost,
                                public TRVDetachedOverviewHolder {
    Q_OBJECT
public:
    // The scheduler drives the countdown (a test clock in tests); the
    // composer gives the control strip what it talks to (without one the
    // strip asks nothing of the world).
    explicit TRVMainWindowController(std::unique_ptr<Scheduler> scheduler = nullptr,
                                     TRVMainControlView::Composer composeStrip = {}, QWidget *parent = nullptr);
    ~TRVMainWindowController() override;

    // TRVMainWindowSeam (any thread).
    void showPFStatus(bool enabled) override;
    void showPFError() override;
    void setContentUnlocked(bool unlocked) override;
    void showWaitingWork(const QString &text) override;
    void makeKeyAndOrderFront() override;
    void selectSidebarNode(int section, int item) override;
    void showSearchResult(const TRVSearchResult &result) override;
    void closeHelpView() override;
    // TRVRuleErrorSeam (any thread).
    void markSectionError(const QString &anchorFile, const QString &rule) override;
    void showRuleErrorAlert(const QString &error, const QString &rule, const QString &fix) override;
    // TRVRemoteCountdownSeam.
    void startRemoteCountdown() override;
    void clearSectionErrors() override;
    // TRVSheetHost.
    QDialog *sheetWindow(Sheet sheet) override;
    QWidget *sheetContentHost(Sheet sheet) override;
    void beginSheet(Sheet sheet) override;
    void endSheet(Sheet sheet) override;

    void refreshPFStatus();
    void installAuthView();
    void installControlView();
    void unlock();
    // The start's prompt (again after a password that could not be checked,
    // saying so); an unlock it does not give ends the program, saying why.
    void askForStartPassword(const QString &problem = {});
    void clickOutlineView();
    void showSection(const TRVSection &section);
    void showHelp();
    void closeHelp();
    void clickAssistantInWelcomView();
    void clickPFStates();
    void clickPFLog();
    static void launchBundledApp(const QString &name);
    void searchTarvo();
    void clickSearchTarvoButton();
    void openSearchWindow(const QString &text);
    // The sidebar row of the type in the named group (for the port-knocking pane).
    QModelIndex sidebarIndex(const QString &groupName, SectionType type) const;

    bool isContentUnlocked() const { return m_unlocked; }
    CountdownModel &countdown() { return m_countdown; }
    AlertDialog *countdownSheet() const { return m_countdownSheet; }
    AlertDialog *ruleErrorAlert() const { return m_ruleAlert; }

    QToolBar *toolbar = nullptr;
    QWidget *viewalto = nullptr;
    PaneHost *viewhelp = nullptr;
    QSplitter *splitview = nullptr;
    PaneHost *mainView = nullptr;
    PaneHost *controlView = nullptr;
    QWidget *welcome = nullptr;
    QLabel *versionstring = nullptr;
    QWidget *view_locked = nullptr;
    PaneHost *authviewplaceholder = nullptr;
    // Under the lock: what waits for it to open, scrolled within the room
    // the window has (a hand-off may name many addresses).
    QLabel *label_waiting = nullptr;
    QScrollArea *scroll_waiting = nullptr;
    QLabel *status_image = nullptr;
    QLabel *status_title = nullptr;
    QLabel *status_string = nullptr;
    QTreeView *outlineView = nullptr;
    SidebarModel *sections = nullptr;
    QWidget *view_remote = nullptr;
    QLabel *label_timer = nullptr;
    QLabel *label_timeout = nullptr;
    QLineEdit *searchField = nullptr;
    QToolButton *btn_search = nullptr;
    QToolButton *btn_help = nullptr;
    QToolButton *btn_states = nullptr;
    QToolButton *btn_log = nullptr;

    static constexpr int kHelpPaneMaxHeight = 200;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void selectSidebarIndex(const QModelIndex &index);
    void growToShowTheWholeSidebar();
    QWidget *buildWelcome();
    void windowWillClose();
    void renderCountdown();
    void closeCountdownSheet();

    std::unique_ptr<Scheduler> m_scheduler;
    CountdownModel m_countdown;
    TRVMainControlView::Composer m_composeStrip;
    // The control strip is the window's; controlStrip() only points at it.
    std::shared_ptr<TRVMainControlView> m_strip;
    std::unique_ptr<QWidget> m_welcome;
    QPointer<AlertDialog> m_countdownSheet;
    QPointer<AlertDialog> m_ruleAlert;
    QDialog *m_sheets[2] = {nullptr, nullptr};
    PaneHost *m_sheetHosts[2] = {nullptr, nullptr};
    bool m_unlocked = false;
    bool m_sidebarPressed = false;
    QLabel *lockIcon = nullptr;
    bool m_closed = false;
    // The pane right of the sidebar (shownPane() refers to it).
    std::shared_ptr<QObject> m_pane;
    // The last search window opened here, shown or closed; it goes with
    // this window.
    std::shared_ptr<QObject> m_searchWindow;
    // The height the window opened with or last grew to; once the user gives
    // it another, it keeps theirs.
    int m_fittedHeight = 0;
};

// The texts of the countdown sheet.
QString remoteCountdownInformativeText();
