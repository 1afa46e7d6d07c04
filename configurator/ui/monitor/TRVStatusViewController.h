#pragma once
#include "configurator/engine/panes/StatusPane.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "configurator/engine/process/ViewSeams.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

// The "Status" section: PF, pflog0, the logging daemon, the boot job and
// the boot files, each with its light; installing and removing the boot
// scripts with the daemon, restoring warnings and tips, the Dock icon and
// the update check. The main window shows it as the shown pane, where the
// helper's PF reports find it.
class TRVStatusViewController : public QWidget, public TRVStatusViewSeam {
    Q_OBJECT
public:
    explicit TRVStatusViewController(QWidget *parent = nullptr);
    ~TRVStatusViewController() override;

    void setStatusController(const TRVStatusController &controller) { m_controller = controller; }

    void viewDidLoad();
    // TRVStatusViewSeam; any thread.
    void updatePFStatus(bool enabled) override;
    void refreshPFRecorddStatus();
    void refreshPFLogInterface();
    void requestBootJobStatus();
    void refreshBootScriptsInstalled();
    // Every line of the page read again, as the first load reads them: PF,
    // the logging daemon, the log interface, the boot job and its scripts.
    void refreshAll();

    void clickInstallBootScripts();
    void clickUninstallBootScripts();
    void clickRestoreWarnings();
    void clickRestoreTips();
    void setHideDockIcon();
    void clickCheckForUpdates();
    void showHelp();

    bool bootScriptsAreInstalled = false;
    // True while an install or removal waits for the helper.
    bool isChangingBootScripts() const { return m_changing; }

    QLabel *label_pfstatus = nullptr;
    QLabel *led_pfstatus = nullptr;
    QLabel *label_pfloginterface = nullptr;
    QLabel *led_pfloginterface = nullptr;
    QLabel *label_pfrecordd = nullptr;
    QLabel *led_pfrecordd = nullptr;
    QLabel *label_bootscriptstatus = nullptr;
    QLabel *led_bootscriptstatus = nullptr;
    QLabel *label_bootscriptinstalled = nullptr;
    QLabel *led_bootscriptinstalled = nullptr;
    QPushButton *btn_installBootScripts = nullptr;
    QPushButton *btn_uninstallBootScripts = nullptr;
    QPushButton *btn_restoreWarnings = nullptr;
    QPushButton *btn_restoreTips = nullptr;
    QPushButton *btn_checkForUpdates = nullptr;
    QToolButton *btn_help = nullptr;
    QLabel *aboutname = nullptr;
    QLabel *aboutversion = nullptr;
    QCheckBox *btn_hideDockIcon = nullptr;

signals:
    // An install or removal ended and its alert was answered.
    void bootScriptsChanged(bool install, bool done);

private:
    void showLine(QLabel *label, QLabel *led, const StatusPane::Line &line);
    void changeBootScripts(bool install);

    TRVStatusController m_controller;
    bool m_changing = false;
};
