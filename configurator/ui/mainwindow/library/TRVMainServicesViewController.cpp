/*
 * Builds the widgets of a library pane for services and mirrors the state of m_pane in them. User
 * input calls m_pane, and its changed hook leads back to refresh(), which rewrites the table, the
 * editor and the add or clone sheet. A filter proxy stands between the service model and its
 * table, so rows of the view and rows of m_pane.services differ and have to be converted both
 * ways. Services that are not custom are shown in the same editor with its fields locked and its
 * port controls hidden.
 */
#include "TRVMainServicesViewController.h"

#include "configurator/engine/panes/LibraryShared.h"
#include "LibraryWidgets.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/TRVTCPPortsNumberFormatter.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/TableKeyboard.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// The hooks of m_pane are set after the widgets exist and before viewDidLoad(), so a refresh asked
// for while loading finds both in place.
TRVMainServicesViewController::TRVMainServicesViewController(QWidget *parent) : QWidget(parent)
{
    btn_Add = makeBarButton(QStringLiteral("+"), tr("Add a custom service"), this);
    btn_Delete = makeBarButton(QStringLiteral("\u2212"), tr("Delete the selected custom service"), this);
    btn_help = makeBarButton(QStringLiteral("?"), tr("Help"), this);
    searchfield = new QLineEdit(this);
    searchfield->setPlaceholderText(tr("Search Port"));
    searchfield->setClearButtonEnabled(true);
    searchfield->setValidator(new TRVTCPPortsNumberFormatter(searchfield));
    searchfield->setMaximumWidth(180);
    auto *bar = new QHBoxLayout;
    bar->addWidget(makePaneTitle(tr("Services"), this));
    bar->addStretch();
    bar->addWidget(searchfield);
    bar->addWidget(btn_Add);
    bar->addWidget(btn_Delete);
    bar->addWidget(btn_help);

    // The library.
    m_model = new LibraryTableModel(
        {tr("Service"), tr("Ports"), tr("Protocol"), tr("Description")},
        [this] { return int(m_pane.services.size()); },
        [this](int row, int column, int role) -> QVariant {
            const TRVService::Ptr &service = m_pane.services.at(row);
            // Answered before the column is looked at, so the filter sees the service's name
            // whichever column it asks about.
            if (role == kFilterTextRole)
                return service->name;
            if (role == Qt::DecorationRole && column == 0)
                return ImageCatalog::icon(service->image);
            // The tooltip repeats the cell's text, so a long port list or description cut off by
            // the column can still be read.
            if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
                return {};
            switch (column) {
            case 0: return service->name;
            // Ports "80" and "443" are shown as "80, 443".
            case 1: return service->ports.join(QStringLiteral(", "));
            case 2: return service->proto.join(QStringLiteral(", "));
            default: return service->descr;
            }
        },
        this);
    // The table shows this proxy, not m_model. Row numbers taken from the view must go through it
    // before they are used on m_pane.services.
    m_proxy = new LibraryFilterModel(this);
    m_proxy->setSourceModel(m_model);
    servicesTableView = new TRVTableView(this);
    setUpLibraryTable(servicesTableView, m_proxy);
    servicesTableView->setColumnWidth(0, 170);
    servicesTableView->setColumnWidth(1, 120);
    servicesTableView->setColumnWidth(2, 90);
    contextualMenu = new QMenu(this);
    item_DuplicateService = contextualMenu->addAction(tr("Clone Service..."));
    servicesTableView->setContextMenu(contextualMenu);

    // The editor.
    viewEditor = new QWidget(this);
    image = new QLabel(viewEditor);
    image->setFixedSize(32, 32);
    name = new QLineEdit(viewEditor);
    nameAlert = makeWarningMark(viewEditor);
    error = new QLabel(viewEditor);
    error->setTextFormat(Qt::PlainText);
    error->setStyleSheet(QStringLiteral("color: #b00020"));
    descr = new QLineEdit(viewEditor);
    popup_protocol = new QComboBox(viewEditor);
    // The index is the value given to setServiceProtocol() and read back from protocolItem, so the
    // order must stay as m_pane expects it.
    popup_protocol->addItems({tr("tcp and udp"), tr("tcp"), tr("udp"), tr("tcp, udp, esp and gre")});
    portsTableView = new QTableWidget(0, 2, viewEditor);
    setUpTableKeyboard(portsTableView);
    portsTableView->setHorizontalHeaderLabels({tr("Port"), tr("Name")});
    portsTableView->horizontalHeader()->setStretchLastSection(true);
    portsTableView->verticalHeader()->hide();
    portsTableView->verticalHeader()->setDefaultSectionSize(22);
    portsTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells cannot be edited in place; ports change through the add and remove buttons, and so
    // through m_pane.
    portsTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    popup_porttype = new QComboBox(viewEditor);
    // Item 0 is a single port and item 1 a range; refresh() treats a nonzero portType as a range.
    popup_porttype->addItems({tr("Port"), tr("Range")});
    fromport = new QLineEdit(viewEditor);
    port = new QLineEdit(viewEditor);
    for (QLineEdit *field : {fromport, port}) {
        field->setValidator(new TRVTCPPortsNumberFormatter(field));
        field->setMaximumWidth(64);
    }
    addPort = makeBarButton(QStringLiteral("+"), tr("Add the port or range"), viewEditor);
    removePort = makeBarButton(QStringLiteral("\u2212"), tr("Remove the selected ports"), viewEditor);
    portAlert = makeWarningMark(viewEditor);

    auto *head = new QHBoxLayout;
    head->addWidget(image);
    head->addWidget(name);
    head->addWidget(nameAlert);
    auto *entry = new QHBoxLayout;
    entry->addWidget(popup_porttype);
    entry->addWidget(fromport);
    entry->addWidget(port);
    entry->addWidget(portAlert);
    entry->addStretch();
    entry->addWidget(addPort);
    entry->addWidget(removePort);
    auto *editorLayout = new QVBoxLayout(viewEditor);
    editorLayout->addLayout(head);
    editorLayout->addWidget(error);
    editorLayout->addWidget(new QLabel(tr("Description:"), viewEditor));
    editorLayout->addWidget(descr);
    editorLayout->addWidget(new QLabel(tr("Protocol:"), viewEditor));
    editorLayout->addWidget(popup_protocol);
    editorLayout->addWidget(new QLabel(tr("Ports:"), viewEditor));
    editorLayout->addWidget(portsTableView);
    editorLayout->addLayout(entry);

    splitview = makeLibrarySplitter(servicesTableView, viewEditor, this);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(splitview);

    // The add / clone sheet.
    addWindow = new LibrarySheet(tr("Add Service"), this);
    addWindowLabel = new QLabel(addWindow->body);
    // Markup characters in the title are shown as they are.
    addWindowLabel->setTextFormat(Qt::PlainText);
    QFont bold = addWindowLabel->font();
    bold.setBold(true);
    addWindowLabel->setFont(bold);
    field_newservicename = new QLineEdit(addWindow->body);
    field_newservicename->setPlaceholderText(tr("Service name"));
    auto *sheetLayout = new QVBoxLayout(addWindow->body);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->addWidget(addWindowLabel);
    sheetLayout->addWidget(field_newservicename);

    connect(btn_Add, &QToolButton::clicked, this, [this] { m_pane.openAddSheet(); });
    connect(btn_Delete, &QToolButton::clicked, this, [this] { m_pane.deleteSelectedService(); });
    connect(btn_help, &QToolButton::clicked, this, [this] { m_pane.showHelp(); });
    // textChanged fires however the text changes, the clear button included, so emptying the field
    // also reaches searchPort().
    connect(searchfield, &QLineEdit::textChanged, this, [this](const QString &text) { m_pane.searchPort(text); });
    connect(servicesTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    connect(servicesTableView, &QAbstractItemView::doubleClicked, this, [this] { m_pane.doubleClickService(); });
    // Whether cloning is possible is asked at each opening of the menu, so the item follows the
    // current selection.
    connect(contextualMenu, &QMenu::aboutToShow, this,
            [this] { item_DuplicateService->setEnabled(m_pane.cloneEnabled()); });
    connect(item_DuplicateService, &QAction::triggered, this, [this] { m_pane.openCloneSheet(); });
    // textEdited is silent when refresh() calls setText(). With textChanged, merely showing
    // another service would count as renaming it.
    connect(name, &QLineEdit::textEdited, this, [this](const QString &text) { m_pane.rename(text); });
    connect(descr, &QLineEdit::textEdited, this, [this](const QString &text) { m_pane.describe(text); });
    connect(popup_protocol, &QComboBox::activated, this, [this](int item) { m_pane.setServiceProtocol(item); });
    connect(popup_porttype, &QComboBox::activated, this, [this](int item) { m_pane.setPortType(item); });
    // The port field goes first and the start of the range second: for 6000 to 6010 the call is
    // addPortOrRange("6010", "6000").
    connect(addPort, &QToolButton::clicked, this, [this] { m_pane.addPortOrRange(port->text(), fromport->text()); });
    // This table has no proxy, so its rows are positions in m_pane.ports. They come in no promised
    // order.
    connect(removePort, &QToolButton::clicked, this, [this] {
        QList<int> rows;
        for (const QModelIndex &index : portsTableView->selectionModel()->selectedRows())
            rows.append(index.row());
        m_pane.removePorts(rows);
    });
    // Unlike the editor's fields this one reports setText() too, which is why refresh() blocks its
    // signals while writing.
    connect(field_newservicename, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_pane.sheetNameChanged(text); });
    connect(addWindow->btn_confirm, &QPushButton::clicked, this, [this] { m_pane.confirmSheet(); });
    connect(addWindow->btn_cancel, &QPushButton::clicked, this, [this] { m_pane.cancelSheet(); });
    // Covers closing the sheet by Escape, which does not click btn_cancel.
    connect(addWindow, &QDialog::rejected, this, [this] { m_pane.cancelSheet(); });

    m_pane.changed = [this] { refresh(); };
    m_pane.selectRow = [this](int row) { selectSourceRow(servicesTableView, m_proxy, row); };
    // The tip is anchored to the port field at once, with no wait for the event loop.
    m_pane.showTip = [this](const QString &key) {
        TipService::showTip(port, TipEdge::maxY, TipService::tipText(key), key);
    };
    m_pane.viewDidLoad();
    // The pane is not on screen yet while it loads; the tip follows once it is.
    QTimer::singleShot(0, this, [this] {
        const QString key = QStringLiteral("DoNotDisplayTipForServicesLibrary");
        if (isVisible())
            TipService::showTip(btn_Add, TipEdge::minY, TipService::tipText(key), key);
    });
}

// The hooks capture this, and m_pane and the child widgets are destroyed only after this body.
// Emptied here, the hooks can no longer lead into a pane that is half gone.
TRVMainServicesViewController::~TRVMainServicesViewController()
{
    m_pane.changed = {};
    m_pane.selectRow = {};
    m_pane.showTip = {};
}

// Passes the selection on as rows of m_pane.services. During refresh() it stays silent, as the
// selection then comes from m_pane itself.
void TRVMainServicesViewController::tableViewSelectionDidChange()
{
    if (!m_refreshing)
        m_pane.selectionChanged(selectedSourceRows(servicesTableView, m_proxy));
}

// Brings the widgets to the state of m_pane. The steps depend on their order: rows first, then the
// filter, then the selection, which is mapped through both. m_refreshing must be cleared on the
// way out or later selections would be ignored.
void TRVMainServicesViewController::refresh()
{
    m_refreshing = true;
    // Reloads if the services or their order changed, else repaints the cells in place. Column 3
    // is the last one, and the test for rows avoids naming row -1 in an empty table.
    if (m_shownRows != m_pane.services) {
        m_shownRows = m_pane.services;
        m_model->reload();
    } else if (m_model->rowCount() > 0) {
        emit m_model->dataChanged(m_model->index(0, 0), m_model->index(m_model->rowCount() - 1, 3));
    }
    m_proxy->setNameSet(m_pane.searchNames);
    // A service left out by the filter maps to an invalid index, which selects nothing, so the
    // loop needs no test of its own.
    if (!sameRows(selectedSourceRows(servicesTableView, m_proxy), m_pane.selectedRows)) {
        servicesTableView->clearSelection();
        for (int row : m_pane.selectedRows)
            servicesTableView->selectionModel()->select(m_proxy->mapFromSource(m_model->index(row, 0)),
                                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    placeLibraryEditor(splitview, m_pane.editorOpen, kEditorWidth);
    btn_Delete->setEnabled(m_pane.deleteEnabled);

    if (const TRVService::Ptr &service = m_pane.selectedService) {
        const bool custom = service->isCustom;
        image->setPixmap(ImageCatalog::pixmap(service->image, 32));
        // A field being typed into keeps its text (a refused name stays).
        const bool other = service.get() != m_shownService;
        // Focus protects the text only while the same service stays selected. After a switch the
        // text belongs to the previous service and is replaced even in a focused field.
        if (other || !name->hasFocus())
            name->setText(service->name);
        if (other || !descr->hasFocus()) {
            descr->setText(service->descr);
            // setText() leaves the cursor at the end, which would scroll a long description to its
            // tail; this shows its beginning.
            descr->setCursorPosition(0);
        }
        // For a service that is not custom the fields are read-only and also refuse focus, so
        // neither Tab nor a click puts a cursor in them.
        for (QLineEdit *field : {name, descr}) {
            field->setReadOnly(!custom);
            field->setFocusPolicy(custom ? Qt::StrongFocus : Qt::NoFocus);
        }
        nameAlert->setVisible(!m_pane.nameError.isEmpty());
        error->setVisible(!m_pane.nameError.isEmpty());
        error->setText(m_pane.nameError);
        popup_protocol->setEnabled(custom);
        popup_protocol->setCurrentIndex(m_pane.protocolItem);
        popup_porttype->setCurrentIndex(m_pane.portType);
        const bool range = m_pane.portType != 0;
        // The start field needs both conditions: with portType 1 it shows for a custom service but
        // stays hidden for another.
        fromport->setVisible(custom && range);
        fromport->setPlaceholderText(tr("From..."));
        port->setPlaceholderText(range ? tr("...To") : tr("Port..."));
        // The list's type is spelled out because the pointers are of different widget classes and
        // no common type would be deduced.
        for (QWidget *control : std::initializer_list<QWidget *>{port, addPort, removePort, popup_porttype})
            control->setVisible(custom);
        portAlert->setVisible(m_pane.portAlert);
        // The table is cut or extended to the number of ports, so going from 5 ports to 2 drops
        // the last 3 rows. setItem() takes ownership of the new item and deletes the one it
        // replaces.
        portsTableView->setRowCount(int(m_pane.ports.size()));
        for (int row = 0; row < m_pane.ports.size(); ++row) {
            portsTableView->setItem(row, 0, new QTableWidgetItem(m_pane.ports.at(row).port));
            portsTableView->setItem(row, 1, new QTableWidgetItem(m_pane.ports.at(row).portname));
        }
    }

    // Stored after the fields are filled, as they compare with the previous value. With nothing
    // selected it becomes null, so the next service counts as a different one. The pointer is only
    // compared, not followed.
    m_shownService = m_pane.selectedService.get();

    addWindowLabel->setText(m_pane.sheetTitle);
    if (field_newservicename->text() != m_pane.sheetName) {
        // Without the blocker, setText() would send the name back through sheetNameChanged() in
        // the middle of the refresh.
        const QSignalBlocker block(field_newservicename);
        field_newservicename->setText(m_pane.sheetName);
    }
    addWindow->btn_confirm->setEnabled(m_pane.sheetConfirmEnabled);
    addWindow->setShown(m_pane.sheetOpen);
    m_refreshing = false;
}

// Places the editor again for the new width, as a resize does not run refresh().
void TRVMainServicesViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeLibraryEditor(splitview, m_pane.editorOpen, kEditorWidth);
}

// A negative row means the object is not among the services, and the selection stays. Otherwise
// the row is one of m_pane.services, so the proxy is passed along to find it in the view.
void TRVMainServicesViewController::selectObject(const std::shared_ptr<TRVObject> &object)
{
    if (const int row = rowHoldingObject(m_pane.services, object); row >= 0)
        selectSourceRow(servicesTableView, m_proxy, row);
}
