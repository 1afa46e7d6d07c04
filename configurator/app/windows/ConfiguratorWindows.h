#pragma once
#include "configurator/engine/apply/ApplyController.h"

#include <QObject>
#include <memory>

class AppDelegate;
class QMenuBar;
class QWidget;
class TRVMainControlView;

// Makes the configurator windowed: the engine's window seams, the panes of
// the sidebar, the presenters, the password prompt and the application
// menu. The delegate may be null (screenshots).
void installConfiguratorWindows(AppDelegate *delegate);
// The application menu of a window, wired to the delegate's actions.
QMenuBar *buildApplicationMenu(AppDelegate *delegate, QWidget *window);
// What the main window's control strip talks to: the helper, the main
// window and the user defaults.
ApplyController::Environment composeControlStrip(TRVMainControlView &strip);
