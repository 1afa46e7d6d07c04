#pragma once
#include "ui/common/AlertPresenter.h"

#include <QHash>
#include <QString>
#include <functional>

class ViewerContext;

// The launch gate: exactly the program and "tarvo", as the configurator and
// the companion start the viewer. Read from the raw argument list, before
// the toolkit takes its own options out of it.
bool launchArgumentAccepted(int argc, const char *const *argv);
TRVAlert refusedLaunchAlert();
// The daemon cannot be reached: an administrator reads how to install the
// boot scripts and the connection's error; anybody else, in plain words,
// that only an administrator can, and whom to ask.
TRVAlert daemonUnreachableAlert(const QString &errorDescription, bool administrator);

// The port-name table (port text to service name) of a property-list file;
// none when it cannot be read, an empty table when it is another kind of list.
std::optional<QHash<QString, QString>> loadPortNames(const QString &path);

// The start-up sequence: asks the daemon for its version (an unreachable
// daemon ends the viewer with an alert and status 1), loads the port names,
// the nations and the users, reads the boot time and shows the logs window.
class TRVStartup {
public:
    // How the viewer ends; the application's exit unless replaced.
    std::function<void(int status)> exitApplication;

    TRVStartup();
    void start(ViewerContext &context);
    void showDaemonUnreachableAlert(ViewerContext &context, const QString &errorDescription);
};
