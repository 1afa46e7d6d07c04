#pragma once
#include "configurator/engine/panes/TRVContainersList.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/ui/editors/RowDrag.h"
#include "model/state/AppNotifications.h"
#include "model/state/ModelChanges.h"

#include <QWidget>

class PaneHost;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;
class ServiceMenuStyle;
class TRVContainerEditorViewController;
class TRVTableView;

// The rows of a containers list: image and name (coloured, bold or italic
// as the row asks) and the action image, dragged under the private
// container-row type.
class TRVContainersTableModel : public RowDragTableModel {
    Q_OBJECT
public:
    explicit TRVContainersTableModel(TRVContainersList &list, QObject *parent = nullptr);

    void rowChanged(int row);
    void allRowsChanged();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    TRVContainersList &m_list;
};

// The pane of the five rule sections (the shown pane): the containers of
// its kind on the left, the editor of the one selected container on the
// right (the pane holds it). The logic is TRVContainersList.
class TRVMainContainersListController : public QWidget, public TRVMainContainersListSeam {
    Q_OBJECT
public:
    explicit TRVMainContainersListController(std::optional<ContainersListType> kind, QWidget *parent = nullptr);
    ~TRVMainContainersListController() override;

    TRVContainersList &list() { return m_list; }

    void reloadContainers() override;
    void selectUnmanagedOpenPorts() override;

    void selectionChanged();
    void rebuildAddServiceMenu();
    void clickPopupAddContainer(QAction *item);
    void clickAddCustomContainer(int itemIndex);
    void clickAddNATClientContainer();
    void setNAT();
    void clickDeleteContainer();
    // Stops observing the ports and stops the monitor (the pane leaves).
    void viewWillDisappear();

    // Selects these rows (the table's selection, as a click would).
    void selectRows(const QList<int> &rows);
    // The list's width; the pane's width while no editor is shown.
    int dividerPosition() const;
    // The editor of the selected container, while one is shown.
    TRVContainerEditorViewController *editor() const { return m_editor.get(); }

    static constexpr int kListWidth = 250;
    static constexpr int kEditorMinimumWidth = 350;

    QSplitter *splitview = nullptr;
    QWidget *listView = nullptr;
    PaneHost *viewEditor = nullptr;
    QLabel *viewTitle = nullptr;
    TRVTableView *containersTableView = nullptr;
    TRVContainersTableModel *containersModel = nullptr;
    QPushButton *btn_Delete = nullptr;
    QPushButton *btn_Add = nullptr;
    QToolButton *popup_Add = nullptr;
    QMenu *popup_AddMenu = nullptr;
    QCheckBox *btn_nat = nullptr;
    QToolButton *popup_custom = nullptr;
    QMenu *popup_customMenu = nullptr;

protected:
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void viewDidLoad();
    void showReloadedRows();
    void showTip();
    void showContainerEditor();
    void closeEditor();
    void moveDivider(std::optional<int> listWidth);
    QList<int> selectedRows() const;

    TRVContainersList m_list;
    std::shared_ptr<TRVContainerEditorViewController> m_editor;
    // Edits made in the container editor change a row's icon or text.
    ModelChanges::Observer m_editsObserver;
    std::optional<int> m_listWidth;
    bool m_left = false;
    // Draws the add menu's services; the menu owns it.
    ServiceMenuStyle *m_serviceMenuStyle = nullptr;
};
