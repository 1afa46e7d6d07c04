/*
 * Shows the ignore list in a two-column table and lets the user add and remove entries. The list
 * itself belongs to the viewer context: the add and remove actions only pass their change to it
 * and leave the table alone. The table is refilled from the context by reload(), which runs once
 * at construction and again through exclusionsChanged().
 */
#include "logviewer/TRVExclusionsViewController.h"

#include "ui/common/ImageCatalog.h"
#include "ui/common/TableKeyboard.h"
#include "ui/common/WindowKeys.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TRVExclusionsViewController::TRVExclusionsViewController(ViewerContext &context, QWidget *parent)
    : QWidget(parent),
      m_context(context),
      m_table(new QTableWidget(0, 2, this)),
      m_field(new QLineEdit(this)),
      m_error(new QLabel(this)),
      m_add(new QPushButton(QStringLiteral("Add"), this)),
      m_remove(new QPushButton(QStringLiteral("Remove"), this))
{
    setUpTableKeyboard(m_table);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Type"), QStringLiteral("Entry")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(20);
    m_table->setColumnWidth(0, 70);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_field->setPlaceholderText(QStringLiteral("Address, subnet or port"));
    m_error->setPixmap(ImageCatalog::pixmap(QStringLiteral("NSCaution"), 16));
    m_error->setToolTip(QStringLiteral("Not a port, an address or a subnet"));
    m_error->hide();

    auto *entry = new QHBoxLayout;
    entry->addWidget(m_field, 1);
    entry->addWidget(m_error);
    entry->addWidget(m_add);
    entry->addWidget(m_remove);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(entry);

    connect(m_add, &QPushButton::clicked, this, &TRVExclusionsViewController::addExclusion);
    connect(m_field, &QLineEdit::returnPressed, this, &TRVExclusionsViewController::addExclusion);
    connect(m_remove, &QPushButton::clicked, this, &TRVExclusionsViewController::removeExclusion);
    reload();
}

void TRVExclusionsViewController::reload()
{
    const QList<TRVExclusion> &list = m_context.exclusions();
    // Going through zero rows drops the old items and the selection, so no row of a longer earlier
    // list stays behind.
    m_table->setRowCount(0);
    m_table->setRowCount(int(list.size()));
    for (int row = 0; row < list.size(); ++row) {
        m_table->setItem(row, 0, new QTableWidgetItem(list[row].type));
        m_table->setItem(row, 1, new QTableWidgetItem(list[row].exclusion));
    }
}

void TRVExclusionsViewController::addExclusion()
{
    const QString text = m_field->text();
    if (text.isEmpty())
        return;
    const std::optional<TRVExclusion> exclusion = parseTypedExclusion(text);
    // The mark follows the latest attempt: a text that parses hides it again, while an empty field
    // returns above and leaves it as it was. For example, "0443" is taken as port 443 and clears
    // the mark.
    m_error->setVisible(!exclusion);
    if (exclusion)
        m_context.addExclusion(*exclusion);
}

void TRVExclusionsViewController::removeExclusion()
{
    // The texts are copied out before the context is called, because a change of the list can
    // refill the table and delete these items. Matching goes by the text of column 1 alone, so two
    // selected rows with the same text give one name.
    QSet<QString> names;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        if (QTableWidgetItem *item = m_table->item(index.row(), 1))
            names.insert(item->text());
    m_context.removeExclusionsNamed(names);
}

TRVExclusionsWindowController::TRVExclusionsWindowController(ViewerContext &context)
    : m_view(new TRVExclusionsViewController(context, this))
{
    setWindowTitle(QStringLiteral("Ignore List"));
    setWindowFlag(Qt::Window);
    closeWithEscape(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    context.registerView(QStringLiteral("exclusions"), m_view, m_view);
    // Comes after the registration, so that the context already knows this view when it decides
    // about the live push.
    context.updateRealTimeSending();
    resize(420, 360);
}
