#pragma once
#include "ui/common/AlertPresenter.h"
#include "ui/common/FilePanelPresenter.h"

class AlertDialog;
class QWidget;

// Fills the program's alert and file-panel presenters with windows.
void installWindowPresenters();

// The alert window of an alert (not yet shown); `parent` is the
// window a sheet attaches to.
AlertDialog *makeAlertDialog(const TRVAlert &alert, QWidget *parent);
// The window an alert asked now is the sheet of: the active window, else
// (a sheet has just closed, or the window manager has not yet made the
// first window active) the program's window last in front, else its only
// window; nullptr when none is shown.
QWidget *alertWindow();
// Brings the program forward as a person asking for it expects: its window
// last in front, else the prompt or alert it shows before any window, raised
// with what holds it, the dialog in front with the keyboard.
void bringProgramForward();
// Shows it and waits: the button index, the boxes written back. Where
// nobody can answer a window (offscreen), the logging presenter answers.
int presentAlert(TRVAlert &alert);
// The same, shown as a window whatever the platform (tests answer it).
int presentAlertWindow(TRVAlert &alert);
std::optional<QString> presentFilePanel(const TRVFilePanel &panel);
