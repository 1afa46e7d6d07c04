/*
 * Shows the address groups in a table beside an editor for the selected one. User actions go from
 * the widgets to m_pane, which holds the state; its changed callback runs refresh(), which writes
 * that state back into the widgets. Both tables sit behind filter proxies, so rows are translated
 * to source rows before the pane sees them. While refresh() runs, m_refreshing keeps its own
 * selection changes from returning to the pane as clicks. The callbacks must be set before
 * viewDidLoad() and are cleared in the destructor.
 */
#include "TRVMainGroupsViewController.h"

#include "configurator/engine/panes/LibraryShared.h"
#include "LibraryWidgets.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/TRVTableView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A drop of exactly one existing image file is accepted.
bool acceptsDroppedFiles(const QList<QUrl> &urls)
{
    // Entries that are not local, do not exist or are folders are left out of the count rather
    // than refusing the drop: an image dragged with a folder still counts as one file.
    QStringList files;
    for (const QUrl &url : urls) {
        const QFileInfo info(url.toLocalFile());
        if (url.isLocalFile() && info.exists() && !info.isDir())
            files.append(info.filePath());
    }
    // The size test comes first, as first() may not be called on an empty list. canRead() only
    // probes the file's format, so an image damaged further on can still pass.
    return files.size() == 1 && QImageReader(files.first()).canRead();
}

} // namespace

TRVGroupImageDragAndDropView::TRVGroupImageDragAndDropView(QWidget *parent) : QLabel(parent)
{
    setAcceptDrops(true);
    setFixedSize(32, 32);
}

bool TRVGroupImageDragAndDropView::performDragOperation(const QMimeData *data)
{
    // Also takes a null pointer, which it refuses. The format is tested before the URLs are read.
    return data && data->hasFormat(QStringLiteral("text/uri-list")) && acceptsDroppedFiles(data->urls());
}

void TRVGroupImageDragAndDropView::dragEnterEvent(QDragEnterEvent *event)
{
    // Only the presence of URLs is tested while the drag enters; the files themselves are judged
    // on the drop. Two images are thus let in here and refused there.
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
        event->acceptProposedAction();
}

void TRVGroupImageDragAndDropView::dropEvent(QDropEvent *event)
{
    if (performDragOperation(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

namespace {

QComboBox *makeSearchTypePopup(QWidget *parent)
{
    auto *popup = new QComboBox(parent);
    // The order matters: the item index is handed to the pane as the search mode, 0 for text and 1
    // for addresses, and refresh() tests for 1.
    popup->addItems({QObject::tr("Text"), QObject::tr("IP Address")});
    return popup;
}

} // namespace

// Builds the widgets and models first, then connects the signals, then sets the pane's callbacks
// and loads it. refresh() touches nearly all of these widgets, so the callback must not be able to
// run before they exist.
TRVMainGroupsViewController::TRVMainGroupsViewController(QWidget *parent) : QWidget(parent)
{
    btn_Add = makeBarButton(QStringLiteral("+"), tr("Add a group"), this);
    btn_Delete = makeBarButton(QStringLiteral("\u2212"), tr("Delete the selected group"), this);
    btn_help = makeBarButton(QStringLiteral("?"), tr("Help"), this);
    searchTypeInGroupAddressPopUp = makeSearchTypePopup(this);
    searchInGroupSearchField = new QLineEdit(this);
    searchInGroupSearchField->setPlaceholderText(tr("Search String"));
    searchInGroupSearchField->setClearButtonEnabled(true);
    searchInGroupSearchField->setMaximumWidth(200);
    auto *bar = new QHBoxLayout;
    bar->addWidget(makePaneTitle(tr("Groups"), this));
    bar->addStretch();
    bar->addWidget(searchTypeInGroupAddressPopUp);
    bar->addWidget(searchInGroupSearchField);
    bar->addWidget(btn_Add);
    bar->addWidget(btn_Delete);
    bar->addWidget(btn_help);

    // Keeps no copy of the groups: both functions read m_pane.groups at the moment of the call.
    // When that list changes, the model must be reloaded, or the view goes on asking with old row
    // numbers.
    m_groupsModel = new LibraryTableModel(
        {tr("Group"), tr("Addresses"), tr("PF Table")},
        [this] { return int(m_pane.groups.size()); },
        [this](int row, int column, int role) -> QVariant {
            const TRVGroup::Ptr &group = m_pane.groups.at(row);
            // Answered alike for every column, so the filter sees the group's name whichever
            // column it asks for.
            if (role == kFilterTextRole)
                return group->name;
            if (role == Qt::DecorationRole && column == 0)
                return ImageCatalog::icon(group->image);
            if (role != Qt::DisplayRole)
                return {};
            switch (column) {
            case 0: return group->name;
            case 1: return QString::number(group->addresses.size());
            default: return group->tableName;
            }
        },
        this);
    m_groupsProxy = new LibraryFilterModel(this);
    m_groupsProxy->setSourceModel(m_groupsModel);
    groupsTableView = new TRVTableView(this);
    setUpLibraryTable(groupsTableView, m_groupsProxy);
    groupsTableView->setColumnWidth(0, 200);
    contextualMenu = new QMenu(this);
    item_cloneGroup = contextualMenu->addAction(tr("Clone Group"));
    groupsTableView->setContextMenu(contextualMenu);

    // The editor.
    viewEditor = new QWidget(this);
    image = new TRVGroupImageDragAndDropView(viewEditor);
    name = new QLineEdit(viewEditor);
    nameAlert = makeWarningMark(viewEditor);
    error = new QLabel(viewEditor);
    // Plain text, so that a message containing angle brackets is shown as it is and not read as
    // markup.
    error->setTextFormat(Qt::PlainText);
    error->setStyleSheet(QStringLiteral("color: #b00020"));
    address = new QLineEdit(viewEditor);
    address->setPlaceholderText(tr("Address, CIDR or host name"));
    addAddress = makeBarButton(QStringLiteral("+"), tr("Add the address"), viewEditor);
    addressAlert = makeWarningMark(viewEditor);
    field_error = new QLabel(viewEditor);
    field_error->setTextFormat(Qt::PlainText);
    field_error->setStyleSheet(QStringLiteral("color: #b00020"));
    popupsearchtype = makeSearchTypePopup(viewEditor);
    complexSearchField = new QLineEdit(viewEditor);
    complexSearchField->setPlaceholderText(tr("Search String"));
    complexSearchField->setClearButtonEnabled(true);
    m_addressesModel = new LibraryTableModel(
        {tr("Address")},
        [this] { return int(m_pane.addresses.size()); },
        [this](int row, int, int role) -> QVariant {
            // The text shown is also the text filtered on, so a search matches what the user sees.
            if (role == Qt::DisplayRole || role == kFilterTextRole)
                return m_pane.addresses.at(row)->address;
            return {};
        },
        this);
    m_addressesModel->setSelectable([this] { return m_pane.addressRowsSelectable(); });
    m_addressesProxy = new LibraryFilterModel(this);
    m_addressesProxy->setSourceModel(m_addressesModel);
    addressesTableView = new TRVTableView(viewEditor);
    setUpLibraryTable(addressesTableView, m_addressesProxy);
    addrsContextualMenu = new QMenu(this);
    item_copy = addrsContextualMenu->addAction(tr("Copy"));
    item_paste = addrsContextualMenu->addAction(tr("Paste"));
    addressesTableView->setContextMenu(addrsContextualMenu);
    removeAddress = makeBarButton(QStringLiteral("\u2212"), tr("Delete the selected addresses"), viewEditor);
    actions = makeBarButton(QStringLiteral("\u2699"), tr("Import and export"), viewEditor);
    // The menu opens on the press and the button performs no action of its own, so only the two
    // menu items are connected below.
    actions->setPopupMode(QToolButton::InstantPopup);
    auto *actionsMenu = new QMenu(actions);
    item_import = actionsMenu->addAction(tr("Import Addresses from File..."));
    item_export = actionsMenu->addAction(tr("Export Addresses to File..."));
    actions->setMenu(actionsMenu);

    auto *head = new QHBoxLayout;
    head->addWidget(image);
    head->addWidget(name);
    head->addWidget(nameAlert);
    auto *entry = new QHBoxLayout;
    entry->addWidget(address);
    entry->addWidget(addressAlert);
    entry->addWidget(addAddress);
    auto *search = new QHBoxLayout;
    search->addWidget(popupsearchtype);
    search->addWidget(complexSearchField);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(removeAddress);
    bottom->addStretch();
    bottom->addWidget(actions);
    auto *editorLayout = new QVBoxLayout(viewEditor);
    editorLayout->addLayout(head);
    editorLayout->addWidget(error);
    editorLayout->addLayout(entry);
    editorLayout->addWidget(field_error);
    editorLayout->addLayout(search);
    editorLayout->addWidget(addressesTableView);
    editorLayout->addLayout(bottom);

    splitview = makeLibrarySplitter(groupsTableView, viewEditor, this);
    // Unlike the other library panes, the open editor's divider may be
    // dragged, and wherever it goes it lands at the width minus 360.
    connect(splitview, &QSplitter::splitterMoved, this, [this] {
        // A drag changes the width only until placeEditor() next runs, on a refresh or a resize,
        // which applies kEditorWidth.
        if (m_pane.editorOpen)
            placeLibraryEditor(splitview, true, kDraggedEditorWidth);
    });
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(splitview);

    addWindow = new LibrarySheet(tr("Add Group"), this);
    field_newgroupname = new QLineEdit(addWindow->body);
    field_newgroupname->setPlaceholderText(tr("Group name"));
    auto *sheetLayout = new QVBoxLayout(addWindow->body);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->addWidget(new QLabel(tr("New group name:"), addWindow->body));
    sheetLayout->addWidget(field_newgroupname);

    connect(btn_Add, &QToolButton::clicked, this, [this] { m_pane.openSheet(); });
    connect(btn_Delete, &QToolButton::clicked, this, [this] { m_pane.deleteSelectedGroup(); });
    connect(btn_help, &QToolButton::clicked, this, [this] { m_pane.showHelp(); });
    // Connected after setUpLibraryTable(), because setting a model gives the view a new selection
    // model and a connection to the earlier one would be lost.
    connect(groupsTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // refresh() selects rows to match the pane; reporting that back would make the pane handle
        // its own state as a new click.
        if (!m_refreshing)
            m_pane.selectionChanged(selectedSourceRows(groupsTableView, m_groupsProxy));
    });
    connect(searchTypeInGroupAddressPopUp, &QComboBox::activated, this, [this](int item) {
        // Clearing a filled field emits textChanged, so the pane ends the old search with an empty
        // text while still in the old mode. Only then does the mode change.
        searchInGroupSearchField->clear();
        searchInGroupSearchField->setPlaceholderText(item == 0 ? tr("Search String") : tr("Search IP"));
        m_pane.setGroupSearchMode(item);
    });
    connect(searchInGroupSearchField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_pane.searchGroups(text); });
    // Unlike the group search, the text is kept here and searched for again under the new mode if
    // the pane keeps it. activated fires only for a choice by the user.
    connect(popupsearchtype, &QComboBox::activated, this, [this](int item) {
        complexSearchField->setPlaceholderText(item == 1 ? tr("Search IP Address") : tr("Search String"));
        m_pane.setAddressSearchMode(item);
    });
    connect(complexSearchField, &QLineEdit::textChanged, this, [this](const QString &text) { m_pane.searchAddress(text); });
    // textEdited, unlike textChanged, is not emitted by setText(), so refresh() can fill the name
    // without causing a rename.
    connect(name, &QLineEdit::textEdited, this, [this](const QString &text) { m_pane.rename(text); });
    // The pane must know the text at each keystroke: refresh() writes addressText back wherever it
    // differs, and a stale value would wipe out what is being typed.
    connect(address, &QLineEdit::textEdited, this, [this](const QString &text) { m_pane.addressText = text; });
    auto add = [this] { m_pane.addAddressText(address->text()); };
    connect(addAddress, &QToolButton::clicked, this, add);
    connect(address, &QLineEdit::returnPressed, this, add);
    connect(removeAddress, &QToolButton::clicked, this, [this] { m_pane.deleteAddresses(selectedAddressRows()); });
    connect(item_import, &QAction::triggered, this, [this] { m_pane.importFromFile(); });
    connect(item_export, &QAction::triggered, this, [this] { m_pane.exportToFile(); });
    connect(contextualMenu, &QMenu::aboutToShow, this, [this] { item_cloneGroup->setEnabled(m_pane.cloneEnabled()); });
    connect(item_cloneGroup, &QAction::triggered, this, [this] { m_pane.cloneSelectedGroup(); });
    // The clipboard can change at any time from outside, so it is looked at each time the menu
    // opens.
    connect(addrsContextualMenu, &QMenu::aboutToShow, this, [this] {
        item_paste->setVisible(m_pane.pasteShown(!QApplication::clipboard()->text().isEmpty()));
    });
    connect(item_copy, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(m_pane.copyText(selectedAddressRows())); });
    connect(item_paste, &QAction::triggered, this,
            [this] { m_pane.pasteAddresses(QApplication::clipboard()->text()); });
    connect(field_newgroupname, &QLineEdit::textChanged, this, [this](const QString &text) { m_pane.sheetNameChanged(text); });
    connect(addWindow->btn_confirm, &QPushButton::clicked, this, [this] { m_pane.confirmSheet(); });
    connect(addWindow->btn_cancel, &QPushButton::clicked, this, [this] { m_pane.cancelSheet(); });
    // Escape rejects the dialog without a click on btn_cancel. If the pane were not told, its
    // sheetOpen would still be true and the next refresh() would open the sheet again.
    connect(addWindow, &QDialog::rejected, this, [this] { m_pane.cancelSheet(); });

    m_pane.changed = [this] { refresh(); };
    // This selects in the view, so outside refresh() the pane hears of it through
    // selectionChanged, just as for a click.
    m_pane.selectRow = [this](int row) { selectSourceRow(groupsTableView, m_groupsProxy, row); };
    m_pane.showTip = [this](const QString &key) {
        TipService::showTip(address, TipEdge::maxY, TipService::tipText(key), key);
    };
    m_pane.viewDidLoad();
    // Runs once the event loop is reached, after the constructor, when the pane may have been
    // shown; a pane still hidden gets no tip. With this object as context, the timer is dropped if
    // the pane is deleted first.
    QTimer::singleShot(0, this, [this] {
        const QString key = QStringLiteral("DoNotDisplayTipForGroupsLibrary");
        if (isVisible())
            TipService::showTip(btn_Add, TipEdge::minY, TipService::tipText(key), key);
    });
}

TRVMainGroupsViewController::~TRVMainGroupsViewController()
{
    // The callbacks capture this object, and the widgets they use go away during destruction.
    // Emptying them first means that m_pane cannot call into a half-destroyed view.
    m_pane.changed = {};
    m_pane.selectRow = {};
    m_pane.showTip = {};
}

QList<int> TRVMainGroupsViewController::selectedAddressRows() const
{
    // The numbers returned index m_pane.addresses, in ascending order, whatever the search
    // currently hides.
    return selectedSourceRows(addressesTableView, m_addressesProxy);
}

// Writes the pane's whole state into the widgets and can run at any time, however small the
// change. Fields are compared before they are set, so that typing, cursor and selection survive a
// refresh that does not concern them.
void TRVMainGroupsViewController::refresh()
{
    // Stays set until the last line. An early return added in between would leave it on, and later
    // clicks in the group table would be ignored.
    m_refreshing = true;
    // The lists hold shared pointers, so this compares which groups there are and in what order,
    // not their contents. A renamed group leaves them equal and takes the second branch, which
    // redraws the cells without a reload.
    if (m_shownRows != m_pane.groups) {
        m_shownRows = m_pane.groups;
        m_groupsModel->reload();
    } else if (m_groupsModel->rowCount() > 0) {
        // Column 2 is the last of the three. The row count is tested above because an empty model
        // has no valid last index.
        emit m_groupsModel->dataChanged(m_groupsModel->index(0, 0),
                                        m_groupsModel->index(m_groupsModel->rowCount() - 1, 2));
    }
    // The filter is set before the selection, since which rows can be mapped into the view depends
    // on it.
    m_groupsProxy->setNameSet(m_pane.groupSearchNames);
    // If the pane has {2} and the view shows {2}, nothing is touched. If the pane has {1, 3}, the
    // view is cleared and both are added one by one, without replacing each other. A row hidden by
    // the search maps to an invalid index and is not selected, while the pane still keeps it.
    if (!sameRows(selectedSourceRows(groupsTableView, m_groupsProxy), m_pane.selectedRows)) {
        groupsTableView->clearSelection();
        for (int row : m_pane.selectedRows)
            groupsTableView->selectionModel()->select(m_groupsProxy->mapFromSource(m_groupsModel->index(row, 0)),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    placeEditor();
    btn_Delete->setEnabled(m_pane.deleteEnabled);

    // Read before the reload, which can drop the view's selection; the rows are put back further
    // down.
    const QList<int> keptAddressSelection = selectedAddressRows();
    m_addressesModel->reload();
    // Only one of the two filters may be in force. The other is reset each time, or a leftover
    // from the previous mode would go on hiding rows.
    if (m_pane.addressSearchMode == 1) {
        m_addressesProxy->setContainedText(QString());
        m_addressesProxy->setNameSet(m_pane.addressSearchNames);
    } else {
        m_addressesProxy->setNameSet(std::nullopt);
        m_addressesProxy->setContainedText(m_pane.addressSearchText);
    }
    const TRVGroup::Ptr &group = m_pane.selectedGroup;
    // m_shownGroup still names the group of the previous refresh. Kept rows mean something only
    // within the same group, and those past the end are skipped: with {1, 4} kept and four
    // addresses left, row 1 is selected again and row 4 is not.
    if (group.get() == m_shownGroup)
        for (int row : keptAddressSelection)
            if (row < m_pane.addresses.size())
                addressesTableView->selectionModel()->select(
                    m_addressesProxy->mapFromSource(m_addressesModel->index(row, 0)),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // With no group selected, the editor's fields keep their last contents.
    if (group) {
        const bool editable = m_pane.editable();
        image->setPixmap(ImageCatalog::pixmap(group->image, 32));
        // While the user types in the name, the field is left alone, because setText() would move
        // the cursor to the end. A change of group overrides this, or the old name would stay
        // beside the new group.
        if (group.get() != m_shownGroup || !name->hasFocus())
            name->setText(group->name);
        name->setReadOnly(!editable);
        // A name that cannot be edited is also taken out of the reach of Tab and mouse clicks.
        name->setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
        nameAlert->setVisible(!m_pane.nameError.isEmpty());
        error->setVisible(!m_pane.nameError.isEmpty());
        error->setText(m_pane.nameError);
        for (QWidget *control : std::initializer_list<QWidget *>{address, addAddress, removeAddress, actions})
            control->setVisible(editable);
        // Set only when different, again for the cursor's sake. No signal blocker is needed, as
        // this field is connected through textEdited.
        if (address->text() != m_pane.addressText)
            address->setText(m_pane.addressText);
        addressAlert->setVisible(m_pane.addressAlert);
        field_error->setText(m_pane.addressError);
        if (complexSearchField->text() != m_pane.addressSearchText) {
            // This field is connected through textChanged, which setText() does emit. Unblocked,
            // it would start a search from within the refresh.
            const QSignalBlocker block(complexSearchField);
            complexSearchField->setText(m_pane.addressSearchText);
        }
    }
    // Updated only after the comparisons above, which need the previous value. It serves to
    // recognise the group and does not keep it alive.
    m_shownGroup = group.get();

    if (field_newgroupname->text() != m_pane.sheetName) {
        // Blocked for the same reason: otherwise the pane would take its own text for a newly
        // typed name.
        const QSignalBlocker block(field_newgroupname);
        field_newgroupname->setText(m_pane.sheetName);
    }
    addWindow->btn_confirm->setEnabled(m_pane.sheetConfirmEnabled);
    // Comes after the name and the button state, so the sheet opens with its contents already
    // right.
    addWindow->setShown(m_pane.sheetOpen);
    m_refreshing = false;
}

// The single place where the editor gets its normal width. The divider can be dragged only while
// the editor is open, so a closed one cannot be pulled out by hand.
void TRVMainGroupsViewController::placeEditor()
{
    placeLibraryEditor(splitview, m_pane.editorOpen, kEditorWidth);
    splitview->handle(1)->setEnabled(m_pane.editorOpen);
}

void TRVMainGroupsViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Sizes are set again on each resize, so an open editor returns to kEditorWidth and the
    // library takes the rest.
    placeEditor();
}

void TRVMainGroupsViewController::selectObject(const std::shared_ptr<TRVObject> &object)
{
    // An object that is null or not among the groups gives -1 and nothing happens. A group hidden
    // by the current search is found but cannot be selected, so the selection stays as it was.
    if (const int row = rowHoldingObject(m_pane.groups, object); row >= 0)
        selectSourceRow(groupsTableView, m_groupsProxy, row);
}
