#pragma once
#include "configurator/engine/apply/ApplyController.h"

#include <QPointer>

class TRVMainControlView;

// The main window's part in the control strip's applies: the strip's own
// question and tip, the countdown, the sidebar's marks and the rule error
// alert of the main window (mainWindow()), and the status shown beside the
// strip. What is not there when asked is skipped.
class MainWindowApplyPart : public ApplyController::WindowPart {
public:
    explicit MainWindowApplyPart(TRVMainControlView &strip);

    void askRemoteControl(std::function<void(bool remote, bool suppress)> answer) override;
    void startRemoteCountdown() override;
    void clearSidebarErrors() override;
    void reloadBrowserIfShown() override;
    void offerUpdateTip() override;
    void showStatusBesideStrip(bool enabled) override;
    void showErrorBesideStrip() override;
    void showRuleError(const ApplyOutcome &rejected) override;
    void showLeftOutSettings(const QStringList &warnings) override;

private:
    QPointer<TRVMainControlView> m_strip;
};
