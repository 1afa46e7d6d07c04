#include "WindowPresenters.h"

#include "AlertDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>

#include "platform/foundation/DispatchQueue.h"

AlertDialog *makeAlertDialog(const TRVAlert &alert, QWidget *parent)
{
    auto *dialog = new AlertDialog(alert.sheet ? parent : nullptr);
    dialog->setWindowModality(alert.sheet && parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setIconName(alert.iconName.isEmpty() ? (alert.critical ? QStringLiteral("NSCaution") : QStringLiteral("tarvo"))
                                                 : alert.iconName);
    dialog->setMessageText(alert.message);
    dialog->setInformativeText(alert.informativeText);
    dialog->setButtons(alert.buttons);
    dialog->setShowsSuppressionButton(alert.showsSuppressionButton);
    if (!alert.checkBoxes.isEmpty()) {
        auto *boxes = new QWidget;
        auto *layout = new QVBoxLayout(boxes);
        layout->setContentsMargins(0, 0, 0, 0);
        for (const TRVAlertCheckBox &box : alert.checkBoxes) {
            auto *check = new QCheckBox(box.title, boxes);
            check->setChecked(box.checked);
            check->setVisible(!box.hidden);
            layout->addWidget(check);
        }
        dialog->setAccessoryView(boxes);
    }
    return dialog;
}

namespace {

// Offscreen (headless runs, tests) nobody can answer a window: alerts keep
// the engine's logging presenter and panels answer none.
bool someoneCanAnswer()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

AlertPresenter &headlessPresenter()
{
    static AlertPresenter presenter;
    return presenter;
}

} // namespace

int presentAlert(TRVAlert &alert)
{
    if (!someoneCanAnswer())
        return headlessPresenter() ? headlessPresenter()(alert) : -1;
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        // Alerts asked from a queue are shown on the GUI thread; the caller waits.
        int answer = -1;
        DispatchQueue::main().sync([&] { answer = presentAlert(alert); });
        return answer;
    }
    if (alert.activateApplication)
        if (QWidget *window = QApplication::activeWindow())
            window->activateWindow();
    // An alert asked while one of the program's windows is in front is that
    // window's sheet, so it never lies loose over the window's texts; with
    // no window it is a dialog of its own.
    TRVAlert shown = alert;
    shown.sheet = QApplication::activeWindow() != nullptr;
    QPointer<AlertDialog> dialog = makeAlertDialog(shown, QApplication::activeWindow());
    dialog->exec();
    if (!dialog)
        return -1;
    const int answer = dialog->clickedButton();
    alert.suppressed = dialog->suppressionChecked();
    const QList<QCheckBox *> boxes = dialog->findChildren<QCheckBox *>();
    int i = 0;
    for (QCheckBox *check : boxes) {
        if (check == dialog->suppressionButton())
            continue;
        if (i < alert.checkBoxes.size())
            alert.checkBoxes[i++].checked = check->isChecked();
    }
    delete dialog;
    return answer;
}

std::optional<QString> presentFilePanel(const TRVFilePanel &panel)
{
    if (!someoneCanAnswer())
        return std::nullopt;
    QFileDialog dialog(QApplication::activeWindow(), panel.title);
    dialog.setAcceptMode(panel.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(panel.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (panel.showsHiddenFiles)
        dialog.setFilter(dialog.filter() | QDir::Hidden);
    if (!panel.proposedName.isEmpty())
        dialog.selectFile(panel.proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void installWindowPresenters()
{
    if (!headlessPresenter())
        headlessPresenter() = alertPresenter();
    alertPresenter() = [](TRVAlert &alert) { return presentAlert(alert); };
    filePanelPresenter() = [](const TRVFilePanel &panel) { return presentFilePanel(panel); };
}
