#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QObject;

// What the engine asks of the configurator's windows. The windows register
// themselves in the registries (Globals.h) under their fixed keys and
// implement these; the engine finds them with ObjectRegistry::lookup<T>, so a
// missing window, or one of another kind, is simply skipped.

// The control strip, view "maincontrolview".
class TRVMainControlViewSeam {
public:
    virtual ~TRVMainControlViewSeam() = default;
    virtual void setPFStatus(bool enabled) = 0;
};

// The status page, view "rightview" while it is shown. Switches to the main
// queue itself.
class TRVStatusViewSeam {
public:
    virtual ~TRVStatusViewSeam() = default;
    virtual void updatePFStatus(bool enabled) = 0;
};

// The lists pane, view "rightview" while it is shown.
class TRVMainListsViewSeam {
public:
    virtual ~TRVMainListsViewSeam() = default;
    virtual void reloadListedContainers() = 0;
};

// The main window, window controller "main".
class TRVMainWindowSeam {
public:
    virtual ~TRVMainWindowSeam() = default;
    virtual void showPFStatus(bool enabled) = 0;
    // true hides the lock view and shows the sidebar, the pane and the toolbar.
    virtual void setContentUnlocked(bool unlocked) = 0;
    // Brings the window to the front and makes it key.
    virtual void makeKeyAndOrderFront() = 0;
};

// Makes the main window when it does not exist yet (the windows fill this in;
// until then nothing is made).
std::function<std::shared_ptr<QObject>()> &mainWindowFactory();

// The status page's PF line.
QString pfStatusLine(bool enabled);

// Refreshes the PF status of the control strip and, when the status page is
// shown, of the status page.
void refreshPFStatusViews(bool enabled);

// A modal alert as the engine decides it; the windows show it.
struct TRVAlert {
    QString message;
    QString informativeText;
    QStringList buttons;   // first is the default; empty: one "OK"
    QString iconName;      // application image name, empty for none
    bool activateApplication = false;
};
// Answers the index of the button pressed, or -1 when nobody could answer.
using AlertPresenter = std::function<int(const TRVAlert &)>;
// The windows install theirs; the built-in one only logs the alert.
AlertPresenter &alertPresenter();
int showAlert(const TRVAlert &alert);
