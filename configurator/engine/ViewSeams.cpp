#include "ViewSeams.h"

#include "Globals.h"
#include "platform/foundation/SystemLog.h"

#include <QObject>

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
    if (helpEntries().contains(key) && helpPresenter()) {
        helpPresenter()(key);
        return;
    }
    printLine(QStringLiteral("section ") + key + QStringLiteral(" not implemented yet!"));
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
    if (auto page = views().lookup<TRVStatusViewSeam>(QStringLiteral("rightview")))
        page->updatePFStatus(enabled);
}

AlertPresenter &alertPresenter()
{
    // Without windows (headless runs) nobody can answer; the alert is kept
    // in the system log so that its news is not lost.
    static AlertPresenter presenter = [](TRVAlert &alert) {
        systemLog(LOG_NOTICE, alert.message + QLatin1Char(' ') + alert.informativeText);
        return -1;
    };
    return presenter;
}

int showAlert(TRVAlert &alert)
{
    return alertPresenter() ? alertPresenter()(alert) : -1;
}

int showAlert(const TRVAlert &alert)
{
    TRVAlert copy = alert;
    return showAlert(copy);
}

FilePanelPresenter &filePanelPresenter()
{
    static FilePanelPresenter presenter = [](const TRVFilePanel &) { return std::optional<QString>(); };
    return presenter;
}

std::optional<QString> runFilePanel(const TRVFilePanel &panel)
{
    return filePanelPresenter() ? filePanelPresenter()(panel) : std::nullopt;
}
