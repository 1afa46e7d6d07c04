#pragma once
#include "configurator/engine/editors/RuleEditorControls.h"

#include <QComboBox>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QValidator>

class QAction;
class QStyleOptionComboBox;

// Keeps the rule editor's one-word fields to what isRuleFieldText allows.
class RuleFieldValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

// The icon of a menu entry: a named image or a picture file, 16 points.
QIcon menuEntryIcon(const QString &image);

// A pop-up filled from menu entries: headers are disabled items, the value
// is the item's Qt::UserRole. aboutToShowPopup comes just before it opens,
// so the menu can be rebuilt from the configuration as it stands.
class MenuComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit MenuComboBox(QWidget *parent = nullptr);

    // Replaces every item; the first becomes the current one.
    void setEntries(const QList<MenuEntry> &entries);
    void setItemTitles(const QStringList &titles);
    void setItemHidden(int index, bool hidden);
    bool isItemHidden(int index) const;
    QVariant value(int index) const { return itemData(index); }
    void showPopup() override;
    // Never less than the chosen item whole; the menu's longer items do not count.
    QSize minimumSizeHint() const override;

signals:
    void aboutToShowPopup();

private:
    static constexpr int kDisabledWhileHiddenRole = Qt::UserRole + 2;
};

// Service items: the name in the label colour, the ports after it in a
// lighter one.
class ServiceItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The role holding the lighter part's length.
    static constexpr int kSecondaryLengthRole = Qt::UserRole + 1;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// A pop-up whose menu can end in an item holding a widget (a field to type
// a user or a protocol into), which a combo box cannot hold.
class MenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit MenuButton(QWidget *parent = nullptr);

    // Replaces the items before the trailing one; the first becomes the
    // selected one.
    void setEntries(const QList<MenuEntry> &entries);
    // The item kept after the entries (its widget stays its own).
    void setTrailingAction(QAction *action);
    void setSelected(int index);
    int selected() const { return m_selected; }
    void setItemHidden(int index, bool hidden);
    int count() const { return int(m_items.size()); }
    QAction *item(int index) const { return m_items.value(index); }
    QString title(int index) const;
    QVariant value(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void activated(int index);
    void aboutToShow();

protected:
    // Drawn as the other pop-ups are.
    void paintEvent(QPaintEvent *event) override;

private:
    void initComboOption(QStyleOptionComboBox *option) const;

    QList<QAction *> m_items;
    QList<MenuEntry> m_entries;
    QAction *m_trailing = nullptr;
    int m_selected = -1;
};

// Puts a pop-up into the state: selection, visibility, enabling and its
// hidden items.
void applyPopupState(MenuComboBox *popup, const PopupState &state);
void applyPopupState(MenuButton *popup, const PopupState &state);
