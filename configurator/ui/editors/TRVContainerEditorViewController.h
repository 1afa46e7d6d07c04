#pragma once
#include "configurator/engine/editors/ContainerEditorPlan.h"

#include <QWidget>
#include <functional>
#include <memory>

class PaneHost;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class TRVContainer;

// The editor of the container selected in a containers list (the list
// holds it): its image, name and description above the controls pane of
// its kind and, below, its rules, or the knocking pane for a hidden
// service, as containerEditorPlan() says. The editor holds its panes; the
// last editor made is reached through editorControlsPane() and
// editorRulesPane(). Panes of other libraries come from the maker table
// (ContainerEditorPanes.h).
class TRVContainerEditorViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVContainerEditorViewController(std::shared_ptr<TRVContainer> container, QWidget *parent = nullptr);
    ~TRVContainerEditorViewController() override;

    std::shared_ptr<TRVContainer> container() const { return m_container; }
    const ContainerEditorPlan &plan() const { return m_plan; }

    // Runs after a name or description edit changed the container (the
    // list shows the new name).
    std::function<void()> containerEdited;

    void editContainerName();
    void editContainerDescription();
    void showHelp();

    // The controls pane's height.
    int dividerPosition() const;

    QSplitter *splitview = nullptr;
    PaneHost *viewControls = nullptr;
    PaneHost *viewRules = nullptr;
    QLabel *image = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *descr = nullptr;
    QPushButton *btn_help = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadContainer();
    void installControlsView();
    void installRulesView();
    void placeDivider();
    // Changes the container's text and announces it.
    void editText(QString &field, const QString &text);

    std::shared_ptr<TRVContainer> m_container;
    ContainerEditorPlan m_plan;
    std::shared_ptr<QObject> m_controlsPane;
    std::shared_ptr<QObject> m_rulesPane;
    bool m_dividerPlaced = false;
};
