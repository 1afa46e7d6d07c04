#pragma once
#include "RowDrag.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVRule.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class TRVContainer;
class TRVTableView;

// The rows of the rules view: each rule's icon and PF text, dragged under
// the private rule-row type.
class TRVRulesTableModel : public RowDragTableModel {
    Q_OBJECT
public:
    explicit TRVRulesTableModel(QObject *parent = nullptr) : RowDragTableModel(kRuleRowMimeType, parent) {}

    void setRules(const TRVRuleList &rules);
    const TRVRuleList &rules() const { return m_rules; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    TRVRuleList m_rules;
};

// The rules of one container in the container editor (editorRulesPane()):
// a double click opens the rule editor of the selected rule, rows of
// inbound, outbound and custom containers are reordered by dragging.
class TRVRulesView : public QWidget, public TRVRulesViewSeam {
    Q_OBJECT
public:
    explicit TRVRulesView(std::shared_ptr<TRVContainer> container, QWidget *parent = nullptr);

    std::shared_ptr<TRVContainer> container() const { return m_container; }

    // Shows the container's rules as they are now.
    void reloadRules() override;
    // Opens the rule editor for the one selected rule (closing any open one).
    void editSelectedRule();

    // The selected rows, ascending.
    QList<int> selectedRows() const;
    QList<TRVRule::Ptr> selectedRules() const override;

    // What a drag of the rows (ascending) carries: the first row, when it
    // can be moved.
    std::optional<int> startRowDrag(const QList<int> &rows) const;
    // Moves the rule at `from` to the drop row; false when refused.
    bool moveDraggedRule(int from, int dropRow);

    TRVTableView *tableview = nullptr;
    TRVRulesTableModel *rulesModel = nullptr;

private:
    std::shared_ptr<TRVContainer> m_container;
};
