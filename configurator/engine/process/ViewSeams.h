#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// The alerts and panels the engine asks of the windows.
#include "configurator/engine/process/WindowSlot.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/FilePanelPresenter.h"

class QObject;
class QWidget;
class TRVObject;
class TRVRule;
struct TRVSearchResult;

// What the engine asks of the configurator's windows, each found through a
// slot (WindowSlot.h, below): the main window, its control strip and the
// container editor's panes in slots of their own (mainWindow(),
// controlStrip(), editorRulesPane(), editorControlsPane()), the status page,
// the lists, the inbound containers list, the profiles and the runtime
// browser as the pane right of the sidebar (shownPane()) while it is shown.
// Each implements these; an empty slot, or a window of another kind, is
// simply skipped.

// The control strip (controlStrip()).
class TRVMainControlViewSeam {
public:
    virtual ~TRVMainControlViewSeam() = default;
    virtual void setPFStatus(bool enabled) = 0;
    // The assistant's apply after it loaded a preset.
    virtual void applyRules(bool flushStates) { (void)flushStates; }
};

// The rules of the container being edited (editorRulesPane()).
class TRVRulesViewSeam {
public:
    virtual ~TRVRulesViewSeam() = default;
    virtual void reloadRules() = 0;
    virtual QList<std::shared_ptr<TRVRule>> selectedRules() const = 0;
};

// The inbound container's controls in the container editor
// (editorControlsPane()).
class TRVInboundEditorControlsSeam {
public:
    virtual ~TRVInboundEditorControlsSeam() = default;
    // The container's policy pop-up (the hidden-services tip opens next to it).
    virtual QWidget *policyPopup() const = 0;
};

// The runtime rules browser, the shown pane while it is shown.
class TRVRuntimeBrowserSeam {
public:
    virtual ~TRVRuntimeBrowserSeam() = default;
    // Reads the rules from the helper again.
    virtual void reloadRules() = 0;
};

// The status page, the shown pane while it is shown. Switches to the main
// queue itself.
class TRVStatusViewSeam {
public:
    virtual ~TRVStatusViewSeam() = default;
    virtual void updatePFStatus(bool enabled) = 0;
};

// The lists pane, the shown pane while it is shown.
class TRVMainListsViewSeam {
public:
    virtual ~TRVMainListsViewSeam() = default;
    virtual void reloadListedContainers() = 0;
};

// The main window (mainWindow()).
class TRVMainWindowSeam {
public:
    virtual ~TRVMainWindowSeam() = default;
    virtual void showPFStatus(bool enabled) = 0;
    // The last apply failed: the status box says so until the next status.
    virtual void showPFError() {}
    // true hides the lock view and shows the sidebar, the pane and the toolbar.
    virtual void setContentUnlocked(bool unlocked) = 0;
    // Brings the window to the front and makes it key.
    virtual void makeKeyAndOrderFront() = 0;
    // What waits for the lock to open, said in the locked window (empty:
    // nothing does).
    virtual void showWaitingWork(const QString &text) { (void)text; }
    // Selects the sidebar node at [section, item] and shows its pane.
    virtual void selectSidebarNode(int section, int item) = 0;
    // Empties and collapses the help pane (the help view's close button).
    virtual void closeHelpView() {}
    // Shows where a search's result is edited, in front.
    virtual void showSearchResult(const TRVSearchResult &result) { (void)result; }
};

// A library pane (groups, lists, services), the shown pane while it is shown.
class TRVLibraryPaneSeam {
public:
    virtual ~TRVLibraryPaneSeam() = default;
    // Selects the object's row, as a click on it would; nothing when the
    // library does not hold it.
    virtual void selectObject(const std::shared_ptr<TRVObject> &object) = 0;
};

// The inbound containers list, the shown pane while it is shown.
class TRVMainContainersListSeam {
public:
    virtual ~TRVMainContainersListSeam() = default;
    virtual void selectUnmanagedOpenPorts() = 0;
    // Reads the list's containers from the configuration again.
    virtual void reloadContainers() = 0;
};

// The profiles pane, the shown pane while it is shown.
class TRVProfilesViewSeam {
public:
    virtual ~TRVProfilesViewSeam() = default;
    virtual void reloadProfiles() = 0;
};

// Makes the main window when it does not exist yet (the windows fill this in;
// until then nothing is made).
std::function<std::shared_ptr<QObject>()> &mainWindowFactory();

// The main window, and the pane right of its sidebar while one is shown.
WindowSlot<TRVMainWindowSeam> &mainWindow();
WindowSlot<QObject> &shownPane();
// The main window's control strip, while the window has one.
WindowSlot<TRVMainControlViewSeam> &controlStrip();
// The panes of the container editor made last, while it keeps them: its
// rules (or the knocking pane of a hidden service) and its controls. The
// editor holds them; an editor without one of them empties that slot.
WindowSlot<TRVRulesViewSeam> &editorRulesPane();
WindowSlot<TRVInboundEditorControlsSeam> &editorControlsPane();
// Whether the main window has been on the screen in this run. Until then the
// windows a start shows (alerts, prompts) are all there is, and closing the
// last of them is no person ending the program.
bool &mainWindowHasShown();
// The main window, made with mainWindowFactory when there is none; a window
// made here is kept until closeMainWindow lets go of it.
std::shared_ptr<TRVMainWindowSeam> openMainWindow();
// Lets go of `window` when it is the main window (nullptr: whichever it is);
// one made by openMainWindow then goes.
void closeMainWindow(const QObject *window = nullptr);

// Opens the help for a key of helpEntries() whose entry holds a title and a
// text; the help window fills the presenter in. Keys without an entry print
// "section <key> not implemented yet!"; a shorter entry does nothing.
std::function<void(const QString &key)> &helpPresenter();
void showHelpSection(const QString &key);

// The status page's PF line.
QString pfStatusLine(bool enabled);

// The PF status is shown in three places, the control strip, the main
// window's status box and the status page; every report, whoever asked for
// it, goes to all three, so they always show the same last known state.
void refreshPFStatusViews(bool enabled);
// The same for the two beside the strip (the strip was told on its own).
void refreshPFStatusBesideStrip(bool enabled);
// A failed apply, beside the strip.
void showPFErrorBesideStrip();

// The lists pane, when it is the pane right of the sidebar (the shown
// pane): what the list reader and the list-file observer ask of it. The
// lists view controller implements it beside QObject; anything else shown
// there is left alone.
class TRVListsPane {
public:
    virtual ~TRVListsPane() = default;
    virtual void showSelectedList() = 0;
    virtual void updateListStatus() = 0;
    virtual void reloadAddresses() = 0;
};
