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
