#pragma once
class QWidget;

// The window (or the sheet or dialog that holds it) takes the keyboard, as
// a program brought forward by a person should: through the window manager
// where one runs, as QWidget::activateWindow() asks. On an X display without
// one the program asks the X server itself, at the server's present time:
// Qt asks with the time of the last event the program saw, which the server
// ignores once another program took the keyboard since (a program idle
// behind another one's prompt would never get it back).
void takeKeyboard(QWidget *window);

// Raises the window over the program's others, and over it the dialogs
// that hold it (its sheets, a prompt or an alert of the whole program) in
// the order they were opened: the one that has the keyboard stays in front,
// never behind the window it holds. Without a window manager nothing else
// keeps a dialog above its window.
void raiseWithItsDialogs(QWidget *window);

// Both once the window is on the screen (at once when it already is). For an
// alert that comes with its program's window brought forward: without a
// window manager that window, shown or raised just before the alert, would
// cover it and keep the keyboard, while it cannot be used under the alert.
void raiseAndTakeKeyboardWhenShown(QWidget *window);

// Follows the program's windows, once per program (installWindowKeys and
// installWindowPresenters do it): the dialogs in the order they open, for
// raiseWithItsDialogs; and, on an X display without a window manager, where
// nothing else would, a modal dialog takes the keyboard as it shows, and a
// window hidden with the keyboard leaves it to the window in front on the
// screen, this program's or another's: the one the person sees next.
void followKeyboard();

// Enables or disables a control as a busy window does (an Apply running),
// keeping its claim on the keyboard: Qt hands the keyboard of a control
// disabled while it has it to the next control for good (the toolbar's
// first, when a question opened over the window meanwhile); the control
// takes it back once enabled again, unless it was moved since.
void setEnabledKeepingKeyboard(QWidget *control, bool enabled);
