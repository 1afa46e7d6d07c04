#pragma once

class QWidget;

// The window that comes forward when the program is brought forward: the
// modal dialog the user must answer first, else the active window, else the
// one shown last; nullptr when none is shown.
QWidget *frontWindow();

// Makes bringing the program forward (Workspace::activateIgnoringOtherApps,
// and so opening it again while it runs) show its front window in front,
// restored if minimized, with the keyboard. For programs whose windows have
// no handler of their own.
void installApplicationActivation();
