// Renders the companion's menu and windows to PNG files from fixture data:
//   menulet-screenshots OUTDIR
#include "menulet/MENUserNotificationsController.h"
#include "menulet/MenuActions.h"
#include "menulet/MenuletClients.h"
#include "menulet/MenuletWindows.h"
#include "menulet/RulesetKind.h"
#include "menulet/StatusItem.h"
#include "menulet/TRVMenuletController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/ProgramStart.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/RefusalAlert.h"
#include "ui/common/ScreenshotTool.h"
#include "ui/common/WindowPresenters.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <cstdio>
#include <ifaddrs.h>

using namespace menulet;

namespace {

// Windows are drawn at their start size; a menu at the size it pops up.
bool save(QWidget &widget, const QString &folder, const QString &name)
{
    // A menu is not shown at all: adjustSize() gives it the size its entries need, and grab()
    // below draws it without a popup.
    if (qobject_cast<QMenu *>(&widget)) {
        widget.adjustSize();
    } else {
        // Shown, so that the layouts settle as they do on screen.
        widget.show();
        // Runs the events that show() queued, layout and resize among them; without this turn
        // grab() could draw a window not yet laid out.
        QCoreApplication::processEvents();
    }
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // grab() paints the widget into a pixmap, and QPixmap::save() takes the format from the ".png"
    // suffix. A failed write is reported and returned, so the caller can go on with the next
    // picture.
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "menulet-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    // Printed only after the write went through, so standard output lists just the pictures that
    // were saved.
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Fixed rows, so that the picture does not depend on the machine's own interfaces. They cover both
// address families and, with utun3, a row that has neither of the two optional addresses.
QList<Interface> fixtureInterfaces()
{
    using F = Interface::Family;
    return {
        Interface("lo0", F::ipv4, "127.0.0.1", "255.0.0.0", true, true, true, false, std::nullopt),
        Interface("lo0", F::ipv6, "::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true, true, true, false,
                  std::nullopt),
        Interface("en0", F::ipv4, "192.168.1.5", "255.255.255.0", true, true, false, true, "192.168.1.255"),
        Interface("en0", F::ipv6, "fe80::1c2b:3aff:fe4d:5e6f", "ffff:ffff:ffff:ffff::", true, true, false, true,
                  std::nullopt),
        Interface("utun3", F::ipv4, "10.8.0.2", std::nullopt, false, false, false, false, std::nullopt),
    };
}

} // namespace

int main(int argc, char **argv)
{
    ProgramStart::begin(argc, argv);
    const ScreenshotTool tool(argc, argv, "menulet-screenshots");
    QApplication app(argc, argv);
    // A non-zero status from the tool ends the program before any window is built or file written.
    if (tool.status())
        return tool.status();
    const QString folder = tool.out().path();

    bool ok = true;
    RecordingStatusItem item;
    UserDefaults defaults(QStringLiteral("tarvoapp.Tarvo-Menulet"));
    MenuletEnvironment env;
    // Reports success and changes nothing, so drawing the menu leaves the real login item alone.
    env.setLoginItemEnabled = [](bool) { return true; };
    XPCHelper helper(QStringLiteral("tarvoapp.screenshots.none"));
    MENUserNotificationsController notifications(item, defaults);
    TRVMenuletController controller(item, helper, env, defaults, notifications);
    const QList<std::pair<int, const char *>> kinds = {{kRulesetDisabled, "menu-disabled"},
                                                       {kRulesetEmpty, "menu-empty"},
                                                       {kRulesetTarvo1, "menu-tarvo1"},
                                                       {kRulesetTarvo2, "menu-tarvo2"},
                                                       {kRulesetUnknown, "menu-unknown"}};
    for (const auto &[kind, name] : kinds) {
        controller.updateStatusMenu(kind);
        // save() stands left of &&, so it runs even when ok is already false. The other way round,
        // one failed picture would skip all that follow.
        ok = save(*controller.menu(), folder, QString::fromLatin1(name)) && ok;
    }

    TRVAboutWindow about;
    // In order: the configurator's version, the version of the helper it carries, and the
    // menulet's own version. save() shows the window afterwards.
    about.fill({QStringLiteral("2.0 build 617"), QStringLiteral("616"), QStringLiteral("2.0")});
    ok = save(about, folder, QStringLiteral("about")) && ok;

    TRVNotificationWindowController onePort({8080}, {});
    ok = save(onePort, folder, QStringLiteral("new-port")) && ok;
    TRVNotificationWindowController twoPorts({80, 443}, {});
    ok = save(twoPorts, folder, QStringLiteral("new-ports")) && ok;

    // The function itself is handed over, not its result: the window calls it to fill its table.
    TRVInterfacesWindowController interfaces(fixtureInterfaces);
    ok = save(interfaces, folder, QStringLiteral("interfaces")) && ok;

    // The welcome and the login question as the companion opens them.
    const TRVAlert welcome = welcomeAlert(QStringLiteral("2.0 build 617"));
    std::unique_ptr<AlertDialog> dialog(openAlertWindow(welcome, {}));
    ok = save(*dialog, folder, QStringLiteral("welcome")) && ok;
    // Closes and frees the welcome before the next window is drawn.
    dialog.reset();
    MenuletEnvironment asking = env;
    TRVAlert question;
    // Keeps the alert instead of opening it, so the picture shows the text LoginItemSetting really
    // asks with. The hook sits on a copy of env, because it refers to a local variable.
    asking.openAlert = [&question](const TRVAlert &alert, std::function<void(int)>) { question = alert; };
    // The question is asked only while no answer is stored. With one left over, the hook would not
    // run and an empty alert would be drawn.
    defaults.removeObject(kStartAtLoginKey);
    LoginItemSetting(asking, defaults).askStartAtLogin();
    std::unique_ptr<AlertDialog> login(openAlertWindow(question, {}));
    ok = save(*login, folder, QStringLiteral("login-question")) && ok;

    // A switch of PF refused to a user who is not an administrator, as the
    // companion opens it.
    login.reset();
    std::unique_ptr<AlertDialog> refused(openAlertWindow(refusalAlert(QStringLiteral("enable PF")), {}));
    ok = save(*refused, folder, QStringLiteral("enable-pf-refused")) && ok;
    // One failed picture is enough for exit status 1, though the others have been written.
    return ok ? 0 : 1;
}
