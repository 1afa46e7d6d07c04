#include "WindowPresenters.h"

#include "AlertDialog.h"
#include "WindowKeyboard.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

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

// The program's window that was last in front; a sheet counts as its window.
QPointer<QWidget> &lastFrontWindow()
{
    static QPointer<QWidget> window;
    return window;
}

bool isOwnWindow(const QWidget *widget)
{
    // Dialogs, sheets, menus and tips are not windows of their own here, nor
    // is a window the window manager never sees (a tray icon's): a sheet
    // hung from it would lie off the screen's edge and block the tray.
    return widget && widget->isWindow() && widget->isVisible() && widget->windowType() == Qt::Window &&
           !widget->windowFlags().testFlag(Qt::BypassWindowManagerHint);
}

// Notes each window as it becomes active.
class FrontWindowFollower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
            QWidget *front = static_cast<QWidget *>(watched);
            while (front && !isOwnWindow(front) && front->parentWidget())
                front = front->parentWidget()->window();
            if (isOwnWindow(front))
                lastFrontWindow() = front;
        }
        return false;
    }
};

void followFrontWindow()
{
    static QPointer<FrontWindowFollower> follower;
    if (follower || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    follower = new FrontWindowFollower(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(follower);
}

} // namespace

QWidget *alertWindow()
{
    followFrontWindow();
    if (QWidget *active = QApplication::activeWindow(); active && active->isVisible())
        return active;
    // Right after a sheet closes, and before the window manager has made a
    // window active, no window is: the one last in front, else the
    // program's only window, is the one the alert belongs to.
    if (isOwnWindow(lastFrontWindow()))
        return lastFrontWindow();
    QWidget *only = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!isOwnWindow(widget))
            continue;
        if (only)
            return nullptr;
        only = widget;
    }
    return only;
}

void bringProgramForward()
{
    QWidget *front = alertWindow();
    if (!front)
        front = QApplication::activeModalWidget();
    if (!front || !front->isVisible())
        return;
    raiseWithItsDialogs(front);
    takeKeyboard(front);
}

int presentAlert(TRVAlert &alert)
{
    if (!someoneCanAnswer())
        return headlessPresenter() ? headlessPresenter()(alert) : -1;
    return presentAlertWindow(alert);
}

int presentAlertWindow(TRVAlert &alert)
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        // Alerts asked from a queue are shown on the GUI thread; the caller waits.
        int answer = -1;
        DispatchQueue::main().sync([&] { answer = presentAlertWindow(alert); });
        return answer;
    }
    QWidget *window = alertWindow();
    if (alert.activateApplication && window)
        window->activateWindow();
    // An alert asked while one of the program's windows is in front is that
    // window's sheet, so it never lies loose over the window's texts; with
    // no window it is a dialog of its own.
    // What a person was shown is in the log too, as the offscreen alerts are.
    systemLog(LOG_INFO, QStringLiteral("alert: ") + alert.message + QLatin1Char(' ') + alert.informativeText);
    TRVAlert shown = alert;
    shown.sheet = window != nullptr;
    QPointer<AlertDialog> dialog = makeAlertDialog(shown, window);
    // An alert that brings its program forward comes in front of the window
    // brought forward with it, and takes the keyboard from it.
    if (alert.activateApplication)
        raiseAndTakeKeyboardWhenShown(dialog);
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
    QFileDialog dialog(alertWindow(), panel.title);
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
    followFrontWindow();
    followKeyboard();
    if (!headlessPresenter())
        headlessPresenter() = alertPresenter();
    alertPresenter() = [](TRVAlert &alert) { return presentAlert(alert); };
    filePanelPresenter() = [](const TRVFilePanel &panel) { return presentFilePanel(panel); };
}
