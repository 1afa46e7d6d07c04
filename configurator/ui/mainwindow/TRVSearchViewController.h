#pragma once
#include "configurator/engine/mainwindow/TRVSearchEngine.h"

#include <QAbstractTableModel>
#include <QWidget>
#include <optional>

class QLineEdit;
class QTableView;

// The rows of a search: image, label (rule lines coloured), description.
class SearchResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kAttributedRole = Qt::UserRole + 1;
    using QAbstractTableModel::QAbstractTableModel;
    void setResults(const QList<TRVSearchResult> &results);
    const QList<TRVSearchResult> &results() const { return m_results; }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<TRVSearchResult> m_results;
};

// The search pane: its own field and the results table. It searches when it
// is made with a text and on each action of its field; the field takes the
// focus when the pane is shown. Return or a double click on a result shows
// it in the main window. Registered as "search" by its window.
class TRVSearchViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVSearchViewController(std::optional<QString> searchString = std::nullopt, QWidget *parent = nullptr);

    std::optional<QString> searchString;
    QLineEdit *searchfield = nullptr;
    QTableView *tableView = nullptr;
    SearchResultsModel *resultArrayController = nullptr;
    TRVSearchEngine engine;

    void searchFieldAction();
    // The main window shows the result's row where it is edited.
    void openResult(int row);
    void runSearch(const QString &text);
    const QList<TRVSearchResult> &result() const { return resultArrayController->results(); }

protected:
    void showEvent(QShowEvent *event) override;
};
