// The bandwidth pane over the configuration's pipes: adding and removing
// pipes and queues, the references containers keep, the detail box and the
// values it writes.
#include "configurator/ui/panes/TRVMainDummynetViewController.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/panes/TRVDummynetEditor.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVOutboundContainer.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/UserDefaults.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace {

// Makes a pipe of speed 10 holding one queue of weight 50 for each number given, in that order.
// The tests below compare against these values, for instance "10" in the speed field and "50%" in
// the weight counter.
TRVPipe::Ptr pipe(int number, QList<int> queues = {})
{
    TRVPipe::Ptr p = TRVPipe::makePipe(number, 10, true);
    for (int q : queues)
        p->queues.append(TRVPipe::makeQueue(q, 50));
    return p;
}

// Turns the objects into names such as "Pipe 1" and keeps the list's order, so that a comparison
// checks position as well as number.
QStringList numbers(const QList<TRVPipe::Ptr> &objects)
{
    QStringList out;
    for (const auto &o : objects)
        out.append(o->name());
    return out;
}

} // namespace

// Qt Test runs each private slot as a test of its own, apart from init and cleanup, which it calls
// before and after every one of them.
class DummynetPaneTest : public QObject {
    Q_OBJECT

private slots:
    // The configuration is shared by the whole process, so it is emptied on both sides of a test.
    // The default is written here because init runs before the test body makes its pane.
    void init()
    {
        firewallModel().clearConfiguration();
        userDefaults().setObject(QStringLiteral("DoNotDisplayTipForDummynetConf"), true);
    }
    void cleanup() { firewallModel().clearConfiguration(); }

    void addingAPipeTakesTheFirstFreeNumberAtTheEnd()
    {
        // Numbers 1 and 3 are taken, which leaves 2 as the first free one. The new pipe gets that
        // number but is appended, so the expected order is 1, 3, 2 and not sorted.
        allPipes() = {pipe(1, {1}), pipe(3)};
        TRVMainDummynetViewController pane;
        pane.outlineView->expandAll();
        // Opens the detail box on Pipe 1 first; otherwise the later check that adding hides the
        // box would pass without the add having done anything.
        pane.selectObject(allPipes().first());
        QVERIFY(!pane.controls->isHidden());
        pane.btn_Add->click();
        QCOMPARE(numbers(allPipes()), (QStringList{"Pipe 1", "Pipe 3", "Pipe 2"}));
        const TRVPipe::Ptr added = allPipes().last();
        // The values a pipe starts with when it is added by the button; they differ from those of
        // the helper above, which gives speed 10.
        QCOMPARE(added->info(), QStringLiteral("1Mbit/s"));
        QCOMPARE(added->slotCount, 50);
        QCOMPARE(added->delay, 0);
        QCOMPARE(added->lossrate, 0);
        QVERIFY(pane.controls->isHidden());
        QCOMPARE(pane.pipesTreeController->rowCount(), 3);
        // Pipe 1 was expanded before the click and must still be, so adding a row may not fold the
        // tree.
        QVERIFY(pane.outlineView->isExpanded(pane.pipesTreeController->index(0, 0)));
    }

    void queuesAreAddedOnlyToOneSelectedPipe()
    {
        allPipes() = {pipe(1, {1, 2}), pipe(3, {3})};
        TRVMainDummynetViewController pane;
        // The text of the whole dummynet file serves as a snapshot: comparing it notices a queue
        // added to either pipe, not just to the selected one.
        const QString before = dummynetFileText(allPipes());
        const QModelIndex pipe1 = pane.pipesTreeController->index(0, 0);
        const QModelIndex pipe3 = pane.pipesTreeController->index(1, 0);
        const QModelIndex queue1 = pane.pipesTreeController->index(0, 0, pipe1);
        // Selections that do not name exactly one pipe. The index of queue 1 is taken relative to
        // its parent row, since queues are children of their pipe.
        const struct {
            const char *what;
            QModelIndexList rows;
        } refused[] = {
            {"no row", {}},
            {"two rows", {pipe1, pipe3}},
            {"a queue", {queue1}},
        };
        for (const auto &c : refused) {
            pane.outlineView->clearSelection();
            // Rows are added one by one to an emptied selection, and the Rows flag widens each
            // index to all columns of its row.
            for (const QModelIndex &row : c.rows)
                pane.outlineView->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // Proves that the pane sees the intended selection, so that the refusal below is due
            // to its kind and not to a selection that never arrived.
            QCOMPARE(pane.selectedObjects().size(), c.rows.size());
            QVERIFY2(!pane.btn_AddQueue->isEnabled(), c.what);
            // A disabled button ignores clicks, so the method is called directly: it has to refuse
            // by itself as well.
            pane.addNewQueue();
            QVERIFY2(dummynetFileText(allPipes()) == before, c.what);
        }

        pane.selectObject(allPipes()[0]);
        QVERIFY(pane.btn_AddQueue->isEnabled());
        pane.btn_AddQueue->click();
        // Queue numbers are counted over all pipes. Pipe 1 holds 1 and 2 and pipe 3 holds 3, so
        // the new queue in Pipe 1 becomes Queue 4, although 3 is not used within that pipe.
        const TRVPipe::Ptr queue = allPipes()[0]->queues.last();
        QCOMPARE(queue->name(), QStringLiteral("Queue 4"));
        QCOMPARE(queue->info(), QStringLiteral("weight: 50"));
        QCOMPARE(queue->slotCount, 50);
        QCOMPARE(queue->lossrate, 0);
        // The pipe stays selected after the add, so a further queue can be added to it without
        // selecting it again.
        QCOMPARE(pane.selectedObjects(), QList<TRVPipe::Ptr>{allPipes()[0]});
    }

    void removingClearsOnlyReferencesThatNoLongerAnswer()
    {
        // Pipe 1 holds queue 1, pipe 2 holds queue 2; a table of references
        // and whether each survives removing pipe 2 (with queue 2), then
        // queue 1.
        const struct {
            // A positive reference means the pipe of that number and a negative one the queue: 2
            // is pipe 2, -2 is queue 2.
            qlonglong reference;
            bool afterPipe2;
            bool afterQueue1;
        } cases[] = {
            {2, false, false},    // the removed pipe
            {-2, false, false},   // the removed pipe's queue
            {1, true, true},      // a remaining pipe
            {-1, true, false},    // a queue that stays, then goes
            {7, false, false},    // never existed
        };
        allPipes() = {pipe(1, {1}), pipe(2, {2})};
        auto service = TRVService::make(QStringLiteral("web"), {QStringLiteral("80")}, std::nullopt, std::nullopt, std::nullopt, false);
        QList<TRVInboundContainer::Ptr> inbound;
        QList<TRVOutboundContainer::Ptr> outbound;
        // Every reference is tried in both directions, as the upload of an inbound container and
        // the download of an outbound one. The extra lists hold the same objects as the model, so
        // index i leads from a case to its two containers.
        for (const auto &c : cases) {
            auto in = TRVInboundContainer::make(service);
            in->upload = c.reference;
            auto out = TRVOutboundContainer::make(service);
            out->download = c.reference;
            allInboundContainers().append(in);
            allOutboundContainers().append(out);
            inbound.append(in);
            outbound.append(out);
        }
        TRVMainDummynetViewController pane;
        pane.selectObject(allPipes()[1]);
        // Removing pipe 2 takes queue 2 along. The references are then held against what is left,
        // pipe 1 and queue 1: 1 and -1 stay, while 2, -2 and also 7, which never had a target,
        // lose their value.
        pane.btn_Remove->click();
        QCOMPARE(numbers(allPipes()), QStringList{"Pipe 1"});
        for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
            QCOMPARE(inbound[i]->upload.has_value(), cases[i].afterPipe2);
            QCOMPARE(outbound[i]->download.has_value(), cases[i].afterPipe2);
        }
        pane.outlineView->expandAll();
        pane.selectObject(allPipes()[0]->queues[0]);
        // With a queue selected the same button removes just that queue. Pipe 1 remains, so
        // reference 1 survives and -1 is cleared.
        pane.btn_Remove->click();
        QCOMPARE(numbers(allPipes()), QStringList{"Pipe 1"});
        QVERIFY(allPipes()[0]->queues.isEmpty());
        for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i)
            QCOMPARE(inbound[i]->upload.has_value(), cases[i].afterQueue1);
    }

    void detailFollowsTheSelection()
    {
        // Delay, loss and unit of Pipe 1 get values of their own, so that the checks below cannot
        // be met by the widgets' initial state or by Pipe 2.
        allPipes() = {pipe(1, {1}), pipe(2)};
        allPipes()[0]->delay = 20;
        allPipes()[0]->lossrate = 5;
        allPipes()[0]->setUnit(QStringLiteral("Kbit/s"));
        TRVMainDummynetViewController pane;
        pane.selectObject(allPipes()[0]);
        QVERIFY(!pane.controls->isHidden());
        // The box has one page for pipes and one for queues, and the kind of the selected object
        // decides which is in front.
        QCOMPARE(pane.tabview->currentIndex(), int(TRVMainDummynetViewController::pipeTab));
        QCOMPARE(pane.label_name->text(), QStringLiteral("Pipe 1"));
        QCOMPARE(pane.field_speed->text(), QStringLiteral("10"));
        QCOMPARE(pane.popup_unit->currentText(), QStringLiteral("Kbit/s"));
        QCOMPARE(pane.counter_slots->text(), QStringLiteral("50"));
        // The counters add the unit to the stored number: a delay of 20 reads "20ms" and a loss
        // rate of 5 reads "5%".
        QCOMPARE(pane.counter_delay->text(), QStringLiteral("20ms"));
        QCOMPARE(pane.counter_loss->text(), QStringLiteral("5%"));
        // Loading the detail writes nothing back.
        QCOMPARE(allPipes()[0]->delay, 20);

        pane.selectObject(allPipes()[0]->queues[0]);
        // Going from a pipe to its queue switches the page and fills the queue's own widgets. The
        // weight of 50 is shown here as "50%", whereas the queue's info text says "weight: 50".
        QCOMPARE(pane.tabview->currentIndex(), int(TRVMainDummynetViewController::queueTab));
        QCOMPARE(pane.label_name->text(), QStringLiteral("Queue 1"));
        QCOMPARE(pane.counter_queueWeight->text(), QStringLiteral("50%"));
        QCOMPARE(pane.counter_queueSlots->text(), QStringLiteral("50"));
        QCOMPARE(pane.counter_queueLoss->text(), QStringLiteral("0%"));

        // This selects at least both pipes, and with more than one object there is no single
        // detail to show, so the box hides.
        pane.outlineView->selectAll();
        QVERIFY(pane.controls->isHidden());
    }

    void speedFieldTakesOnlyUsableSpeeds()
    {
        // Four digits pass and five do not, zero is refused, and a leading plus sign needs a digit
        // after it. Empty text is acceptable, so that the field can be cleared while a new speed
        // is typed.
        const struct {
            const char *text;
            bool taken;
        } cases[] = {{"12345", false}, {"0", false}, {"abc", false}, {"", true}, {"+12", true}, {"9999", true}, {"+", false}};
        TRVBandWidthFormatter formatter;
        for (const auto &c : cases) {
            QString text = QString::fromLatin1(c.text);
            int pos = 0;
            // Anything but Acceptable counts as not taken, so the table does not tell Invalid from
            // Intermediate.
            QCOMPARE(formatter.validate(text, pos) == QValidator::Acceptable, c.taken);
        }

        allPipes() = {pipe(1)};
        TRVMainDummynetViewController pane;
        pane.show();
        pane.selectObject(allPipes()[0]);
        pane.field_speed->setFocus();
        pane.field_speed->selectAll();
        // With the whole text selected, one Backspace empties the field.
        QTest::keyClick(pane.field_speed, Qt::Key_Backspace);
        QCOMPARE(pane.field_speed->text(), QString());
        QCOMPARE(allPipes()[0]->speed(), QStringLiteral("10"));   // an empty speed is never stored
        // The fifth key is refused as it is typed, which leaves "1234". The model has that speed
        // already, without Return and without the field losing the keyboard.
        QTest::keyClicks(pane.field_speed, QStringLiteral("12345"));
        QCOMPARE(pane.field_speed->text(), QStringLiteral("1234"));
        QCOMPARE(allPipes()[0]->speed(), QStringLiteral("1234"));
        pane.field_speed->clear();
        // Clearing by code does not end the editing, so the signal is sent by hand. The field then
        // falls back to the last stored speed, 1234, instead of staying empty.
        emit pane.field_speed->editingFinished();
        QCOMPARE(pane.field_speed->text(), QStringLiteral("1234"));
    }

    void editsEndUpInTheDummynetFileWithoutAnyUpdateNotice()
    {
        allPipes() = {pipe(1, {1})};
        int notices = 0;
        // The observer counts through a reference to a local variable. The token is declared after
        // `notices`, so it is destroyed first and the reference cannot dangle.
        auto token = firewallModel().modified().observe([&] { ++notices; });
        TRVMainDummynetViewController pane;
        pane.outlineView->expandAll();
        pane.selectObject(allPipes()[0]);
        pane.popup_unit->setCurrentText(QStringLiteral("Kbit/s"));
        // Setting a slider by code goes through the same value change as dragging it, so each line
        // here must reach Pipe 1 in the model.
        pane.slider_slots->setValue(20);
        pane.slider_delay->setValue(30);
        pane.slider_loss->setValue(5);
        QCOMPARE(pane.counter_delay->text(), QStringLiteral("30ms"));
        // Selecting the queue moves the detail box to another object; the edits made to Pipe 1
        // have to survive that, as the file text below shows.
        pane.selectObject(allPipes()[0]->queues[0]);
        pane.slider_queueWeight->setValue(70);
        pane.slider_queueSlots->setValue(10);
        pane.slider_queueLoss->setValue(100);
        QCOMPARE(pane.counter_queueWeight->text(), QStringLiteral("70%"));
        // The second column of the tree holds the info text, and it must follow the slider at
        // once, without the tree being loaded again by the test.
        QCOMPARE(pane.pipesTreeController->item(0)->child(0, 1)->text(), QStringLiteral("weight: 70"));
        pane.clickAddNewPipe();
        // A queue's line follows its pipe's and names it, and no line break ends the text. Loss is
        // a percentage in the pane and a fraction in the file: 5 becomes plr 0.05 and 100 becomes
        // plr 1. The last line shows the values of the pipe just added.
        QCOMPARE(dummynetFileText(allPipes()),
                 QStringLiteral("pipe 1 config bw 10Kbit/s queue 20 delay 30 plr 0.05\n"
                                "queue 1 config pipe 1 weight 70 queue 10 plr 1\n"
                                "pipe 2 config bw 1Mbit/s queue 50 delay 0 plr 0"));
        token = {};
        // Neither the edits nor the added pipe may announce a change of the model.
        QCOMPARE(notices, 0);
    }

    void helpOpensTheDummynetSection()
    {
        QStringList opened;
        helpEntries() = {{QStringLiteral("dummynet"), {QStringLiteral("t"), QStringLiteral("x")}}};
        // The presenter is replaced by one that notes the key, so no window opens. It refers to
        // the local list, which is why it is taken out again before the function ends.
        helpPresenter() = [&](const QString &key) { opened.append(key); };
        TRVMainDummynetViewController pane;
        pane.btn_help->click();
        QCOMPARE(opened, QStringList{"dummynet"});
        helpPresenter() = nullptr;
        helpEntries().clear();
    }
};

TARVO_QTEST_MAIN(DummynetPaneTest)
#include "DummynetPaneTest.moc"
