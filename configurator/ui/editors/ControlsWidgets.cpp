/*
 * Builds the small widgets that the controls panes share and turns lists of MenuEntry into menu
 * items. Menus and pipe pop-ups are refilled when they open, so they follow the configuration
 * without being told of changes. A pipe pop-up is made by makePipePopup and set from a stored
 * value by showPipe; both find the item by the pipe's value, since its position can differ after a
 * refill.
 */
#include "ControlsWidgets.h"

#include "configurator/engine/editors/ControlsSteps.h"
#include "RuleEditorWidgets.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <algorithm>

QToolButton *makeAddPullDown(QWidget *parent, const std::function<void(QMenu *)> &rebuild,
                             const std::function<void(QAction *)> &chosen)
{
    auto *button = new QToolButton(parent);
    button->setText(QStringLiteral("+"));
    button->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(button);
    button->setMenu(menu);
    // The button is the context object, so both connections end with it.
    QObject::connect(menu, &QMenu::aboutToShow, button, [menu, rebuild] { rebuild(menu); });
    QObject::connect(menu, &QMenu::triggered, button, [chosen](QAction *action) { chosen(action); });
    return button;
}

void fillMenu(QMenu *menu, const QList<MenuEntry> &entries)
{
    // Clearing deletes the actions the menu owns, so no pointer to an earlier action may be kept
    // across a refill.
    menu->clear();
    for (const MenuEntry &entry : entries) {
        if (entry.kind == MenuEntry::Kind::separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.title + entry.secondary);
        action->setData(entry.value);
        action->setToolTip(entry.toolTip);
        if (!entry.image.isEmpty())
            action->setIcon(menuEntryIcon(entry.image));
        action->setEnabled(entry.kind == MenuEntry::Kind::item);
    }
}

QToolButton *makeRemoveButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(QStringLiteral("\u2212"));
    return button;
}

// Qt reports a row here only when it is selected in all its columns.
QList<int> selectedRows(const QAbstractItemView *view)
{
    QList<int> rows;
    // A view has no selection model until it is given a model.
    if (!view->selectionModel())
        return rows;
    for (const QModelIndex &index : view->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

QLabel *makeCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

MenuComboBox *makePipePopup(QWidget *parent)
{
    auto *popup = new MenuComboBox(parent);
    QObject::connect(popup, &MenuComboBox::aboutToShowPopup, popup, [popup] {
        // Pipes made in the meantime appear; the chosen one stays chosen.
        const int chosen = popup->currentIndex();
        const QList<MenuEntry> entries = pipesMenuEntries();
        // Item 0 stands for no pipe, so only a later item has a value to carry over. If the chosen
        // pipe was item 2 and a new one now sorts before it, the value finds it again as item 3; a
        // pipe that is gone falls back to item 0.
        const std::optional<qlonglong> value = chosen > 0 ? pipeValue(popup->itemData(chosen)) : std::nullopt;
        // Refilling is not a choice by the user, so the index changes it causes must not reach the
        // pane.
        const QSignalBlocker quiet(popup);
        popup->setEntries(entries);
        popup->setCurrentIndex(value ? pipeMenuItem(entries, *value).value_or(0) : 0);
    });
    return popup;
}

void showPipe(MenuComboBox *popup, std::optional<qlonglong> value)
{
    const QList<MenuEntry> entries = pipesMenuEntries();
    const QSignalBlocker quiet(popup);
    popup->setEntries(entries);
    if (!value) {
        popup->setCurrentIndex(0);
        return;
    }
    // Unlike the refill on opening, an unknown value leaves the pop-up blank, so it does not pass
    // for "no pipe".
    popup->setCurrentIndex(pipeMenuItem(entries, *value).value_or(-1));
    // With signals blocked, the pop-up's own update on a text change does not run.
    popup->updateGeometry();
}
