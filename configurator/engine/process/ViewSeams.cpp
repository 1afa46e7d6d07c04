/*
 * Connects the engine to the windows through shared slots, so that it can open or close the main
 * window, show help and report the PF status without knowing the window classes. Each use fetches
 * the slot's current object and skips the step when there is none.
 */
#include "configurator/engine/process/ViewSeams.h"

#include "configurator/engine/process/Globals.h"
#include "platform/foundation/SystemLog.h"

#include <QObject>

std::function<std::shared_ptr<QObject>()> &mainWindowFactory()
{
    static std::function<std::shared_ptr<QObject>()> factory;
    return factory;
}

namespace {

// The main window openMainWindow made; windows made elsewhere (tests,
// the screenshots) are kept by their makers.
std::shared_ptr<QObject> &madeMainWindow()
{
    static std::shared_ptr<QObject> window;
    return window;
}

} // namespace

WindowSlot<TRVMainWindowSeam> &mainWindow()
{
    static WindowSlot<TRVMainWindowSeam> slot;
    return slot;
}

bool &mainWindowHasShown()
{
    static bool shown = false;
    return shown;
}

WindowSlot<QObject> &shownPane()
{
    static WindowSlot<QObject> slot;
    return slot;
}

WindowSlot<TRVMainControlViewSeam> &controlStrip()
{
    static WindowSlot<TRVMainControlViewSeam> slot;
    return slot;
}

WindowSlot<TRVRulesViewSeam> &editorRulesPane()
{
    static WindowSlot<TRVRulesViewSeam> slot;
    return slot;
}

WindowSlot<TRVInboundEditorControlsSeam> &editorControlsPane()
{
    static WindowSlot<TRVInboundEditorControlsSeam> slot;
    return slot;
}

// Reuses the window in the slot if there is one; otherwise calls the factory, stores the result in
// madeMainWindow and then enters it in the slot. Without a factory the result is null, so callers
// have to check it.
std::shared_ptr<TRVMainWindowSeam> openMainWindow()
{
    if (const auto window = mainWindow().get())
        return window;
    if (!mainWindowFactory())
        return nullptr;
    madeMainWindow() = mainWindowFactory()();
    mainWindow().set(madeMainWindow());
    return mainWindow().get();
}

void closeMainWindow(const QObject *window)
{
    // Null means whichever window is current: the slot is emptied and the kept reference dropped,
    // whoever made the window.
    if (!window) {
        mainWindow().clear();
        madeMainWindow().reset();
        return;
    }
    // A given window affects only what refers to it, so a late close of an old window leaves a
    // newer one in place.
    mainWindow().clearIf(window);
    if (madeMainWindow().get() == window)
        madeMainWindow().reset();
}

std::function<void(const QString &key)> &helpPresenter()
{
    static std::function<void(const QString &key)> presenter;
    return presenter;
}

void showHelpSection(const QString &key)
{
    // constFind does not add an entry for an unknown key, as operator[] on the table would.
    const auto entry = helpEntries().constFind(key);
    if (entry == helpEntries().cend()) {
        printLine(QStringLiteral("section ") + key + QStringLiteral(" not implemented yet!"));
        return;
    }
    // An entry without both a title and a text has nothing to show.
    if (entry->size() < 2 || !helpPresenter())
        return;
    helpPresenter()(key);
}

QString pfStatusLine(bool enabled)
{
    return enabled ? QStringLiteral("macOS PF packet filter is enabled")
                   : QStringLiteral("macOS PF packet filter is disabled");
}

void refreshPFStatusViews(bool enabled)
{
    // The strip is told here and the other two places by the call below; code that has already
    // told the strip calls that function directly.
    if (auto strip = controlStrip().get())
        strip->setPFStatus(enabled);
    refreshPFStatusBesideStrip(enabled);
}

void refreshPFStatusBesideStrip(bool enabled)
{
    // The shown pane changes with the sidebar, so it is asked whether it is a status page; other
    // panes are passed over.
    if (auto page = shownPane().as<TRVStatusViewSeam>())
        page->updatePFStatus(enabled);
    if (auto window = mainWindow().get())
        window->showPFStatus(enabled);
}

void showPFErrorBesideStrip()
{
    if (auto window = mainWindow().get())
        window->showPFError();
}
