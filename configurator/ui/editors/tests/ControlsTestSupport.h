#pragma once
// What the editors' tests share: a rules pane that records what it was
// asked, a counter of the model's announced changes, and the clean slate
// after a test.
#include "configurator/engine/editors/ControlsSteps.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVContainer.h"
#include "model/state/FirewallModel.h"

#include <QCoreApplication>
#include <QObject>
#include <QWidget>
#include <QSet>
#include <memory>

class FakeRulesView : public QObject, public TRVRulesViewSeam {
public:
    explicit FakeRulesView(std::shared_ptr<TRVContainer> container = nullptr) : container(std::move(container)) {}
    std::shared_ptr<TRVContainer> container;
    QSet<int> selectedRows;
    int reloads = 0;
    void reloadRules() override { ++reloads; }
    TRVRuleList selectedRules() const override
    {
        TRVRuleList selected;
        for (int i = 0; container && i < container->rules.size(); ++i)
            if (selectedRows.contains(i))
                selected << container->rules[i];
        return selected;
    }
};

// A fresh fake rules pane as the container editor's (editorRulesPane());
// the caller keeps it.
inline std::shared_ptr<FakeRulesView> installFakeRulesView(std::shared_ptr<TRVContainer> container = nullptr)
{
    auto view = std::make_shared<FakeRulesView>(std::move(container));
    editorRulesPane().set(view);
    return view;
}

// Counts the process model's announced changes while it lives.
class NeedsUpdateCounter {
public:
    NeedsUpdateCounter() : m_observer(firewallModel().modified().observe([this] { ++count; })) {}
    int count = 0;

private:
    ModelChanges::Observer m_observer;
};

inline QStringList ruleTexts(const TRVContainer &container)
{
    QStringList texts;
    for (const auto &rule : container.rules)
        texts << (rule ? rule->pfText() : QStringLiteral("<null>"));
    return texts;
}

// Closes an open rule editor and forgets what an editor test may have left
// (the container editor's panes, the NAT containers), so the next test
// starts with none of it.
inline void forgetEditorState()
{
    closeRuleEditor();
    editorRulesPane().clear();
    editorControlsPane().clear();
    allNATContainers().clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
