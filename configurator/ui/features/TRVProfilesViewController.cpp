/*
 * Builds the widgets of the profiles pane and passes clicks, typed text and row selection on to
 * m_profiles, which holds the state. News comes back through two callbacks set in the constructor:
 * changed leads to refresh, which copies the state into the widgets, and showTip leads to
 * showTipNextToCreate. While refresh runs, m_refreshing marks the selection signals it causes, so
 * that they are not sent back as if the user had made them. The callbacks have to be in place
 * before viewDidLoad, or whatever m_profiles reports while loading would not reach the widgets.
 */
#include "TRVProfilesViewController.h"

#include "configurator/ui/mainwindow/TipService.h"
#include "ui/common/DefaultButton.h"
#include "ui/common/SplitSizes.h"
#include "ui/common/TableKeyboard.h"

#include <algorithm>

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

TRVProfilesViewController::TRVProfilesViewController(QWidget *parent) : QWidget(parent)
{
    // Top bar: "+", the gear menu and help.
    btn_add = new QToolButton(this);
    btn_add->setText(QStringLiteral("+"));
    btn_add->setToolTip(tr("New profile from the current configuration"));
    btn_gear = new QToolButton(this);
    btn_gear->setText(QStringLiteral("\u2699"));
    btn_gear->setPopupMode(QToolButton::InstantPopup);
    auto *gearMenu = new QMenu(btn_gear);
    action_importFromFile = gearMenu->addAction(tr("Import Configuration from File..."));
    action_exportToFile = gearMenu->addAction(tr("Export Configuration to File..."));
    gearMenu->addSeparator();
    action_importTarvo1 = gearMenu->addAction(tr("Import Tarvo 1.x Custom Objects..."));
    btn_gear->setMenu(gearMenu);
    btn_help = new QToolButton(this);
    btn_help->setText(QStringLiteral("?"));
    auto *bar = new QHBoxLayout;
    auto *title = new QLabel(tr("Profiles"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    bar->addWidget(title);
    bar->addStretch();
    bar->addWidget(btn_add);
    bar->addWidget(btn_gear);
    bar->addWidget(btn_help);

    // Left: the list and its buttons.
    auto *listSide = new QWidget(this);
    tableview = new QTableWidget(0, 2, listSide);
    // The table starts with no rows and two columns; refresh sets the row count and fills the
    // cells from m_profiles.presets.
    setUpTableKeyboard(tableview);
    tableview->setHorizontalHeaderLabels({tr("Profile"), tr("Description")});
    tableview->horizontalHeader()->setStretchLastSection(true);
    tableview->verticalHeader()->hide();
    tableview->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableview->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableview->setColumnWidth(0, 200);
    btn_load = new QPushButton(tr("Load Selected Profile..."), listSide);
    btn_overwrite = new QPushButton(tr("Overwrite Selected Profile..."), listSide);
    btn_delete = new QPushButton(tr("Delete..."), listSide);
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(btn_delete);
    listButtons->addStretch();
    listButtons->addWidget(btn_overwrite);
    listButtons->addWidget(btn_load);
    auto *listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(tableview);
    listLayout->addLayout(listButtons);

    // Right: the editor of a new profile.
    viewEditor = new QWidget(this);
    name = new QLineEdit(viewEditor);
    name->setPlaceholderText(tr("Profile name"));
    descr = new QPlainTextEdit(viewEditor);
    descr->setPlaceholderText(tr("Description (optional)"));
    descr->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    btn_createProfile = new QPushButton(tr("Create Profile"), viewEditor);
    setDefaultButton(btn_createProfile);
    btn_cancel = new QPushButton(tr("Cancel"), viewEditor);
    auto *editorButtons = new QHBoxLayout;
    editorButtons->addStretch();
    editorButtons->addWidget(btn_cancel);
    editorButtons->addWidget(btn_createProfile);
    auto *editorLayout = new QVBoxLayout(viewEditor);
    editorLayout->addWidget(new QLabel(tr("Name:"), viewEditor));
    editorLayout->addWidget(name);
    editorLayout->addWidget(new QLabel(tr("Description:"), viewEditor));
    editorLayout->addWidget(descr);
    editorLayout->addLayout(editorButtons);

    splitview = new QSplitter(Qt::Horizontal, this);
    splitview->addWidget(listSide);
    splitview->addWidget(viewEditor);
    // placeDivider closes the editor by giving it width 0, which QSplitter grants just to a
    // collapsible child. The list is not collapsible, so it keeps at least its minimum width.
    splitview->setCollapsible(0, false);
    splitview->setCollapsible(1, true);
    // The list takes every change of width; the editor keeps its own.
    splitview->setStretchFactor(0, 1);
    splitview->setStretchFactor(1, 0);
    // The divider is not for dragging: it only opens and closes the editor.
    splitview->setHandleWidth(1);
    // Handle 1 is the one between the two children; QSplitter keeps handle 0 hidden at the left
    // edge.
    splitview->handle(1)->setEnabled(false);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(splitview);

    connect(btn_add, &QToolButton::clicked, this, [this] { clickAdd(); });
    connect(action_importFromFile, &QAction::triggered, this, [this] { clickImportFromFile(); });
    connect(action_exportToFile, &QAction::triggered, this, [this] { clickExportToFile(); });
    connect(action_importTarvo1, &QAction::triggered, this, [this] { clickImportTarvo1Configuration(); });
    connect(btn_help, &QToolButton::clicked, this, [this] { showHelp(); });
    connect(btn_load, &QPushButton::clicked, this, [this] { clickLoadSelectedProfile(); });
    connect(btn_overwrite, &QPushButton::clicked, this, [this] { clickOverwriteProfile(); });
    connect(btn_delete, &QPushButton::clicked, this, [this] { clickDeleteProfile(); });
    connect(btn_createProfile, &QPushButton::clicked, this, [this] { clickCreateNewProfile(); });
    connect(btn_cancel, &QPushButton::clicked, this, [this] { clickCancel(); });
    connect(tableview, &QTableWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
    // Typed text goes straight into m_profiles, so it is already there when Create Profile is
    // clicked. refresh does not write these two fields back, which keeps the cursor and a
    // half-typed text undisturbed.
    connect(name, &QLineEdit::textChanged, this, [this](const QString &text) { m_profiles.name = text; });
    connect(descr, &QPlainTextEdit::textChanged, this, [this] { m_profiles.descr = descr->toPlainText(); });

    m_profiles.changed = [this] { refresh(); };
    m_profiles.showTip = [this](const QString &text) { showTipNextToCreate(text); };
    viewDidLoad();
}

TRVProfilesViewController::~TRVProfilesViewController()
{
    // The callbacks capture this. m_profiles is destroyed after this body and the child widgets
    // later still, in the QWidget destructor, so the callbacks are emptied first to keep a late
    // notification from running refresh on a pane that is going away.
    m_profiles.changed = {};
    m_profiles.showTip = {};
}

void TRVProfilesViewController::reloadProfiles()
{
    m_profiles.reloadProfiles();
}

void TRVProfilesViewController::viewDidLoad()
{
    m_profiles.viewDidLoad();
}

void TRVProfilesViewController::clickImportFromFile()
{
    m_profiles.importFromFile();
}

void TRVProfilesViewController::clickExportToFile()
{
    m_profiles.exportToFile();
}

void TRVProfilesViewController::clickAdd()
{
    m_profiles.showEditor();
    name->setFocus();
}

void TRVProfilesViewController::clickCreateNewProfile()
{
    m_profiles.createProfile();
}

void TRVProfilesViewController::clickCancel()
{
    m_profiles.closeEditor();
}

// Hands the selection to m_profiles as sorted row numbers. Qt promises no order for selectedRows,
// and refresh compares the two lists element by element, so picking row 4 and then row 1 has to be
// stored as 1, 4.
void TRVProfilesViewController::tableViewSelectionDidChange()
{
    // The signal also fires while refresh clears and rebuilds the selection. Passing those
    // in-between states on would overwrite selectedRows, the very list refresh is restoring from.
    if (m_refreshing)
        return;
    QList<int> rows;
    for (const QModelIndex &index : tableview->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    m_profiles.selectedRows = rows;
    m_profiles.selectionChanged();
}

void TRVProfilesViewController::clickLoadSelectedProfile()
{
    m_profiles.confirmLoad();
}

void TRVProfilesViewController::clickDeleteProfile()
{
    m_profiles.confirmDelete();
}

void TRVProfilesViewController::clickOverwriteProfile()
{
    m_profiles.confirmOverwrite();
}

void TRVProfilesViewController::clickImportTarvo1Configuration()
{
    m_profiles.importTarvo1();
}

void TRVProfilesViewController::showHelp()
{
    m_profiles.showHelp();
}

// Brings the widgets in line with m_profiles in a fixed order: rows first, then the selection,
// since rebuilding the rows drops it, then the buttons and the divider. There is no early return,
// so m_refreshing is cleared again at the end.
void TRVProfilesViewController::refresh()
{
    m_refreshing = true;
    QStringList rows;
    // One string per preset, its path, name and description joined by line feeds, serves as a
    // fingerprint of the table's text. A notice that changes just the selection or the editor
    // leaves the fingerprint equal and the rows are not rebuilt.
    for (const TRVPreset &preset : m_profiles.presets)
        rows.append(preset.path + QLatin1Char('\n') + preset.name + QLatin1Char('\n') + preset.descr);
    if (rows != m_shownRows) {
        m_shownRows = rows;
        tableview->clearSelection();
        tableview->setRowCount(int(m_profiles.presets.size()));
        for (int row = 0; row < m_profiles.presets.size(); ++row) {
            const TRVPreset &preset = m_profiles.presets.at(row);
            // Text items: a name is shown as typed, never as markup.
            auto *nameItem = new QTableWidgetItem(QIcon::fromTheme(preset.image), preset.name);
            nameItem->setToolTip(preset.path);
            // The table takes ownership of the items and deletes the ones they replace.
            tableview->setItem(row, 0, nameItem);
            tableview->setItem(row, 1, new QTableWidgetItem(preset.descr));
        }
    }
    QList<int> shownSelection;
    for (const QModelIndex &index : tableview->selectionModel()->selectedRows())
        shownSelection.append(index.row());
    std::sort(shownSelection.begin(), shownSelection.end());
    // std::equal rather than QList's ==, which in this Qt hands memcmp a null
    // pointer for an empty list.
    const QList<int> &wanted = m_profiles.selectedRows;
    // The selection is rewritten only where it differs from the wanted one, so a refresh that
    // follows the user's own click leaves it as it is.
    if (!std::equal(shownSelection.cbegin(), shownSelection.cend(), wanted.cbegin(), wanted.cend())) {
        tableview->clearSelection();
        // Select without Clear adds to the selection, so the loop can build up several rows; the
        // Rows flag widens each cell in column 0 to its whole row.
        for (int row : m_profiles.selectedRows)
            tableview->selectionModel()->select(tableview->model()->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    btn_load->setVisible(m_profiles.loadShown);
    btn_overwrite->setVisible(m_profiles.overwriteShown);
    placeDivider();
    m_refreshing = false;
}

// Gives the open editor its fixed width and the list the rest. At a width of 800 the list gets 510
// and the editor 290; at 200 the list's share would be negative and is held at 0. With the editor
// closed the list gets the full width.
void TRVProfilesViewController::placeDivider()
{
    const int width = splitview->width();
    if (m_profiles.editorOpen)
        setSplitSizes(splitview, {qMax(0, width - kEditorWidth), kEditorWidth});
    else
        setSplitSizes(splitview, {width, 0});
}

void TRVProfilesViewController::resizeEvent(QResizeEvent *event)
{
    // The split is computed again after each resize, because it is taken from the splitter's
    // current width.
    QWidget::resizeEvent(event);
    placeDivider();
}

// Defers the tip to the next turn of the event loop. With this as the timer's context object the
// call is dropped if the pane is destroyed first, and text is captured by value because the
// caller's string may be gone by then. A pane that is still hidden at that point shows no tip.
void TRVProfilesViewController::showTipNextToCreate(const QString &text)
{
    // The pane is not on screen yet while it loads; the tip follows once it is.
    QTimer::singleShot(0, this, [this, text] {
        if (isVisible())
            TipService::showTip(btn_add, TipEdge::minY, text, kProfileTipSuppressionKey);
    });
}
