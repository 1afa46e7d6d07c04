/*
 * Declares two Qt widgets for inbound firewall policy: one edits a whole service container, the
 * other the main policy row. Each pairs the shared container it was built with and a logic object,
 * and keeps its widget pointers public so that other code can reach them. The container widget
 * also holds an editor side and an options side in one splitter and moves between them through an
 * animated width property.
 */
#pragma once
#include "configurator/engine/editors/TRVInboundControls.h"

#include "configurator/engine/process/ViewSeams.h"

#include <QWidget>

class MenuComboBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPropertyAnimation;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;

// The controls of an inbound service container (also of a hidden service,
// above its knocking pane). The options slide in over the editor.
class TRVInboundEditorControlsViewController : public QWidget, public TRVInboundEditorControlsSeam {
    Q_OBJECT
    // Width of the editor side of the split; 0 shows only the options.
    Q_PROPERTY(int editorWidth READ editorWidth WRITE setEditorWidth)
public:
    explicit TRVInboundEditorControlsViewController(std::shared_ptr<TRVContainer> container,
                                                    QWidget *parent = nullptr);

    // Overrides the engine's seam, so code that holds just a TRVInboundEditorControlsSeam can get
    // at the policy control as a plain QWidget.
    QWidget *policyPopup() const override;

    std::shared_ptr<TRVContainer> container;
    QComboBox *popup_Policy = nullptr;
    QCheckBox *btn_Log = nullptr;
    QCheckBox *btn_notify = nullptr;
    QPushButton *btn_Options = nullptr;
    QPushButton *btn_OptionsBack = nullptr;
    QStackedWidget *tabview = nullptr;
    QSplitter *splitview = nullptr;
    QWidget *view_left = nullptr;
    QWidget *view_right = nullptr;
    QListView *addressesContainersTableView = nullptr;
    QStandardItemModel *addressesContainersArrayController = nullptr;
    QToolButton *popup_addGroupOrList = nullptr;
    QMenu *menu_addGroupOrList = nullptr;
    QToolButton *btn_removeGroupOrList = nullptr;
    QComboBox *popup_log = nullptr;
    QLabel *label_log = nullptr;
    QComboBox *popup_notifications = nullptr;
    QLabel *label_notifications = nullptr;
    QComboBox *popup_filteringType = nullptr;
    QCheckBox *btn_traffic = nullptr;
    QCheckBox *btn_adaptive = nullptr;
    QLineEdit *adaptive_conns = nullptr;
    QLineEdit *adaptive_secs = nullptr;
    QPushButton *btn_AddRule = nullptr;
    QPushButton *btn_DelRule = nullptr;
    MenuComboBox *popup_upload = nullptr;
    QLabel *label_upload = nullptr;
    MenuComboBox *popup_download = nullptr;
    QLabel *label_download = nullptr;

    TRVInboundControls &logic() { return m_logic; }
    void refreshControls();
    void buildAddMenu();
    void showOptionsView();
    void showEditorView();
    QPropertyAnimation *splitAnimation() const { return m_animation; }

    // Qt animations reach a property by its name, so this pair must stay in step with the
    // Q_PROPERTY line above.
    int editorWidth() const;
    void setEditorWidth(int width);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void animateEditorWidth(int width, bool towardsOptions);
    // Held by value, so it lives as long as the widget; a reference taken from logic() must not
    // outlive it.
    TRVInboundControls m_logic;
    QPropertyAnimation *m_animation = nullptr;
    bool m_optionsShown = false;
};

// The controls of the main inbound policy row.
class TRVInboundPolicyViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVInboundPolicyViewController(std::shared_ptr<TRVContainer> container, QWidget *parent = nullptr);

    std::shared_ptr<TRVContainer> container;
    QComboBox *popup = nullptr;
    QCheckBox *log = nullptr;

private:
    // Has no public accessor, unlike the logic of the container widget above.
    TRVInboundPolicyControls m_logic;
};
