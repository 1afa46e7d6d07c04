/*
 * Steps the assistant through its pages by setting its controls and calling its own methods, and
 * hands a widget to the save callback at each state. Three passes follow each other: a bare
 * presets pane, a separate window taken from the inbound to the finish page, and a run inside the
 * main window's sheet. The last two first wait for the service rows, which fill in while events
 * are processed.
 */
#include "configurator/app/screenshots/AssistantScreenshots.h"

#include "configurator/ui/features/TRVAssistantViewController.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "ui/common/TRVSheetHost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableWidget>

namespace {

// The helper's rows arrive through the main queue.
void waitForRows(const TRVAssistantViewController &pane)
{
    // Five seconds bound the wait, so a machine that reports fewer than four services still gets
    // its images; callers can't count on four rows.
    QDeadlineTimer deadline(5000);
    while (pane.activeServices.size() < 4 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

void renderAssistantScreenshots(const std::function<void(QWidget *, const QString &)> &save)
{
    {
        TRVAssistantViewController presets;
        presets.resize(760, 560);
        presets.show();
        presets.viewDidLoad();
        {
            // Shown without storing the position, so every run draws the same.
            const QSignalBlocker quiet(presets.slider);
            presets.slider->setValue(1);
        }
        // The slider's signals were blocked while its value changed, so the preset's text is
        // brought up by a direct call.
        presets.showPresetInfo();
        save(&presets, QStringLiteral("assistant-presets"));
    }

    TRVAssistantWindowController window;
    window.resize(760, 560);
    window.show();
    window.windowDidLoad();
    const auto pane = window.pane();
    if (!pane)
        return;
    waitForRows(*pane);
    // The wait may have run out, so each index is checked against the real count: with two rows,
    // row 0 is set to pass and row 2 is skipped.
    const int rows = int(pane->activeServices.size());
    if (rows > 0)
        pane->activeServices[0]->set_AlwaysPass();
    if (rows > 2)
        pane->activeServices[2]->set_AlwaysBlock();
    // The policies were set on the services and not through the popups, so the titles are
    // synchronized before the image.
    for (int row = 0; row < rows; ++row)
        if (auto *popup = pane->servicePopup(row))
            popup->synchronizeTitle();
    save(&window, QStringLiteral("assistant-inbound"));

    if (auto *popup = pane->servicePopup(rows > 1 ? 1 : 0)) {
        QMenu *menu = popup->popupMenu();
        // popup() returns at once, where exec() would block until the menu closed, so the open
        // menu can be saved and then hidden.
        menu->popup(popup->mapToGlobal(QPoint(0, popup->height())));
        save(menu, QStringLiteral("assistant-row-menu"));
        menu->hide();
    }

    pane->clickNextInInbound();
    pane->popup_outboundPolicy->setCurrentIndex(1);
    pane->setOutboundDefaultPolicy();
    pane->passlan->setChecked(true);
    save(&window, QStringLiteral("assistant-outbound"));
    pane->clickNextInOutbound();
    pane->btn_blockmalformed->setChecked(true);
    save(&window, QStringLiteral("assistant-options"));
    pane->clickNextInOptions();
    save(&window, QStringLiteral("assistant-finish"));
    window.close();

    // The run as the presets page starts it: in the main window's sheet,
    // closed without applying (the sidebar's first row and the PLAY tip).
    const auto sheets = mainWindow().as<TRVSheetHost>();
    if (!sheets || !sheets->sheetWindow(TRVSheetHost::Sheet::assistant))
        return;
    TRVAssistantViewController::openAssistantSheet();
    // Holding a shared pointer keeps the controller alive through closeAssistantPanel(), even if
    // the sheet lets go of it there.
    const auto run =
        std::dynamic_pointer_cast<TRVAssistantViewController>(sheets->sheetContent(TRVSheetHost::Sheet::assistant));
    if (!run)
        return;
    waitForRows(*run);
    save(sheets->sheetWindow(TRVSheetHost::Sheet::assistant), QStringLiteral("assistant-sheet"));
    run->clickNextInInbound();
    run->clickNextInOutbound();
    run->clickNextInOptions();
    run->closeAssistantPanel();
    if (auto main = mainWindow().as<QWidget>())
        save(main.get(), QStringLiteral("assistant-closed"));
    if (auto *tip = TipService::currentTipPopover()) {
        save(tip, QStringLiteral("assistant-play-tip"));
        tip->hide();
    }
    // Empties the sheet for whatever uses it next; this comes after the images because the run was
    // its content.
    sheets->setSheetContent(TRVSheetHost::Sheet::assistant, nullptr);
}
