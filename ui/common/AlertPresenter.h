#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// Alerts are decided by the program's logic and shown by its windows: the
// logic builds a TRVAlert and calls showAlert; each program's windows install
// the presenter. This part needs only Qt Core, so logic libraries that never
// link widgets can ask for an alert.

// A check box shown with an alert (its accessory view); the presenter writes
// back what the user left ticked.
struct TRVAlertCheckBox {
    QString title;
    bool checked = false;
    bool hidden = false;
};

// An alert as the logic decides it; the windows show it.
struct TRVAlert {
    QString message{};
    QString informativeText{};
    QStringList buttons{}; // first is the default; empty: one "OK"
    QString iconName{};    // application image name, empty for none
    bool activateApplication = false;
    bool critical = false;             // the critical (caution) style
    bool sheet = false;                // attached to the asking pane's window
    bool showsSuppressionButton = false;
    bool suppressed = false;           // answer: the suppression box was ticked
    QList<TRVAlertCheckBox> checkBoxes{}; // accessory check boxes, answered in place
};
// Answers the index of the button pressed, or -1 when nobody could answer;
// suppression and check-box states are written back into the alert.
using AlertPresenter = std::function<int(TRVAlert &)>;
// The windows install theirs; the built-in one only logs the alert.
AlertPresenter &alertPresenter();
int showAlert(TRVAlert &alert);
int showAlert(const TRVAlert &alert);
// From now on nobody is there to answer (the program was told to end by a
// signal or the session): alerts are logged as shown and answered -1, so an
// end never waits on a window nobody will see.
void answerAlertsUnattended();
