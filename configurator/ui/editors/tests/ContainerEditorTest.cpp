// The container editor's plan and panes, the rules view and the NAT refresh.
#include "ControlsTestSupport.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/editors/ContainerEditorPanes.h"
#include "configurator/engine/editors/ControlsSteps.h"
#include "configurator/engine/editors/ContainerEditorPlan.h"
#include "configurator/engine/editors/RefreshNATContainers.h"
#include "configurator/ui/editors/RowDrag.h"
#include "configurator/engine/editors/RulesViewLogic.h"
#include "configurator/ui/editors/TRVContainerEditorViewController.h"
#include "configurator/ui/editors/TRVRuleEditorWindowController.h"
#include "configurator/ui/editors/TRVRulesView.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVService.h"
#include "model/state/AppNotifications.h"
#include "model/state/Preferences.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "ui/common/PaneHost.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

namespace {

// One service object is shared by every container built from it, in all slots, so tests must not
// change it.
TRVService::Ptr ssh()
{
    static auto service = TRVService::make("SSH", {"22"}, QStringList{"tcp"}, std::nullopt, std::nullopt, false);
    return service;
}

// Sets the string directly without refreshing it, so short labels such as "A" survive. The type
// need not match the text, which lets a test pair "pass in all" with the rdr type.
TRVRule::Ptr rule(const QString &text, RuleType type = RuleType::manual, bool hardcoded = false)
{
    auto made = std::make_shared<TRVRule>();
    made->type = type;
    made->string = text;
    made->isHardcoded = hardcoded;
    return made;
}

QStringList texts(const TRVRuleList &rules)
{
    QStringList out;
    for (const auto &r : rules)
        out.append(r->string);
    return out;
}

// A pane of another library, as a maker gives it.
class StandInPane : public QWidget {
public:
    // Keeps the container it was made for, so the test can check that the editor handed its own
    // container to the maker.
    explicit StandInPane(std::shared_ptr<TRVContainer> c) : container(std::move(c)) {}
    std::shared_ptr<TRVContainer> container;
};

// Makes these rows the whole selection. It clears once and then adds row by row; a clearing flag
// in the loop would leave only the last row selected.
void selectRows(TRVRulesView &view, const QList<int> &rows)
{
    view.tableview->clearSelection();
    for (int row : rows)
        view.tableview->selectionModel()->select(view.rulesModel->index(row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

// The post counter lives as long as the test object and keeps counting across slots, so init()
// resets it, and tests reset it again just before the step they measure.
class ContainerEditorTest : public QObject {
    Q_OBJECT
    NeedsUpdateCounter posts;

private slots:
    void init() { posts.count = 0; }
    // QTest runs cleanup() after a failed slot as well. That matters because a failed check
    // returns from the slot at once and skips whatever would have followed.
    void cleanup() { forgetEditorState(); }

    void planFollowsKindAndFlags()
    {
        auto inbound = TRVInboundContainer::make(ssh(), 0);
        auto hidden = TRVInboundContainer::makeHidden(ssh());
        auto unmanaged = TRVInboundContainer::makeUnmanagedRow();
        auto unmanagedEverything = TRVInboundContainer::makeUnmanagedRow();
        // Sets the hidden and policy flags on top of the unmanaged one to show which wins:
        // controls, rules pane and help stay those of the unmanaged row, and only the minimum
        // drops from 350 to 150.
        unmanagedEverything->isHidden = true;
        unmanagedEverything->isPolicy = true;
        // A plain container with the inbound type but not the inbound class: the plan has to go by
        // the type and must not rely on a cast to TRVInboundContainer.
        auto inboundKindPlain = std::make_shared<TRVContainer>();
        inboundKindPlain->type = ContainerType::inbound;
        auto model = std::make_shared<TRVContainer>();
        auto base = std::make_shared<TRVBaseRuleContainer>();
        auto nat = TRVNATContainer::makeClients();
        auto custom = TRVCustomContainer::make(CustomRuleSubtype::filtering);
        using P = RulesPaneKind;
        // An empty optional of the same type as the plan's controls, so that it can stand in the
        // table and in the last comparison.
        const std::optional<QString> none;
        // One row per kind of container. The divider has no value just where there is no rules
        // pane to divide from; in the other rows it equals the minimum, such as 110 for custom
        // containers.
        struct Case {
            const char *what;
            std::shared_ptr<TRVContainer> container;
            std::optional<QString> controls;
            RulesPaneKind rules;
            std::optional<int> divider;
            int minimum;
            QString help;
            bool editable;
        } cases[] = {
            {"inbound service", inbound, ContainerPanes::inboundControls, P::rulesView, 350, 350, "inboundrules", false},
            {"inbound policy", TRVInboundContainer::makeMainPolicyRow(firewallModel()), ContainerPanes::inboundPolicy, P::rulesView,
             350, 350, "inboundrules", false},
            {"hidden service", hidden, ContainerPanes::inboundControls, P::knocking, 150, 150, "hiddenservices", false},
            {"unmanaged", unmanaged, ContainerPanes::openPorts, P::none, std::nullopt, 350, "unmanagedports", false},
            {"unmanaged wins", unmanagedEverything, ContainerPanes::openPorts, P::none, std::nullopt, 150,
             "unmanagedports", false},
            {"inbound kind, other class", inboundKindPlain, ContainerPanes::inboundControls, P::rulesView, 350, 350,
             "inboundrules", false},
            {"outbound service", TRVOutboundContainer::make(ssh(), 0), ContainerPanes::outboundControls, P::rulesView,
             350, 350, "outboundrules", false},
            {"outbound policy", TRVOutboundContainer::makeMainPolicyRow(firewallModel()), ContainerPanes::outboundPolicy,
             P::rulesView, 350, 350, "outboundrules", false},
            {"base rules", base, ContainerPanes::baseRulesControls, P::rulesView, 350, 350, "baserules", false},
            {"nat", nat, ContainerPanes::natControls, P::rulesView, 350, 350, "natrules", true},
            {"custom", custom, ContainerPanes::customControls, P::rulesView, 110, 110, "customrules", true},
            {"model", model, none, P::rulesView, 350, 350, "", false},
        };
        for (const Case &c : cases) {
            // Each check carries the row's label, since a bare failure inside the loop would not
            // say which container it was about.
            const ContainerEditorPlan plan = containerEditorPlan(c.container.get());
            QVERIFY2(plan.controls == c.controls, c.what);
            QVERIFY2(plan.rules == c.rules, c.what);
            QVERIFY2(plan.divider == c.divider, c.what);
            QVERIFY2(plan.minimum == c.minimum, c.what);
            QVERIFY2(plan.helpKey == c.help, c.what);
            QVERIFY2(plan.editable == c.editable, c.what);
        }
        QCOMPARE(containerEditorPlan(unmanaged.get()).shownName, std::optional<QString>("Unmanaged Open Ports"));
        // A null container must give a plan without controls instead of being dereferenced.
        QCOMPARE(containerEditorPlan(nullptr).controls, none);
    }

    void editorInstallsPanesAndDropsStaleEntries()
    {
        // The registration outlives this slot, so the last line of the test replaces the maker
        // with an empty one.
        registerContainerEditorPane(ContainerPanes::customControls, [](const std::shared_ptr<TRVContainer> &c) {
            return std::shared_ptr<QObject>(makeRegistered<StandInPane>(c));
        });
        auto custom = TRVCustomContainer::make(CustomRuleSubtype::filtering);
        {
            TRVContainerEditorViewController editor(custom);
            editor.resize(700, 600);
            editor.show();
            // The divider position can be checked only after the splitter has been laid out at its
            // real size, so the window has to be exposed first.
            QVERIFY(QTest::qWaitForWindowExposed(&editor));
            auto controls = editorControlsPane().as<StandInPane>();
            QVERIFY(controls);
            QCOMPARE(controls->container, std::shared_ptr<TRVContainer>(custom));
            // The pane in the slot and the pane on screen must be one object, because other code
            // reaches the visible pane through the slot.
            QCOMPARE(editor.viewControls->subview(), controls.get());
            auto rules = editorRulesPane().as<TRVRulesView>();
            QVERIFY(rules);
            QCOMPARE(editor.viewRules->subview(), rules.get());
            // The divider position of the plan for custom containers.
            QCOMPARE(editor.dividerPosition(), 110);
            QVERIFY(!editor.name->isReadOnly());

            // A model container has no controls: the slot lets go of the custom one's.
            TRVContainerEditorViewController modelEditor(std::make_shared<TRVContainer>());
            QVERIFY(editorControlsPane().empty());
            // Only containers whose plan is editable allow a new name, and a model container's
            // plan is not. Its help key is empty, so the help button is off too.
            QVERIFY(modelEditor.name->isReadOnly());
            QVERIFY(!modelEditor.btn_help->isEnabled());

            // The unmanaged row has no rules pane: the slot lets go of the previous one's.
            TRVContainerEditorViewController unmanaged(TRVInboundContainer::makeUnmanagedRow(QStringLiteral("3 open")));
            QVERIFY(editorRulesPane().empty());
            // The name field shows the plan's shown name for the unmanaged row; the "3 open"
            // passed in does not appear there.
            QCOMPARE(unmanaged.name->text(), QStringLiteral("Unmanaged Open Ports"));
            // No maker for the open-ports view here: the area stays empty.
            QCOMPARE(unmanaged.viewControls->subview(), nullptr);
            // The earlier editors keep and show their own panes all along.
            QCOMPARE(editor.viewControls->subview(), controls.get());
            QCOMPARE(editor.viewRules->subview(), rules.get());
            QVERIFY(modelEditor.viewRules->subview());
        }
        // The later editors had already let go of both slots. Destroying the editors, newest
        // first, must not put an older pane back.
        QVERIFY(editorRulesPane().empty());
        QVERIFY(editorControlsPane().empty());
        registerContainerEditorPane(ContainerPanes::customControls, {});
    }

    void editableNameIsAnnouncedAndShown()
    {
        auto custom = TRVCustomContainer::make(CustomRuleSubtype::filtering);
        TRVContainerEditorViewController editor(custom);
        int edits = 0;
        // Counts the editor's own callback, which is separate from the posts counted by posts.
        editor.containerEdited = [&edits] { ++edits; };
        editor.name->setText(QStringLiteral("Web filters"));
        // Setting the text from code does not emit editingFinished, so the handlers are called
        // directly.
        editor.editContainerName();
        editor.descr->setText(QStringLiteral("for the web"));
        editor.editContainerDescription();
        QCOMPARE(custom->name, QStringLiteral("Web filters"));
        QCOMPARE(custom->descr, QStringLiteral("for the web"));
        // One callback for the name and one for the description.
        QCOMPARE(edits, 2);
        QVERIFY(posts.count > 0);

        // Read-only kinds change nothing.
        posts.count = 0;
        // The name SSH comes from the service. Even with other text forced into the read-only
        // field, the handler must neither write it to the container nor post.
        auto inbound = TRVInboundContainer::make(ssh(), 0);
        TRVContainerEditorViewController inboundEditor(inbound);
        QVERIFY(inboundEditor.name->isReadOnly());
        inboundEditor.name->setText(QStringLiteral("other"));
        inboundEditor.editContainerName();
        QCOMPARE(inbound->name, QStringLiteral("SSH"));
        QCOMPARE(posts.count, 0);
    }

    void editDispatch()
    {
        auto inbound = TRVInboundContainer::make(ssh(), 0);
        auto outbound = TRVOutboundContainer::make(ssh(), 0);
        auto nat = TRVNATContainer::makeClients();
        auto custom = TRVCustomContainer::make(CustomRuleSubtype::filtering);
        auto base = std::make_shared<TRVBaseRuleContainer>();
        // For inbound, outbound and NAT containers the listed choice has an empty line to print.
        // In a custom container the rule's type picks the editor, and no value means that nothing
        // opens, as for scrub.
        struct Case {
            std::shared_ptr<TRVContainer> container;
            RuleType type;
            std::optional<RuleEditorChoice> choice;
        } cases[] = {
            {inbound, RuleType::manual, RuleEditorChoice{RuleEditorKind::inbound, ""}},
            {outbound, RuleType::filtering, RuleEditorChoice{RuleEditorKind::outbound, ""}},
            {nat, RuleType::nat, RuleEditorChoice{RuleEditorKind::nat, ""}},
            {custom, RuleType::filtering, RuleEditorChoice{RuleEditorKind::customFiltering, "editing filtering rule"}},
            {custom, RuleType::dummynet, RuleEditorChoice{RuleEditorKind::customDummynet, "editing dummynet rule"}},
            {custom, RuleType::rdr, RuleEditorChoice{RuleEditorKind::customRdr, "editing rdr rule"}},
            {custom, RuleType::set, RuleEditorChoice{RuleEditorKind::customOption, "editing option rule"}},
            {custom, RuleType::manual,
             RuleEditorChoice{RuleEditorKind::customManual, "editing manually typed rule"}},
            {custom, RuleType::scrub, std::nullopt},
            {custom, RuleType::nat, std::nullopt},
            {base, RuleType::filtering, std::nullopt},
        };
        for (const Case &c : cases)
            QCOMPARE(ruleEditorFor(*c.container, c.type), c.choice);

        // Through the view: the line is printed and the editor opens.
        custom->rules = {rule("pass in all", RuleType::rdr), rule("scrub in all", RuleType::scrub),
                         rule("set skip on lo0", RuleType::set, true)};
        // The three rules cover the ways through the view: row 0 has an editor, row 1 is of a type
        // without one, and row 2 has a type with an editor but is hard-coded.
        TRVRulesView view(custom);
        testhelpers::PrintCapture capture;
        selectRows(view, {0});
        view.editSelectedRule();
        // The rdr type decides, although the rule's text says "pass in all".
        QCOMPARE(capture.prints(), QStringList{"editing rdr rule"});
        auto open = ruleEditorWindow().as<TRVRuleEditorWindowController>();
        QVERIFY(open && open->isVisible());
        QCOMPARE(open->kind(), RuleEditorKind::customRdr);

        // Another type closes the open editor and opens nothing; so do a
        // hard-coded rule and two rows.
        for (const QList<int> &rows : {QList<int>{1}, QList<int>{2}, QList<int>{0, 1}}) {
            // Opened anew in each pass, because the pass before left the slot empty and there
            // would be nothing to close.
            openRuleEditor(RuleEditorKind::customRdr, custom, custom->rules.first());
            // Holds on to the window, so its visibility can still be checked after the slot has
            // let go of it.
            auto before = ruleEditorWindow().as<TRVRuleEditorWindowController>();
            QVERIFY(before);
            // Drops what opening the editor may have printed, so the empty check below covers
            // editSelectedRule() alone.
            capture.clear();
            selectRows(view, rows);
            view.editSelectedRule();
            QVERIFY(!before->isVisible());
            QVERIFY(ruleEditorWindow().empty());
            QVERIFY(capture.prints().isEmpty());
        }
    }

    void dropsMoveRulesOfTheirOwnView()
    {
        // Arguments are the row, the drop row and the number of rows. Taking row 1 out first moves
        // the later rows up by one, so a drop at 3 lands at index 2.
        QCOMPARE(moveTargetIndex(1, 3, 4), 2);
        // dropRow is a gap counted before the move, so 4 means below the last of four rows. B from
        // row 1 dropped at 3 lands between C and D, and at 4 it lands last.
        struct Case {
            int from;
            int dropRow;
            QStringList order;
        } cases[] = {
            {1, 3, {"A", "C", "B", "D"}},
            {1, 4, {"A", "C", "D", "B"}},
            {1, 0, {"B", "A", "C", "D"}},
            {3, 4, {"A", "B", "C", "D"}},
        };
        for (const Case &c : cases) {
            auto custom = TRVCustomContainer::make(CustomRuleSubtype::filtering);
            custom->rules = {rule("A"), rule("B"), rule("C"), rule("D")};
            TRVRulesView view(custom);
            posts.count = 0;
            selectRows(view, {c.from});
            // The caller owns the object that mimeData() returns, hence the unique_ptr.
            std::unique_ptr<QMimeData> data(view.rulesModel->mimeData({view.rulesModel->index(c.from, 0)}));
            QVERIFY(data);
            // The row is given with an invalid parent index, which means a drop between top-level
            // rows and not onto one.
            QVERIFY(view.rulesModel->canDropMimeData(data.get(), Qt::MoveAction, c.dropRow, 0, {}));
            QVERIFY(view.rulesModel->dropMimeData(data.get(), Qt::MoveAction, c.dropRow, 0, {}));
            // Both lists are compared because the table model keeps its own: the container must
            // change and the view must be reloaded.
            QCOMPARE(texts(custom->rules), c.order);
            QCOMPARE(texts(view.rulesModel->rules()), c.order);
            // Holds for the last case as well: dropping D back on its own place is accepted and
            // posted although the order stays the same.
            QVERIFY(posts.count > 0);
        }

        auto custom = TRVCustomContainer::make(CustomRuleSubtype::filtering);
        custom->rules = {rule("A", RuleType::manual, true), rule("B"), rule("C")};
        TRVRulesView view(custom);
        // Serves only as the source of a row that comes from another view.
        TRVRulesView other(TRVCustomContainer::make(CustomRuleSubtype::filtering));
        // A hard-coded first row cannot be picked up; several rows move the first.
        selectRows(view, {0, 2});
        // The first selected row decides for the whole drag. Row 0 is hard-coded, so nothing
        // starts, although row 2 could be moved.
        QCOMPARE(view.startRowDrag({0, 2}), std::nullopt);
        QVERIFY(!(view.rulesModel->flags(view.rulesModel->index(0, 0)) & Qt::ItemIsDragEnabled));
        selectRows(view, {1, 2});
        // Only row 1 is carried; row 2 stays selected but does not move along.
        QCOMPARE(view.startRowDrag({1, 2}), std::optional<int>(1));

        // Foreign data, another view's row and a row that no longer exists
        // move nothing and post nothing.
        posts.count = 0;
        // Plain text that looks like a row number: without the private row type it must be
        // ignored.
        QMimeData text;
        text.setText(QStringLiteral("1"));
        // Row 1 exists in this view too, so only the source model tells that the drag belongs
        // elsewhere.
        std::unique_ptr<QMimeData> foreign(makeRowDragData(kRuleRowMimeType, other.rulesModel, 1));
        // Row 7 is past the end of the three rules, as when the list shrank during the drag.
        std::unique_ptr<QMimeData> gone(makeRowDragData(kRuleRowMimeType, view.rulesModel, 7));
        // The right model and a valid row, but under the type of container rows, which a rules
        // table must refuse.
        std::unique_ptr<QMimeData> container(makeRowDragData(kContainerRowMimeType, view.rulesModel, 1));
        for (const QMimeData *data : QList<const QMimeData *>{&text, foreign.get(), gone.get(), container.get()})
            QVERIFY(!view.rulesModel->dropMimeData(data, Qt::MoveAction, 0, 0, {}));
        QCOMPARE(texts(custom->rules), (QStringList{"A", "B", "C"}));
        // Another rule may go above a hard-coded one.
        std::unique_ptr<QMimeData> own(makeRowDragData(kRuleRowMimeType, view.rulesModel, 2));
        // C moves from row 2 to the top. The hard-coded A cannot be dragged itself, yet other
        // rules may push it down.
        QVERIFY(view.rulesModel->dropMimeData(own.get(), Qt::MoveAction, 0, 0, {}));
        QCOMPARE(texts(custom->rules), (QStringList{"C", "A", "B"}));

        // NAT and base-rule containers refuse every drop.
        for (std::shared_ptr<TRVContainer> refusing :
             {std::shared_ptr<TRVContainer>(TRVNATContainer::makeClients()),
              std::shared_ptr<TRVContainer>(std::make_shared<TRVBaseRuleContainer>())}) {
            refusing->rules = {rule("A"), rule("B")};
            TRVRulesView refusingView(refusing);
            posts.count = 0;
            std::unique_ptr<QMimeData> data(makeRowDragData(kRuleRowMimeType, refusingView.rulesModel, 0));
            // Checked twice, since dropMimeData() can be called without asking canDropMimeData()
            // first and has to refuse by itself.
            QVERIFY(!refusingView.rulesModel->canDropMimeData(data.get(), Qt::MoveAction, 2, 0, {}));
            QVERIFY(!refusingView.rulesModel->dropMimeData(data.get(), Qt::MoveAction, 2, 0, {}));
            QCOMPARE(texts(refusing->rules), (QStringList{"A", "B"}));
            QCOMPARE(posts.count, 0);
        }
    }

    void deleteKeepsHardcodedRules()
    {
        // The delete step takes the shown rules pane's selection.
        auto custom = TRVCustomContainer::make(CustomRuleSubtype::filtering);
        custom->rules = {rule("A", RuleType::manual, true), rule("B"), rule("C")};
        auto view = makeRegistered<TRVRulesView>(custom);
        // deleteRuleAndNotify() is given no selection; it reads it from the view in this slot, so
        // the view must be registered before the call.
        editorRulesPane().set(view);
        // With nothing selected the step returns false and leaves the list alone.
        QVERIFY(!deleteRuleAndNotify(firewallModel(), *custom));
        QCOMPARE(texts(custom->rules), (QStringList{"A", "B", "C"}));
        // A is hard-coded and B is not: only B goes, and removing at least one rule is enough for
        // the step to return true.
        selectRows(*view, {0, 1});
        QVERIFY(deleteRuleAndNotify(firewallModel(), *custom));
        QCOMPARE(texts(custom->rules), (QStringList{"A", "C"}));
        // The view's own list must follow, otherwise its row numbers would no longer match the
        // container's.
        QCOMPARE(texts(view->rulesModel->rules()), (QStringList{"A", "C"}));

        auto base = std::make_shared<TRVBaseRuleContainer>();
        base->rules = {rule("A"), rule("B")};
        auto baseView = makeRegistered<TRVRulesView>(base);
        editorRulesPane().set(baseView);
        selectRows(*baseView, {0});
        // Neither rule is hard-coded, so the refusal comes from the container being one of base
        // rules.
        QVERIFY(!deleteRuleAndNotify(firewallModel(), *base));
        QCOMPARE(texts(base->rules), (QStringList{"A", "B"}));
    }

    void reloadShowsTheContainersRules()
    {
        auto outbound = TRVOutboundContainer::make(ssh(), 0);
        outbound->rules = {rule("A")};
        TRVRulesView view(outbound);
        // Replacing the container's list does not reach the view by itself, because the table
        // model holds a list of its own until reloadRules() hands it the new one.
        outbound->rules = {rule("B"), rule("C")};
        view.reloadRules();
        QCOMPARE(texts(view.rulesModel->rules()), (QStringList{"B", "C"}));
        QCOMPARE(view.rulesModel->data(view.rulesModel->index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("C"));
    }

    void refreshRebuildsEveryNATContainer()
    {
        // The NAT preferences are shared by the whole process, so they are saved now and put back
        // at the end.
        const bool wasEnabled = prefNATEnable();
        const QStringList wan = prefNATWan(), lan = prefNATLan();
        auto configuration = natConfiguration();
        auto clients = TRVNATContainer::makeClients();
        // A rule that buildRules() would not produce, so it shows whether this container was
        // rebuilt or left alone.
        clients->rules = {rule("stale")};
        allNATContainers() = {configuration, clients};
        auto shown = makeRegistered<TRVRulesView>(configuration);
        // Registers the view of the configuration container, so the refresh has an open pane to
        // update.
        editorRulesPane().set(shown);

        // These functions return references, so the assignment changes the preference itself. NAT
        // is switched on with one outer and one inner interface before the refresh.
        prefNATEnable() = true;
        prefNATWan() = {QStringLiteral("en0")};
        prefNATLan() = {QStringLiteral("en1")};
        // Starts from an empty list, so any rules found afterwards come from the refresh.
        configuration->rules.clear();
        posts.count = 0;
        refreshNATContainers();
        // Needed besides the next line, which would also pass if both lists were empty.
        QVERIFY(!configuration->rules.isEmpty());
        QCOMPARE(texts(configuration->rules), texts(configuration->buildRules(firewallModel())));
        // The container that is not shown must be rebuilt as well, with its stale rule gone.
        QCOMPARE(texts(clients->rules), texts(clients->buildRules(firewallModel())));
        QCOMPARE(shown->rulesModel->rowCount(), configuration->rules.size());
        QVERIFY(posts.count > 0);

        // Switched off, every NAT container loses its rules, shown at once.
        prefNATEnable() = false;
        refreshNATContainers();
        QVERIFY(configuration->rules.isEmpty());
        QVERIFY(clients->rules.isEmpty());
        // The open view must empty too and not go on showing rules the container no longer has.
        QCOMPARE(shown->rulesModel->rowCount(), 0);

        prefNATEnable() = wasEnabled;
        prefNATWan() = wan;
        prefNATLan() = lan;
        // Has to follow the restored preferences, since the rules are built from them; otherwise
        // the shared configuration would keep the empty list of the switched-off state.
        configuration->rules = configuration->buildRules(firewallModel());
    }
};

TARVO_TEST_PROGRAM(ContainerEditorTest)
{
    // Created before the test object, whose slots build widgets; being a local, it is also
    // destroyed after it.
    QApplication app(argc, argv);
    TestRoot root;
    ContainerEditorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ContainerEditorTest.moc"
