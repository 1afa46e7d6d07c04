/*
 * Builds an address list whose widgets all belong to one box, owned by the given parent, and hands
 * its parts back in a struct so that the caller can connect the buttons.
 */
#include "AddressListBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

QLabel *boldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

AddressListBox makeAddressListBox(const QString &title, QAbstractItemModel *model, QItemSelectionModel *selection,
                                  const QStringList &buttonTitles, QWidget *parent)
{
    AddressListBox made;
    made.box = new QWidget(parent);
    made.view = new QListView(made.box);
    made.view->setModel(model);
    // Must follow setModel, which installs a fresh selection model; Qt also refuses a selection
    // made for another model.
    made.view->setSelectionModel(selection);
    made.view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    made.view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto *bar = new QHBoxLayout;
    bar->addWidget(boldLabel(title, made.box));
    bar->addStretch();
    for (const QString &buttonTitle : buttonTitles) {
        // Kept in the order of the titles, so index 0 is the first title.
        made.buttons.append(new QPushButton(buttonTitle, made.box));
        bar->addWidget(made.buttons.last());
    }
    auto *layout = new QVBoxLayout(made.box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(made.view, 1);
    return made;
}
