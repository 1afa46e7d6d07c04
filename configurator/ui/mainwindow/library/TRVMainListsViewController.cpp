/*
 * Builds the widgets of a library pane for address lists and keeps them in step with m_logic,
 * which holds the lists, the selection, the editor values and the add-list sheet. Signals from the
 * widgets go into m_logic; the way back is its changed hook, which runs refresh() and copies the
 * logic's state into the widgets. Because refresh() alters the lists table's selection itself,
 * m_refreshing stops those alterations from going back as if the user had made them. The table
 * models hold no rows of their own but read m_logic through lambdas, so they must be told when its
 * data changes.
 */
#include "TRVMainListsViewController.h"

#include "configurator/engine/panes/LibraryShared.h"
#include "LibraryWidgets.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "model/TRVGroup.h"
#include "model/TRVNation.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/PullDownButton.h"
#include "ui/common/TRVTableView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Gives the text of the Policy column; a value other than BlockAll or PassAll reads as "User
// Defined". Outside the class the text is translated in the context of QObject, while the same
// words in popup_policy use the context of the pane, so a changed wording has to be made in both
// places.
QString policyText(int policy)
{
    switch (policy) {
    case TRVList::BlockAll: return QObject::tr("Block List");
    case TRVList::PassAll: return QObject::tr("Pass List");
    default: return QObject::tr("User Defined");
    }
}

// Makes a label that shows its text literally. A QLabel otherwise guesses the format, so a list
// name or error such as "<b>x</b>" would come out as bold x. The format stays set when refresh()
// later replaces the text.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The order matters: widgets and models first, then the connections, then the hooks of m_logic,
// and viewDidLoad() after them, so that a hook called during loading finds the widgets it touches.
TRVMainListsViewController::TRVMainListsViewController(QWidget *parent) : QWidget(parent)
{
    btn_AddCustomList = makeBarButton(QStringLiteral("+"), tr("Add a custom list"), this);
    btn_Del = makeBarButton(QStringLiteral("\u2212"), tr("Delete the selected list"), this);
    btn_help = makeBarButton(QStringLiteral("?"), tr("Help"), this);
    auto *bar = new QHBoxLayout;
    bar->addWidget(makePaneTitle(tr("Lists"), this));
    bar->addStretch();
    bar->addWidget(btn_AddCustomList);
    bar->addWidget(btn_Del);
    bar->addWidget(btn_help);

    // The lambdas read m_logic.lists at the moment the view asks, so no copy can go stale, but the
    // view learns of a new row count only through reload() in refresh().
    m_listsModel = new LibraryTableModel(
        {tr("List"), tr("Policy"), tr("PF Table"), tr("Entries")},
        [this] { return int(m_logic.lists.size()); },
        [this](int row, int column, int role) -> QVariant {
            const TRVList::Ptr &list = m_logic.lists.at(row);
            if (role == Qt::DecorationRole && column == 0)
                return ImageCatalog::icon(list->image);
            if (role == Qt::DecorationRole && column == 1)
                return ImageCatalog::icon(list->actionImage);
            // Display and filter text are the same here. Other roles get an empty QVariant, which
            // leaves the view to its defaults.
            if (role != Qt::DisplayRole && role != kFilterTextRole)
                return {};
            switch (column) {
            case 0: return list->name;
            case 1: return policyText(list->policy);
            case 2: return list->tableName;
            // A listed container counts as one entry whatever it holds: 3 addresses and 2
            // containers show "5".
            default: return QString::number(list->addresses.size() + list->listedContainers.size());
            }
        },
        this);
    listsTableView = new TRVTableView(this);
    setUpLibraryTable(listsTableView, m_listsModel);
    listsTableView->setColumnWidth(0, 190);
    listsTableView->setColumnWidth(1, 110);
    listsTableView->setColumnWidth(2, 120);

    // The editor.
    viewEditor = new QWidget(this);
    image_list = new QLabel(viewEditor);
    image_list->setFixedSize(32, 32);
    name = new QLineEdit(viewEditor);
    // Read-only rather than disabled, so the name can still be selected and copied.
    name->setReadOnly(true);
    descr = plainLabel(QString(), viewEditor);
    descr->setWordWrap(true);
    tableName = new QLineEdit(viewEditor);
    tableName->setReadOnly(true);
    image_error = makeWarningMark(viewEditor);
    label_error = plainLabel(QString(), viewEditor);
    label_error->setWordWrap(true);
    label_error->setStyleSheet(QStringLiteral("color: #b00020"));
    popup_policy = new QComboBox(viewEditor);
    // The index of the item is what setPolicy() receives and what editor.policy selects, so the
    // order is part of the agreement with m_logic: 0 user defined, 1 block, 2 pass.
    popup_policy->addItems({tr("User Defined"), tr("Block List"), tr("Pass List")});
    btn_log = new QCheckBox(tr("Log"), viewEditor);
    label_update = plainLabel(tr("Update:"), viewEditor);
    popup_update = new QComboBox(viewEditor);
    // Here too the index is the value, 0 for "Manually" to 3 for "Automatically".
    // editor.hiddenUpdateItems names items by the same numbers, so a new item in the middle would
    // shift them.
    popup_update->addItems({tr("Manually"), tr("Every hour"), tr("Every day"), tr("Automatically")});
    label_pathurl = plainLabel(tr("URL:"), viewEditor);
    pathurl = new QLineEdit(viewEditor);
    pathurl->setReadOnly(true);
    label_count = plainLabel(QString(), viewEditor);
    btn_read = new QPushButton(tr("Read Now"), viewEditor);
    label_addresses = plainLabel(tr("Addresses:"), viewEditor);

    m_addressesModel = new LibraryTableModel(
        {tr("Address")}, [this] { return int(m_logic.addresses.size()); },
        [this](int row, int, int role) -> QVariant {
            // The rows are plain text taken from m_logic.addresses by index; with no icon or
            // tooltip, the other roles are empty.
            return role == Qt::DisplayRole ? QVariant(m_logic.addresses.text(row)) : QVariant();
        },
        this);
    addressesTableView = new TRVTableView(viewEditor);
    setUpLibraryTable(addressesTableView, m_addressesModel);
    m_containersModel = new LibraryTableModel(
        {tr("Contents")}, [this] { return int(m_logic.containers.size()); },
        [this](int row, int, int role) -> QVariant {
            const TRVListedContainer &item = m_logic.containers.at(row);
            if (role == Qt::DisplayRole)
                return item.label;
            // Only entries that are not single IP addresses, such as a group or a nation, carry an
            // icon.
            if (role == Qt::DecorationRole && !item.isIPAddress)
                return ImageCatalog::icon(item.image);
            return {};
        },
        this);
    containersTableView = new TRVTableView(viewEditor);
    setUpLibraryTable(containersTableView, m_containersModel);
    // One menu serves both tables. Its actions therefore ask selectedTableRows() which table is
    // meant instead of remembering where the menu was opened.
    menu_table = new QMenu(this);
    item_copyAddresses = menu_table->addAction(tr("Copy"));
    item_pasteAddresses = menu_table->addAction(tr("Paste"));
    addressesTableView->setContextMenu(menu_table);
    containersTableView->setContextMenu(menu_table);

    // Tab 0: a custom list's source and addresses.
    auto *sourcePage = new QWidget(viewEditor);
    auto *sourceLayout = new QVBoxLayout(sourcePage);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    sourceLayout->addWidget(label_pathurl);
    sourceLayout->addWidget(pathurl);
    auto *readRow = new QHBoxLayout;
    readRow->addWidget(label_addresses);
    readRow->addStretch();
    readRow->addWidget(btn_read);
    sourceLayout->addLayout(readRow);
    sourceLayout->addWidget(addressesTableView);
    // Tab 1: a main list's contents.
    auto *contentsPage = new QWidget(viewEditor);
    popup_add = new PullDownButton(contentsPage);
    popup_add->setText(tr("Add Group or Nation"));
    // The menu starts empty and is filled by rebuildAddMenu() just before it opens. The
    // aboutToShow connection below is tied to this menu object, so replacing the menu later would
    // leave the new one empty.
    popup_add->setMenu(new QMenu(popup_add));
    field_add = new QLineEdit(contentsPage);
    field_add->setPlaceholderText(tr("Address or CIDR"));
    btn_add_address = makeBarButton(QStringLiteral("+"), tr("Add the address"), contentsPage);
    btn_deleteItems = makeBarButton(QStringLiteral("\u2212"), tr("Remove the selected rows"), contentsPage);
    btn_import = new QToolButton(contentsPage);
    btn_import->setText(tr("Import..."));
    auto *contentsLayout = new QVBoxLayout(contentsPage);
    contentsLayout->setContentsMargins(0, 0, 0, 0);
    contentsLayout->addWidget(popup_add);
    auto *typeRow = new QHBoxLayout;
    typeRow->addWidget(field_add);
    typeRow->addWidget(btn_add_address);
    contentsLayout->addLayout(typeRow);
    contentsLayout->addWidget(containersTableView);
    auto *contentsButtons = new QHBoxLayout;
    contentsButtons->addWidget(btn_deleteItems);
    contentsButtons->addStretch();
    contentsButtons->addWidget(btn_import);
    contentsLayout->addLayout(contentsButtons);
    tabview = new QStackedWidget(viewEditor);
    // The order of these two calls gives the page numbers that editor.tab uses: 0 for the source
    // page, 1 for the contents page.
    tabview->addWidget(sourcePage);
    tabview->addWidget(contentsPage);

    auto *head = new QHBoxLayout;
    head->addWidget(image_list);
    head->addWidget(name);
    auto *status = new QHBoxLayout;
    status->addWidget(image_error);
    status->addWidget(label_error, 1);
    auto *form = new QFormLayout;
    form->addRow(tr("PF table:"), tableName);
    auto *policyRow = new QHBoxLayout;
    policyRow->addWidget(popup_policy, 1);
    policyRow->addWidget(btn_log);
    form->addRow(tr("Policy:"), policyRow);
    form->addRow(label_update, popup_update);
    auto *editorLayout = new QVBoxLayout(viewEditor);
    editorLayout->addLayout(head);
    editorLayout->addWidget(descr);
    editorLayout->addLayout(status);
    editorLayout->addLayout(form);
    editorLayout->addWidget(label_count);
    editorLayout->addWidget(tabview, 1);

    splitview = makeLibrarySplitter(listsTableView, viewEditor, this);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(splitview);

    // The add-list sheet.
    addWindow = new LibrarySheet(tr("Add List"), this);
    field_newlistName = new QLineEdit(addWindow->body);
    field_newlistTablename = new QLineEdit(addWindow->body);
    popup_newlistType = new QComboBox(addWindow->body);
    // The index goes to setNewListType() and comes back as sheetType: 0 remote URL, 1 local file,
    // 2 empty table. Keep the order when adding a type.
    popup_newlistType->addItems({tr("Remote URL"), tr("Local File"), tr("Empty Table")});
    field_newlistPathURL = new QLineEdit(addWindow->body);
    btn_newlistBrowse = new QPushButton(tr("Browse..."), addWindow->body);
    field_newlistError = plainLabel(QString(), addWindow->body);
    field_newlistError->setStyleSheet(QStringLiteral("color: #b00020"));
    auto *sheetForm = new QFormLayout(addWindow->body);
    sheetForm->setContentsMargins(0, 0, 0, 0);
    sheetForm->addRow(tr("Name:"), field_newlistName);
    sheetForm->addRow(tr("PF table name:"), field_newlistTablename);
    sheetForm->addRow(tr("Type:"), popup_newlistType);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(field_newlistPathURL, 1);
    pathRow->addWidget(btn_newlistBrowse);
    sheetForm->addRow(tr("Source:"), pathRow);
    sheetForm->addRow(field_newlistError);

    connect(btn_AddCustomList, &QToolButton::clicked, this, [this] { m_logic.openSheet(); });
    connect(btn_Del, &QToolButton::clicked, this, [this] { m_logic.deleteSelectedList(); });
    connect(btn_help, &QToolButton::clicked, this, [this] { m_logic.showHelp(); });
    // The selection model belongs to the model the view has now. Giving the view another model
    // would create a new selection model, and this connection would have to be made again.
    connect(listsTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_refreshing)
            m_logic.selectionChanged(selectedSourceRows(listsTableView, nullptr));
    });
    // activated is emitted when the user picks an item, not by setCurrentIndex(), so refresh() can
    // set the popup without a call to setPolicy(). The other popups rely on the same rule.
    connect(popup_policy, &QComboBox::activated, this, [this](int item) { m_logic.setPolicy(item); });
    // clicked, unlike toggled, is not emitted by setChecked(), so showing another list's state
    // does not write it back to m_logic.
    connect(btn_log, &QCheckBox::clicked, this, [this](bool on) { m_logic.setLog(on); });
    connect(popup_update, &QComboBox::activated, this, [this](int item) { m_logic.setUpdate(item); });
    connect(btn_read, &QPushButton::clicked, this, [this] { m_logic.readList(); });
    connect(popup_add->menu(), &QMenu::aboutToShow, this, [this] { rebuildAddMenu(); });
    // Shared by the button and the Return key. The field is emptied only if m_logic takes the
    // address; a refused text stays for the user to correct.
    auto addTyped = [this] {
        if (m_logic.addAddress(field_add->text()))
            field_add->clear();
    };
    connect(btn_add_address, &QToolButton::clicked, this, addTyped);
    connect(field_add, &QLineEdit::returnPressed, this, addTyped);
    // The rows are collected at the click and, as this table has no proxy, they are positions in
    // m_logic.containers.
    connect(btn_deleteItems, &QToolButton::clicked, this,
            [this] { m_logic.deleteMainListItems(selectedSourceRows(containersTableView, nullptr)); });
    connect(btn_import, &QToolButton::clicked, this, [this] { m_logic.importFromFile(); });
    // The state of both items depends on the selection and the list of the moment, so it is worked
    // out at each opening. Copy is greyed out when it does not apply, while Paste disappears.
    connect(menu_table, &QMenu::aboutToShow, this, [this] {
        item_copyAddresses->setEnabled(m_logic.copyEnabled(selectedTableRows()));
        item_pasteAddresses->setVisible(m_logic.pasteShown());
    });
    connect(item_copyAddresses, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(m_logic.copyText(selectedTableRows())); });
    connect(item_pasteAddresses, &QAction::triggered, this,
            [this] { m_logic.pasteAddresses(QApplication::clipboard()->text()); });
    connect(popup_newlistType, &QComboBox::activated, this, [this](int type) { m_logic.setNewListType(type); });
    // textEdited reports typing but not setText(), so the texts that refresh() writes do not come
    // back here. The three fields are sent together, whichever of them was edited.
    for (QLineEdit *field : {field_newlistName, field_newlistTablename, field_newlistPathURL})
        connect(field, &QLineEdit::textEdited, this, [this] {
            m_logic.sheetFieldsChanged(field_newlistName->text(), field_newlistTablename->text(),
                                       field_newlistPathURL->text());
        });
    connect(btn_newlistBrowse, &QPushButton::clicked, this, [this] { m_logic.browseForFile(); });
    connect(addWindow->btn_confirm, &QPushButton::clicked, this, [this] { m_logic.confirmSheet(); });
    connect(addWindow->btn_cancel, &QPushButton::clicked, this, [this] { m_logic.cancelSheet(); });
    // Closing the dialog with Escape rejects it without a click on btn_cancel, so m_logic has to
    // hear of it here or its sheetOpen could stay true.
    connect(addWindow, &QDialog::rejected, this, [this] { m_logic.cancelSheet(); });

    // These hooks are the way from m_logic back to the widgets. They capture this, which is why
    // the destructor empties them.
    m_logic.changed = [this] { refresh(); };
    m_logic.selectRow = [this](int row) { selectSourceRow(listsTableView, nullptr, row); };
    m_logic.showTip = [this](const QString &key) {
        // A main list's tip points at the button for adding contents, another list's at the policy
        // popup. The cast gives both branches one type, since the two widget classes do not
        // convert to each other. The anchor and edge are chosen now, before the delay, while
        // m_logic still has the list the tip is about.
        QWidget *anchor = m_logic.isMainList() ? static_cast<QWidget *>(popup_add) : popup_policy;
        const TipEdge edge = m_logic.isMainList() ? TipEdge::minY : TipEdge::maxY;
        // The editor opens with the selection; the tip follows once it shows.
        QTimer::singleShot(0, this, [anchor, edge, key] {
            // By the time the timer fires the user may have gone to another pane or list, which
            // hides the anchor; the tip is then dropped.
            if (anchor->isVisible())
                TipService::showTip(anchor, edge, TipService::tipText(key), key);
        });
    };
    m_logic.viewDidLoad();
    // While the constructor runs the pane is not yet visible, so the check has to wait for the
    // event loop. With this as the timer's context, the call is dropped if the pane is destroyed
    // first.
    QTimer::singleShot(0, this, [this] {
        const QString key = QStringLiteral("DoNotDisplayTipForListsLibrary");
        if (isVisible())
            TipService::showTip(btn_AddCustomList, TipEdge::minY, TipService::tipText(key), key);
    });
}

// The body runs before m_logic is destroyed and before QWidget deletes the child widgets. Emptying
// the hooks here keeps m_logic from reaching refresh() or a widget during the rest of the
// destruction.
TRVMainListsViewController::~TRVMainListsViewController()
{
    m_logic.changed = {};
    m_logic.selectRow = {};
    m_logic.showTip = {};
}

// This and the next three methods let callers that know the pane by an interface reach m_logic.
// They touch no widget themselves.
void TRVMainListsViewController::showSelectedList()
{
    m_logic.showSelectedList();
}

void TRVMainListsViewController::updateListStatus()
{
    m_logic.updateListStatus();
}

void TRVMainListsViewController::reloadAddresses()
{
    m_logic.reloadAddresses();
}

void TRVMainListsViewController::reloadListedContainers()
{
    m_logic.reloadListedContainers();
}

// Gives the selected rows of the table that belongs to the kind of list selected: the contents for
// a main list, else the addresses. The null proxy means that view rows are already the rows of
// m_logic.
QList<int> TRVMainListsViewController::selectedTableRows() const
{
    return selectedSourceRows(m_logic.isMainList() ? containersTableView : addressesTableView, nullptr);
}

// Runs before each opening of the menu, so groups and nations added, renamed or removed since the
// last time are right without any notice to the pane.
void TRVMainListsViewController::rebuildAddMenu()
{
    QMenu *menu = popup_add->menu();
    // Without this the entries of earlier openings would stay and the menu would grow each time.
    menu->clear();
    // A disabled action serves as a heading: it shows its text but cannot be chosen.
    menu->addAction(tr("GROUPS"))->setEnabled(false);
    for (const auto &group : allGroups()) {
        // Null entries are skipped, and so is a group marked isEveryone, which is thus not offered
        // as list contents.
        if (!group || group->isEveryone)
            continue;
        QAction *item = menu->addAction(ImageCatalog::icon(group->image), group->name);
        // The lambda keeps its own copy of the group handle. The loop variable is a reference and
        // would be gone by the time the item is chosen.
        connect(item, &QAction::triggered, this, [this, group] { m_logic.addListedContainer(group); });
    }
    menu->addSeparator();
    QMenu *nations = menu->addMenu(tr("NATIONS"));
    // A QMenu does not show the tooltips of its actions unless told to, and the ISO name set below
    // appears nowhere else in this menu.
    nations->setToolTipsVisible(true);
    for (const auto &nation : allNations()) {
        if (!nation)
            continue;
        QAction *item = nations->addAction(nation->name);
        item->setToolTip(nation->isoName);
        connect(item, &QAction::triggered, this, [this, nation] { m_logic.addListedContainer(nation); });
    }
}

// Copies the whole state of m_logic into the widgets, whatever part of it changed, so it may be
// called repeatedly. The flag must be set before the table is touched and cleared at the end; an
// early return in between would leave the pane deaf to the user's selections.
void TRVMainListsViewController::refresh()
{
    m_refreshing = true;
    // The full reload is kept for a list added, removed or moved. When the rows are the same,
    // their contents may still have changed, so the cells are only repainted: with 3 lists the
    // range runs from row 0, column 0 to row 2, column 3. An empty table has no last row to name,
    // hence the test for rowCount().
    if (m_shownLists != m_logic.lists) {
        m_shownLists = m_logic.lists;
        m_listsModel->reload();
    } else if (m_listsModel->rowCount() > 0) {
        emit m_listsModel->dataChanged(m_listsModel->index(0, 0), m_listsModel->index(m_listsModel->rowCount() - 1, 3));
    }
    // The selection is rebuilt only if it differs from the logic's. clearSelection() passes
    // through a moment with nothing selected, which m_refreshing hides from m_logic. Rows widens
    // the index in column 0 to the full row.
    if (!sameRows(selectedSourceRows(listsTableView, nullptr), m_logic.selectedRows)) {
        listsTableView->clearSelection();
        for (int row : m_logic.selectedRows)
            listsTableView->selectionModel()->select(m_listsModel->index(row, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    placeLibraryEditor(splitview, m_logic.editorOpen, kEditorWidth);
    btn_Del->setEnabled(m_logic.deleteEnabled);
    // The row counts of these models come straight from m_logic, so the views are told on each
    // refresh, with no comparison first.
    m_addressesModel->reload();
    m_containersModel->reload();

    // With no list selected the editor's widgets keep their last values; editorOpen, applied
    // above, decides about the editor itself.
    if (m_logic.selectedList) {
        const TRVListsPaneLogic::Editor &e = m_logic.editor;
        image_list->setPixmap(ImageCatalog::pixmap(e.image, 32));
        name->setText(e.name);
        descr->setText(e.descr);
        tableName->setText(e.tableName);
        // The warning mark follows the text: an empty status hides it.
        image_error->setVisible(!e.status.isEmpty());
        label_error->setText(e.status);
        popup_policy->setCurrentIndex(e.policy);
        popup_policy->setEnabled(e.policyEnabled);
        btn_log->setChecked(e.log);
        btn_log->setEnabled(e.logEnabled);
        label_pathurl->setVisible(e.pathShown);
        label_pathurl->setText(e.pathLabel);
        pathurl->setVisible(e.pathShown);
        pathurl->setText(e.path);
        // Hiding rows in the popup's view, rather than removing items, leaves the numbering alone:
        // with item 0 hidden, "Automatically" is still item 3. The cast gives null if the popup
        // has some other kind of view, and then nothing is hidden.
        auto *updateItems = qobject_cast<QListView *>(popup_update->view());
        for (int item = 0; item < popup_update->count(); ++item)
            if (updateItems)
                updateItems->setRowHidden(item, e.hiddenUpdateItems.contains(item));
        popup_update->setCurrentIndex(e.update);
        popup_update->setEnabled(e.updateEnabled);
        popup_update->setVisible(e.updateShown);
        label_update->setVisible(e.updateShown);
        label_count->setVisible(e.countShown);
        label_count->setText(e.count);
        btn_read->setVisible(e.readShown);
        btn_read->setEnabled(e.readEnabled);
        label_addresses->setVisible(e.addressesShown);
        addressesTableView->setVisible(e.addressesShown);
        tabview->setCurrentIndex(e.tab);
    }

    // setText() moves the cursor to the end, so an equal text is not written again; otherwise a
    // user typing in the middle of a field would be thrown to its end at a refresh.
    for (auto [field, text] : {std::pair{field_newlistName, m_logic.sheetName},
                               std::pair{field_newlistTablename, m_logic.sheetTableName},
                               std::pair{field_newlistPathURL, m_logic.sheetPath}})
        if (field->text() != text)
            field->setText(text);
    popup_newlistType->setCurrentIndex(m_logic.sheetType);
    field_newlistPathURL->setVisible(m_logic.sheetPathShown);
    field_newlistPathURL->setPlaceholderText(m_logic.sheetPlaceholder);
    btn_newlistBrowse->setVisible(m_logic.sheetBrowseShown);
    field_newlistError->setText(m_logic.sheetError);
    addWindow->btn_confirm->setEnabled(m_logic.sheetConfirmEnabled);
    // Comes after the sheet's fields are filled, so the sheet opens with its current contents.
    addWindow->setShown(m_logic.sheetOpen);
    m_refreshing = false;
}

// A resize changes the room the editor is placed in without going through m_logic, so the
// placement made in refresh() is repeated here.
void TRVMainListsViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeLibraryEditor(splitview, m_logic.editorOpen, kEditorWidth);
}

// Selects the row of the given object, or leaves the selection alone if no list matches, as the
// row is then negative. m_refreshing is not set, so the change reaches m_logic just like a click
// of the user.
void TRVMainListsViewController::selectObject(const std::shared_ptr<TRVObject> &object)
{
    if (const int row = rowHoldingObject(m_logic.lists, object); row >= 0)
        selectSourceRow(listsTableView, nullptr, row);
}
