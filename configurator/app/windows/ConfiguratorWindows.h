#pragma once
#include <QObject>
#include <memory>

class AppDelegate;
class QMenuBar;
class QWidget;

// Makes the configurator windowed: the engine's window seams, the panes of
// the sidebar, the presenters, the password prompt and the application
// menu. The delegate may be null (screenshots).
void installConfiguratorWindows(AppDelegate *delegate);
// The application menu of a window, wired to the delegate's actions.
QMenuBar *buildApplicationMenu(AppDelegate *delegate, QWidget *window);
