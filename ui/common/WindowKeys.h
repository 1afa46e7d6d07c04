#pragma once
class QAction;
class QWidget;

// The keys every window of a program answers, as users expect them of any
// window: "Close Window" (Ctrl+W, and the desktop's own close keys) closes
// the window in front, "Quit" (Ctrl+Q) runs the program's quit from any of
// its windows. Installed once per program, before or after its windows
// show: each window gets both as it is shown; menus, tips and modal
// dialogs (whose keys are their own) get none. A window closed while it had
// the keyboard hands it to the program's window that had it before.
//
// `quit` is the program's own quit item (its menu's, with its title and its
// worker; Ctrl+Q is set on it); without one, Ctrl+Q ends the program as a
// quit from outside does (QCoreApplication::quit). Installing again replaces
// the quit item.
void installWindowKeys(QAction *quit = nullptr);

// The window closes with Escape too, as a dialog does: for the panels a
// program opens beside its main window (help, statistics, search).
void closeWithEscape(QWidget *window);
