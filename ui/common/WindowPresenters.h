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
// Shows it and waits: the button index, the boxes written back.
int presentAlert(TRVAlert &alert);
std::optional<QString> presentFilePanel(const TRVFilePanel &panel);
