/*
 * Supplies the rule editor's pop-ups, their icons and the check on its one-word fields.
 * MenuComboBox and MenuButton both take a list of MenuEntry and keep one item per entry,
 * separators included, so an index means the same in the list, the pop-up and a PopupState.
 * Callers first fill a pop-up with setEntries and then apply a state to it, because refilling
 * selects the first item and drops what was hidden. ServiceItemDelegate relies on a length that
 * MenuComboBox stores with each item to colour the two parts of its text.
 */
#include "RuleEditorWidgets.h"

#include "configurator/engine/editors/RuleEditorFields.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/PFTextDrawing.h"
#include "ui/common/TextCellDelegates.h"

#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStylePainter>

QIcon menuEntryIcon(const QString &image)
{
    if (image.isEmpty())
        return {};
    // A slash marks a picture file, anything else a name in the image catalog. A picture that
    // cannot be loaded gets the catalog's user icon instead.
    if (image.contains(QLatin1Char('/'))) {
        const QPixmap picture(image);
        if (!picture.isNull())
            return QIcon(picture.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return ImageCatalog::icon(QStringLiteral("NSUser"));
    }
    return ImageCatalog::icon(image);
}

// There is no Intermediate state, so a line edit turns down a keystroke or paste at once if it
// would leave text that is not allowed.
QValidator::State RuleFieldValidator::validate(QString &input, int &) const
{
    return isRuleFieldText(input) ? Acceptable : Invalid;
}

MenuComboBox::MenuComboBox(QWidget *parent) : QComboBox(parent)
{
    // Long menus (a thousand services) must not size the window, nor be
    // measured item by item on every rebuild.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The minimum width depends on the current text, so the layout has to ask again whenever that
    // text changes.
    connect(this, &QComboBox::currentTextChanged, this, [this] { updateGeometry(); });
}

QSize MenuComboBox::minimumSizeHint() const
{
    const QSize least = QComboBox::minimumSizeHint();
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Only the current item is measured. A text 120 pixels wide with a 16 pixel icon needs 120 +
    // 16 + 4 = 140, to which the style adds its frame and arrow.
    int width = fontMetrics().horizontalAdvance(currentText());
    if (!itemIcon(currentIndex()).isNull())
        width += iconSize().width() + 4;
    const QSize whole = style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(width, least.height()), this);
    return {std::max(least.width(), whole.width()), least.height()};
}

void MenuComboBox::setEntries(const QList<MenuEntry> &entries)
{
    auto *items = qobject_cast<QStandardItemModel *>(model());
    // Rows are built as standard items, so a pop-up that was given another kind of model keeps its
    // content.
    if (!items)
        return;
    QList<QStandardItem *> rows;
    rows.reserve(entries.size());
    for (const MenuEntry &entry : entries) {
        auto *row = new QStandardItem;
        switch (entry.kind) {
        case MenuEntry::Kind::separator:
            // What QComboBox::insertSeparator writes, so the view draws a line.
            row->setData(QStringLiteral("separator"), Qt::AccessibleDescriptionRole);
            row->setFlags(Qt::NoItemFlags);
            break;
        case MenuEntry::Kind::header: {
            row->setText(entry.title);
            // Without flags the item cannot be chosen, and the keyboard and the wheel pass over
            // it.
            row->setFlags(Qt::NoItemFlags);
            QFont font = this->font();
            font.setBold(true);
            row->setFont(font);
            break;
        }
        case MenuEntry::Kind::item:
            row->setText(entry.title + entry.secondary);
            row->setData(entry.value, Qt::UserRole);
            // The delegate sees only the joined text, so the length of the second part goes along:
            // "http" with " 80" stores 3.
            if (!entry.secondary.isEmpty())
                row->setData(int(entry.secondary.size()), ServiceItemDelegate::kSecondaryLengthRole);
            if (!entry.toolTip.isEmpty())
                row->setToolTip(entry.toolTip);
            if (!entry.image.isEmpty())
                row->setIcon(menuEntryIcon(entry.image));
            break;
        }
        rows << row;
    }
    // Emptying and refilling moves the current index several times; listeners of the pop-up hear
    // none of it, so a caller that needs to react must do so itself.
    const QSignalBlocker blocker(this);
    items->removeRows(0, items->rowCount());
    // Appending the rows in one call tells the view once, not once per item.
    items->invisibleRootItem()->appendRows(rows);
    setCurrentIndex(rows.isEmpty() ? -1 : 0);
    // Quietly changed: the layout learns the new text's width here.
    updateGeometry();
}

void MenuComboBox::setItemTitles(const QStringList &titles)
{
    // Only the texts change, so values, icons and the current index stay. Surplus titles are
    // ignored, and items without a title keep their old one.
    for (int i = 0; i < titles.size() && i < count(); ++i)
        setItemText(i, titles[i]);
    updateGeometry();
}

void MenuComboBox::setItemHidden(int index, bool hidden)
{
    auto *list = qobject_cast<QListView *>(view());
    auto *items = qobject_cast<QStandardItemModel *>(model());
    QStandardItem *row = items ? items->item(index) : nullptr;
    // A call that changes nothing ends here, so hiding twice cannot disturb the mark set below.
    if (!list || !row || list->isRowHidden(index) == hidden)
        return;
    list->setRowHidden(index, hidden);
    // The keyboard and the wheel skip disabled items only, so a hidden item
    // is disabled too while it is hidden.
    if (hidden && row->isEnabled()) {
        row->setEnabled(false);
        // The mark records that hiding disabled the item. A header is disabled from the start and
        // gets no mark, so it stays disabled when it is shown again.
        row->setData(true, kDisabledWhileHiddenRole);
    } else if (!hidden && row->data(kDisabledWhileHiddenRole).toBool()) {
        row->setEnabled(true);
        row->setData(QVariant(), kDisabledWhileHiddenRole);
    }
}

bool MenuComboBox::isItemHidden(int index) const
{
    const auto *list = qobject_cast<QListView *>(view());
    return list && list->isRowHidden(index);
}

void MenuComboBox::showPopup()
{
    // Directly connected slots run before emit returns, so a refill made there is complete when
    // the list opens.
    emit aboutToShowPopup();
    QComboBox::showPopup();
}

void ServiceItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int secondaryLength = index.data(kSecondaryLengthRole).toInt();
    // An item without the role yields 0 and is painted the ordinary way.
    if (secondaryLength <= 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QString text;
    // The cell is drawn without its text, which comes back separately with its rectangle so it can
    // be drawn in two colours.
    const QRectF rect = drawCellWithoutText(painter, opt, &text);
    const bool selected = opt.state & QStyle::State_Selected;
    // The name in the label colour, the ports in grey; one colour when selected.
    PFAttributedText title = PFAttributedText::make(text, TextColour::label, false, false, opt.font.pointSizeF());
    // "http 80" has 7 characters, 3 of them secondary, so the split is at 4: the name covers 0 to
    // 3 and the ports 4 to 6. A split of 0 or less leaves the text in one colour.
    const qsizetype split = text.size() - secondaryLength;
    if (!selected && split > 0)
        title.spans = {{0, split, TextColour::label}, {split, secondaryLength, TextColour::systemGray}};
    const QColor label = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    drawAttributedText(painter, title, rect.adjusted(2, 0, -2, 0), label, opt.font);
}

MenuButton::MenuButton(QWidget *parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *menu = new QMenu(this);
    setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, &MenuButton::aboutToShow);
}

void MenuButton::setEntries(const QList<MenuEntry> &entries)
{
    QMenu *items = menu();
    // The menu may be rebuilt from the triggered item's own signal.
    for (QAction *action : std::as_const(m_items)) {
        // Only the entries' own actions are removed; the trailing one is not in m_items and stays.
        // Deletion waits for the event loop, as one of these actions may still be emitting.
        items->removeAction(action);
        action->deleteLater();
    }
    m_items.clear();
    m_entries = entries;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const MenuEntry &entry = entries[i];
        auto *action = new QAction(items);
        if (entry.kind == MenuEntry::Kind::separator) {
            action->setSeparator(true);
        } else {
            action->setText(entry.title + entry.secondary);
            action->setEnabled(entry.kind == MenuEntry::Kind::item);
            action->setToolTip(entry.toolTip);
            if (!entry.image.isEmpty())
                action->setIcon(menuEntryIcon(entry.image));
            // The position is captured by value and matches m_entries until the next setEntries. A
            // click only reports it; the selection moves when someone calls setSelected.
            connect(action, &QAction::triggered, this, [this, i] { emit activated(int(i)); });
        }
        // Inserting before the trailing action keeps that one last; while there is none, a null
        // position appends.
        items->insertAction(m_trailing, action);
        m_items << action;
    }
    setSelected(entries.isEmpty() ? -1 : 0);
}

void MenuButton::setTrailingAction(QAction *action)
{
    // The former trailing action leaves the menu but is not deleted. Passing null just takes it
    // away.
    if (m_trailing)
        menu()->removeAction(m_trailing);
    m_trailing = action;
    if (action)
        menu()->addAction(action);
}

void MenuButton::setSelected(int index)
{
    m_selected = index;
    // An index out of range, such as -1, finds no action and leaves the button blank. No signal is
    // sent.
    const QAction *action = m_items.value(index);
    setText(action ? action->text() : QString());
    setIcon(action ? action->icon() : QIcon());
}

void MenuButton::setItemHidden(int index, bool hidden)
{
    // Hiding the selected item changes neither the selection nor the button's text.
    if (QAction *action = m_items.value(index))
        action->setVisible(!hidden);
}

QString MenuButton::title(int index) const
{
    // This is the title alone, whereas the button shows it with the secondary text.
    return index >= 0 && index < m_entries.size() ? m_entries[index].title : QString();
}

QVariant MenuButton::value(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries[index].value : QVariant();
}

void MenuButton::initComboOption(QStyleOptionComboBox *option) const
{
    option->initFrom(this);
    option->editable = false;
    option->frame = true;
    option->currentText = text();
    option->currentIcon = icon();
    option->iconSize = QSize(16, 16);
    // The button counts as down while its menu is open, which gives it the pressed look of an open
    // pop-up.
    if (isDown())
        option->state |= QStyle::State_Sunken;
}

void MenuButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initComboOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

QSize MenuButton::sizeHint() const
{
    QStyleOptionComboBox option;
    initComboOption(&option);
    const QFontMetrics metrics = fontMetrics();
    // The width is independent of the text, so a long title cannot widen the window: with an x 7
    // pixels wide it is 7 * 8 + 20 = 76 before the frame. The height leaves room for the 16 pixel
    // icon.
    const QSize content(metrics.horizontalAdvance(QLatin1Char('x')) * 8 + 20, std::max(metrics.height(), 16));
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, this);
}

QSize MenuButton::minimumSizeHint() const
{
    return sizeHint();
}

namespace {

// The two pop-up classes share no base with setItemHidden, hence the template. An unset visibility
// leaves the widget as it is, while hiding is set for each item: with {2, 3} hidden out of 5,
// items 0, 1 and 4 are shown again.
template <class Popup>
void applyCommon(Popup *popup, const PopupState &state, int count)
{
    if (state.visible)
        popup->setVisible(*state.visible);
    popup->setEnabled(state.enabled);
    for (int i = 0; i < count; ++i)
        popup->setItemHidden(i, state.hiddenItems.contains(i));
}

} // namespace

void applyPopupState(MenuComboBox *popup, const PopupState &state)
{
    // An unset selection keeps the current item. Setting one can emit currentIndexChanged but not
    // activated, which Qt keeps for the user's choices.
    if (state.selected)
        popup->setCurrentIndex(*state.selected);
    applyCommon(popup, state, popup->count());
}

void applyPopupState(MenuButton *popup, const PopupState &state)
{
    if (state.selected)
        popup->setSelected(*state.selected);
    // The count leaves out the trailing item, so a state cannot hide it.
    applyCommon(popup, state, popup->count());
}
