/*
 * Shows the controls for a base rules container and writes each edit straight to the rules through
 * m_logic. The constructor builds an empty page and three pages of controls, then viewDidLoad
 * picks the one page that fits the container and fills it. Edits travel from a widget's signal to
 * m_logic; the interface list is read back after each change so it shows what was stored. The
 * handlers use signals that only user actions send, so filling a page does not write to the rules.
 */
#include "TRVBaseRulesEditorControlsViewController.h"

#include "ControlsWidgets.h"

#include "model/TVCInterface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QStringListModel>
#include <QVBoxLayout>

TRVBaseRulesEditorControlsViewController::TRVBaseRulesEditorControlsViewController(
    std::shared_ptr<TRVContainer> container, QWidget *parent)
    : QWidget(parent), container(container), m_logic(container)
{
    // Kept as a replaceable function and called at each opening of the add menu, so the names are
    // current and a caller can supply its own list.
    systemInterfaceNames = [] { return TVCInterface().interfacce(); };
    auto *layout = new QVBoxLayout(this);
    tabview = new QStackedWidget(this);
    layout->addWidget(tabview);
    // The first page is empty: a container with nothing to edit here (the
    // system anchors) keeps it, rather than showing controls that would
    // change nothing.
    tabview->addWidget(new QWidget(tabview));

    // PF options.
    tab_pfoptions = new QWidget(tabview);
    auto *options = new QFormLayout(tab_pfoptions);
    popupBlockPolicy = new QComboBox(tab_pfoptions);
    popupBlockPolicy->addItems({QStringLiteral("Drop blocked packets"), QStringLiteral("Return blocked packets")});
    options->addRow(QStringLiteral("Block policy:"), popupBlockPolicy);
    fieldFingerprints = new QLineEdit(tab_pfoptions);
    options->addRow(QStringLiteral("OS fingerprints file:"), fieldFingerprints);
    labelFingerprintsProblem = new QLabel(tab_pfoptions);
    labelFingerprintsProblem->setStyleSheet(QStringLiteral("color: #c0392b"));
    labelFingerprintsProblem->hide();
    options->addRow(QString(), labelFingerprintsProblem);
    popupLoopback = new QComboBox(tab_pfoptions);
    popupLoopback->addItems({QStringLiteral("Skip filtering on loopback"), QStringLiteral("Pass all on loopback")});
    options->addRow(QStringLiteral("Loopback interface:"), popupLoopback);
    popupScrub = new QComboBox(tab_pfoptions);
    popupScrub->addItems({QStringLiteral("Scrub all incoming packets"), QStringLiteral("Use the system scrub anchor")});
    options->addRow(QStringLiteral("Scrubbing:"), popupScrub);
    tabview->addWidget(tab_pfoptions);
    // activated comes only from a choice by the user; currentIndexChanged would also fire while
    // fillPFOptions sets the index and would write the value back.
    connect(popupBlockPolicy, &QComboBox::activated, this, [this](int item) { m_logic.setBlockPolicy(item); });
    // Return and loss of focus both end an edit, so the handler must cope with text that has not
    // changed.
    connect(fieldFingerprints, &QLineEdit::editingFinished, this, [this] { setFingerprintsFilePath(); });
    connect(popupLoopback, &QComboBox::activated, this, [this](int item) { m_logic.setLoopback(item); });
    connect(popupScrub, &QComboBox::activated, this, [this](int item) { m_logic.setScrub(item); });

    // Interfaces always passed.
    tab_passinterfaces = new QWidget(tabview);
    auto *interfaces = new QVBoxLayout(tab_passinterfaces);
    interfaces->addWidget(makeCaption(QStringLiteral("Always pass all traffic on these interfaces"), tab_passinterfaces));
    interfacesTableView = new QListView(tab_passinterfaces);
    interfacesArrayController = new QStringListModel(this);
    interfacesTableView->setModel(interfacesArrayController);
    interfacesTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    interfacesTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    interfaces->addWidget(interfacesTableView);
    auto *buttons = new QHBoxLayout;
    // The action's text is the interface name itself and is all that reaches clickAddInterface.
    btn_addInterface = makeAddPullDown(
        tab_passinterfaces,
        [this](QMenu *menu) {
            menu->clear();
            for (const QString &name : m_logic.interfaceMenu(systemInterfaceNames()))
                menu->addAction(name);
        },
        [this](QAction *action) { clickAddInterface(action->text()); });
    btn_removeInterface = makeRemoveButton(tab_passinterfaces);
    connect(btn_removeInterface, &QToolButton::clicked, this, [this] { clickRemoveInterface(); });
    buttons->addWidget(btn_addInterface);
    buttons->addWidget(btn_removeInterface);
    buttons->addStretch();
    interfaces->addLayout(buttons);
    tabview->addWidget(tab_passinterfaces);

    // Filtering preferences, in tag order.
    tab_filteringpreferences = new QWidget(tabview);
    auto *grid = new QGridLayout(tab_filteringpreferences);
    // The position of a title is its tag, which also indexes filteringBoxes and the Preferences
    // array. Moving a title alone would put it on a box that sets another preference.
    const char *titles[TRVBaseRulesLogic::kPreferenceCount] = {
        "Block malformed packets",   "Block ICMP pings",        "Allow DHCP",
        "Allow IPv6 protocols",      "Allow IGMP",              "Allow multicast",
        "Allow Bonjour (mDNS)",      "Load the system anchors", "Allow ESP and GRE (VPN)",
    };
    for (int tag = 0; tag < TRVBaseRulesLogic::kPreferenceCount; ++tag) {
        auto *box = new QCheckBox(QString::fromLatin1(titles[tag]), tab_filteringpreferences);
        filteringBoxes[tag] = box;
        // The boxes run down columns of five: tag 4 is row 4 of column 0, tag 7 is row 2 of column
        // 1.
        grid->addWidget(box, tag % 5, tag / 5);
        connect(box, &QCheckBox::clicked, this, [this] { changeFilteringPreferences(); });
    }
    // The row below the boxes takes the spare height and keeps them together at the top.
    grid->setRowStretch(5, 1);
    tabview->addWidget(tab_filteringpreferences);

    // This comes last because it fills widgets that the lines above create.
    viewDidLoad();
}

// Only the chosen page is filled; the others are never shown for this container and keep their
// initial content.
void TRVBaseRulesEditorControlsViewController::viewDidLoad()
{
    switch (m_logic.page()) {
    case TRVBaseRulesLogic::Page::pfoptions:
        fillPFOptions();
        break;
    case TRVBaseRulesLogic::Page::passinterfaces:
        fillInterfaces();
        break;
    case TRVBaseRulesLogic::Page::filteringpreferences:
        fillFilteringPreferences();
        break;
    case TRVBaseRulesLogic::Page::none:
        break;
    }
}

void TRVBaseRulesEditorControlsViewController::fillPFOptions()
{
    tabview->setCurrentWidget(tab_pfoptions);
    const auto options = m_logic.pfOptions();
    if (!options)
        return;
    // An option whose rule the container lacks is shown but cannot change.
    popupBlockPolicy->setEnabled(options->blockPolicy.has_value());
    // A missing option shows the first item, but the disabled pop-up marks it as no real setting.
    popupBlockPolicy->setCurrentIndex(options->blockPolicy.value_or(0));
    fieldFingerprints->setEnabled(options->fingerprints.has_value());
    fieldFingerprints->setText(options->fingerprints.value_or(QString()));
    popupLoopback->setEnabled(options->loopback.has_value());
    popupLoopback->setCurrentIndex(options->loopback.value_or(0));
    popupScrub->setEnabled(options->scrub.has_value());
    popupScrub->setCurrentIndex(options->scrub.value_or(0));
}

void TRVBaseRulesEditorControlsViewController::setFingerprintsFilePath()
{
    // The stored path is read before the change, both to detect an edit that changes nothing and
    // to restore the field after a refusal.
    const auto options = m_logic.pfOptions();
    // Nothing is written when the rule is missing or the path is the same, and an earlier message
    // goes away.
    if (!options || !options->fingerprints || *options->fingerprints == fieldFingerprints->text()) {
        labelFingerprintsProblem->hide();
        return;
    }
    if (m_logic.setFingerprintsPath(fieldFingerprints->text())) {
        labelFingerprintsProblem->hide();
        return;
    }
    labelFingerprintsProblem->setText(
        QStringLiteral("A file path cannot hold quotes or control characters; the rule keeps %1.")
            .arg(*options->fingerprints));
    labelFingerprintsProblem->show();
    // The field returns to the path still in force. Setting text from code does not emit
    // editingFinished, so this handler is not entered again.
    fieldFingerprints->setText(*options->fingerprints);
}

void TRVBaseRulesEditorControlsViewController::fillInterfaces()
{
    tabview->setCurrentWidget(tab_passinterfaces);
    // Replacing the list resets the model, so the selection is lost after each change.
    interfacesArrayController->setStringList(m_logic.interfaces());
}

void TRVBaseRulesEditorControlsViewController::clickAddInterface(const QString &name)
{
    m_logic.addInterface(name);
    // The list is read back rather than extended by the name, so it shows whatever the logic kept.
    fillInterfaces();
}

void TRVBaseRulesEditorControlsViewController::clickRemoveInterface()
{
    // The rows are positions in the list as last filled from m_logic.interfaces(), which is why
    // each change must be followed by a refill.
    m_logic.removeInterfaces(selectedRows(interfacesTableView));
    fillInterfaces();
}

void TRVBaseRulesEditorControlsViewController::fillFilteringPreferences()
{
    tabview->setCurrentWidget(tab_filteringpreferences);
    const auto boxes = m_logic.filteringPreferences();
    // setChecked does not emit clicked, so loading the boxes does not store them again.
    for (int tag = 0; tag < TRVBaseRulesLogic::kPreferenceCount; ++tag)
        filteringBoxes[tag]->setChecked(boxes[tag]);
}

// One click stores the state of all the boxes together. They must therefore have been filled from
// the rules first, which holds because only fillFilteringPreferences brings this page up; unfilled
// boxes would be stored as off.
void TRVBaseRulesEditorControlsViewController::changeFilteringPreferences()
{
    TRVBaseRulesLogic::Preferences boxes{};
    for (int tag = 0; tag < TRVBaseRulesLogic::kPreferenceCount; ++tag)
        boxes[tag] = isOn(filteringBoxes[tag]);
    m_logic.setFilteringPreferences(boxes);
}
