/*
 * Shows the running pipes and queues as read-only coloured lines. The constructor joins list,
 * model and delegate first and calls viewDidLoad last, so addElement finds the model ready
 * whenever an element arrives.
 */
#include "TRVRuntimeDummynetViewController.h"

#include "model/PFSyntaxColouring.h"
#include "ui/common/TextCellDelegates.h"

#include <QLabel>
#include <QListView>
#include <QStandardItemModel>
#include <QVBoxLayout>

TRVRuntimeDummynetViewController::TRVRuntimeDummynetViewController(QWidget *parent) : QWidget(parent)
{
    auto *title = new QLabel(tr("Pipes and Queues"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    pipesArrayController = new QStandardItemModel(this);
    tableview = new QListView(this);
    tableview->setModel(pipesArrayController);
    tableview->setItemDelegate(new TRVPFRuleCellDelegate(tableview, dummynetSyntaxColouring));
    tableview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view take one row's size for all of them, which holds as long as every element
    // stays a single line.
    tableview->setUniformItemSizes(true);
    tableview->setAlternatingRowColors(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(tableview, 1);
    viewDidLoad();
}

void TRVRuntimeDummynetViewController::viewDidLoad()
{
    TRVRuntimeDummynet::requestPipes(this, [this](const TRVPipeElement &element) { addElement(element); });
}

void TRVRuntimeDummynetViewController::addElement(const TRVPipeElement &element)
{
    // Array and model grow together, so row i shows element i; a change that removes or sorts must
    // touch both.
    pipesqueuesArray.append(element);
    auto *row = new QStandardItem(element.pipestring);
    row->setToolTip(element.pipestring);
    pipesArrayController->appendRow(row);
}
