// The knocking view as a user drives it, offscreen.
#include "KnockTestSupport.h"
#include "knocker/AppDelegate.h"
#include "knocker/TRVPortKnockingViewController.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/tests/KeyPresses.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <semaphore>

namespace {

// Answers alerts in place of the windows, keeping what was shown.
class AlertCatcher {
public:
    // The presenter is shared by the whole program, so the previous one is kept and put back by
    // the destructor. The replacement holds a pointer to this object, which must therefore outlive
    // whatever may still raise an alert.
    AlertCatcher()
    {
        m_saved = alertPresenter();
        alertPresenter() = [this](TRVAlert &alert) {
            alerts << alert;
            return 0;
        };
    }
    ~AlertCatcher() { alertPresenter() = m_saved; }
    QList<TRVAlert> alerts;

private:
    AlertPresenter m_saved;
};

// Reads what the table displays, top to bottom, so the tests compare what the user sees and not
// the model's raw steps. An empty step, for example, appears as "?".
QStringList column(const QTableView *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        texts << table->model()->index(row, column).data().toString();
    return texts;
}

// Replaces the field's text as a user would, key by key.
void type(QLineEdit *field, const QString &text)
{
    // Key events pass through the field's own input checks, which setText would not do. With an
    // empty text only the Backspace acts, and the field ends up blank.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

} // namespace

TEST(KnockingView, AKeyFillsThePortsAndTheSteps)
{
    TRVPortKnockingViewController view;
    // A good host clears the error mark at once, but Knock stays off because ports and steps are
    // still missing.
    type(view.label_ip, QStringLiteral("192.0.2.10"));
    EXPECT_TRUE(view.image_ip_error->isHidden());
    EXPECT_FALSE(view.btn_knock->isEnabled());

    // Pasted.
    view.field_key->setFocus();
    // One insertion brings the whole key, and no Return follows, so the change of text alone has
    // to trigger the decoding. Its last part has eight digits and gives four steps.
    view.field_key->insert(QStringLiteral("15530.17500.21450.27143716"));
    EXPECT_EQ(view.field_portA->text(), "7000");
    EXPECT_EQ(view.field_portB->text(), "8000");
    EXPECT_EQ(view.field_portC->text(), "9000");
    EXPECT_EQ(column(view.tableview_seq, 0), QStringList({"B3", "A2", "C1", "A4"}));
    EXPECT_EQ(column(view.tableview_seq, 1).first(), "Knock port B for 3 times");
    EXPECT_TRUE(view.btn_knock->isEnabled());

    // Typed key by key: decoded whenever it has four parts.
    view.field_key->clear();
    QStringList rowsSeen;
    for (const QChar c : QStringLiteral("1750.3720.5670.1526")) {
        QTest::keyClick(view.field_key, c.toLatin1());
        // One entry per key press, so an index here is a position in the typed key. The third dot
        // is at 14, and the digits 1, 5, 2, 6 follow at 15 to 18.
        rowsSeen << column(view.tableview_seq, 0).join(' ');
    }
    EXPECT_EQ(view.field_portA->text(), "1000");
    EXPECT_EQ(column(view.tableview_seq, 0), QStringList({"A3", "B2"}));
    // Until the third dot the pasted steps stayed; then they follow the typing.
    EXPECT_EQ(rowsSeen[13], "B3 A2 C1 A4");
    EXPECT_EQ(rowsSeen[14], "");
    // A single digit is half a step and shows as an unreadable row until its partner arrives: "1"
    // gives "?", and "15" gives A3.
    EXPECT_EQ(rowsSeen[15], "?");
    EXPECT_EQ(rowsSeen[16], "A3");
    EXPECT_EQ(rowsSeen[17], "A3 ?");

    // An empty last part empties the steps; Return decodes too.
    view.field_key->setText(QStringLiteral("1750.3720.5670."));
    QTest::keyClick(view.field_key, Qt::Key_Return);
    EXPECT_EQ(view.tableview_seq->model()->rowCount(), 0);
    // Host and ports are still good; the missing steps alone switch Knock off.
    EXPECT_FALSE(view.btn_knock->isEnabled());
}

TEST(KnockingView, StepsByHandAndTheRule)
{
    TRVPortKnockingViewController view;
    EXPECT_EQ(view.knocktimes(), 2);
    EXPECT_EQ(view.label_times->text(), "for 2 times");
    view.stepper->setValue(12);
    // The stepper keeps to 1 through 9, so a step's count stays one digit: 12 becomes 9, and 0
    // becomes 1 further down.
    EXPECT_EQ(view.knocktimes(), 9);
    EXPECT_EQ(view.label_times->text(), "for 9 times");
    view.stepper->setValue(0);
    EXPECT_EQ(view.knocktimes(), 1);

    type(view.label_ip, QStringLiteral("192.0.2.10"));
    type(view.field_portA, QStringLiteral("1111"));
    type(view.field_portB, QStringLiteral("2222"));
    type(view.field_portC, QStringLiteral("70000")); // the formatter stops at 7000
    EXPECT_EQ(view.model().ports(), QStringList({"1111", "2222", "7000"}));

    view.popup_port->setCurrentText(QStringLiteral("C"));
    view.stepper->setValue(4);
    QTest::mouseClick(view.btn_add, Qt::LeftButton);
    // One step: the protected side's rules need two.
    EXPECT_FALSE(view.btn_knock->isEnabled());
    view.popup_port->setCurrentText(QStringLiteral("A"));
    view.stepper->setValue(1);
    view.clickAddNewTask();
    view.clickAddNewTask();
    // The same step may be added twice, and new steps go to the end. The button and the direct
    // call lead to the same result.
    EXPECT_EQ(column(view.tableview_seq, 0), QStringList({"C4", "A1", "A1"}));
    EXPECT_TRUE(view.btn_knock->isEnabled());

    // The error mark and the button follow the host.
    const std::pair<const char *, bool> hosts[] = {
        {"2001:db8::1", false}, {"server.example", false}, {"192.0.2.0/24", false}, {"", false}, {"198.51.100.3", true}};
    // Ports and steps stay valid during the loop, so the host alone decides, and the mark and the
    // button must agree each time. The good host comes last because the checks below start from an
    // enabled button.
    for (const auto &[host, good] : hosts) {
        type(view.label_ip, QString::fromLatin1(host));
        EXPECT_EQ(view.image_ip_error->isHidden(), good) << host;
        EXPECT_EQ(view.btn_knock->isEnabled(), good) << host;
    }
    // Port B now equals port A, which the rule refuses; restoring 2222 must bring the button back
    // without touching anything else.
    type(view.field_portB, QStringLiteral("1111"));
    EXPECT_FALSE(view.btn_knock->isEnabled());
    type(view.field_portB, QStringLiteral("2222"));
    EXPECT_TRUE(view.btn_knock->isEnabled());

    // Removing C4 leaves two steps. The later deletion takes several selected rows in one call.
    view.tableview_seq->selectRow(0);
    QTest::mouseClick(view.btn_delete, Qt::LeftButton);
    EXPECT_EQ(column(view.tableview_seq, 0), QStringList({"A1", "A1"}));
    view.tableview_seq->selectAll();
    view.clickDeleteTask();
    EXPECT_TRUE(view.model().sequence().isEmpty());
    EXPECT_FALSE(view.btn_knock->isEnabled());
}

// A press keeps Knock off until the knocks are out, whatever is edited
// meanwhile; then one alert tells how it went.
TEST(KnockingView, ARunKeepsKnockOffUntilItsOutcome)
{
    // Declared before the view and so destroyed after it, which keeps the catcher in place for as
    // long as the view can show an alert.
    AlertCatcher catcher;
    TRVPortKnockingViewController view;
    std::binary_semaphore release(0);
    // Written by the test and read by the sender, which may run on another thread, hence atomic.
    // It changes only between runs.
    std::atomic<bool> failing{false};
    std::atomic<int> knocks{0};
    // The view gets a runner with the real lookup, a sender the test controls and a sleeper that
    // returns at once. The progress callback is the view's own and is handed through, so the bar
    // is driven as in a real run.
    view.setRunnerFactory([&](KnockRunner::Progress progress) {
        return KnockRunner(&KnockRunner::lookUpIPv4,
                           [&](const QString &, int, int times) {
                               // Each knock stops here until the test lets it go, which holds the
                               // run open for the checks and edits made in the middle.
                               release.acquire();
                               ++knocks;
                               return failing ? KnockResult{0, times, QStringLiteral("No buffer space available")}
                                              : KnockResult{times, 0, QString()};
                           },
                           [](std::chrono::microseconds) {}, std::move(progress));
    });
    type(view.label_ip, QStringLiteral("192.0.2.10"));
    // The last part, 152637, gives A3, B2 and C1, hence the maximum of 3 on the progress bar and
    // the three knocks expected later.
    view.field_key->setText(QStringLiteral("1750.3720.5670.152637"));
    view.setkey();
    ASSERT_TRUE(view.btn_knock->isEnabled());

    // The second pass uses the same view, so it also shows that a finished run leaves nothing
    // behind that hinders the next one.
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "sent");
        failing = fail;
        knocks = 0;
        const int alertsBefore = static_cast<int>(catcher.alerts.size());
        QTest::mouseClick(view.btn_knock, Qt::LeftButton);
        EXPECT_FALSE(view.btn_knock->isEnabled());
        EXPECT_TRUE(view.running());
        EXPECT_FALSE(view.progr->isHidden());
        EXPECT_EQ(view.progr->maximum(), 3);
        // The hand-overs all happen; the knocks wait.
        ASSERT_TRUE(testhelpers::waitUntil([&] { return view.progr->value() == 3; }));
        // Both edits would satisfy the rule on their own and make the view judge it again. Knock
        // must stay off all the same, because a run in progress outweighs good inputs.
        type(view.label_ip, QStringLiteral("192.0.2.11"));
        view.clickAddNewTask();
        view.clickKnock(); // a second press does nothing while running
        EXPECT_FALSE(view.btn_knock->isEnabled());
        EXPECT_EQ(catcher.alerts.size(), alertsBefore);
        release.release(3);
        ASSERT_TRUE(testhelpers::waitUntil([&] { return !view.running(); }));
        // The row added during the run makes a fourth step, yet only three knocks go out: a run
        // keeps the steps it had when Knock was pressed. The ignored second press adds no knocks
        // either.
        EXPECT_EQ(knocks, 3);
        EXPECT_TRUE(view.btn_knock->isEnabled());
        EXPECT_TRUE(view.progr->isHidden());
        // Exactly one more alert than before the press, so the second press has not produced one
        // of its own.
        ASSERT_EQ(catcher.alerts.size(), alertsBefore + 1);
        const TRVAlert &alert = catcher.alerts.last();
        if (fail) {
            EXPECT_NE(alert.message, "Done");
            EXPECT_TRUE(alert.informativeText.contains(QLatin1String("Step 1 (A3): 0 of 3 connection attempts sent, No buffer space available.")))
                << alert.informativeText.toStdString();
        } else {
            EXPECT_EQ(alert.message, "Done");
        }
        // Row 3 is the one added during the run. Taking it out and restoring the host gives the
        // next pass the same three steps, without which its maximum of 3 would not hold.
        view.tableview_seq->selectRow(3);
        view.clickDeleteTask();
        type(view.label_ip, QStringLiteral("192.0.2.10"));
    }
}

TEST(KnockingView, TheApplicationHostsTheViewInItsWindow)
{
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    auto *view = delegate.view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->parentWidget(), delegate.mainView());
    delegate.window()->show();
    // The layout settles while events are processed, so the sizes are compared only after this.
    // The view's geometry is relative to its parent, which is why it is held against the parent's
    // rect.
    QApplication::processEvents();
    EXPECT_EQ(view->geometry(), delegate.mainView()->rect());
    EXPECT_EQ(delegate.window()->windowTitle(), "Tarvo Knocker");
}

// The window from the keyboard, as the program shows it: Tab goes on from
// the steps table to the buttons under it, Ctrl+W closes the window and
// Ctrl+Q quits the knocker.
TEST(KnockingView, TheWindowTakesTheUsualKeys)
{
    using namespace keypresses;
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "Ctrl+Q" : "Ctrl+W");
        // Each pass builds its own application object, since the first one ends with its window
        // closed.
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QWidget *window = delegate.window();
        showOnScreen(window);
        ASSERT_TRUE(activate(window));
        TRVPortKnockingViewController *view = delegate.view();
        view->field_key->setFocus();
        view->field_key->insert(QStringLiteral("15530.17500.21450.27143716"));
        // The table needs rows for the Tab check to mean something: a table with cells could keep
        // Tab to itself and move from cell to cell.
        ASSERT_EQ(view->tableview_seq->model()->rowCount(), 4);
        EXPECT_EQ(tabLeaves(view->tableview_seq).toStdString(), "");
        if (quitting) {
            // The key is pressed from inside the helper, so that there is something running to
            // quit; 0 is the result expected of a normal end.
            EXPECT_EQ(runUntilQuit([window] { press(window, Qt::Key_Q, Qt::ControlModifier); }), 0);
        } else {
            press(window, Qt::Key_W, Qt::ControlModifier);
            EXPECT_FALSE(window->isVisible());
        }
    }
}
