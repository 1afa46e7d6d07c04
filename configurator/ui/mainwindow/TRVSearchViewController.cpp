/*
 * Runs a search for the text typed into a field and lists the hits in a two-column table, from
 * which a hit can be opened in the main window. Text goes through runSearch() to the engine, and
 * the list it returns replaces the model's rows in one reset. The table shows them in list order,
 * so a view row is also an index into result(), which openResult() relies on. A delegate paints
 * the first column with the coloured label it gets from the model by kAttributedRole.
 */
#include "TRVSearchViewController.h"

#include "configurator/engine/process/ViewSeams.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/PFTextDrawing.h"
#include "ui/common/TableKeyboard.h"
#include <QStyledItemDelegate>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Draws a row's attributed label (coloured rule lines, plain names).
class AttributedLabelDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // With the text blanked, the style draws just the background, selection and icon. Left in,
        // the plain label would show under the attributed one drawn below.
        opt.text.clear();
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const auto text = index.data(SearchResultsModel::kAttributedRole).value<PFAttributedText>();
        const bool selected = opt.state & QStyle::State_Selected;
        const QColor label = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        PFAttributedText shown = text;
        // One line per row: the table elides rather than wraps.
        shown.wordWrap = false;
        drawAttributedText(painter, shown, style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget), label,
                           opt.font);
    }
};

} // namespace

void SearchResultsModel::setResults(const QList<TRVSearchResult> &results)
{
    // The reset makes attached views drop their selection and indexes, which would otherwise point
    // at rows of the old list.
    beginResetModel();
    m_results = results;
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_results.size());
}

int SearchResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_results.size())
        return {};
    const TRVSearchResult &row = m_results[index.row()];
    if (index.column() == 0) {
        switch (role) {
        case Qt::DisplayRole: return row.label;
        case Qt::DecorationRole: return ImageCatalog::icon(row.image);
        case kAttributedRole: return QVariant::fromValue(row.attributedLabel);
        default: return {};
        }
    }
    return role == Qt::DisplayRole ? QVariant(row.descr) : QVariant();
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? tr("Result") : tr("Found as");
}

TRVSearchViewController::TRVSearchViewController(std::optional<QString> text, QWidget *parent)
    : QWidget(parent), searchString(std::move(text))
{
    searchfield = new QLineEdit(this);
    searchfield->setPlaceholderText(tr("Search names, addresses, ports and rules"));
    searchfield->setClearButtonEnabled(true);
    searchfield->addAction(ImageCatalog::icon(QStringLiteral("searchTemplate")), QLineEdit::LeadingPosition);
    resultArrayController = new SearchResultsModel(this);
    tableView = new QTableView(this);
    setUpTableKeyboard(tableView);
    tableView->setModel(resultArrayController);
    // The view does not own its delegate, so the table is given as parent to delete it.
    tableView->setItemDelegateForColumn(0, new AttributedLabelDelegate(tableView));
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->verticalHeader()->hide();
    tableView->verticalHeader()->setDefaultSectionSize(24);
    // Per-section modes need the sections to exist, so this has to come after setModel().
    tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    tableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tableView->setShowGrid(false);
    tableView->setAlternatingRowColors(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(searchfield);
    layout->addWidget(tableView, 1);
    connect(searchfield, &QLineEdit::returnPressed, this, [this] { searchFieldAction(); });
    // Return or a double click on a result shows where it is edited.
    connect(tableView, &QAbstractItemView::activated, this, [this](const QModelIndex &index) { openResult(index.row()); });
    // viewDidLoad.
    if (searchString) {
        // Setting the text does not emit returnPressed, hence the explicit search on the next
        // line.
        searchfield->setText(*searchString);
        runSearch(*searchString);
    }
}

void TRVSearchViewController::searchFieldAction()
{
    runSearch(searchfield->text());
}

void TRVSearchViewController::openResult(int row)
{
    // Rows run from 0 to size - 1: with 3 results, 2 opens the last and 3 does nothing.
    if (row < 0 || row >= result().size())
        return;
    // Without a main window the request is dropped.
    if (const auto main = mainWindow().get())
        main->showSearchResult(result().at(row));
}

void TRVSearchViewController::runSearch(const QString &text)
{
    // The old results go even when the new search finds nothing, so the table then stands empty.
    resultArrayController->setResults(engine.search(text));
}

void TRVSearchViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    searchfield->setFocus();
}
