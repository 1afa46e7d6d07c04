/*
 * Carries PF status, PF errors and help requests from the engine to the windows registered at that
 * moment. Status and error calls look their targets up afresh, so no window is held between calls.
 * The main window factory and the help presenter are installed by assigning through the references
 * returned here.
 */
#include "ViewSeams.h"

#include "Globals.h"
#include "platform/foundation/SystemLog.h"

#include <QObject>

// Being static inside the function, it is constructed on the first call, even one made during
// static initialisation.
std::function<std::shared_ptr<QObject>()> &mainWindowFactory()
{
    static std::function<std::shared_ptr<QObject>()> factory;
    return factory;
}

std::function<void(const QString &key)> &helpPresenter()
{
    static std::function<void(const QString &key)> presenter;
    return presenter;
}

void showHelpSection(const QString &key)
{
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
    if (auto strip = views().lookup<TRVMainControlViewSeam>(QStringLiteral("maincontrolview")))
        strip->setPFStatus(enabled);
    refreshPFStatusBesideStrip(enabled);
}

// Leaves the strip out, for a caller that has already set it, as refreshPFStatusViews has.
void refreshPFStatusBesideStrip(bool enabled)
{
    if (auto page = views().lookup<TRVStatusViewSeam>(QStringLiteral("rightview")))
        page->updatePFStatus(enabled);
    if (auto window = windowControllers().lookup<TRVMainWindowSeam>(QStringLiteral("main")))
        window->showPFStatus(enabled);
}

void showPFErrorBesideStrip()
{
    if (auto window = windowControllers().lookup<TRVMainWindowSeam>(QStringLiteral("main")))
        window->showPFError();
}
