// The main window's widgets offscreen: dispatch, lock, search actions,
// alerts, countdown, tips, search and the display helpers.
#include "FakeScheduler.h"
#include "configurator/engine/startup/AppDelegate.h"
#include "configurator/engine/process/AppUtilities.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/AlertPresenter.h"
#include "configurator/ui/features/TRVProfilesViewController.h"
#include "ui/common/ImageCatalog.h"
#include "configurator/engine/mainwindow/LocalAuthentication.h"
#include "configurator/engine/mainwindow/MainWindowLogic.h"
#include "ui/common/PFTextLabel.h"
#include "ui/common/PaneHost.h"
#include "configurator/engine/mainwindow/PaneTable.h"
#include "configurator/ui/mainwindow/TRVAuthViewController.h"
#include "configurator/ui/mainwindow/TRVBrowserWindowController.h"
#include "configurator/ui/mainwindow/TRVMainControlView.h"
#include "configurator/ui/mainwindow/TRVMainWindowController.h"
#include "configurator/engine/mainwindow/TRVSearchEngine.h"
#include "ui/common/TextCellDelegates.h"
#include "ui/common/WindowKeys.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "model/PFSyntaxColouring.h"
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"
#include "model/TRVService.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

using namespace std::chrono_literals;

namespace {

// The start prompt as a test drives it: what each prompt said, and the
// answers given in turn (granted once none is left); `canAsk` false: no
// prompt can be shown at all.
struct StartPrompts {
    bool canAsk = true;
    QList<LocalAuthenticationOutcome> answers;
    // Gets one entry per evaluatePolicy call, so its size is the number of prompts shown. A prompt
    // refused by canEvaluatePolicy adds nothing here.
    QStringList reasons;
};

// Holds no state of its own: a context made for a second prompt reads on in the same StartPrompts,
// so a list of answers such as notChecked then granted spans several contexts.
class FakeContext : public LocalAuthenticationContext {
public:
    explicit FakeContext(StartPrompts &prompts) : m_prompts(prompts) {}
    bool canEvaluatePolicy(QString *error) override
    {
        // The reason is written for the caller that passed a string for it. unlockMatrix looks for
        // this same text in the alert that ends the program.
        if (!m_prompts.canAsk && error)
            *error = QStringLiteral("no password prompt");
        return m_prompts.canAsk;
    }
    void evaluatePolicy(const QString &reason, std::function<void(LocalAuthenticationOutcome)> reply) override
    {
        // The reason is noted before the reply runs. The reply is called directly and may lead to
        // another prompt before it returns; noting afterwards would then list the prompts in
        // reverse.
        m_prompts.reasons << reason;
        // The empty list is tested first because takeFirst needs an element. A test that sets no
        // answers therefore starts with an unlocked window.
        reply(m_prompts.answers.isEmpty() ? LocalAuthenticationOutcome::granted : m_prompts.answers.takeFirst());
    }

private:
    // A reference, so the StartPrompts must outlive the context. The tests pass a member of the
    // test object.
    StartPrompts &m_prompts;
};

// Counts what the window asks of the helper.
class RecordingHelper : public PFHelperProtocol {
public:
    // Atomic so that the test can read the count while a call arrives on another thread;
    // countdownSheet polls it with waitFor instead of expecting it at once.
    std::atomic<int> disabled{0};
    void disablePF() override { ++disabled; }
};

// A bare widget that remembers the section it was made for. Reading the type back from shownPane()
// tells which maker's pane is installed.
struct Pane : QWidget {
    explicit Pane(SectionType t) : type(t) {}
    SectionType type;
};

// Runs the event loop until the condition holds, for 5000 ms at the longest, and returns whether
// it came to hold. The condition is called repeatedly, so it must be cheap and harmless to repeat.
bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 5000);
}

} // namespace

// Drives real windows with their outside contacts replaced: helper, process exit, administrator
// check and password prompt are hooks set in init(). These hooks and the window slots are global,
// so cleanup() has to empty the slots before the next test starts.
class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestRoot> root;
    // Replaced by a new one in init(), so the count of disablePF calls starts at zero for a test.
    std::shared_ptr<RecordingHelper> helper;
    // The statuses handed to processExit(), in order. Since the hook returns instead of ending the
    // process, a test can still examine the window after the program has "ended".
    QList<int> exits;
    StartPrompts prompts;
    // Read when the check is made, not when the hook is set, so a test may change it after init()
    // as long as it does so before making the window.
    bool admin = true;

    // Makes a window, registers it as the main window and shows it. Without a clock the window
    // gets an empty scheduler pointer; with one, its timers run only as the test advances that
    // clock.
    std::shared_ptr<TRVMainWindowController> makeWindow(FakeScheduler *clock = nullptr)
    {
        std::unique_ptr<Scheduler> scheduler;
        if (clock) {
            // The window owns its scheduler; the test drives a shared one.
            struct Forward : Scheduler {
                // Not owned. The ids handed out are the fake's own, so a cancel through this
                // object reaches the right timer.
                FakeScheduler *to;
                explicit Forward(FakeScheduler *t) : to(t) {}
                Id after(std::chrono::milliseconds d, std::function<void()> b) override { return to->after(d, std::move(b)); }
                void cancel(Id id) override { to->cancel(id); }
            };
            scheduler = std::make_unique<Forward>(clock);
        }
        auto window = makeRegistered<TRVMainWindowController>(std::move(scheduler));
        // The slot is filled before show(), so whatever showing sets off can already find the
        // window through mainWindow().
        mainWindow().set(window);
        window->show();
        return window;
    }

private slots:
    // Runs before each test, and is also called by unlockMatrix for each of its cases. It must
    // therefore set up everything again without relying on what an earlier run left.
    void init()
    {
        root = std::make_unique<TestRoot>();
        helper = std::make_shared<RecordingHelper>();
        // The lambda reads the member at the time of the call and gives every client the same
        // recording helper. It captures this test object, which is why cleanup() takes the source
        // away again.
        setHelperProxySource([this](HelperErrorHandler) { return helper; });
        exits.clear();
        processExit() = [this](int status) { exits << status; };
        admin = true;
        prompts = {};
        currentUserIsAdminCheck() = [this] { return admin; };
        // A new context per request, all of them over the same prompts member.
        localAuthenticationFactory() = [this] { return std::make_unique<FakeContext>(prompts); };
        paneTable().clear();
        searchWindowMaker() = nullptr;
    }

    // The order matters: the window closes first, then the slots let go of what they share, then
    // the pending deletions run, and the private root goes last so that it is still there while
    // widgets are destroyed.
    void cleanup()
    {
        closeMainWindow();
        shownPane().clear();
        controlStrip().clear();
        lockView().clear();
        paneTable().clear();
        setHelperProxySource({});
        // Widgets released with deleteLater wait for an event loop to return to, which does not
        // happen between tests. Sending the DeferredDelete events by hand destroys them now
        // instead of during a later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        root.reset();
    }

    void dispatchInstallsOnePaneForOneRow()
    {
        // One entry per call of a maker. Its size tells a freshly made pane from one that was
        // merely left in place.
        QList<SectionType> made;
        for (const SectionType type : {SectionType::profiles, SectionType::status})
            paneTable()[type] = [type, &made] {
                made << type;
                return std::shared_ptr<QObject>(makeRegistered<Pane>(type));
            };
        // A maker that is present but answers nothing, for the logs row selected near the end of
        // the test.
        paneTable()[SectionType::logs] = [] { return std::shared_ptr<QObject>(); };
        auto window = makeWindow();
        QTreeView *outline = window->outlineView;
        // The pane follows the selection.
        auto select = [&](QList<QModelIndex> indexes) {
            QItemSelection selection;
            for (const QModelIndex &index : indexes)
                selection.select(index, index);
            // The whole selection goes in with one call, so the window sees the final set of rows
            // and not one row after another. An empty list clears the selection.
            outline->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        };
        // The path is group, then row within it: group 0 holds status, assistant, profiles and
        // logs as rows 0 to 3.
        const QModelIndex profiles = window->sections->indexForPath(0, 2);
        QCOMPARE(window->mainView->subview(), window->welcome);

        select({});
        QVERIFY(made.isEmpty());
        select({profiles});
        QCOMPARE(made, QList<SectionType>{SectionType::profiles});
        // The shared pointer is kept on purpose. It holds the first pane alive after its
        // replacement, so the test can look at its parent and visibility then.
        auto first = shownPane().as<Pane>();
        QVERIFY(first);
        QCOMPARE(window->mainView->subview(), first.get());

        // The same row again: a fresh pane; the old one is detached, not deleted.
        window->clickOutlineView();
        auto second = shownPane().as<Pane>();
        // The first pane is still held, so the second cannot have been given the same address;
        // unequal pointers prove a new object.
        QVERIFY(second && second != first);
        QVERIFY(first->parent() == nullptr && first->isHidden());

        // Two rows, or a group row (never selectable): nothing new.
        select({profiles, window->sections->indexForPath(0, 1)});
        window->clickOutlineView();
        QCOMPARE(made.size(), 2);
        outline->selectionModel()->clearSelection();
        // A real click on the heading in the first top-level row. It has to leave both the count
        // of panes and the empty selection as they were.
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {},
                          outline->visualRect(window->sections->index(0, 0)).center());
        QCOMPARE(made.size(), 2);
        QVERIFY(outline->selectionModel()->selectedIndexes().isEmpty());

        // A maker answering nothing, or a row without a maker, leaves the pane empty.
        select({window->sections->indexForPath(0, 3)});
        // A null answer must not leave the earlier pane on display: both the host and the
        // shownPane() slot are expected to be empty.
        QVERIFY(!window->mainView->subview());
        QVERIFY(shownPane().empty());
        window->selectSidebarNode(0, 0);
        QCOMPARE(made.last(), SectionType::status);
        QCOMPARE(shownPane().as<Pane>()->type, SectionType::status);
    }

    void sidebarFollowsTheKeyboard()
    {
        QList<QString> made;
        // Raw values 1 to 23 get a maker, so that the rows the keys reach have a pane. shown()
        // below reads through the pointer without a test, so a row without a maker would crash
        // there.
        for (int raw = 1; raw < 24; ++raw)
            paneTable()[SectionType(raw)] = [raw, &made] {
                made << QString::number(raw);
                return std::shared_ptr<QObject>(makeRegistered<Pane>(SectionType(raw)));
            };
        auto window = makeWindow();
        window->activateWindow();
        // Keyboard focus takes effect only in an active window, so the test waits for activation
        // before it gives the sidebar the focus.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTreeView *outline = window->outlineView;
        outline->setFocus();
        const auto shown = [] { return shownPane().as<Pane>()->type; };
        // Keys, and the pane each leaves shown: down from nothing to the
        // first row, over the "LIBRARIES" heading and back; Return and Space
        // install the row afresh.
        const struct {
            Qt::Key key;
            SectionType pane;
            // The running total of panes made, not the number for this key. As it grows by one
            // from row to row, a key that installed nothing or installed twice shows up at once.
            int installs;
        } steps[] = {
            {Qt::Key_Down, SectionType::status, 1},    {Qt::Key_Down, SectionType::assistant, 2},
            {Qt::Key_Down, SectionType::profiles, 3},  {Qt::Key_Down, SectionType::logs, 4},
            {Qt::Key_Down, SectionType::services, 5},  {Qt::Key_Up, SectionType::logs, 6},
            {Qt::Key_Return, SectionType::logs, 7},    {Qt::Key_Space, SectionType::logs, 8},
            {Qt::Key_Up, SectionType::profiles, 9},
        };
        for (const auto &step : steps) {
            QTest::keyClick(outline, step.key);
            QCOMPARE(shown(), step.pane);
            QCOMPARE(made.size(), step.installs);
            // Moving over a heading must not leave it selected, nor keep the old row selected
            // beside the new one.
            QCOMPARE(outline->selectionModel()->selectedIndexes().size(), 1);
        }
        // A click on another row installs its pane once.
        const QRect groups = outline->visualRect(window->sections->indexForPath(1, 1));
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, groups.center());
        QCOMPARE(shown(), SectionType::groups);
        // Nine keys and one click make ten. A click both changes the selection and reports itself
        // as a click; if each of the two installed a pane, the total would be eleven.
        QCOMPARE(made.size(), 10);

        // The window's keys: find goes to the search field, close (the
        // program's window keys) closes.
        installWindowKeys();
        // Checked beforehand, so that the focus found after Ctrl+F is known to come from the key.
        QVERIFY(!window->searchField->hasFocus());
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(window->searchField->hasFocus());
        QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!window->isVisible());
    }

    // The strip, the window's status box and the status page show the same
    // last known state, whoever reported it.
    void threeStatusDisplaysAgree()
    {
        // Stands in for the status page by way of the seam the window reports to. The optional
        // starts empty and an empty one equals neither true nor false, so a page that was told
        // nothing fails the comparison.
        struct StatusPage : QWidget, TRVStatusViewSeam {
            std::optional<bool> enabled;
            void updatePFStatus(bool value) override { enabled = value; }
        };
        auto window = makeWindow();
        auto page = makeRegistered<StatusPage>();
        // Putting the page in the shownPane() slot is the one link made here between it and the
        // window; the status report has to find it there.
        shownPane().set(page);
        auto strip = controlStrip().as<TRVMainControlView>();
        QVERIFY(strip);
        const auto box = [&] { return window->status_title->text(); };
        // A pixmap carries no catalogue name, so the icons are compared as images, pixel by pixel,
        // at the same size of 16.
        const auto errorIcon = [&] {
            return window->status_image->pixmap().toImage()
                   == ImageCatalog::pixmap(QStringLiteral("tarvoerror2"), 16).toImage();
        };
        // The rows run in turn on one window and each starts from what the row before left. The
        // edit of the third row stays pending to the end, which is why playBlue remains through a
        // stop and a failed apply. Reordering rows changes what is expected.
        const struct {
            const char *state;
            std::function<void()> drive;
            QString console;
            QString box;
            bool page;
            QString applyImage;
            bool boxError;
        } states[] = {
            {"enabled", [] { refreshPFStatusViews(true); }, "PF Enabled", "Firewall: Enabled", true, "playTemplate", false},
            {"disabled", [] { refreshPFStatusViews(false); }, "PF Disabled", "Firewall: Disabled", false, "playTemplate", false},
            {"enabled again, then an edit", [&] {
                 refreshPFStatusViews(true);
                 // A stored true suppresses the tip kept under this key, so the edit does not
                 // bring up a popover in the middle of the test.
                 userDefaults().setObject(QStringLiteral("DoNotDisplayTipForRuntimeRulesNeedsUpdate"), true);
                 strip->controller().tarvoNeedsUpdate();
             }, "PF Enabled (runtime rules update needed)", "Firewall: Enabled", true, "playBlue", false},
            {"a status report meanwhile", [] { refreshPFStatusViews(true); },
             "PF Enabled (runtime rules update needed)", "Firewall: Enabled", true, "playBlue", false},
            {"stopped with edits", [] { refreshPFStatusViews(false); }, "PF Disabled", "Firewall: Disabled", false,
             "playBlue", false},
            {"an apply failed", [&] {
                 // Two calls, because the strip and the status box show the error separately. The
                 // box changes its icon but keeps the text of the last known state, here
                 // "Firewall: Disabled".
                 strip->showPFError();
                 showPFErrorBesideStrip();
             }, "PF Error!", "Firewall: Disabled", false, "playBlue", true},
            {"the next report", [] { refreshPFStatusViews(true); }, "PF Enabled (runtime rules update needed)",
             "Firewall: Enabled", true, "playBlue", false},
        };
        for (const auto &state : states) {
            state.drive();
            // Lets updates that were queued rather than made directly arrive before the displays
            // are compared.
            QCoreApplication::processEvents();
            QCOMPARE(strip->label_console->text(), state.console);
            QVERIFY2(box() == state.box, state.state);
            QVERIFY2(page->enabled == state.page, state.state);
            QVERIFY2(strip->controller().display().applyImage == state.applyImage, state.state);
            QVERIFY2(errorIcon() == state.boxError, state.state);
        }
    }

    // Takes the start through each outcome of the password prompt, and through the two cases where
    // no prompt comes and the lock view decides. Work left waiting beforehand shows whether it
    // ran, was refused or went on waiting.
    void unlockMatrix()
    {
        using O = LocalAuthenticationOutcome;
        struct Case {
            const char *name;
            bool admin;
            // Whether the useoldauth marker exists under the private root. With it an
            // administrator too gets the lock view in place of a prompt.
            bool marker;
            bool canAsk;
            QList<O> answers;
            // The state once the start has settled, before the lock view at the end of a case
            // authorizes anything.
            bool unlocked;
            // The alert that says why the program ends (empty: none), with a
            // word of its reason.
            QString endsBecause;
            // How often a prompt is really shown. It is 0 when none can be shown, and one more
            // than the number of notChecked answers when the start asks again.
            int prompts;
        };
        const QString notChecked = QStringLiteral("could not be checked this time");
        const Case cases[] = {
            {"granted", true, false, true, {O::granted}, true, {}, 1},
            {"refused", true, false, true, {O::refused}, false, QStringLiteral("not accepted"), 1},
            {"cancelled", true, false, true, {O::cancelled}, false, QStringLiteral("prompt was cancelled"), 1},
            {"no prompt", true, false, false, {}, false, QStringLiteral("no password prompt"), 0},
            // A password that could not be checked is asked again, saying so.
            {"not checked, then granted", true, false, true, {O::notChecked, O::granted}, true, {}, 2},
            {"not checked twice, then cancelled", true, false, true, {O::notChecked, O::notChecked, O::cancelled},
             false, QStringLiteral("prompt was cancelled"), 3},
            {"not an administrator", false, false, true, {}, false, {}, 0}, // the lock view decides: locked
            {"old authorization", true, true, true, {}, false, {}, 0},
        };
        const AlertPresenter before = alertPresenter();
        for (const Case &c : cases) {
            // The test framework runs init() and cleanup() once around the whole slot. Calling
            // them for each case gives it a fresh root, so a marker file or a recorded exit does
            // not carry over to the next case.
            init();
            admin = c.admin;
            prompts.canAsk = c.canAsk;
            prompts.answers = c.answers;
            // What the person is told, in order: alerts, and the waiting
            // work's refusal.
            QStringList told;
            // Notes the alert and answers 0 at once. A real dialog would stop the test here
            // waiting for a person.
            alertPresenter() = [&](TRVAlert &alert) {
                told << alert.message + QLatin1Char('\n') + alert.informativeText;
                return 0;
            };
            if (c.marker)
                root->writeFile(QStringLiteral("/Library/Application Support/Tarvo/useoldauth"), "");
            const bool showsLock = !c.admin || c.marker;
            std::shared_ptr<TRVAuthViewController> lock;
            if (showsLock) {
                // The lock view is registered before the window is made, so that the window finds
                // it during its start; the placeholder is checked for this very object further
                // down.
                lock = makeRegistered<TRVAuthViewController>();
                lockView().set(lock);
            }
            bool waitingRan = false;
            // The administrator lock is shared by the whole process. Without this a case that
            // ended unlocked would let the next case's waiting work run straight away.
            administratorLock().authorizationViewDidDeauthorize();
            // The work is queued before the window exists, so the first prompt can already name
            // it. The first function runs on unlocking, the second when the work is refused; the
            // text is what prompts have to repeat.
            administratorLock().whenUnlocked([&] { waitingRan = true; }, [&] { told << QStringLiteral("refused"); },
                                             QStringLiteral("add 192.0.2.7 to the Main Block List"));
            auto window = makeWindow();
            // Waits until the given answers are used up. In cases without answers this holds at
            // once, and the events processed next are what lets the start finish.
            QVERIFY2(waitFor([&] { return prompts.answers.isEmpty(); }), c.name);
            QCoreApplication::processEvents();
            QCOMPARE(prompts.reasons.size(), c.prompts);
            // Every prompt of the start names what waits for it; each after
            // the first says the password could not be checked.
            for (qsizetype i = 0; i < prompts.reasons.size(); ++i) {
                const QString &reason = prompts.reasons[i];
                QVERIFY2(reason.startsWith(QStringLiteral("start"))
                             && reason.contains(QStringLiteral("add 192.0.2.7 to the Main Block List")),
                         qPrintable(reason));
                // For "not checked twice, then cancelled" there are three reasons: the first must
                // not contain the sentence, the second and third must.
                QVERIFY2(reason.contains(notChecked) == (i > 0), qPrintable(reason));
            }
            QVERIFY2(window->isContentUnlocked() == c.unlocked, c.name);
            // isHidden() tells whether the widget itself was hidden, independent of its parents,
            // so the result does not hang on whether the window is on screen.
            QCOMPARE(window->view_locked->isHidden(), c.unlocked);
            QCOMPARE(window->toolbar->isHidden(), !c.unlocked);
            QCOMPARE(waitingRan, c.unlocked);
            if (c.endsBecause.isEmpty()) {
                // While the program goes on, nothing may be said: neither an alert nor a refusal
                // of the waiting work, even when the window stays locked.
                QVERIFY2(exits.isEmpty(), c.name);
                QVERIFY2(told.isEmpty(), qPrintable(told.join(u'|')));
            } else {
                // The program ends saying why, then tells what waited that
                // it was not done.
                QCOMPARE(exits, QList<int>{0});
                // Exactly two entries, the alert and then the refusal. Their order is checked by
                // the positions below.
                QCOMPARE(told.size(), 2);
                QVERIFY2(told[0].startsWith(QStringLiteral("Tarvo can't start without an administrator's password"))
                             && told[0].contains(c.endsBecause),
                         qPrintable(told[0]));
                QCOMPARE(told[1], QStringLiteral("refused"));
            }
            if (showsLock) {
                // The lock view opens the window (and lets the waiting work run).
                QCOMPARE(window->authviewplaceholder->subview(), lock.get());
                // Until here the waiting work had not run in a locked case, as compared above.
                // That it runs now shows it was kept and not dropped.
                administratorLock().authorizationViewDidAuthorize();
                QCoreApplication::processEvents();
                QVERIFY(window->isContentUnlocked());
                QVERIFY(waitingRan);
            }
            window->close();
            // Undoes this case's setup before the next init(). After the last case the framework
            // calls cleanup() once more, which finds the slots already empty.
            cleanup();
        }
        alertPresenter() = before;
    }

    void aLongWaitingListScrollsInsideTheLockedWindow()
    {
        // A hand-off of many addresses waits for the lock: the locked window
        // keeps its size, the list scrolls inside it, and goes once done.
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
        // The start was granted, as init() leaves no answers set, so the window has to be locked
        // again for this test.
        window->setContentUnlocked(false);
        QTRY_VERIFY(window->view_locked->isVisible());
        // Measured after the lock view is visible, so that the change made by locking itself does
        // not count as growth caused by the list.
        const QSize size = window->size();
        QStringList addresses;
        for (int i = 1; i <= 200; ++i)
            addresses << QStringLiteral("198.51.100.%1").arg(i);
        window->showWaitingWork(QStringLiteral("Waiting for an administrator to unlock Tarvo:\n") + addresses.join(u'\n'));
        QTRY_VERIFY(window->scroll_waiting->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(window->size(), size);
        QVERIFY(window->view_locked->rect().contains(window->scroll_waiting->geometry()));
        // A range above zero means the content is taller than the visible part, so the list really
        // scrolls and was not cut off.
        QVERIFY(window->scroll_waiting->verticalScrollBar()->maximum() > 0);
        // An empty text stands for no waiting work and takes the list away.
        window->showWaitingWork(QString());
        QTRY_VERIFY(window->scroll_waiting->isHidden());
        window->close();
    }

    void statusBoxShowsItsWholeText()
    {
        // Each state's text wraps onto several lines of the narrow box; the
        // label is given the height its text needs at its width, locked or not.
        for (const bool unlocked : {true, false}) {
            auto window = makeWindow();
            window->setContentUnlocked(unlocked);
            // The state goes over and back, so the label has to adapt when its text changes in
            // either direction and not just on first display.
            for (const bool enabled : {false, true, false}) {
                window->showPFStatus(enabled);
                QLabel *text = window->status_string;
                QVERIFY(waitFor([&] { return text->text() == pfStatusTexts(enabled).text; }));
                // Three conditions together: the label is as high as its wrapped text needs, it
                // ends inside the box, and it does not run into the title. Events are processed
                // first because the layout settles through them.
                const auto fits = [&] {
                    QCoreApplication::processEvents();
                    return text->height() >= text->heightForWidth(text->width()) &&
                           text->geometry().bottom() < window->status_title->parentWidget()->height() &&
                           !text->geometry().intersects(window->status_title->geometry());
                };
                QVERIFY2(waitFor(fits), qPrintable(QString("enabled %1 unlocked %2: %3 px for %4 px")
                                                       .arg(enabled).arg(unlocked).arg(text->height())
                                                       .arg(text->heightForWidth(text->width()))));
            }
            window->close();
        }
    }

    void sidebarShowsEveryRowAtTheDefaultSize()
    {
        // The window opens tall enough for the whole sidebar: no row hides
        // below the status box behind a scroll bar, also with a larger font
        // than the one the default size was chosen for. A window the user
        // has resized keeps its size.
        const QFont font = QApplication::font();
        for (const qreal grow : {0.0, 3.0}) {
            // Built from the original font in both rounds, so the 3 points are added once and do
            // not pile up.
            QFont larger = font;
            larger.setPointSizeF(font.pointSizeF() + grow);
            QApplication::setFont(larger);
            auto window = makeWindow();
            window->showPFStatus(false);
            QVERIFY(waitFor([&] { return !window->status_string->text().isEmpty(); }));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            window->setContentUnlocked(true);
            QTreeView *outline = window->outlineView;
            QModelIndex first = outline->model()->index(0, 0), last;
            // indexBelow goes down the rows as the view displays them, headings and their open
            // children alike, and ends with an invalid index. What is left in last is the lowest
            // row on display.
            for (QModelIndex i = first; i.isValid(); i = outline->indexBelow(i))
                last = i;
            QVERIFY(last.isValid());
            // Compares the span from the top of the first row to the bottom of the last with the
            // height of the visible part. The difference does not change with scrolling, so a
            // scrolled view cannot pass by accident.
            const auto whole = [&] {
                QCoreApplication::processEvents();
                return !outline->verticalScrollBar()->isVisible()
                    && outline->visualRect(last).bottom() - outline->visualRect(first).top()
                    < outline->viewport()->height();
            };
            QVERIFY2(waitFor(whole), qPrintable(QStringLiteral("font +%1: the last row ends at %2 in a sidebar of %3 px")
                                                    .arg(grow)
                                                    .arg(outline->visualRect(last).bottom())
                                                    .arg(outline->viewport()->height())));
            // The user's own height stays, with the scroll bar it needs.
            window->resize(window->width(), 560);
            // A new status text fits the box again. It must not use that occasion to bring the
            // window back to the height the sidebar would like.
            window->showPFStatus(true);
            QCoreApplication::processEvents();
            QCOMPARE(window->height(), 560);
            window->close();
            // The font belongs to the whole application, so it is put back before the next round
            // and the tests after this one.
            QApplication::setFont(font);
        }
    }

    void everySidebarRowShowsAtTheFittedSize()
    {
        // A window manager's title bar takes some 25 px of a 1080×700
        // screen: the window is fitted to 1078×675 there and stays at that
        // size. Every row, "PF Authorizations" the last, shows without a
        // scroll bar, with either status text in the box below.
        for (const bool enabled : {false, true}) {
            auto window = makeWindow();
            window->showPFStatus(enabled);
            QVERIFY(waitFor([&] { return window->status_string->text() == pfStatusTexts(enabled).text; }));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            window->setContentUnlocked(true);
            window->resize(1078, 675);
            QTreeView *outline = window->outlineView;
            const QModelIndex last = window->sections->indexForPath(3, 3);
            // Makes sure that the path still leads to the last row; if rows were added or moved,
            // the measurement below would be of the wrong one.
            QCOMPARE(last.data().toString(), QStringLiteral("PF Authorizations"));
            // The height is part of the condition because a window whose contents need more than
            // 675 px would grow, and the sidebar would then fit for the wrong reason. A maximum of
            // 0 also rules out hidden scrolling.
            const auto whole = [&] {
                QCoreApplication::processEvents();
                return window->height() == 675 && !outline->verticalScrollBar()->isVisible()
                    && outline->verticalScrollBar()->maximum() == 0
                    && outline->viewport()->rect().contains(outline->visualRect(last));
            };
            QVERIFY2(waitFor(whole), qPrintable(QStringLiteral("enabled %1: \"PF Authorizations\" at %2-%3 in a "
                                                               "sidebar of %4 px, window %5 px")
                                                    .arg(enabled)
                                                    .arg(outline->visualRect(last).top())
                                                    .arg(outline->visualRect(last).bottom())
                                                    .arg(outline->viewport()->height())
                                                    .arg(window->height())));
            window->close();
        }
    }

    // Each search opens a window in place of the one before, which goes;
    // the last one goes with the main window.
    void searchActions()
    {
        QStringList asked;
        // Guarded pointers turn null when their widget is destroyed. That is how the test sees
        // which search windows are gone without keeping them alive.
        QList<QPointer<QWidget>> made;
        searchWindowMaker() = [&](const QString &text) {
            asked << text;
            auto search = makeRegistered<QWidget>();
            made << search.get();
            return std::shared_ptr<QObject>(search);
        };
        // Carries out deletions asked for with deleteLater, which would otherwise wait for the
        // event loop.
        const auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
        auto window = makeWindow();
        // The field is still empty, and an empty search from it opens no window.
        window->searchTarvo();
        QVERIFY(asked.isEmpty());
        window->searchField->setText(QStringLiteral("ssh"));
        QTest::keyClick(window->searchField, Qt::Key_Return);
        QCOMPARE(made.size(), 1);
        QVERIFY(made[0] && made[0]->isVisible());
        window->btn_search->click();
        // The button asks with an empty text although the field still holds "ssh"; Return is what
        // passes the field's text on.
        QCOMPARE(asked, QStringList({"ssh", ""}));
        settle();
        QVERIFY(!made[0]);
        QVERIFY(made[1] && made[1]->isVisible());
        window->close();
        window.reset();
        settle();
        // Destroying the main window can itself ask for further deletions. The second pass is for
        // those that the first one did not reach.
        settle();
        QVERIFY(!made[1]);
    }

    // Return in the toolbar's search field searches, and presses no default
    // button of the pane beside it (the profile editor's "Create Profile");
    // in the editor's own field it still presses that one.
    void returnPressesOnlyTheDefaultOfThePaneTheKeyboardIsIn()
    {
        QStringList asked;
        searchWindowMaker() = [&](const QString &text) {
            asked << text;
            return std::shared_ptr<QObject>(makeRegistered<QWidget>());
        };
        const AlertPresenter previous = alertPresenter();
        // Alerts raised by the pane are answered with 0 at once, so none of them stops the test or
        // takes the keyboard away.
        alertPresenter() = [](TRVAlert &) { return 0; };
        paneTable()[SectionType::profiles] = [] {
            return std::shared_ptr<QObject>(makeRegistered<TRVProfilesViewController>());
        };
        auto window = makeWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->selectSidebarNode(0, 2);
        auto pane = shownPane().as<TRVProfilesViewController>();
        QVERIFY(pane);
        QTest::mouseClick(pane->btn_add, Qt::LeftButton);
        QTRY_VERIFY(pane->btn_createProfile->isVisible());
        int creates = 0;
        // Added beside the button's own handler. It counts presses of the button, whether or not a
        // profile comes of them.
        connect(pane->btn_createProfile, &QPushButton::clicked, this, [&creates] { ++creates; });
        QTest::keyClicks(pane->name, QStringLiteral("Evenings"));

        // The keys go to the native window and not to a chosen widget, so they take the normal way
        // through shortcuts, focus and default button. Sent straight to the search field they
        // would not show who else reacts to Return.
        QTest::keyClick(window->windowHandle(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(window->searchField));
        for (const char key : {'s', 's', 'h'})
            QTest::keyClick(window->windowHandle(), key);
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        QCOMPARE(asked, QStringList{QStringLiteral("ssh")});
        // Both halves count: the text reached the search, and the visible default button beside it
        // was not pressed by the same Return.
        QCOMPARE(creates, 0);

        // Back from the search window, in the editor's field.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        pane->name->setFocus(Qt::MouseFocusReason);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(pane->name));
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        QCOMPARE(creates, 1);
        // Return in the name field adds a press but no search; the one search is still the one
        // from before.
        QCOMPARE(asked.size(), 1);
        alertPresenter() = previous;
    }

    void ruleErrorAlertAndMarks()
    {
        auto window = makeWindow();
        // The rule holds a word in angle brackets, which a label reading its text as markup would
        // take for a tag and swallow. The check for "<bruteforce>" further down is there for that.
        const QString rule = QStringLiteral("pass in proto tcp from <bruteforce> to any\n");
        // The window gets the path of a rules file and has to find the sidebar row that goes with
        // it, here row 5 of group 2.
        window->markSectionError(QStringLiteral("/etc/tarvo/tarvo.natclients"), rule);
        QCOMPARE(window->sections->data(window->sections->indexForPath(2, 5), SidebarModel::kImageNameRole).toString(),
                 QString("tarvoerror2"));
        window->showRuleErrorAlert(QStringLiteral("syntax error"), rule, QString());
        AlertDialog *alert = window->ruleErrorAlert();
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(alert->windowModality(), Qt::WindowModal);
        QCOMPARE(alert->findChild<QLabel *>("alert_error")->text(), QString("syntax error"));
        // With no suggested fix the label stays empty rather than showing a placeholder.
        QCOMPARE(alert->findChild<QLabel *>("alert_fix")->text(), QString());
        const PFAttributedText shown = alert->findChild<PFTextLabel *>("alert_rule")->attributedText();
        // Compared with its colours, not just its characters, against the same colouring function
        // that the rest of the program uses.
        QCOMPARE(shown, pfSyntaxColouring(true, std::nullopt, true, rule, 11));
        QVERIFY(shown.text.contains("<bruteforce>"));
        alert->pressButton(0);
        // The next apply clears the marks.
        window->clearSectionErrors();
        // Clearing must bring back the row's own image, not leave it without one.
        QCOMPARE(window->sections->data(window->sections->indexForPath(2, 5), SidebarModel::kImageNameRole).toString(),
                 QString("tarvoNATTemplate"));
    }

    void countdownSheet()
    {
        // Time stands still until advance() is called, so a countdown of a minute is tested
        // without waiting for it.
        FakeScheduler clock;
        auto window = makeWindow(&clock);
        window->startRemoteCountdown();
        AlertDialog *sheet = window->countdownSheet();
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->informativeLabel()->text(), remoteCountdownInformativeText());
        QCOMPARE(window->label_timer->text(), QString("60"));
        clock.advance(2s);
        // Two seconds off the starting 60 leave 58.
        QCOMPARE(window->label_timer->text(), QString("58"));
        sheet->pressButton(0);
        QVERIFY(!window->countdownSheet());
        // Goes 10 s beyond the 60 s of the countdown. That disablePF was not sent shows that
        // pressing the button stopped the timer and did not merely close the sheet.
        clock.advance(70s);
        QCOMPARE(helper->disabled.load(), 0);

        // A second countdown during a first closes the first sheet; time-out
        // sends disablePF once and leaves the sheet up with its time-out text.
        window->startRemoteCountdown();
        QPointer<AlertDialog> first = window->countdownSheet();
        clock.advance(30s);
        window->startRemoteCountdown();
        QVERIFY(window->countdownSheet() != first.data());
        QVERIFY(!first || !first->isVisible());
        // The first countdown had run for 30 s, so its own end would fall 30 s into this stretch.
        // Still no call after 59 s proves that it was cancelled and that the second started again
        // at 60.
        clock.advance(59s);
        QCOMPARE(helper->disabled.load(), 0);
        clock.advance(1s);
        // One more second completes the 60. The call is waited for, as it need not have reached
        // the helper by the time advance() returns.
        QVERIFY(waitFor([&] { return helper->disabled.load() == 1; }));
        QVERIFY(window->countdownSheet()->isVisible());
        QVERIFY(!window->label_timeout->isHidden());
        QVERIFY(window->label_timer->isHidden());
        window->countdownSheet()->pressButton(0);
        // Closing the sheet after the time-out must not send the request a second time.
        QCOMPARE(helper->disabled.load(), 1);
    }

    // The strip is its window's: a window let go of without being closed
    // takes its strip along, and the slot empties.
    void stripGoesWithItsWindow()
    {
        auto window = makeWindow();
        QPointer<QWidget> strip = controlStrip().as<QWidget>().get();
        QVERIFY(strip);
        QCOMPARE(strip->window(), window.get());
        // Lets go of the registered window without calling close() on it here, in contrast to
        // closingDropsRegistrations.
        closeMainWindow(window.get());
        window.reset();
        // Two passes, since the window's own destruction can leave deletions behind it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!strip);
        QVERIFY(controlStrip().empty());
    }

    void closingDropsRegistrations()
    {
        auto window = makeWindow();
        QVERIFY(controlStrip().as<TRVMainControlView>());
        QPointer<QWidget> strip = controlStrip().as<QWidget>().get();
        window->close();
        // The slots are empty as soon as close() returns, before the pending deletions run. The
        // strip then goes too, although this test still holds the window itself.
        QVERIFY(mainWindow().empty());
        QVERIFY(controlStrip().empty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!strip);
    }

    void browserWindow()
    {
        QList<QVariantMap> asked;
        QPointer<QWidget> made;
        browserViewMaker() = [&](const QVariantMap &info) {
            asked << info;
            auto view = makeRegistered<QWidget>();
            made = view.get();
            return std::shared_ptr<QObject>(view);
        };
        runtimeBrowserPath() = QStringLiteral("/tarvo.inbound");
        auto browser = makeRegistered<TRVBrowserWindowController>();
        // Changed after the browser window was made. The request must still carry
        // "/tarvo.inbound", so the path has to be taken when the window is created and not looked
        // up later.
        runtimeBrowserPath() = QStringLiteral("/");
        const QVariantMap expected{{QStringLiteral("path"), QStringLiteral("/tarvo.inbound")}};
        QCOMPARE(asked, QList<QVariantMap>{expected});
        QVERIFY(made);
        QCOMPARE(browser->mainView->subview(), made.data());
        browser->show();
        browser->close();
        // Closing drops the view at once; the widget itself is destroyed when its pending deletion
        // runs.
        QVERIFY(!browser->browser());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!made);
        // The hook captured local variables by reference and init() does not reset it, so it has
        // to go before this function ends.
        browserViewMaker() = nullptr;
    }

    void heldWidgetOutlivesItsHost()
    {
        auto pane = makeRegistered<QWidget>();
        QPointer<QWidget> watched = pane.get();
        {
            PaneHost host;
            // The host becomes the widget's parent. A Qt parent deletes its children when
            // destroyed, so the host has to detach a widget that somebody else owns.
            host.fitSubview(watched);
            QCOMPARE(watched->parentWidget(), &host);
        }
        // The host is gone; the widget its owner holds lives on, detached.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(watched);
        QVERIFY(watched->parent() == nullptr);
        QVERIFY(watched->isHidden());
        // Giving up the last shared pointer is what ends the widget. Its destruction is posted,
        // hence the pass that follows.
        pane.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!watched);
    }
};

// Covers the tips on their own: when they are suppressed, held back or replaced, where they are
// placed, and whether their text fits. The current tip is global, so cleanup() hides it before its
// anchor is destroyed.
class TipsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestRoot> root;
    std::unique_ptr<QWidget> anchor;

private slots:
    void init()
    {
        root = std::make_unique<TestRoot>();
        anchor = std::make_unique<QWidget>();
        anchor->resize(100, 30);
        anchor->show();
    }
    void cleanup()
    {
        if (auto *tip = TipService::currentTipPopover())
            tip->hide();
        anchor.reset();
        root.reset();
    }

    void suppression()
    {
        const QString key = QStringLiteral("DoNotDisplayTipForOverview");
        const QString text = TipService::tipText(key);
        QVERIFY(text.startsWith("This view displays the PF ruleset"));
        // Only a stored boolean true suppresses a tip. No value, the text "true", the number 1 and
        // false all let it show, though some of them would convert to true.
        for (const QVariant &stored : {QVariant(), QVariant(QStringLiteral("true")), QVariant(qlonglong(1)), QVariant(false)}) {
            if (stored.isValid())
                userDefaults().setObject(key, stored);
            else
                userDefaults().removeObject(key);
            TipService::showTip(anchor.get(), std::nullopt, text, key);
            QVERIFY2(TipService::currentTipPopover()->isVisible(), qPrintable(stored.toString()));
        }
        userDefaults().setObject(key, true);
        TipService::showTip(anchor.get(), std::nullopt, text, key);
        // Made, never shown.
        auto *tip = TipService::currentTipPopover();
        // A suppressed tip still becomes the current popover, so code that asks for it must test
        // its visibility and not just the pointer.
        QVERIFY(tip && !tip->isVisible());
    }

    void okWithAndWithoutTheBox()
    {
        const QString key = QStringLiteral("DoNotDisplayTipForGroupsLibrary");
        userDefaults().removeObject(key);
        TipService::showTip(anchor.get(), TipEdge::maxY, TipService::tipText(key), key);
        QPointer<TRVPopoverViewController> tip = TipService::currentTipPopover();
        QVERIFY(tip->isVisible() && tip->btn_ok->isVisible() && tip->donotshowagain->isVisible());
        tip->btn_ok->click();
        // The current tip is given up at the click itself; the widget is destroyed a little later,
        // when the posted deletion runs.
        QVERIFY(!TipService::currentTipPopover());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!tip);
        // OK without the box ticked stores nothing, so the tip comes again. With it ticked, a
        // boolean true is stored, the form that suppression() requires.
        QVERIFY(!userDefaults().contains(key));

        TipService::showTip(anchor.get(), TipEdge::maxY, TipService::tipText(key), key);
        TipService::currentTipPopover()->donotshowagain->setChecked(true);
        TipService::currentTipPopover()->btn_ok->click();
        QCOMPARE(userDefaults().object(key), QVariant(true));

        // The reset brings every tip back but the purge-log one.
        userDefaults().setObject("DoNotShowTipWhenEnablingPurgeLog", true);
        resetTips();
        QVERIFY(!userDefaults().contains(key));
        QCOMPARE(userDefaults().object("DoNotShowTipWhenEnablingPurgeLog"), QVariant(true));
    }

    void replacementTextOnlyAndHeld()
    {
        TipService::showTipPopover(QStringLiteral("first"), anchor.get(), TipEdge::minX);
        QPointer<TRVPopoverViewController> first = TipService::currentTipPopover();
        // A tip shown by text alone has no key under which it could be suppressed, so it has
        // neither the box nor the OK button.
        QVERIFY(!first->btn_ok->isVisible() && !first->donotshowagain->isVisible());
        TipService::showTipPopover(QStringLiteral("second"), anchor.get(), std::nullopt);
        auto *second = TipService::currentTipPopover();
        QVERIFY(second != first && !first->isVisible());
        QCOMPARE(second->label->text(), QString("second"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);

        // While a question is open a tip waits for it.
        TipService::setHeld(true);
        TipService::showTip(anchor.get(), std::nullopt, QStringLiteral("later"), QStringLiteral("heldTipKey"));
        // The held tip has not replaced the second one yet; releasing the hold shows it without a
        // further call.
        QCOMPARE(TipService::currentTipPopover(), second);
        TipService::setHeld(false);
        QCOMPARE(TipService::currentTipPopover()->label->text(), QString("later"));
    }

    // A tip is its anchor's window's: shown or only made (suppressed), it
    // goes with that window.
    void tipGoesWithItsWindow()
    {
        const QString key = QStringLiteral("DoNotDisplayTipForGroupsLibrary");
        // Storing false does not suppress and storing true does, so the two rounds cover a visible
        // tip and one that was made but not shown.
        for (const bool suppressed : {false, true}) {
            userDefaults().setObject(key, suppressed);
            auto window = std::make_unique<QWidget>();
            auto *button = new QPushButton(QStringLiteral("Add"), window.get());
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            TipService::showTip(button, TipEdge::maxY, TipService::tipText(key), key);
            QPointer<TRVPopoverViewController> tip = TipService::currentTipPopover();
            QVERIFY(tip);
            QCOMPARE(tip->isVisible(), !suppressed);
            // Destroys the window with its button while the tip is still current. The tip must not
            // be left behind pointing at an anchor that is gone.
            window.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY2(!tip, suppressed ? "suppressed" : "shown");
            QVERIFY(!TipService::currentTipPopover());
        }
        userDefaults().removeObject(key);
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<int>("edge");
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<int>("side");
        QTest::addColumn<QRect>("frame");
        const QRect screen(0, 0, 1400, 900);
        // The rows show what the edges mean on screen: minY puts the tip below the anchor, maxY
        // above it, minX to its left and maxX to its right.
        const auto e = [](TipEdge edge) { return int(edge); };
        // The bubble is 360x300; the arrow adds 10 across the edge.
        QTest::newRow("below, unbounded") << QRect(100, 100, 40, 20) << e(TipEdge::minY) << QRect()
                                          << e(TipEdge::minY) << QRect(-61, 120, 360, 310);
        QTest::newRow("above, unbounded") << QRect(100, 100, 40, 20) << e(TipEdge::maxY) << QRect()
                                          << e(TipEdge::maxY) << QRect(-61, -210, 360, 310);
        QTest::newRow("left, unbounded") << QRect(100, 100, 40, 20) << e(TipEdge::minX) << QRect()
                                         << e(TipEdge::minX) << QRect(-270, -41, 370, 300);
        QTest::newRow("right, unbounded") << QRect(100, 100, 40, 20) << e(TipEdge::maxX) << QRect()
                                          << e(TipEdge::maxX) << QRect(140, -41, 370, 300);
        // The same place as in the first row would start at x -61, so the tip is pushed right to
        // 0. It keeps its side, since sliding along the edge is enough.
        QTest::newRow("below, slid on screen") << QRect(100, 100, 40, 20) << e(TipEdge::minY) << screen
                                               << e(TipEdge::minY) << QRect(0, 120, 360, 310);
        // The left side needs 370 px and has 100, so the tip changes to the right. There its top
        // would be 109 - 150 = -41 and is moved to 0.
        QTest::newRow("no room left: right") << QRect(100, 100, 40, 20) << e(TipEdge::minX) << screen
                                             << e(TipEdge::maxX) << QRect(140, 0, 370, 300);
        // Below the anchor 30 px remain of the 310 needed, so the tip goes above, at 850 - 310 =
        // 540. Centred it would run from 1139 to 1499, and sliding it back inside 1400 gives 1040.
        QTest::newRow("no room below: above") << QRect(1300, 850, 40, 20) << e(TipEdge::minY) << screen
                                              << e(TipEdge::maxY) << QRect(1040, 540, 360, 310);
        QTest::newRow("no room above: below") << QRect(290, 80, 36, 24) << e(TipEdge::maxY) << screen
                                              << e(TipEdge::minY) << QRect(127, 104, 360, 310);
        // Within 560 px there are 250 above the anchor and 290 below, both short of 310. The tip
        // moves to the right, at 540, with its top at 259 - 150 = 109.
        QTest::newRow("room on neither: beside") << QRect(500, 250, 40, 20) << e(TipEdge::maxY)
                                                 << QRect(0, 0, 1400, 560) << e(TipEdge::maxX)
                                                 << QRect(540, 109, 370, 300);
    }
    void placement()
    {
        QFETCH(QRect, anchor);
        QFETCH(int, edge);
        QFETCH(QRect, bounds);
        // The size passed is the bubble's alone; the returned frame includes the 10 px for the
        // arrow.
        const auto at = TipService::placeTip(anchor, QSize(360, 300), TipEdge(edge), bounds);
        QTEST(int(at.side), "side");
        QTEST(at.frame, "frame");
        QVERIFY(!at.frame.intersects(anchor));
        // The arrow points at the anchor's middle.
        const bool sideways = at.side == TipEdge::minX || at.side == TipEdge::maxX;
        // arrowAt counts from the frame's own corner. For the tip centred at -61 it is 180; once
        // slid to 0 it must be 119, so that the arrow still points at x 119.
        const int pointed = sideways ? at.frame.top() + at.arrowAt : at.frame.left() + at.arrowAt;
        QCOMPARE(pointed, sideways ? anchor.center().y() : anchor.center().x());
    }

    // Every tip of the catalogue, at anchors where the panes put them in a
    // window of the start size: the whole text shows, the bubble does not
    // cover its anchor and its arrow points into it.
    void everyTipShowsWholeBesideItsAnchor()
    {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget window;
        // Cut to the screen, because the screen the test runs on may be smaller than 1080×700 and
        // a tip has to stay on it.
        window.setGeometry(QRect(screen.topLeft(), QSize(1080, 700)).intersected(screen));
        const QSize anchorSize(90, 26);
        // Four places near the window's edges and one in its middle. With a 90×26 anchor, the
        // offsets of 100 and 40 leave 10 px to the right edge and 14 px to the bottom.
        const QList<QPoint> corners{{220, 8}, {window.width() - 100, 8}, {240, window.height() - 40},
                                    {window.width() / 2, window.height() / 2}, {window.width() - 100, window.height() - 40}};
        window.show();
        for (auto it = TipService::tipTexts().cbegin(); it != TipService::tipTexts().cend(); ++it)
            for (const QPoint &corner : corners)
                for (TipEdge edge : {TipEdge::minY, TipEdge::maxY}) {
                    QWidget anchor(&window);
                    anchor.setGeometry(QRect(corner, anchorSize));
                    anchor.show();
                    // Without a stored value no tip is suppressed, so each one of the catalogue
                    // really appears.
                    userDefaults().removeObject(it.key());
                    TipService::showTip(&anchor, edge, it.value(), it.key());
                    auto *tip = TipService::currentTipPopover();
                    const QString where = it.key() + QStringLiteral(" at %1,%2").arg(corner.x()).arg(corner.y());
                    QVERIFY2(tip && tip->isVisible(), qPrintable(where));
                    QCOMPARE(tip->label->text(), it.value());
                    // The label's text laid out at its width, line by line.
                    QString laidOut;
                    int height = 0;
                    const QFontMetrics metrics(tip->label->font());
                    for (const QString &paragraph : it.value().split(QLatin1Char('\n'))) {
                        // Lays the text out a second time, apart from the label, to learn how high
                        // it must be. A QTextLayout does not break at newline characters, hence
                        // one layout per paragraph.
                        QTextLayout layout(paragraph, tip->label->font());
                        layout.beginLayout();
                        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                            line.setLineWidth(tip->label->width());
                            laidOut += paragraph.mid(line.textStart(), line.textLength());
                            height += metrics.lineSpacing();
                        }
                        layout.endLayout();
                        laidOut += QLatin1Char('\n');
                    }
                    // The loop puts a newline after the last paragraph too, which the original
                    // text does not have.
                    laidOut.chop(1);
                    QCOMPARE(laidOut, it.value());
                    // The 2 px allow for rounding between the label's own measure and this one.
                    QVERIFY2(tip->label->height() >= height - 2, qPrintable(where));
                    // The visible part is at least as high as the label, so the whole text can be
                    // read without scrolling.
                    QVERIFY2(tip->scroller->viewport()->height() >= tip->label->height(), qPrintable(where));
                    QVERIFY2(tip->bubbleRect().contains(tip->scroller->geometry()), qPrintable(where));
                    if (tip->btn_ok->isVisible())
                        QVERIFY2(!tip->btn_ok->geometry().intersects(tip->scroller->geometry())
                                     && !tip->donotshowagain->geometry().intersects(tip->scroller->geometry())
                                     && tip->bubbleRect().contains(tip->btn_ok->geometry()),
                                 qPrintable(where));
                    // The tip's geometry is in screen coordinates, while the anchor's is relative
                    // to its window, so it is converted before the two are compared.
                    const QRect anchorRect(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
                    QVERIFY2(!tip->geometry().intersects(anchorRect), qPrintable(where));
                    QVERIFY2(screen.contains(tip->geometry()), qPrintable(where));
                    // Hidden before the anchor goes out of scope at the end of this round.
                    tip->hide();
                }
    }

    void tableHoldsEveryTip()
    {
        // A fixed count, so a tip that is added or lost is noticed. Whoever changes the catalogue
        // has to change this number as well.
        QCOMPARE(TipService::tipTexts().size(), 26);
        for (auto it = TipService::tipTexts().cbegin(); it != TipService::tipTexts().cend(); ++it)
            QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
    }
};

// Runs the search over a small library built in init(). The model lists are global, so they are
// emptied before and after each test, and the data is chosen so that a query hits several kinds of
// entry at once.
class SearchTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        allGroups().clear();
        allNations().clear();
        allLists().clear();
        allServices().clear();
        allGroups() << TRVGroup::make(firewallModel(), "lan", QStringList{"10.0.0.0/8", "2001:db8::/32"}, false, std::nullopt)
                    << TRVGroup::make(firewallModel(), "dmz", QStringList{"192.168.5.0/24"}, false, std::nullopt);
        allNations() << TRVNation::make("it", {"10.1.0.0/16"}) << TRVNation::make("fr", {"172.16.0.0/12"});
        auto block = TRVList::make(TRVList::MainBlockList);
        // The block list has no address of its own and holds the group "lan" instead. A hit in the
        // list therefore names the group it came through.
        block->listedContainers << allGroups()[0];
        allLists() << block;
        // One service for each way a port can match: alone, inside a range, through two entries of
        // one service, or merely by digits in the name.
        allServices() << TRVService::make("ssh", {"22"}, std::nullopt, std::nullopt, std::nullopt, false)
                      << TRVService::make("web", {"80"}, std::nullopt, std::nullopt, std::nullopt, false)
                      << TRVService::make("low", {"1:1024"}, std::nullopt, std::nullopt, std::nullopt, false)
                      << TRVService::make("both", {"80", "1:1024"}, std::nullopt, std::nullopt, std::nullopt, false)
                      << TRVService::make("svc80", {"8080"}, std::nullopt, std::nullopt, std::nullopt, false);
    }
    void cleanup()
    {
        allGroups().clear();
        allNations().clear();
        allLists().clear();
        allServices().clear();
    }

    void table_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        // The names are taken from the model instead of being written out, so the expected rows
        // follow it if it names them differently.
        const QString block = TRVList::make(TRVList::MainBlockList)->name;
        const QString italy = TRVNation::make("it", {})->name;
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("name any case") << "SSH"
                                       << QStringList{"ssh|Service string", "pass in proto tcp to port ssh|Rule string"};
        QTest::newRow("IPv4 address")
            << "10.1.2.3"
            << QStringList{"lan (10.0.0.0/8)|Group IP address", italy + " (10.1.0.0/16)|Nation IP address",
                           block + " (10.0.0.0/8) (in lan)|List IP address"};
        QTest::newRow("IPv6 skips nations") << "2001:db8::1"
                                            << QStringList{"lan (2001:db8::/32)|Group IP address",
                                                           block + " (2001:db8::/32) (in lan)|List IP address"};
        // "svc80" is found by its name, not by its port 8080. Port 80 equals the entry of "web"
        // and lies in 1:1024 of "low"; "both" has two entries that match and gives two rows.
        QTest::newRow("port") << "80"
                              << QStringList{"svc80|Service string", "web|Service TCP/UDP port",
                                             "low|Service TCP/UDP port", "both|Service TCP/UDP port",
                                             "both|Service TCP/UDP port"};
        // With the sign the text no longer occurs in the name "svc80", so that row is gone, while
        // it is still read as port 80.
        QTest::newRow("plus port") << "+80"
                                   << QStringList{"web|Service TCP/UDP port", "low|Service TCP/UDP port",
                                                  "both|Service TCP/UDP port", "both|Service TCP/UDP port"};
        // Port numbers end at 65535, so this is one too many and is not cut down to a valid port.
        QTest::newRow("too big") << "65536" << QStringList{};
        QTest::newRow("trailing space") << "80 " << QStringList{};
        // As a pattern "s.h" would match "ssh" in the rule. Finding nothing shows that the text is
        // taken literally.
        QTest::newRow("no regular expressions") << "port s.h" << QStringList{};
        QTest::newRow("a whole line") << "pass in proto tcp to port ssh"
                                      << QStringList{"pass in proto tcp to port ssh|Rule string"};
    }
    void table()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        TRVSearchEngine engine;
        // The engine gets its rules from here, so the expected rows do not depend on a ruleset of
        // the machine the test runs on.
        engine.rulesetLines = [] { return QStringList{"pass in proto tcp to port ssh", "block drop all"}; };
        QStringList found;
        for (const TRVSearchResult &row : engine.search(text))
            found << row.label + "|" + row.descr;
        // Compares the order too: names come before addresses and ports, and rule lines come last.
        QCOMPARE(found, rows);
    }

    void nationsMatchAsTheModelDoes()
    {
        // Block texts in every form the nations' own matcher reads or refuses.
        const QStringList blocks{"1.2.3.4/33", "+9.0.0.0/8", "9.1.2.0/24 ", "10/8",   "010.20.0.0/16",
                                 "9.9.9.9",    "300.1.1.1/8", "9.8.0.0/16", "9.0.0.0/08", "0.0.0.0/0"};
        for (int i = 0; i < blocks.size(); ++i) {
            allNations().clear();
            // Turns the list by i places, so that each block stands first once. As the matcher
            // returns the first hit, a difference in how one form is read could otherwise stay
            // hidden behind an earlier block.
            allNations() << TRVNation::make("it", blocks.mid(i) + blocks.mid(0, i));
            for (const char *query : {"9.8.7.6", "10.1.1.1", "10.20.3.4", "9.8.0.0/20", "9.9.9.9", "9.1.2.3",
                                      "1.2.3.4", "8.8.8.8", "9.0.0.0/8", "11.0.0.0/8"}) {
                const QString text = QString::fromLatin1(query);
                TRVSearchEngine engine;
                engine.rulesetLines = [] { return QStringList(); };
                QString found;
                for (const TRVSearchResult &row : engine.search(text))
                    if (row.category == "Nation" && row.type == "IP address")
                        found = row.label;
                // The expected value comes from the model's own matcher. The test does not say
                // which forms are valid, only that search and model agree on them, in 10 orders
                // with 10 queries each.
                const auto expected = allNations()[0]->firstMatchingAddress(text);
                QCOMPARE(found, expected ? allNations()[0]->name + " (" + *expected + ")" : QString());
            }
        }
    }

    void ruleRowsAreColoured()
    {
        TRVSearchEngine engine;
        engine.rulesetLines = [] { return QStringList{"block drop all"}; };
        const auto rows = engine.search("drop");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].attributedLabel, pfSyntaxColouring(false, std::nullopt, true, "block drop all", 12));
        QCOMPARE(rows[0].image, pfLineIcon("block drop all"));
        QCOMPARE(rows[0].representedLine, QString("block drop all"));
    }
};

class DisplayTest : public QObject {
    Q_OBJECT

private slots:
    // Gathers the names in use from the sidebar, the rule lines and the model, then asks the
    // catalogue for each. A missing picture would otherwise show up only as an empty space on
    // screen.
    void everyUsedImageResolves()
    {
        QStringList names;
        for (const auto &group : buildSidebarSections())
            for (const auto &row : group->sections)
                names << row->image;
        // Sample lines for the different beginnings of a rule; pfLineIcon turns each into the name
        // of its icon.
        for (const char *line : {"pass in", "pass out", "pass quick", "pass", "block in", "block out", "block x",
                                 "anchor x", "dummynet x", "rdr x", "scrub x", "no x", "set x", "include x", "nat x"})
            names << pfLineIcon(QString::fromLatin1(line));
        names << "tarvoerror2" << "NSStatusPartiallyAvailable" << "action_block" << "playBlue" << "playTemplate"
              << "stopTemplate" << "flushTemplate" << "NSCaution" << "tarvo" << "NSAdvanced" << "it"
              << TRVService::makeCustom(firewallModel(), "x")->image << TRVList::make(0)->image << TRVList::make(1)->image
              << TRVList::make(2)->image << TRVList::make(3)->image << TRVList::make(4)->image;
        for (const QString &name : names)
            QVERIFY2(!ImageCatalog::icon(name).isNull(), qPrintable(name));
        // An unknown name must give a null icon. Were there a substitute picture instead, the loop
        // above could not fail.
        QVERIFY(ImageCatalog::icon("no-such-image").isNull());
        QVERIFY(!ImageCatalog::pixmap("tarvo", 32).toImage().isNull());
    }

};

#include "WindowTest.moc"

int runLogicTests(int argc, char **argv);
int runEndToEndTests(int argc, char **argv);

// Runs the groups of tests one after the other in one process, under one application object. They
// share its global state, which is why the test classes tidy up after themselves.
int main(int argc, char **argv)
{
    // Comes first, as widgets and pixmaps need an application object to exist.
    QApplication app(argc, argv);
    TestRoot defaultsRoot;   // user defaults and markers never touch the host
    int status = runLogicTests(argc, argv);
    MainWindowTest window;
    TipsTest tips;
    SearchTest search;
    DisplayTest display;
    // qExec returns the number of failed tests. Joining the results with OR keeps a failure from
    // being overwritten by a later success; the outcome is not a sum, as 1 and 1 give 1, but it is
    // zero only when all parts passed.
    status |= QTest::qExec(&window, argc, argv);
    status |= QTest::qExec(&tips, argc, argv);
    status |= QTest::qExec(&search, argc, argv);
    status |= QTest::qExec(&display, argc, argv);
    status |= runEndToEndTests(argc, argv);
    return status;
}
