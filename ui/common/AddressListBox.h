#pragma once
#include <QList>
#include <QString>
#include <QStringList>

class QAbstractItemModel;
class QItemSelectionModel;
class QLabel;
class QListView;
class QPushButton;
class QWidget;

// A label in the bold system font.
QLabel *boldLabel(const QString &text, QWidget *parent);

// A list of addresses under a bold title, with buttons of the given titles
// at the right of the title row. The list shows the model with the given
// selection (several rows at once) and is not editable.
struct AddressListBox {
    QWidget *box = nullptr;
    QListView *view = nullptr;
    QList<QPushButton *> buttons;
};
AddressListBox makeAddressListBox(const QString &title, QAbstractItemModel *model, QItemSelectionModel *selection,
                                  const QStringList &buttonTitles, QWidget *parent);
