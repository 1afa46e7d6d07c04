#pragma once
#include "configurator/engine/panes/TRVGroupsPane.h"
#include "configurator/engine/process/ViewSeams.h"

#include <QLabel>
#include <QWidget>

class LibraryFilterModel;
class LibrarySheet;
class LibraryTableModel;
class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QMimeData;
class QSplitter;
class QToolButton;
class TRVTableView;

// The group's picture, where an image file may be dropped. Like the rest
// of the pane it keeps nothing: the model stores no group image data.
class TRVGroupImageDragAndDropView : public QLabel {
public:
    explicit TRVGroupImageDragAndDropView(QWidget *parent = nullptr);
    // Whether a drop of this data is taken.
    static bool performDragOperation(const QMimeData *data);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

// The groups library pane: the library with its search by address on the
// left, the editor of the selected group on the right, the new-group sheet.
// It only shows; every action goes to TRVGroupsPane.
class TRVMainGroupsViewController : public QWidget, public TRVLibraryPaneSeam {
    Q_OBJECT
public:
    explicit TRVMainGroupsViewController(QWidget *parent = nullptr);
    void selectObject(const std::shared_ptr<TRVObject> &object) override;
    ~TRVMainGroupsViewController() override;

    TRVGroupsPane &pane() { return m_pane; }

    static constexpr int kEditorWidth = 290;
    // Where a dragged divider lands: the pane's width minus this.
    static constexpr int kDraggedEditorWidth = 360;

    QComboBox *searchTypeInGroupAddressPopUp = nullptr;
    QLineEdit *searchInGroupSearchField = nullptr;
    TRVTableView *groupsTableView = nullptr;
    QSplitter *splitview = nullptr;
    QWidget *viewEditor = nullptr;
    QToolButton *btn_Add = nullptr;
    QToolButton *btn_Delete = nullptr;
    QToolButton *btn_help = nullptr;
    TRVGroupImageDragAndDropView *image = nullptr;
    QLineEdit *name = nullptr;
    QLabel *nameAlert = nullptr;
    QLabel *error = nullptr;
    QLineEdit *address = nullptr;
    QLabel *addressAlert = nullptr;
    QLabel *field_error = nullptr;
    QToolButton *addAddress = nullptr;
    QToolButton *removeAddress = nullptr;
    QToolButton *actions = nullptr;
    QAction *item_import = nullptr;
    QAction *item_export = nullptr;
    QComboBox *popupsearchtype = nullptr;
    QLineEdit *complexSearchField = nullptr;
    TRVTableView *addressesTableView = nullptr;
    QMenu *contextualMenu = nullptr;
    QAction *item_cloneGroup = nullptr;
    QMenu *addrsContextualMenu = nullptr;
    QAction *item_copy = nullptr;
    QAction *item_paste = nullptr;
    LibrarySheet *addWindow = nullptr;
    QLineEdit *field_newgroupname = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    // The editor at its place, its divider draggable only while it is open.
    void placeEditor();
    QList<int> selectedAddressRows() const;

    TRVGroupsPane m_pane;
    LibraryTableModel *m_groupsModel = nullptr;
    LibraryFilterModel *m_groupsProxy = nullptr;
    LibraryTableModel *m_addressesModel = nullptr;
    LibraryFilterModel *m_addressesProxy = nullptr;
    bool m_refreshing = false;
    QList<std::shared_ptr<TRVGroup>> m_shownRows;
    const TRVGroup *m_shownGroup = nullptr;
};
