#pragma once
#include "configurator/engine/panes/TRVPreset.h"
#include "configurator/engine/store/TVConfiguration.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

inline const QString kProfilesFolder = QStringLiteral("/Library/Application Support/Tarvo/Profiles/");
inline const QString kProfileTipSuppressionKey = QStringLiteral("DoNotDisplayTipForProfileView");

// The profiles pane without its widgets: the rows read from the profiles
// folder, what is selected and shown, and every action of the pane. The view
// forwards the user's actions here and redraws from the state whenever
// `changed` runs. Questions go through showAlert, panels through
// runFilePanel and the helper through helperProxyWithErrorHandler, so the
// whole pane works without a display.
class TRVProfiles {
public:
    TRVProfiles();
    ~TRVProfiles();
    TRVProfiles(const TRVProfiles &) = delete;
    TRVProfiles &operator=(const TRVProfiles &) = delete;

    // The rows, in the order the folder listed them.
    QList<TRVPreset> presets;
    // Indexes into presets; the view keeps its table's selection here.
    QList<int> selectedRows;
    QStringList alreadyUsedLocationsIDs;
    const QString fileExtension = QStringLiteral("tarvo2Preset");

    // The editor of a new profile.
    QString name;
    QString descr;
    bool editorOpen = false;

    bool loadShown = false;
    bool overwriteShown = false;

    // The two check boxes of the 1.x import; they keep their state between
    // imports.
    bool importGroupsChecked = true;
    bool importServicesChecked = true;

    // Set by the view.
    std::function<void()> changed;
    // Shows the pane's tip next to the create button.
    std::function<void(const QString &text)> showTip;
    // Opens the help window at a section (the help window provides it).
    std::function<void(const QString &section)> showHelpSection;

    void viewDidLoad();
    void reloadProfiles();
    // The text under the key in the first dictionary of the file's root
    // array; none when the file or the value is not there or not text.
    static std::optional<QString> readProfileValue(const QString &path, const QString &key);
    // `length` random characters of "abcdefghijkmnopqrstuvwxyz0123456789",
    // then "." and the profile extension.
    QString randomFileName(int length) const;

    void selectionChanged();
    void showEditor();
    void closeEditor();
    void createProfile();
    void confirmLoad();
    void confirmDelete();
    void confirmOverwrite();
    void importFromFile();
    void exportToFile();
    void showHelp();

    // The 1.x import: the library at its default place, else one the user
    // picks; then the question which kinds to take.
    void importTarvo1();
    void importLegacyFile(const QString &path);
    void importSelected(const TVLegacyObjects &objects, bool withGroups, bool withServices);

    // Is the path a file inside the profiles folder, once every link and
    // ".." is resolved? Saves and deletes of profiles are sent only then.
    static bool isInsideProfilesFolder(const QString &path);

private:
    void notify();
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
