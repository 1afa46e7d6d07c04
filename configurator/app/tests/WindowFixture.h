#pragma once
// The configurator's real main window for the window tests: the carried
// resources and default configuration, the windows installed, the helper
// answering quietly (PF enabled), an administrator unlocking at once.
#include "configurator/app/windows/ConfiguratorWindows.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "configurator/engine/mainwindow/LocalAuthentication.h"
#include "configurator/engine/process/AppUtilities.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/ui/mainwindow/TRVMainWindowController.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "platform/foundation/UserDefaults.h"
#include "protocols/PFHelperProtocol.h"
#include "ui/common/AlertPresenter.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace windowfixture {

class QuietHelper : public PFHelperProtocol {
public:
    void pfIsEnabledWithReply(BoolReply reply) override { reply(true); }
    void saveTarvoConfigurationWithConf(QByteArray, QString, BoolReply reply) override { reply(true); }
    // Four listening services, so the assistant's table has rows.
    void monitoredOpenPortsWithReply(ArrayReply reply) override
    {
        reply({qlonglong(22), qlonglong(80), qlonglong(443), qlonglong(631)});
    }
    void getOpenPortsInfoWithPorts(QVariantMap, DictionaryReply reply) override
    {
        reply({{QStringLiteral("22"), QStringList{QStringLiteral("/usr/sbin/sshd"), QStringLiteral("101")}},
               {QStringLiteral("80"), QStringList{QStringLiteral("/usr/sbin/httpd"), QStringLiteral("102")}},
               {QStringLiteral("443"), QStringList{QStringLiteral("/usr/sbin/httpd"), QStringLiteral("102")}},
               {QStringLiteral("631"), QStringList{QStringLiteral("/usr/sbin/cupsd"), QStringLiteral("103")}}});
    }
};

class Unlocked : public LocalAuthenticationContext {
public:
    bool canEvaluatePolicy(QString *) override { return true; }
    void evaluatePolicy(const QString &, std::function<void(LocalAuthenticationOutcome)> reply) override
    {
        reply(LocalAuthenticationOutcome::granted);
    }
};

inline void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

// The carried resources, the helper and the carried default configuration:
// false when it does not load.
inline bool useCarriedConfiguration(const std::shared_ptr<QuietHelper> &helper)
{
    const QString resources = QStringLiteral(TARVO_APP_RESOURCES_DIR);
    servicesLibraryPathOverride() = resources + QStringLiteral("/servicesLibrary.plist");
    applicationResourcesFolderOverride() = resources;
    setHelperProxySource([helper](HelperErrorHandler) { return helper; });
    setSynchronousHelperProxySource([helper](HelperErrorHandler) { return helper; });
    return !configuration().load(resources + QStringLiteral("/default.conf"));
}

// The main window, made, registered and shown; tips and questions stay
// away (each test asks for those it looks at).
inline std::shared_ptr<TRVMainWindowController> openMainWindow()
{
    installConfiguratorWindows(nullptr);
    alertPresenter() = [](TRVAlert &) { return -1; };
    userDefaults().setObject(QStringLiteral("doNotAskForRemoteSecurity"), true);
    for (auto it = TipService::tipTexts().cbegin(); it != TipService::tipTexts().cend(); ++it)
        userDefaults().setObject(it.key(), true);
    currentUserIsAdminCheck() = [] { return true; };
    localAuthenticationFactory() = [] { return std::make_unique<Unlocked>(); };
    auto window = std::dynamic_pointer_cast<TRVMainWindowController>(mainWindowFactory()());
    if (!window)
        return nullptr;
    mainWindow().set(window);
    window->show();
    settle();
    return window;
}

// The window closed and let go of, as the program does at its end.
inline void closeWindow(std::shared_ptr<TRVMainWindowController> &window)
{
    window->close();
    settle();
    window.reset();
    ::closeMainWindow();
}

// Runs a window test in a root of its own (offscreen unless a platform is
// named), so that nothing it writes reaches the machine's files.
template <typename Test>
int runInOwnRoot(int argc, char **argv, const QString &name)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/%1-XXXXXX").arg(name));
    qputenv("TARVO_ROOT", QFile::encodeName(root.path()));
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace windowfixture
