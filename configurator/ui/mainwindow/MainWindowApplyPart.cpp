#include "configurator/ui/mainwindow/MainWindowApplyPart.h"

#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/ui/mainwindow/MainWindowSeams.h"
#include "configurator/ui/mainwindow/TRVMainControlView.h"
#include "configurator/ui/mainwindow/TipService.h"

#include <QToolButton>

MainWindowApplyPart::MainWindowApplyPart(TRVMainControlView &strip) : m_strip(&strip) {}

void MainWindowApplyPart::askRemoteControl(std::function<void(bool remote, bool suppress)> answer)
{
    if (m_strip)
        m_strip->askRemoteControl(std::move(answer));
}

void MainWindowApplyPart::startRemoteCountdown()
{
    if (const auto main = mainWindow().as<TRVRemoteCountdownSeam>())
        main->startRemoteCountdown();
}

void MainWindowApplyPart::clearSidebarErrors()
{
    if (const auto main = mainWindow().as<TRVRemoteCountdownSeam>())
        main->clearSectionErrors();
}

void MainWindowApplyPart::reloadBrowserIfShown()
{
    if (const auto browser = shownPane().as<TRVRuntimeBrowserSeam>())
        browser->reloadRules();
}

void MainWindowApplyPart::offerUpdateTip()
{
    if (!m_strip)
        return;
    const QString key = QStringLiteral("DoNotDisplayTipForRuntimeRulesNeedsUpdate");
    TipService::showTip(m_strip->segments[2], TipEdge::maxY, TipService::tipText(key), key);
}

void MainWindowApplyPart::showStatusBesideStrip(bool enabled)
{
    refreshPFStatusBesideStrip(enabled);
}

void MainWindowApplyPart::showErrorBesideStrip()
{
    showPFErrorBesideStrip();
}

void MainWindowApplyPart::showRuleError(const ApplyOutcome &rejected)
{
    if (const auto window = mainWindow().as<TRVRuleErrorSeam>()) {
        window->markSectionError(rejected.filePath, rejected.ruleLine);
        window->showRuleErrorAlert(rejected.errorText, rejected.ruleLine, rejected.hint);
    }
}

void MainWindowApplyPart::showLeftOutSettings(const QStringList &warnings)
{
    TRVRulesLogic::showLeftOutSettings(warnings);
}
