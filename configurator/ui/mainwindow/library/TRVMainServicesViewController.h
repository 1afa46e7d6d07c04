/*
 * Joins a QWidget with the TRVLibraryPaneSeam interface, so a caller that knows only the seam can
 * hand over an object through selectObject. The pane state is a member lent out by pane(), while
 * the widgets are public pointers that code outside the class can drive and read directly.
 */
#pragma once
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/panes/TRVServicesPane.h"

#include <QWidget>

class LibraryFilterModel;
class LibrarySheet;
class LibraryTableModel;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTableWidget;
class QToolButton;
class TRVTableView;

// The services library pane: the library with its port search on the left,
// the editor of the selected service on the right, the add and clone sheet.
// It only shows; every action goes to TRVServicesPane.
class TRVMainServicesViewController : public QWidget, public TRVLibraryPaneSeam {
    Q_OBJECT
public:
    explicit TRVMainServicesViewController(QWidget *parent = nullptr);
    void selectObject(const std::shared_ptr<TRVObject> &object) override;
    ~TRVMainServicesViewController() override;

    // The reference is to a member, so it must not outlive this widget.
    TRVServicesPane &pane() { return m_pane; }

    static constexpr int kEditorWidth = 290;

    QLineEdit *searchfield = nullptr;
    QSplitter *splitview = nullptr;
    QWidget *viewEditor = nullptr;
    TRVTableView *servicesTableView = nullptr;
    QToolButton *btn_Add = nullptr;
    QToolButton *btn_Delete = nullptr;
    QToolButton *btn_help = nullptr;
    QLabel *image = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *descr = nullptr;
    QLabel *nameAlert = nullptr;
    QLabel *error = nullptr;
    QComboBox *popup_protocol = nullptr;
    QLineEdit *port = nullptr;
    QLineEdit *fromport = nullptr;
    QComboBox *popup_porttype = nullptr;
    QToolButton *addPort = nullptr;
    QToolButton *removePort = nullptr;
    QLabel *portAlert = nullptr;
    QTableWidget *portsTableView = nullptr;
    QMenu *contextualMenu = nullptr;
    QAction *item_DuplicateService = nullptr;
    LibrarySheet *addWindow = nullptr;
    QLabel *addWindowLabel = nullptr;
    QLineEdit *field_newservicename = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void tableViewSelectionDidChange();

    // Held by value, so it is destroyed before the QWidget base deletes the child widgets. A child
    // that reaches for the pane while it is being destroyed would find it gone.
    TRVServicesPane m_pane;
    LibraryTableModel *m_model = nullptr;
    LibraryFilterModel *m_proxy = nullptr;
    bool m_refreshing = false;
    // A plain pointer that owns nothing and does not keep the service alive, unlike the shared
    // pointers in m_shownRows.
    const TRVService *m_shownService = nullptr;
    QList<std::shared_ptr<TRVService>> m_shownRows;
};
