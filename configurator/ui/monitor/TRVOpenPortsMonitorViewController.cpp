/*
 * Shows the state of m_pane in two tables, a divider and a sheet, and passes the user's actions
 * back to it. Control runs in a circle: a widget's signal calls the pane, the pane changes its
 * fields and calls back, and refresh() copies those fields into the widgets. m_refreshing breaks
 * the circle, since filling a widget emits the same signals as the user does. The port rows are
 * filled apart from the rest, in rebuildPorts(), which leaves the selection for refresh() to set.
 * The pane's callbacks hold this view, so the destructor empties them first.
 */
#include "TRVOpenPortsMonitorViewController.h"
#include "ui/common/DefaultButton.h"
#include "ui/common/SheetDialog.h"

#include "configurator/ui/mainwindow/TipService.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/SplitSizes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shared look of both tables. The last column stretches by default; a caller that wants another
// column to take the spare width must switch that off, as the ports table does.
TRVTableView *makeTable(QStandardItemModel *model, QWidget *parent)
{
    auto *table = new TRVTableView(parent);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setAlternatingRowColors(true);
    return table;
}

QStandardItem *textItem(const QString &text, const QIcon &icon = {})
{
    // Plain text items: names and paths are shown as they are, never as markup.
    auto *item = new QStandardItem(icon, text);
    item->setEditable(false);
    return item;
}

// Row numbers in ascending order. The selection model promises no order, and selectRows() compares
// the result element by element.
QList<int> selectedRows(TRVTableView *table)
{
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Makes the table's selection equal to the given rows, which must be ascending to be recognised as
// already shown. With row 2 selected, {2} changes nothing, {4} clears and selects row 4, and an
// empty list only clears. Leaving an equal selection alone avoids needless selection signals.
void selectRows(TRVTableView *table, const QList<int> &rows)
{
    // std::equal rather than QList's ==, which hands memcmp a null pointer
    // for an empty list.
    const QList<int> shown = selectedRows(table);
    if (std::equal(shown.cbegin(), shown.cend(), rows.cbegin(), rows.cend()))
        return;
    table->clearSelection();
    for (const int row : rows)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

TRVOpenPortsMonitorViewController::TRVOpenPortsMonitorViewController(QWidget *parent) : QWidget(parent)
{
    // Upper pane: the ports.
    upper = new QWidget(this);
    openportsModel = new QStandardItemModel(0, 4, this);
    openportsModel->setHorizontalHeaderLabels({tr("Port"), tr("Name"), tr("Process"), tr("PID")});
    openportsTableView = makeTable(openportsModel, upper);
    openportsTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    openportsTableView->setColumnWidth(0, 80);
    openportsTableView->setColumnWidth(1, 160);
    openportsTableView->setColumnWidth(3, 90);
    // Undoes makeTable()'s stretching last column: here the process column takes the spare width
    // and the PID keeps its 90 pixels.
    openportsTableView->horizontalHeader()->setStretchLastSection(false);
    openportsTableView->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    auto *upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->addWidget(openportsTableView);

    // Lower pane: the services that include the selected port.
    lower = new QWidget(this);
    portTitle = new QLabel(lower);
    portTitle->setTextFormat(Qt::PlainText);
    QFont bold = portTitle->font();
    bold.setBold(true);
    portTitle->setFont(bold);
    servicesModel = new QStandardItemModel(0, 3, this);
    servicesModel->setHorizontalHeaderLabels({tr("Service"), tr("Ports"), tr("Protocols")});
    servicesTableView = makeTable(servicesModel, lower);
    servicesTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    servicesTableView->setColumnWidth(0, 240);
    servicesTableView->setColumnWidth(1, 240);
    btn_manageService = new QPushButton(tr("Manage Service"), lower);
    btn_createNewService = new QPushButton(tr("Create New Service"), lower);
    auto *serviceButtons = new QHBoxLayout;
    serviceButtons->addStretch();
    serviceButtons->addWidget(btn_createNewService);
    serviceButtons->addWidget(btn_manageService);
    auto *lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 6, 0, 0);
    lowerLayout->addWidget(portTitle);
    lowerLayout->addWidget(servicesTableView);
    lowerLayout->addLayout(serviceButtons);

    splitview = new QSplitter(Qt::Vertical, this);
    splitview->addWidget(upper);
    splitview->addWidget(lower);
    splitview->setCollapsible(0, false);
    // placeDivider() closes the services by giving them height 0, which QSplitter grants only to a
    // collapsible pane.
    splitview->setCollapsible(1, true);
    // The ports take every change of height; the services keep theirs.
    splitview->setStretchFactor(0, 1);
    splitview->setStretchFactor(1, 0);
    splitview->setHandleWidth(1);

    btn_notifications = new QCheckBox(tr("Notify me when a port no service manages starts listening"), this);
    progr = new QProgressBar(this);
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage; refresh() only
    // shows or hides it.
    progr->setRange(0, 0);
    progr->setTextVisible(false);
    progr->setFixedWidth(120);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(btn_notifications);
    bottom->addStretch();
    bottom->addWidget(progr);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitview);
    layout->addLayout(bottom);

    // The sheet of a new custom service.
    addWindow = new SheetDialog(this);
    // Modal to its own window only, so the other windows stay usable while a service is being
    // named.
    addWindow->setWindowModality(Qt::WindowModal);
    wintitle = new QLabel(addWindow);
    wintitle->setTextFormat(Qt::PlainText);
    wintitle->setFont(bold);
    field_newservicename = new QLineEdit(addWindow);
    field_newservicename->setPlaceholderText(tr("Service name"));
    popup_protocol = new QComboBox(addWindow);
    popup_protocol->addItems({QStringLiteral("TCP"), QStringLiteral("TCP and UDP")});
    btn_confirmAddService = new QPushButton(tr("Create"), addWindow);
    setDefaultButton(btn_confirmAddService);
    btn_cancelAddService = new QPushButton(tr("Cancel"), addWindow);
    auto *sheetButtons = new QHBoxLayout;
    sheetButtons->addStretch();
    sheetButtons->addWidget(btn_cancelAddService);
    sheetButtons->addWidget(btn_confirmAddService);
    auto *sheetLayout = new QVBoxLayout(addWindow);
    sheetLayout->addWidget(wintitle);
    sheetLayout->addWidget(new QLabel(tr("Name:"), addWindow));
    sheetLayout->addWidget(field_newservicename);
    sheetLayout->addWidget(new QLabel(tr("Protocol:"), addWindow));
    sheetLayout->addWidget(popup_protocol);
    sheetLayout->addLayout(sheetButtons);
    addWindow->resize(380, 180);

    // An emptied selection is handed on as row -1. Changes made by rebuildPorts() or refresh() are
    // held back, otherwise removing the rows would tell the pane that the user had deselected the
    // port.
    connect(openportsTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_refreshing)
            m_pane.selectPort(selectedRows(openportsTableView).value(0, -1));
    });
    connect(servicesTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_refreshing)
            m_pane.selectServices(selectedRows(servicesTableView));
    });
    connect(btn_manageService, &QPushButton::clicked, this, [this] { clickManageService(); });
    connect(btn_createNewService, &QPushButton::clicked, this, [this] { clickCreateNewService(); });
    connect(btn_confirmAddService, &QPushButton::clicked, this, [this] { confirmAddNewService(); });
    connect(btn_cancelAddService, &QPushButton::clicked, this, [this] { cancelAddNewService(); });
    // Escape or closing the window ends the sheet without the Cancel button, so this path must
    // tell the pane too; else sheetOpen would stay set and the next refresh() would open the sheet
    // again.
    connect(addWindow, &QDialog::rejected, this, [this] {
        if (!m_refreshing)
            cancelAddNewService();
    });
    // Not guarded by m_refreshing, unlike the other inputs; refresh() blocks the field's signals
    // itself when it clears the text.
    connect(field_newservicename, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_pane.newServiceNameChanged(text); });
    connect(popup_protocol, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_refreshing)
            m_pane.protocolItem = index;
    });
    connect(btn_notifications, &QCheckBox::toggled, this, [this] {
        if (!m_refreshing)
            set_notifications();
    });

    // Set only now, when the widgets these callbacks touch exist. The refresh() below then brings
    // the widgets in line with the pane's present state.
    m_pane.portsRebuilt = [this] { rebuildPorts(); };
    m_pane.changed = [this] { refresh(); };
    m_pane.showTip = [this](const QString &port) {
        TipService::showTip(servicesTableView, TipEdge::minY, TipService::tipText(kListeningPortTipKey).arg(port),
                            kListeningPortTipKey);
    };
    refresh();
}

TRVOpenPortsMonitorViewController::~TRVOpenPortsMonitorViewController()
{
    // The pane is a member and is destroyed after this body has run. Without its callbacks it can
    // no longer reach into a view that is being torn down.
    m_pane.portsRebuilt = {};
    m_pane.changed = {};
    m_pane.showTip = {};
}

void TRVOpenPortsMonitorViewController::clickManageService()
{
    m_pane.manageSelectedService();
}

void TRVOpenPortsMonitorViewController::clickCreateNewService()
{
    m_pane.beginNewService();
}

void TRVOpenPortsMonitorViewController::confirmAddNewService()
{
    m_pane.confirmNewService(field_newservicename->text());
}

void TRVOpenPortsMonitorViewController::cancelAddNewService()
{
    m_pane.cancelNewService();
}

void TRVOpenPortsMonitorViewController::set_notifications()
{
    m_pane.setNotifications(btn_notifications->isChecked());
}

void TRVOpenPortsMonitorViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as a restored window. The view was
    // never left then, so the pane is not told that it appeared.
    if (event->spontaneous())
        return;
    m_pane.viewDidAppear();
    // Placed after viewDidAppear(), so the divider follows lowerPaneOpen as that call leaves it.
    placeDivider();
}

// Tells the pane that the view is left, but only while it is observing, so a second hide does not
// report the same departure again.
void TRVOpenPortsMonitorViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window hides its views spontaneously; only leaving counts.
    if (!event->spontaneous() && m_pane.isObserving())
        m_pane.viewWillDisappear();
}

void TRVOpenPortsMonitorViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeDivider();
}

// Shares the splitter's height between the panes. With the services open, a height of 600 gives
// 350 to the ports and 250 to the services; at a height of 200 the services get all 200 and the
// ports 0, since neither share may be negative. Closed, the ports get everything. m_lowerShown
// records which case was applied, so refresh() can tell when it has changed.
void TRVOpenPortsMonitorViewController::placeDivider()
{
    const int height = splitview->height();
    m_lowerShown = m_pane.lowerPaneOpen;
    if (m_lowerShown)
        setSplitSizes(splitview, {std::max(height - kLowerPaneHeight, 0), std::min(kLowerPaneHeight, height)});
    else
        setSplitSizes(splitview, {height, 0});
}

// Looks the icon up once for each path and keeps it for the life of the view, so rebuilding the
// ports does not ask the file system again for programs already seen.
QIcon TRVOpenPortsMonitorViewController::programIcon(const QString &path)
{
    auto it = m_programIcons.find(path);
    if (it == m_programIcons.end()) {
        const QFileIconProvider provider;
        QIcon icon = provider.icon(QFileInfo(path));
        // A program that is gone (or unreadable) still gets a file's icon.
        if (icon.isNull())
            icon = provider.icon(QAbstractFileIconProvider::File);
        it = m_programIcons.insert(path, icon);
    }
    return *it;
}

// Replaces all port rows. Removing them also drops the table's selection, which the guard keeps
// from the pane; selectedPortRow stays as it is and the next refresh() selects that row again.
void TRVOpenPortsMonitorViewController::rebuildPorts()
{
    m_refreshing = true;
    openportsModel->removeRows(0, openportsModel->rowCount());
    for (const TRVOpenPort &record : m_pane.openports) {
        QStandardItem *process = textItem(record.process, programIcon(record.path));
        process->setToolTip(record.path);
        openportsModel->appendRow({textItem(record.port), textItem(record.portname), process, textItem(record.pid)});
    }
    m_refreshing = false;
}

// Copies the pane's fields into the widgets and may be called at any time. Parts that would
// disturb the user, such as the service rows, the divider and the sheet's contents, are touched
// only when their state has changed.
void TRVOpenPortsMonitorViewController::refresh()
{
    m_refreshing = true;
    // A negative row means no port is selected and becomes an empty list, which clears the
    // selection.
    selectRows(openportsTableView, m_pane.selectedPortRow >= 0 ? QList<int>{m_pane.selectedPortRow} : QList<int>{});
    progr->setVisible(m_pane.spinning);
    btn_notifications->setChecked(m_pane.notificationsOn);
    portTitle->setText(m_pane.portTitle);

    // The rows are rebuilt only for a different list of services, so an ordinary refresh keeps the
    // scroll position and selection. This must come before the selection is set below, because new
    // rows start unselected.
    if (m_pane.services != m_shownServices) {
        m_shownServices = m_pane.services;
        servicesModel->removeRows(0, servicesModel->rowCount());
        for (const TRVService::Ptr &service : m_pane.services)
            servicesModel->appendRow({textItem(service->name, ImageCatalog::icon(service->image)),
                                      textItem(service->ports.join(QStringLiteral(", "))),
                                      textItem(service->proto.join(QStringLiteral(", ")))});
    }
    selectRows(servicesTableView, m_pane.selectedServiceRows);
    btn_manageService->setEnabled(m_pane.manageEnabled);

    // Only on a change between open and closed; otherwise each refresh would undo a divider the
    // user has dragged.
    if (m_pane.lowerPaneOpen != m_lowerShown)
        placeDivider();

    // The fields are set only as the sheet goes from closed to open, so later refreshes do not
    // erase a name being typed. open() returns at once, and the rest of this method runs while the
    // sheet is up.
    if (m_pane.sheetOpen && !addWindow->isVisible()) {
        addWindow->setWindowTitle(m_pane.sheetTitle);
        wintitle->setText(m_pane.sheetTitle);
        // Clearing the field would emit textChanged and call the pane in the middle of the
        // refresh; the blocker holds until the end of this branch.
        const QSignalBlocker blocker(field_newservicename);
        field_newservicename->clear();
        popup_protocol->setCurrentIndex(m_pane.protocolItem);
        addWindow->open();
        field_newservicename->setFocus();
    } else if (!m_pane.sheetOpen && addWindow->isVisible()) {
        addWindow->hide();
    }
    btn_confirmAddService->setEnabled(m_pane.confirmEnabled);
    m_refreshing = false;
}
