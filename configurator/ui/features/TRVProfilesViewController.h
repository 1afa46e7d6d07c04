#pragma once
#include "configurator/engine/panes/TRVProfiles.h"
#include "configurator/engine/process/ViewSeams.h"

#include <QStringList>
#include <QWidget>

class QAction;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableWidget;
class QToolButton;

// The profiles pane: the list of saved profiles on the left, the editor of a
// new profile on the right (hidden until "+"), the load, overwrite and
// delete buttons under the list and the gear menu for files and the 1.x
// import. It only shows; every action goes to TRVProfiles. The main window
// shows it as the shown pane, where the profile-save reply finds it.
class TRVProfilesViewController : public QWidget, public TRVProfilesViewSeam {
    Q_OBJECT
public:
    explicit TRVProfilesViewController(QWidget *parent = nullptr);
    ~TRVProfilesViewController() override;

    TRVProfiles &profiles() { return m_profiles; }

    // TRVProfilesViewSeam
    void reloadProfiles() override;

    void viewDidLoad();
    void clickImportFromFile();
    void clickExportToFile();
    void clickAdd();
    void clickCreateNewProfile();
    void clickCancel();
    void tableViewSelectionDidChange();
    void clickLoadSelectedProfile();
    void clickDeleteProfile();
    void clickOverwriteProfile();
    void clickImportTarvo1Configuration();
    void showHelp();

    // The editor keeps this width while the window is resized.
    static constexpr int kEditorWidth = 290;

    QSplitter *splitview = nullptr;
    QTableWidget *tableview = nullptr;
    QWidget *viewEditor = nullptr;
    QLineEdit *name = nullptr;
    QPlainTextEdit *descr = nullptr;
    QPushButton *btn_load = nullptr;
    QPushButton *btn_overwrite = nullptr;
    QPushButton *btn_delete = nullptr;
    QPushButton *btn_createProfile = nullptr;
    QPushButton *btn_cancel = nullptr;
    QToolButton *btn_add = nullptr;
    QToolButton *btn_gear = nullptr;
    QToolButton *btn_help = nullptr;
    QAction *action_importFromFile = nullptr;
    QAction *action_exportToFile = nullptr;
    QAction *action_importTarvo1 = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Shows the state of m_profiles.
    void refresh();
    void placeDivider();
    void showTipNextToCreate(const QString &text);

    TRVProfiles m_profiles;
    QStringList m_shownRows;
    bool m_refreshing = false;
};
