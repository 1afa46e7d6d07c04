/*
 * Carries out the configurator's start sequence, from creating missing folders to announcing that
 * the program is up. start() queues the work on the main queue, where checkDirectories() comes
 * before run(). run() fills process-wide tables (port names, help, nations), brings installed
 * components up to date, loads the configuration, and only then takes waiting addresses and opens
 * the window. Changes to installed files are requested from the helper or through
 * TRVStatusController, with a refusal handler attached. Two outcomes end the sequence early:
 * declining to remove the Tarvo 1.x scripts, and a bundled configuration that fails to load.
 */
#include "configurator/engine/startup/TVStartup.h"

#include "configurator/engine/startup/AppDelegate.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "platform/system/TRVSystemUser.h"
#include "configurator/engine/startup/TRVUpdateController.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/process/ViewSeams.h"
#include "ui/common/RefusalAlert.h"
#include "ui/common/AlertPresenter.h"
#include "configurator/engine/clients/TRVNationsRegistries.h"
#include "configurator/engine/clients/XPCHelper.h"
#include "model/DictionaryValues.h"
#include "model/TRVNation.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "protocols/client/VersionCompare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kInstalledBootScript = QStringLiteral("/Library/Application Support/Tarvo/Scripts/pfstartup.sh");
const QString kOldMenulet = QStringLiteral("/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app");
const QString kDoNotAskUpdates = QStringLiteral("doNotAskToEnableTarvoUpdateSearch");
const QString kCheckForUpdates = QStringLiteral("checkForTarvoUpdates");

// True when each value has the wanted type; one wrong value condemns the whole map, and an empty
// map passes.
bool valuesAre(const QVariantMap &map, TVStartup::TableValues values)
{
    // The test for Texts is on the stored type, not on convertibility: a number in the table fails
    // although it could be turned into text.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const bool ok = values == TVStartup::TableValues::Texts ? it.value().typeId() == QMetaType::QString
                                                                 : DictionaryValues::textList(it.value()).has_value();
        if (!ok)
            return false;
    }
    return true;
}

QStringList texts(const QVariant &value)
{
    QStringList list;
    const QVariantList values = value.toList();
    for (const QVariant &v : values)
        list.append(v.toString());
    return list;
}

// Accepts nothing but a stored boolean true. A missing key, the number 1 or the text "true" counts
// as false, so a setting of the wrong type can't switch anything on.
bool isBooleanTrue(const QString &key)
{
    const QVariant value = userDefaults().object(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// No value means the file could not be opened; an empty file gives an empty array, so callers can
// tell the two apart.
std::optional<QByteArray> readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

// The section is chosen first because the second step looks for its list in whatever pane is shown
// by then. Without a main window, or with another kind of pane shown, the step concerned is
// skipped.
void selectInboundRulesSection(bool alsoUnmanagedOpenPorts)
{
    if (auto main = mainWindow().get())
        main->selectSidebarNode(2, 1);
    if (!alsoUnmanagedOpenPorts)
        return;
    if (auto list = shownPane().as<TRVMainContainersListSeam>())
        list->selectUnmanagedOpenPorts();
}

TVStartup::TVStartup(DistributedNotificationCenter *center)
    : m_center(center ? *center : DistributedNotificationCenter::defaultCenter())
{
}

// Returns before any of the work is done. The queued block keeps a bare pointer to this object,
// which must therefore outlive it; the instance from startup() does.
void TVStartup::start()
{
    DispatchQueue::main().async([this] {
        printLine(QStringLiteral("Welcome to Tarvo"));
        checkDirectories();
        run();
    });
}

void TVStartup::checkDirectories()
{
    printLine(QStringLiteral("checking Tarvo directories..."));
    // Refused to a user who is not an administrator: told once for all.
    const auto refused = tellingRefusal(QStringLiteral("create Tarvo's folders"), XPCHelper::logHelperXPCError);
    for (const QString &folder : tarvoDirectories()) {
        // Anything at the path counts, a plain file too.
        if (QFileInfo::exists(sysPath(folder)))
            continue;
        printLine(QStringLiteral("creating ") + folder);
        // The helper is given the folder as listed, while the check above looks at its sysPath()
        // form.
        xpcHelper().proxy(refused)->createDirectoryWithPath(folder);
    }
}

void TVStartup::run()
{
    // A missing or unreadable table leaves portNames() as it was. One holding values of the wrong
    // type comes back as an empty map and so empties it; the help table below behaves the same
    // way.
    if (const auto table = loadBundledTable(QStringLiteral("ports"), TableValues::Texts)) {
        QHash<QString, QString> names;
        for (auto it = table->cbegin(); it != table->cend(); ++it)
            names.insert(it.key(), it.value().toString());
        portNames() = names;
    }
    if (const auto table = loadBundledTable(QStringLiteral("help"), TableValues::TextArrays)) {
        QHash<QString, QStringList> entries;
        for (auto it = table->cbegin(); it != table->cend(); ++it)
            entries.insert(it.key(), texts(it.value()));
        helpEntries() = entries;
    }

    updateLoggingDaemon();
    updateBootScript();
    loadNations();
    TRVSystemUserDB::loadSystemUsers();

    // The question is put only when leftovers exist. A false answer means the application is being
    // terminated, so nothing after this runs: no configuration is loaded, no window opens and
    // kTarvoHasStarted is not posted.
    if (hasTarvo1Leftovers() && !removeTarvo1BootScripts())
        return;
    removeOldMenulet();

    // A file that cannot be loaded is told first, alone on the screen; the
    // start then goes on with the bundled default.
    if (!configuration().loadDefaultConfiguration()) {
        // True also covers the case of no bundled file, so startedWithoutDefaultFile() is reached
        // whether or not a bundled configuration was read.
        if (!loadBundledDefaultConfiguration())
            return;
        configuration().startedWithoutDefaultFile();
    }
    checkForUpdatesAtStart();

    pfRecorddHelper().sendLogNotificationPorts();

    // The start's own addresses (its launch arguments, an open while it
    // started) wait for the lock before the window opens, so that the
    // prompt the window opens with names them.
    interactions().startObserving();
    if (!pendingBlockListAddresses().isEmpty()) {
        // Copied and cleared before the call, so that the addresses are no longer listed as
        // pending while they are being handled and can't be handed over twice.
        const QStringList addresses = pendingBlockListAddresses();
        pendingBlockListAddresses().clear();
        interactions().addAddressesToMainBlockList(addresses, TRVInteractions::Source::Outside);
    }
    if (!hideMainWindowAtStart())
        if (const auto main = openMainWindow())
            main->makeKeyAndOrderFront();
    // Comes after the window has been opened, because the selection is made in the main window and
    // does nothing when there is none.
    if (selectInboundSectionAtStart())
        selectInboundRulesSection(true);

    // Posted last, so that a program hearing it meets a configurator whose configuration is loaded
    // and which already listens for hand-offs.
    m_center.postNotificationName(kTarvoHasStarted, QString(), std::nullopt,
                                  DistributedNotificationCenter::DeliverImmediately
                                      | DistributedNotificationCenter::PostToAllSessions);
}

// Three results are possible: no value when the file is absent or can't be read, an empty map when
// it was read but has the wrong shape, and otherwise the table itself.
std::optional<QVariantMap> TVStartup::loadBundledTable(const QString &name, TableValues values)
{
    const QString folder = applicationResourcesFolder();
    if (folder.isEmpty())
        return std::nullopt;
    const QString path = QDir(folder).filePath(name + QStringLiteral(".plist"));
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    const std::optional<QVariant> value = PropertyList::readFile(path);
    if (!value)
        return std::nullopt;
    if (value->typeId() != QMetaType::QVariantMap || !valuesAre(value->toMap(), values))
        return QVariantMap();
    return value->toMap();
}

void TVStartup::updateLoggingDaemon()
{
    printLine(QStringLiteral("checking if pfrecordd needs update..."));
    const TRVStatusController status;
    if (!status.pfRecorddNeedsUpdate()) {
        printLine(QStringLiteral("pfrecordd update not needed"));
        return;
    }
    printLine(QStringLiteral("installing pfrecordd..."));
    status.installPFRecordd(tellingRefusal(QStringLiteral("update pfrecordd"), XPCHelper::logHelperXPCError));
}

// False when no script is installed: the start refreshes an existing boot script but does not
// introduce one.
bool TVStartup::bootScriptNeedsUpdate() const
{
    const QString folder = applicationResourcesFolder();
    if (folder.isEmpty())
        return false;
    const QString installedPath = sysPath(kInstalledBootScript);
    if (!QFileInfo::exists(installedPath))
        return false;
    // Without a readable carried script the installed one would be removed
    // and nothing put in its place.
    const std::optional<QByteArray> carried = readBytes(QDir(folder).filePath(QStringLiteral("pfstartup.sh")));
    if (!carried)
        return false;
    // Compares byte for byte, so any difference counts, not just an older version. An installed
    // script that exists but can't be opened yields no value, which differs from the carried bytes
    // and so asks for the update.
    return readBytes(installedPath) != carried;
}

void TVStartup::updateBootScript()
{
    printLine(QStringLiteral("checking in pfstartup.sh needs update..."));
    if (!bootScriptNeedsUpdate()) {
        printLine(QStringLiteral("pfstartup.sh is up to date"));
        return;
    }
    printLine(QStringLiteral("updating pfstartup.sh"));
    const TRVStatusController status;
    // Both requests are one update: a refusal is told once.
    const auto refused = tellingRefusal(QStringLiteral("update the boot script"), XPCHelper::logHelperXPCError);
    status.bootScriptAction(true, false, 3, refused);
    status.bootScriptAction(true, false, 0, refused);
}

// The installed database goes before the bundled one, chosen by existence alone. With neither
// present, path still names the installed file, the read fails and the error line is printed.
void TVStartup::loadNations()
{
    const QString installed = sysPath(kInstalledNationsDatabase);
    const QString folder = applicationResourcesFolder();
    const QString bundled = folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("worldCIDR.plist"));
    QString path = installed;
    if (QFileInfo::exists(installed)) {
        printLine(QStringLiteral("reading local nations db..."));
    } else if (!bundled.isEmpty() && QFileInfo::exists(bundled)) {
        printLine(QStringLiteral("reading bundled nations db..."));
        path = bundled;
    }

    const std::optional<QVariant> database = PropertyList::readFile(path);
    if (!database) {
        printLine(QStringLiteral("Error importing nations db"));
    } else if (database->typeId() == QMetaType::QVariantMap
               && valuesAre(database->toMap(), TableValues::TextArrays)) {
        // Reached only when each value is a list of texts. Otherwise allNations() keeps its former
        // content, and the count printed below is of that.
        allNations() = nationsFromDatabase(database->toMap());
    }
    printLine(QStringLiteral("imported %1 nations").arg(allNations().size()));
}

bool TVStartup::hasTarvo1Leftovers() const
{
    return QFileInfo::exists(sysPath(tarvo1plist)) || QFileInfo::exists(sysPath(tarvo1etc));
}

// True says that the user consented and the helper was asked, not that the files are gone; the
// helper's result is not looked at here.
bool TVStartup::removeTarvo1BootScripts()
{
    TRVAlert alert;
    alert.message = QStringLiteral("Uninstall Tarvo 1.x boot scripts?");
    alert.informativeText = QStringLiteral(
        "Tarvo 1.x boot scripts were found on this Mac. They are not needed any more and they must be deleted in "
        "order for Tarvo 2 to work properly. Click 'Uninstall' to proceed or click 'Cancel' to quit Tarvo.\n\n"
        "Please note: old Tarvo 1.x configuration will not be deleted.");
    alert.buttons = {QStringLiteral("Uninstall Tarvo 1.x Boot Scripts"), QStringLiteral("Cancel")};
    // Only the first button consents; anything else is the cancel.
    if (showAlert(alert) == 0) {
        printLine(QStringLiteral("uninstalling Tarvo 1.x boot scripts..."));
        xpcHelper()
            .proxy(tellingRefusal(QStringLiteral("uninstall Tarvo 1.x boot scripts"), XPCHelper::logHelperXPCError))
            ->uninstallTarvo1Files();
        return true;
    }
    printLine(QStringLiteral("cancel"));
    terminateApplication();
    // Makes run() stop here even if terminateApplication() returns.
    return false;
}

void TVStartup::removeOldMenulet()
{
    if (!QFileInfo::exists(sysPath(kOldMenulet)))
        return;
    // "Install Tarvo Menulet" puts the companion this application carries at
    // the same place: only one older than that is the beta's.
    const auto buildOf = [](const QString &bundle) {
        const auto info = PropertyList::readFile(bundle + QStringLiteral("/Contents/Info.plist"));
        // A bundle without a readable Info.plist or without the key gives an empty text.
        return info ? info->toMap().value(QStringLiteral("CFBundleVersion")).toString() : QString();
    };
    const QString carried = buildOf(applicationResourcesFolder() + QStringLiteral("/Tarvo Menulet.app"));
    // An equal or newer build stays: with 210 carried, an installed 210 or 215 is kept and an
    // installed 195 is removed. When the carried companion has no build to compare with, the
    // menulet found is removed.
    if (!carried.isEmpty() && compareNumericText(buildOf(sysPath(kOldMenulet)), carried) >= 0)
        return;
    printLine(QStringLiteral("Found old menulet 2.0 beta, uninstalling..."));
    xpcHelper()
        .proxy(tellingRefusal(QStringLiteral("uninstall the old Tarvo Menulet"), XPCHelper::logHelperXPCError))
        ->uninstallTarvoMenuletWithBundlePath(QStringLiteral(""));
}

TRVAlert TVStartup::updateQuestion()
{
    TRVAlert alert;
    alert.message = QStringLiteral("Enable Auto Update?");
    // The host is taken from the address the check will really use, so the text stays true when
    // the user default replaces the built-in one.
    alert.informativeText =
        QStringLiteral("Do you want Tarvo to automatically check for updates when started? Please note that this "
                       "feature requires Tarvo to make an https connection to ")
        + updateCheckAddress().host()
        + QStringLiteral(" in order to check for the latest Tarvo available version. If you run an application-layer "
                         "firewall like Corvel you may be required to authorize Tarvo outbound connections.");
    alert.showsSuppressionButton = true;
    // The order matters: updateQuestionAnswered() takes 0 as the first button and 1 as the second.
    alert.buttons = {QStringLiteral("Enable Auto Update"), QStringLiteral("No, Thanks")};
    return alert;
}

// The stored answers decide. With "do not ask" set, the check runs if it was enabled and otherwise
// nothing happens; without it the question is put at each start, even if checking had been
// enabled.
void TVStartup::checkForUpdatesAtStart()
{
    if (isBooleanTrue(kDoNotAskUpdates)) {
        if (isBooleanTrue(kCheckForUpdates))
            TRVUpdateController::start(updateCheckAddress());
        return;
    }
    // Shown after the sequence has ended; the sequence does not wait.
    DispatchQueue::main().async([this] {
        TRVAlert alert = updateQuestion();
        const int response = showAlert(alert);
        // The alert that was shown is passed along, because its suppressed flag is read with the
        // response.
        updateQuestionAnswered(alert, response);
    });
}

// "No, Thanks" with the box ticked stores do-not-ask true and check false, so later starts are
// silent; without the tick the question returns next time. Enabling sets both to true whatever the
// box says, and checks at once. Any other response leaves the check setting alone, though a ticked
// box is still stored.
void TVStartup::updateQuestionAnswered(const TRVAlert &alert, int response)
{
    if (alert.suppressed)
        userDefaults().setObject(kDoNotAskUpdates, true);
    if (response == 1) {
        printLine(QStringLiteral("no autoupdate"));
        userDefaults().setObject(kCheckForUpdates, false);
    } else if (response == 0) {
        printLine(QStringLiteral("enable autoupdate"));
        userDefaults().setObject(kDoNotAskUpdates, true);
        userDefaults().setObject(kCheckForUpdates, true);
        TRVUpdateController::start(updateCheckAddress());
    }
}

// False means that the start must not go on. An absent bundled file is no failure: the start
// continues with the configuration as it stands.
bool TVStartup::loadBundledDefaultConfiguration()
{
    const QString folder = applicationResourcesFolder();
    const QString path = folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("default.conf"));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return true;
    printLine(QStringLiteral("reading bundled conf..."));
    // load() returns an error text on failure and no value on success, so entering this branch
    // means the file was not loaded.
    if (const std::optional<QString> error = configuration().load(path)) {
        systemLog(LOG_ERR, QStringLiteral("Error loading bundled configuration: ") + *error);
        processExit()(1);
        // processExit() yields a function that is called with the exit code; should that call
        // return, this false still ends run().
        return false;
    }
    return true;
}

TVStartup &startup()
{
    // Made on first use with the default notification center, and kept until the process ends,
    // which keeps the queued blocks' pointer valid.
    static TVStartup instance;
    return instance;
}
