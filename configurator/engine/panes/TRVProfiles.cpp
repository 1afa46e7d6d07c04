/*
 * Lists the profile files of one folder and creates, loads, overwrites and deletes them, besides
 * importing and exporting the configuration. The list is rebuilt from the files themselves; the
 * selected rows are indexes into it and decide which buttons show. Each confirm method checks the
 * selection, asks the user and only then acts, through TVConfiguration or, for a delete, the
 * helper. Saves and deletes of profiles first pass a check that the path lies in the profiles
 * folder. Changes of list, selection or editor are told to the view through notify.
 */
#include "configurator/engine/panes/TRVProfiles.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/FilePanelPresenter.h"
#include "configurator/engine/clients/XPCHelper.h"

#include "model/TRVGroup.h"
#include "model/TRVService.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {
const QString kPlayHint = QStringLiteral("Click PLAY button to update runtime PF rules");

const QString kTip = QStringLiteral(
    "To backup current Tarvo configuration click the '+' button and create a new Profile. Once done, the profile "
    "will be listed in the table below.\n\nThis view lists all available custom configuration profiles. Select an "
    "existing profile to load it or to overwrite it with current Tarvo settings.\n\nClick the 'gear' button on "
    "right-top to import/export Tarvo configuration from/to file or to import custom objects from an old Tarvo 1.x "
    "configuration.");

TRVAlert alert(const QString &message, const QString &informativeText, const QStringList &buttons = {},
               bool sheet = false, bool critical = false)
{
    TRVAlert a;
    a.message = message;
    a.informativeText = informativeText;
    a.buttons = buttons;
    a.sheet = sheet;
    a.critical = critical;
    return a;
}

// The added slash keeps a sibling out: "/a/profiles2/x" starts with "/a/profiles" but not with
// "/a/profiles/". The folder itself does not count as inside. Both paths must be canonical, since
// only text is compared.
bool isInside(const QString &canonicalPath, const QString &canonicalFolder)
{
    return canonicalPath.startsWith(canonicalFolder + QLatin1Char('/'));
}

// Profile paths come from the folder's listing and from the pane; a link or
// a ".." must not carry a save or a delete anywhere else.
bool refuseOutsidePath(const QString &path)
{
    if (TRVProfiles::isInsideProfilesFolder(path))
        return false;
    systemLog(LOG_ERR, QStringLiteral("TARVO: refused profile path outside ") + kProfilesFolder +
                           QStringLiteral(": ") + path);
    return true;
}

// The same, told to the user: nothing was done to the profile.
bool refuseOutsidePathWithAlert(const QString &path, const QString &message)
{
    if (!refuseOutsidePath(path))
        return false;
    showAlert(alert(message,
                    QStringLiteral("Its file is not in the profiles folder ") + kProfilesFolder + QStringLiteral(": ")
                        + path,
                    {}, true, true));
    return true;
}
} // namespace

TRVProfiles::TRVProfiles() = default;
TRVProfiles::~TRVProfiles() = default;

void TRVProfiles::notify()
{
    if (changed)
        changed();
}

// Resolves the parent folder rather than the file, because a profile about to be created does not
// exist yet and would have an empty canonical path. An entry that does exist is resolved as well;
// a link that leads nowhere resolves to an empty path and is refused.
bool TRVProfiles::isInsideProfilesFolder(const QString &path)
{
    const QString folder = QFileInfo(sysPath(kProfilesFolder)).canonicalFilePath();
    // With an empty folder the prefix in isInside would be just "/", which every absolute path
    // starts with. A missing folder therefore refuses all paths.
    if (folder.isEmpty())
        return false;
    const QFileInfo file(path);
    const QString fileName = file.fileName();
    // For a path ending in "/sub/.." the parent would be "sub", which passes the folder test
    // although the path names something else.
    if (fileName.isEmpty() || fileName == QStringLiteral(".") || fileName == QStringLiteral(".."))
        return false;
    const QString parent = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (parent.isEmpty() || (parent != folder && !isInside(parent, folder)))
        return false;
    // An existing entry may be a link; what it names must be inside too.
    if (file.exists() || file.isSymLink())
        return isInside(file.canonicalFilePath(), folder);
    // Nothing exists at the path yet, so the parent's place decides.
    return true;
}

void TRVProfiles::viewDidLoad()
{
    editorOpen = false;
    reloadProfiles();
    if (showTip && !userDefaults().boolForKey(kProfileTipSuppressionKey))
        showTip(kTip);
}

// A profile is a list whose first element is a dictionary; the value must be a string there. An
// unreadable file, another shape or a missing key all give none, so callers cannot tell them
// apart. The file is read again on each call.
std::optional<QString> TRVProfiles::readProfileValue(const QString &path, const QString &key)
{
    const std::optional<QVariant> root = PropertyList::readFile(path);
    if (!root || root->typeId() != QMetaType::QVariantList || root->toList().isEmpty())
        return std::nullopt;
    const QVariant value = root->toList().first().toMap().value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void TRVProfiles::reloadProfiles()
{
    // Rows are indexes into presets, so the selection has to go together with the list.
    alreadyUsedLocationsIDs.clear();
    presets.clear();
    selectedRows.clear();

    const QString folder = sysPath(kProfilesFolder);
    const QDir base(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // The relative path is joined without a separator, as is the new name in createProfile, so
        // the folder's path must end in a slash.
        const QString path = folder + base.relativeFilePath(it.next());
        if (!path.endsWith(fileExtension))
            continue;
        const std::optional<QString> profileName = readProfileValue(path, QStringLiteral("profileName"));
        // A file without a "profileName" string is left out of the list; the other keys are
        // optional.
        if (!profileName)
            continue;
        TRVPreset preset;
        preset.path = path;
        preset.name = *profileName;
        preset.descr = readProfileValue(path, QStringLiteral("profileDescription")).value_or(QString());
        if (const auto locationID = readProfileValue(path, QStringLiteral("locationID"))) {
            alreadyUsedLocationsIDs.append(*locationID);
            preset.locationID = *locationID;
        }
        preset.image = QStringLiteral("tarvo");
        presets.append(preset);
    }
    // The selection is empty now, so both buttons go. selectionChanged would also close the
    // editor, which a reload leaves as it is.
    loadShown = false;
    overwriteShown = false;
    notify();
}

// The length counts the characters before the dot: 16 gives 16 random ones, then the dot and the
// extension. The alphabet has 35 characters, as the letter l is not in it.
QString TRVProfiles::randomFileName(int length) const
{
    static const QString alphabet = QStringLiteral("abcdefghijkmnopqrstuvwxyz0123456789");
    QString fileName;
    for (int i = 0; i < length; ++i)
        fileName.append(alphabet.at(QRandomGenerator::global()->bounded(int(alphabet.size()))));
    return fileName + QLatin1Char('.') + fileExtension;
}

// Call this after selectedRows was set, as the buttons follow from it. It also closes the editor,
// so the editor and a selection do not show together.
void TRVProfiles::selectionChanged()
{
    loadShown = overwriteShown = !selectedRows.isEmpty();
    editorOpen = false;
    notify();
}

void TRVProfiles::showEditor()
{
    selectedRows.clear();
    selectionChanged();
    // Must come after selectionChanged, which has just closed the editor.
    editorOpen = true;
    notify();
}

void TRVProfiles::closeEditor()
{
    editorOpen = false;
    notify();
}

void TRVProfiles::createProfile()
{
    if (name.isEmpty())
        return;
    const QString path = sysPath(kProfilesFolder) + randomFileName(16);
    // A refusal, for instance when the folder is missing, is only logged here; the editor stays
    // open with what was typed.
    if (refuseOutsidePath(path))
        return;
    // A copy, because closeEditor notifies the view, which may change the field before the alert
    // uses the name.
    const QString profileName = name;
    TVConfiguration().saveProfile(path, profileName, descr, std::nullopt);
    closeEditor();
    showAlert(alert(QStringLiteral("Custom profile '") + profileName + QStringLiteral("' created"),
                    QStringLiteral("To load a custom profile select its icon from the table below then click "
                                   "'Load Selected Profile...'. Click the PLAY button in the toolbar to update "
                                   "runtime PF rules. "),
                    {}, true));
}

void TRVProfiles::confirmLoad()
{
    if (selectedRows.size() != 1 || selectedRows.first() < 0 || selectedRows.first() >= presets.size())
        return;
    // The answer is the index of the button, so 0 is "Load Profile" and anything else leaves the
    // configuration alone.
    if (showAlert(alert(QStringLiteral("Load profile?"),
                        QStringLiteral("Loading a profile replaces current Tarvo configuration including custom "
                                       "services, groups and rules. Are you sure you want to load selected profile?"),
                        {QStringLiteral("Load Profile"), QStringLiteral("Cancel")}, true)) != 0)
        return;
    // A copy rather than a reference, so the alerts below still have the name should the list be
    // rebuilt during the load.
    const TRVPreset preset = presets.at(selectedRows.first());
    printLine(QStringLiteral("Profile ") + preset.name + QStringLiteral(" with path ") + preset.path);
    // load answers with the error text, and with nothing when it worked.
    if (const std::optional<QString> error = TVConfiguration().load(preset.path)) {
        showAlert(alert(QStringLiteral("Error loading profile ") + preset.name, *error, {}, false, true));
        return;
    }
    showAlert(alert(QStringLiteral("Profile ") + preset.name + QStringLiteral(" loaded"), kPlayHint));
}

void TRVProfiles::confirmDelete()
{
    if (selectedRows.size() != 1 || selectedRows.first() < 0 || selectedRows.first() >= presets.size())
        return;
    if (showAlert(alert(QStringLiteral("Delete profile?"), QStringLiteral("This operation cannot be undone."),
                        {QStringLiteral("Delete Profile"), QStringLiteral("Cancel")}, true)) != 0)
        return;
    const int row = selectedRows.first();
    const QString path = presets.at(row).path;
    // A refused path keeps its row: nothing was deleted.
    if (refuseOutsidePathWithAlert(path, QStringLiteral("The profile was not deleted")))
        return;
    overwriteShown = false;
    // Without a helper the file stays where it is, and the reload a second later brings its row
    // back.
    if (auto helper = helperProxyWithErrorHandler(XPCHelper::logHelperXPCError))
        helper->deleteTarvoCustomProfileWithPath(path);
    presets.removeAt(row);
    selectedRows.clear();
    selectionChanged();

    // The helper removes the file on its own time; the list shows the
    // folder again a second later.
    std::weak_ptr<int> alive = m_alive;
    // The wait runs on a global queue, but the list may only change on the main one, hence the
    // second hop. The weak pointer is tested there, right before the reload, so nothing is
    // reloaded once the pane is gone.
    DispatchQueue::global().asyncAfter(std::chrono::seconds(1), [this, alive] {
        DispatchQueue::main().async([this, alive] {
            if (alive.lock())
                reloadProfiles();
        });
    });
}

void TRVProfiles::confirmOverwrite()
{
    if (selectedRows.isEmpty() || selectedRows.first() < 0 || selectedRows.first() >= presets.size())
        return;
    if (showAlert(alert(QStringLiteral("Overwrite profile?"), QStringLiteral("This operation cannot be undone."),
                        {QStringLiteral("Overwrite Profile"), QStringLiteral("Cancel")}, true)) != 0)
        return;
    // Name and description come from the list's row, not from the editor's fields, so the profile
    // keeps both while its settings are replaced.
    const TRVPreset preset = presets.at(selectedRows.first());
    if (refuseOutsidePathWithAlert(preset.path, QStringLiteral("The profile was not overwritten")))
        return;
    // The helper replaces the file in one step, so the old profile stays
    // until the new one is completely written; no delete goes first.
    TVConfiguration().saveProfile(preset.path, preset.name, preset.descr, std::nullopt);
}

void TRVProfiles::importFromFile()
{
    const std::optional<QString> path =
        runFilePanel(TRVFilePanel{QStringLiteral("Import Tarvo 2.x configuration from file"), false, false});
    // No path means the user closed the panel without a choice; the configuration stays as it is.
    if (!path)
        return;
    if (const std::optional<QString> error = TVConfiguration().load(*path)) {
        showAlert(alert(QStringLiteral("Error importing Tarvo configuration"), *error));
        return;
    }
    showAlert(alert(QStringLiteral("Tarvo configuration imported"), kPlayHint));
}

void TRVProfiles::exportToFile()
{
    const std::optional<QString> path =
        runFilePanel(TRVFilePanel{QStringLiteral("Export Tarvo configuration to file"), true, true});
    if (path && !path->isEmpty())
        TVConfiguration().exportConfiguration(*path);
}

void TRVProfiles::showHelp()
{
    if (showHelpSection)
        showHelpSection(QStringLiteral("profiles"));
}

// A library at the old standard place is taken without asking for a file; the panel opens only
// when there is none.
void TRVProfiles::importTarvo1()
{
    const QString library = sysPath(kLegacyLibraryPath);
    if (QFileInfo::exists(library)) {
        importLegacyFile(library);
        return;
    }
    if (const std::optional<QString> path =
            runFilePanel(TRVFilePanel{QStringLiteral("Import Tarvo 1.x configuration"), false, false}))
        importLegacyFile(*path);
}

void TRVProfiles::importLegacyFile(const QString &path)
{
    const TVLegacyObjects found = TVConfiguration().importLegacyConfiguration(path);
    if (found.groups.isEmpty() && found.services.isEmpty()) {
        showAlert(alert(QStringLiteral("Can't import Tarvo 1.x configuration"),
                        QStringLiteral("No custom groups or services found."), {}, true, true));
        return;
    }
    TRVAlert question = alert(QStringLiteral("Import Tarvo 1.x configuration"),
                              QStringLiteral("Found ") + QString::number(found.services.size()) +
                                  QStringLiteral(" custom services and ") + QString::number(found.groups.size()) +
                                  QStringLiteral(" custom groups in Tarvo 1.x configuration. Please select the items "
                                                 "you want to import:"),
                              {QStringLiteral("Import Selected Items"), QStringLiteral("Cancel")}, true);
    question.iconName = QStringLiteral("tarvo");
    // The order counts: the ticks are read back by position below, 0 for groups and 1 for
    // services. Each box is also told whether its list is empty.
    question.checkBoxes = {
        TRVAlertCheckBox{QStringLiteral("Custom groups"), importGroupsChecked, found.groups.isEmpty()},
        TRVAlertCheckBox{QStringLiteral("Custom services"), importServicesChecked, found.services.isEmpty()},
    };
    const int answer = showAlert(question);
    // showAlert leaves the user's ticks in the question. They are kept even after Cancel, so the
    // next import starts with them.
    importGroupsChecked = question.checkBoxes.at(0).checked;
    importServicesChecked = question.checkBoxes.at(1).checked;
    if (answer == 0)
        importSelected(found, importGroupsChecked, importServicesChecked);
}

// Adds only objects whose name the model does not have yet; existing ones are neither replaced nor
// merged. The lookup is repeated for each object, so of two imported services with the same name
// only the first goes in.
void TRVProfiles::importSelected(const TVLegacyObjects &objects, bool withGroups, bool withServices)
{
    if (withGroups)
        for (const TRVGroup::Ptr &group : objects.groups)
            if (groupsNamed(allGroups(), group->name).isEmpty()) {
                // Settled before the append, so the group joins the model with a table name that
                // has already been checked against it.
                group->takeUniqueTableName(firewallModel());
                allGroups().append(group);
            }
    if (withServices)
        for (const TRVService::Ptr &service : objects.services)
            if (servicesNamed(allServices(), service->name).isEmpty())
                allServices().append(service);
}
