#pragma once
#include "configurator/engine/editors/RuleEditorMenus.h"

#include <QCheckBox>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <functional>
#include <optional>

class MenuComboBox;
class QAbstractItemView;
class QLabel;
class QMenu;

// Widget pieces the controls panes share.

// The notification popup's entries of the inbound and outbound panes, in the
// order of the rule's notification modes.
inline const QStringList kNotificationItems{QStringLiteral("No notifications"), QStringLiteral("Passed connections"),
                                            QStringLiteral("Blocked connections"), QStringLiteral("All connections")};

// A pull-down "+" button whose menu is rebuilt each time it opens; choosing
// an item calls `chosen` with it.
QToolButton *makeAddPullDown(QWidget *parent, const std::function<void(QMenu *)> &rebuild,
                             const std::function<void(QAction *)> &chosen);
// Fills a pull-down's menu with entries (headers disabled, separators kept);
// each item's data is the entry's value, its text the entry's title.
void fillMenu(QMenu *menu, const QList<MenuEntry> &entries);
QToolButton *makeRemoveButton(QWidget *parent);
// A check box counts as on only when it is fully checked.
inline bool isOn(const QCheckBox *box) { return box->checkState() == Qt::Checked; }
// The rows selected in a view, in ascending order.
QList<int> selectedRows(const QAbstractItemView *view);
// A bold section caption.
QLabel *makeCaption(const QString &text, QWidget *parent);
// A pipe pop-up that lists the pipes as they are each time it opens.
MenuComboBox *makePipePopup(QWidget *parent);
// Refills a pipe pop-up and selects the stored value's item (0 without a
// value; no item when nothing matches).
void showPipe(MenuComboBox *popup, std::optional<qlonglong> value);
