/*
 * Puts two hidden services and an access code into the process model, opens the knocking pane on
 * them and saves the pane and its two sheets. The pane reads shared state, so that state is set
 * before the pane is built, and the former containers and code return after the pane's scope has
 * ended. The client tables fill through the event loop, which is why the code pumps events before
 * the first picture.
 */
#include "configurator/app/screenshots/KnockingScreenshots.h"

#include "configurator/ui/features/TRVKnockingViewController.h"
#include "configurator/engine/process/Globals.h"
#include "model/TRVInboundContainer.h"
#include "model/state/Preferences.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/AlertDialog.h"

#include "ui/common/TRVTableView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QSpinBox>
#include <QDeadlineTimer>
#include <QStringListModel>

namespace {

// Looks a service up by exact name and creates it when none matches. The ports count only for a
// new service: an existing "SSH" is returned with whatever ports it has. A new one is appended to
// allServices() and stays there after the pictures.
TRVService::Ptr anyProtocolService(const QString &name, const QStringList &ports)
{
    for (const auto &service : allServices())
        if (service && service->name == name)
            return service;
    auto service = TRVService::make(name, ports, std::nullopt, std::nullopt, std::nullopt, false);
    allServices().append(service);
    return service;
}

} // namespace

void renderKnockingScreenshots(const std::function<void(QWidget *, const QString &)> &save)
{
    userDefaults().setObject(QStringLiteral("DoNotDisplayTipForNewHiddenService"), true);
    const auto savedHidden = allHiddenContainers().list();
    const AccessCode savedCode = portKnockingAccessCode();
    allHiddenContainers() = {TRVInboundContainer::makeHidden(anyProtocolService(QStringLiteral("SSH"), {"22"})),
                             TRVInboundContainer::makeHidden(anyProtocolService(QStringLiteral("VNC"), {"5900"}))};
    portKnockingAccessCode()[QStringLiteral("sequence")] = QStringList{"A2", "C1", "B3"};
    portKnockingLogBlocked() = true;
    {
        TRVKnockingViewController pane;
        pane.resize(980, 460);
        pane.show();
        pane.clickUpdateAuthorized();
        pane.clickUpdateBlocked();
        QDeadlineTimer deadline(3000);
        // Goes on while either table is empty, for three seconds at most. After that the picture
        // is taken with whatever has arrived.
        while ((pane.clientTables->authorized->list.isEmpty() || pane.clientTables->blocked->list.isEmpty())
               && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        pane.tableview_services->selectRow(1);
        save(&pane, QStringLiteral("knocking-pane"));

        pane.clickSetAccessCode();
        // A null sheet skips its picture. The button is pressed after saving, so the image shows
        // the sheet still open.
        if (AlertDialog *sheet = pane.accessCodeSheet()) {
            pane.popup_port->setCurrentIndex(1);
            pane.stepper->setValue(3);
            sheet->adjustSize();
            save(sheet, QStringLiteral("knocking-access-code"));
            sheet->pressButton(0);
        }
        pane.displayKnockCode();
        if (AlertDialog *sheet = pane.keySheet()) {
            sheet->adjustSize();
            save(sheet, QStringLiteral("knocking-key"));
            sheet->pressButton(0);
        }
    }
    allHiddenContainers() = savedHidden;
    portKnockingAccessCode() = savedCode;
    portKnockingLogBlocked() = false;
}
