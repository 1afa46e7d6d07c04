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

// The same once the window is on the screen (at once when it already is),
// raised over the program's other windows first. For an alert that comes
// with its program's window brought forward: without a window manager that
// window, shown or raised just before the alert, would cover it and keep
// the keyboard, while it cannot be used under the alert.
void raiseAndTakeKeyboardWhenShown(QWidget *window);
