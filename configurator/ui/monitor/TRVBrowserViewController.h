#pragma once
#include "configurator/engine/panes/TRVRuntimeBrowser.h"
#include "configurator/engine/process/ViewSeams.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QWidget>

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStringListModel;
class QTableView;
class QToolButton;

// The selected table's address lines, one row each, made into texts only
// for the rows the list asks for.
class TRVTableLinesModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setLines(TRVTableLines lines);
    void clear() { setLines({}); }
    QStringList stringList() const { return m_lines.toStringList(); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    TRVTableLines m_lines;
};

// The rows of the runtime rules list: index, icon and rule text.
class TRVRuntimeRulesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { indexColumn, iconColumn, textColumn, columnCount_ };
    // Replaced lists at least this long are freed on a worker thread.
    static constexpr qsizetype kRowsFreedAside = 1000;
    using QAbstractTableModel::QAbstractTableModel;

    void setRules(QList<TRVBrowserRule> rules);
    const QList<TRVBrowserRule> &rules() const { return m_rules; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<TRVBrowserRule> m_rules;
};

// What PF has loaded at one anchor path: its rules on the left, its table
// names on the right with the selected table's addresses below them. A
// double-click on an anchor rule enters it; BACK and HOME walk up. Used as
// a pane and inside the browser window.
class TRVBrowserViewController : public QWidget, public TRVRuntimeBrowserSeam {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 24;

    // The info's "path" (a text) is where it opens; "/" otherwise.
    explicit TRVBrowserViewController(const QVariantMap &info = {}, QWidget *parent = nullptr);

    TRVRuntimeBrowser *browser = nullptr;
    QToolButton *btn_back = nullptr;
    QToolButton *btn_home = nullptr;
    QPushButton *pfPath = nullptr;
    QProgressBar *progr = nullptr;
    QTableView *rulesTableView = nullptr;
    TRVRuntimeRulesModel *runtimeRulesArrayController = nullptr;
    QSplitter *splitview = nullptr;
    QWidget *viewup = nullptr;
    QWidget *viewdown = nullptr;
    QListView *tablesTableView = nullptr;
    QStringListModel *runtimeTablesArrayController = nullptr;
    QLabel *tableTitle = nullptr;
    QListView *tableContentView = nullptr;
    TRVTableLinesModel *tableContentArrayController = nullptr;

    QString path() const { return browser->path; }
    bool addressesOpen() const { return m_addressesOpen; }

    void askPFRulesAndTables() { browser->askPFRulesAndTables(); }
    void clickHome() { browser->clickHome(); }
    void clickBack() { browser->clickBack(); }
    void doubleClickRulesTable();
    void tableViewSelectionDidChange();

    // The control strip's reload after an apply or a stop (any thread).
    void reloadRules() override;

private:
    void viewDidLoad();
    void showRuntimeData(const TRVRuntimeData &data);
    void showTableContent(const QString &table, const TRVTableLines &lines, bool empty);
    void setAddressesOpen(bool open);

    bool m_addressesOpen = false;
};
