#pragma once
#include "configurator/engine/editors/TRVBaseRulesLogic.h"

#include <QWidget>
#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QStringListModel;
class QToolButton;

// The controls of a base-rule container: its PF options, its always-passed
// interfaces or its filtering preferences, by the container's subtype.
class TRVBaseRulesEditorControlsViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVBaseRulesEditorControlsViewController(std::shared_ptr<TRVContainer> container,
                                                      QWidget *parent = nullptr);

    std::shared_ptr<TRVContainer> container;

    QStackedWidget *tabview = nullptr;
    QWidget *tab_pfoptions = nullptr;
    QWidget *tab_passinterfaces = nullptr;
    QWidget *tab_filteringpreferences = nullptr;
    QComboBox *popupBlockPolicy = nullptr;
    QLineEdit *fieldFingerprints = nullptr;
    QLabel *labelFingerprintsProblem = nullptr;
    QComboBox *popupLoopback = nullptr;
    QComboBox *popupScrub = nullptr;
    QListView *interfacesTableView = nullptr;
    QStringListModel *interfacesArrayController = nullptr;
    QToolButton *btn_removeInterface = nullptr;
    QToolButton *btn_addInterface = nullptr;
    // In tag order (see TRVBaseRulesLogic::Preferences).
    std::array<QCheckBox *, TRVBaseRulesLogic::kPreferenceCount> filteringBoxes{};
    // The system's interface names for the add menu (blank-separated).
    std::function<QString()> systemInterfaceNames;

    void setFingerprintsFilePath();
    void clickAddInterface(const QString &name);
    void clickRemoveInterface();
    void changeFilteringPreferences();

private:
    void viewDidLoad();
    void fillPFOptions();
    void fillInterfaces();
    void fillFilteringPreferences();

    TRVBaseRulesLogic m_logic;
};
