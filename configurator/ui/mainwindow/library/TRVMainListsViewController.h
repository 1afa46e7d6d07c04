/*
 * Declares a pane that is a widget, and is also reachable through three interfaces, so that
 * outside code can refresh it or select an object in it without knowing its widgets. The state
 * lives in m_logic; the pane adds only what it needs for drawing, namely the table models and a
 * record of the rows last shown. The public widget pointers are filled by the constructor and
 * belong to Qt's parent-child tree, so nobody should delete them.
 */
#pragma once
#include "configurator/engine/panes/TRVListsPaneLogic.h"
#include "configurator/engine/process/ViewSeams.h"

#include <QWidget>

class LibrarySheet;
class LibraryTableModel;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class TRVTableView;

// The lists library pane: the lists on the left, the editor of the selected
// list on the right (a custom list's source and addresses, or a main list's
// contents), the add-list sheet. It only shows; every action goes to
// TRVListsPaneLogic. The list reader, the file observer and the block-list
// listener reach it as the shown pane.
class TRVMainListsViewController : public QWidget,
                                   public TRVListsPane,
                                   public TRVMainListsViewSeam,
                                   public TRVLibraryPaneSeam {
    Q_OBJECT
public:
    explicit TRVMainListsViewController(QWidget *parent = nullptr);
    // Does nothing if the object is not among the lists.
    void selectObject(const std::shared_ptr<TRVObject> &object) override;
    ~TRVMainListsViewController() override;

    // Gives the pane's own logic, not a copy; the reference is good only as long as the pane
    // lives.
    TRVListsPaneLogic &logic() { return m_logic; }

    // TRVListsPane
    void showSelectedList() override;
    void updateListStatus() override;
    void reloadAddresses() override;
    // TRVMainListsViewSeam
    void reloadListedContainers() override;

    // Passed to placeLibraryEditor() both in refresh() and in resizeEvent(), so the two agree on
    // the width.
    static constexpr int kEditorWidth = 290;

    QSplitter *splitview = nullptr;
    QWidget *viewEditor = nullptr;
    QToolButton *btn_Del = nullptr;
    QToolButton *btn_AddCustomList = nullptr;
    QToolButton *btn_help = nullptr;
    TRVTableView *listsTableView = nullptr;
    TRVTableView *addressesTableView = nullptr;
    TRVTableView *containersTableView = nullptr;
    QMenu *menu_table = nullptr;
    QAction *item_copyAddresses = nullptr;
    QAction *item_pasteAddresses = nullptr;
    QLabel *image_list = nullptr;
    QLineEdit *name = nullptr;
    QLabel *descr = nullptr;
    QLineEdit *tableName = nullptr;
    QLabel *label_error = nullptr;
    QLabel *image_error = nullptr;
    QComboBox *popup_policy = nullptr;
    QCheckBox *btn_log = nullptr;
    QLabel *label_pathurl = nullptr;
    QLineEdit *pathurl = nullptr;
    QLabel *label_update = nullptr;
    QComboBox *popup_update = nullptr;
    QLabel *label_count = nullptr;
    QPushButton *btn_read = nullptr;
    QLabel *label_addresses = nullptr;
    QStackedWidget *tabview = nullptr;
    // Holds a PullDownButton whose menu is rebuilt at each opening.
    QToolButton *popup_add = nullptr;
    QLineEdit *field_add = nullptr;
    QToolButton *btn_add_address = nullptr;
    QToolButton *btn_deleteItems = nullptr;
    QToolButton *btn_import = nullptr;
    LibrarySheet *addWindow = nullptr;
    QLineEdit *field_newlistName = nullptr;
    QLineEdit *field_newlistTablename = nullptr;
    QComboBox *popup_newlistType = nullptr;
    QLineEdit *field_newlistPathURL = nullptr;
    QPushButton *btn_newlistBrowse = nullptr;
    QLabel *field_newlistError = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Bound to m_logic.changed; it brings the widgets up to the logic's state.
    void refresh();
    void rebuildAddMenu();
    // Rows of the contents or the address table, depending on the list selected.
    QList<int> selectedTableRows() const;

    // Held by value, so it is destroyed before the QWidget base deletes the child widgets.
    TRVListsPaneLogic m_logic;
    LibraryTableModel *m_listsModel = nullptr;
    LibraryTableModel *m_addressesModel = nullptr;
    LibraryTableModel *m_containersModel = nullptr;
    // The rows at the last refresh, compared with the logic's to choose between a reload and a
    // repaint.
    QList<TRVList::Ptr> m_shownLists;
    // True while refresh() runs; selection changes are then not reported to m_logic.
    bool m_refreshing = false;
};
