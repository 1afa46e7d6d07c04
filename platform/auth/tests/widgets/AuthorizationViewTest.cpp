/*
 * Checks the lock widget and the password dialog against a PAM test service that is set up anew
 * for each test. The lock tests install a prompt handler that answers in place of a person, work
 * the lock by click, key or direct call, and compare its state with what a recording delegate
 * noted. The last two tests open the real dialog, so something must answer it from inside its own
 * event loop: a repeating timer in one, a single shot in the other. The prompt handler outlives a
 * test unless it is cleared, which cleanup() does.
 */
#include "platform/auth/widgets/AuthorizationPasswordDialog.h"
#include "platform/auth/widgets/AuthorizationView.h"
#include "platform/auth/tests/PamTestService.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <thread>
#include <unistd.h>

using pamtest::kRightPassword;

namespace {

// Notes the calls in the order they arrive, so a test can compare whole sequences. The request for
// prompt details is answered but not noted, which keeps it out of the expected lists.
struct RecordingDelegate : AuthorizationViewDelegate {
    QStringList calls;
    bool allowDeauthorize = true;
    QString promptDetails;
    QString authorizationViewPromptDetails(AuthorizationView *) override { return promptDetails; }
    void authorizationViewDidAuthorize(AuthorizationView *) override { calls << QStringLiteral("auth"); }
    void authorizationViewDidDeauthorize(AuthorizationView *) override { calls << QStringLiteral("deauth"); }
    void authorizationViewReleasedAuthorization(AuthorizationView *) override { calls << QStringLiteral("released"); }
    bool authorizationViewShouldDeauthorize(AuthorizationView *) override
    {
        calls << QStringLiteral("should");
        return allowDeauthorize;
    }
};

} // namespace

class AuthorizationViewTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Qt Test calls init() before each test function and skips that function if a check in
        // here fails, so no test runs against a service that did not come up.
        pam = std::make_unique<pamtest::PamTestService>();
        QVERIFY(pam->isValid());
    }
    void cleanup()
    {
        // Some handlers capture locals of their test by reference, such as the list of reasons or
        // the prompt counter. Clearing the handler here keeps it from being called once those are
        // gone.
        AuthorizationSetPromptHandler(nullptr);
        pam.reset();
    }

    void lockOpensWithThePasswordAndClosesOnRequest()
    {
        AuthorizationSetPromptHandler([](const AuthorizationPromptRequest &) { return kRightPassword; });
        AuthorizationView view;
        // Declared after the view, the delegate is destroyed before it. That works because the
        // view's destructor frees the authorization without calling the delegate.
        RecordingDelegate delegate;
        view.setDelegate(&delegate);
        // Without rights authorize() returns false at once and the click below would ask nothing.
        view.setAuthorizationRights({{kAuthorizationRightAuthenticateAdmin, {}, 0}});
        view.updateStatus();
        QCOMPARE(view.authorizationState(), AuthorizationView::LockedState);
        auto *lock = view.findChild<QToolButton *>(QStringLiteral("lockButton"));
        QVERIFY(lock);
        QTest::mouseClick(lock, Qt::LeftButton);
        QCOMPARE(view.authorizationState(), AuthorizationView::UnlockedState);
        QVERIFY(view.authorization()->hasRight(kAuthorizationRightAuthenticateAdmin));
        // No "released" comes first: release() tells the delegate only when there was an earlier
        // authorization to give up.
        QCOMPARE(delegate.calls, QStringList{QStringLiteral("auth")});
        // The same button now closes the lock, since the click handler chooses by state. The
        // delegate is asked first, then hears that the authorization is gone, and last that the
        // lock is closed.
        QTest::mouseClick(lock, Qt::LeftButton);
        QCOMPARE(view.authorizationState(), AuthorizationView::LockedState);
        QCOMPARE(delegate.calls, (QStringList{QStringLiteral("auth"), QStringLiteral("should"),
                                              QStringLiteral("released"), QStringLiteral("deauth")}));
        QVERIFY(!view.authorization());
    }

    void thePromptSaysWhatWaitsForTheLock()
    {
        // What the delegate says waits for the lock is in the prompt, under
        // the prompt's own words; without it the prompt keeps its own.
        QStringList said;
        // An empty optional stands for a cancel, so the first click leaves the lock closed and the
        // second one asks again instead of locking.
        AuthorizationSetPromptHandler([&](const AuthorizationPromptRequest &request) {
            said << request.reason;
            return std::optional<QByteArray>();
        });
        AuthorizationView view;
        RecordingDelegate delegate;
        view.setDelegate(&delegate);
        view.setAuthorizationRights({{kAuthorizationRightAuthenticateAdmin, {}, 0}});
        auto *lock = view.findChild<QToolButton *>(QStringLiteral("lockButton"));
        delegate.promptDetails = QStringLiteral("Waiting for an administrator to unlock:\nadd 192.0.2.9");
        QTest::mouseClick(lock, Qt::LeftButton);
        delegate.promptDetails.clear();
        QTest::mouseClick(lock, Qt::LeftButton);
        // The first reason is the prompt's own sentence, a blank line and the details. The second
        // is empty because the view adds no prompt item for empty details; the dialog puts in its
        // own sentence when it gets an empty reason.
        QCOMPARE(said, (QStringList{QStringLiteral("An administrator's password is needed to make changes.\n\n"
                                                   "Waiting for an administrator to unlock:\nadd 192.0.2.9"),
                                    QString()}));
        QCOMPARE(view.authorizationState(), AuthorizationView::LockedState);
    }

    void thePadlockAnswersTheKeyboard()
    {
        AuthorizationSetPromptHandler([](const AuthorizationPromptRequest &) { return kRightPassword; });
        AuthorizationView view;
        view.setAuthorizationRights({{kAuthorizationRightAuthenticateAdmin, {}, 0}});
        // The qualified name is needed: the view's private show(AuthorizationViewState) hides the
        // one inherited from QWidget.
        view.QWidget::show();
        auto *lock = view.findChild<QToolButton *>(QStringLiteral("lockButton"));
        // The padlock is the control, not a mark beside it.
        QVERIFY(lock->iconSize().width() >= 32 && lock->focusPolicy() & Qt::TabFocus);
        // Each row starts from the state the row before it left, so the order matters: Space
        // opens, Return closes, Enter opens again, and A must leave the lock open. Space is
        // handled by the tool button itself, Return and Enter by the view's event filter.
        const struct {
            Qt::Key key;
            AuthorizationView::AuthorizationViewState after;
        } presses[] = {{Qt::Key_Space, AuthorizationView::UnlockedState},
                       {Qt::Key_Return, AuthorizationView::LockedState},
                       {Qt::Key_Enter, AuthorizationView::UnlockedState},
                       {Qt::Key_A, AuthorizationView::UnlockedState}};
        for (const auto &press : presses) {
            QTest::keyClick(lock, press.key);
            QCOMPARE(view.authorizationState(), press.after);
        }
    }

    void refusedOrCancelledPromptKeepsTheLockClosed()
    {
        AuthorizationView view;
        RecordingDelegate delegate;
        view.setDelegate(&delegate);
        view.setAuthorizationRights({{kAuthorizationRightAuthenticateAdmin, {}, 0}});
        // First a cancel, then a password that is given again on each retry until the attempts run
        // out.
        for (const std::optional<QByteArray> &answer : {std::optional<QByteArray>(), std::optional<QByteArray>("wrong")}) {
            AuthorizationSetPromptHandler([answer](const AuthorizationPromptRequest &) { return answer; });
            QVERIFY(!view.authorize());
            QCOMPARE(view.authorizationState(), AuthorizationView::LockedState);
        }
        // A failed authorize() returns before it releases or announces anything, so the delegate
        // hears nothing at all.
        QVERIFY(delegate.calls.isEmpty());
    }

    void refusalIsSaidBesideTheLock()
    {
        // A click that cannot open the lock says why, except after a cancel;
        // a non-administrator is told so without being asked for a password.
        const QString userGroup = AdministratorCheck::settings().adminGroup;
        const QString user = AdministratorCheck::realUser()->name;
        struct Case {
            const char *name;
            QString adminGroup;
            std::optional<QByteArray> answer;
            QString text;
            // The exact number of times the handler must be called: 0 when the refusal comes
            // before any question, 1 for a cancel, and the full number of attempts for a password
            // that stays wrong.
            int prompts;
        } cases[] = {
            {"not an administrator", QStringLiteral("tarvo-no-such-group"), kRightPassword,
             QStringLiteral("Only an administrator can unlock: %1 is not a member of the group \u201ctarvo-no-such-group\u201d.")
                 .arg(user),
             0},
            {"wrong password", userGroup, QByteArray("wrong"),
             QStringLiteral("The password was not accepted. Click the lock to try again."), kAuthorizationMaxAttempts},
            {"cancelled", userGroup, std::nullopt, QStringLiteral("Click the lock to make changes."), 1},
        };
        for (const Case &c : cases) {
            // Works on a copy so that only the group differs and the other settings stay in force.
            AdministratorCheck::Settings settings = AdministratorCheck::settings();
            settings.adminGroup = c.adminGroup;
            AdministratorCheck::setSettings(settings);
            int prompts = 0;
            AuthorizationSetPromptHandler([&](const AuthorizationPromptRequest &) {
                ++prompts;
                return c.answer;
            });
            AuthorizationView view;
            RecordingDelegate delegate;
            view.setDelegate(&delegate);
            view.setAuthorizationRights({{kAuthorizationRightAuthenticateAdmin, {}, 0}});
            QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("lockButton")), Qt::LeftButton);
            // Root is an administrator outside the group too: with no
            // password set up there, the click opens the lock unasked.
            const bool opens = c.prompts == 0 && ::getuid() == 0;
            QVERIFY2(view.authorizationState()
                         == (opens ? AuthorizationView::UnlockedState : AuthorizationView::LockedState),
                     c.name);
            // Calls must have been noted exactly when the lock opens: if it opens, isEmpty() is
            // false and differs from true; if it stays closed, isEmpty() is true and differs from
            // false.
            QVERIFY2(delegate.calls.isEmpty() != opens, c.name);
            QCOMPARE(prompts, c.prompts);
            QCOMPARE(view.findChild<QLabel *>(QStringLiteral("lockText"))->text(),
                     opens ? QStringLiteral("Click the lock to prevent further changes.") : c.text);
        }
    }

    void delegateMayKeepTheLockOpen()
    {
        AuthorizationSetPromptHandler([](const AuthorizationPromptRequest &) { return kRightPassword; });
        AuthorizationView view;
        RecordingDelegate delegate;
        delegate.allowDeauthorize = false;
        view.setDelegate(&delegate);
        view.setAuthorizationRights({{kAuthorizationRightAuthenticateAdmin, {}, 0}});
        QVERIFY(view.authorize());
        // The refusal comes before release(), so the view keeps its authorization as well as its
        // open state.
        QVERIFY(!view.deauthorize());
        QCOMPARE(view.authorizationState(), AuthorizationView::UnlockedState);
    }

    void passwordDialogAnswersPromptsFromAnotherThread()
    {
        // The typed password reaches the check; the dialog runs on the main
        // thread although the request comes from a worker. A prompt shown
        // before any other window (a blessing at start) is not the program's
        // last window: closing it must not end the program.
        // The program's own loop runs meanwhile: only there does a closed
        // last window end it.
        int lastWindowClosed = 0;
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, qApp, [&] { ++lastWindowClosed; });
        AuthorizationPasswordDialog::installAsPromptHandler();
        QTimer typer;
        typer.setInterval(10);
        std::atomic<bool> done{false};
        // The dialog's exec() runs a nested event loop in which this timer goes on firing, and
        // that is how the dialog gets its answer. Ticks before the dialog is up find no modal
        // widget and do nothing.
        QObject::connect(&typer, &QTimer::timeout, [&] {
            if (done) {
                QCoreApplication::quit();
                return;
            }
            auto *dialog = qobject_cast<AuthorizationPasswordDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            QTest::keyClicks(dialog->passwordField(), QString::fromUtf8(kRightPassword));
            dialog->accept();
        });
        typer.start();
        QTimer::singleShot(20000, qApp, &QCoreApplication::quit);
        std::atomic<OSStatus> status{1};
        // The request has to come from a second thread to take the blocking queued path in
        // prompt(), which waits until the main thread's event loop has run the dialog.
        std::thread worker([&] {
            const AuthorizationRights rights{{kSMRightBlessPrivilegedHelper, {}, 0}};
            AuthorizationRef ref;
            status = AuthorizationCreate(&rights, nullptr, 0x13, &ref);
            // Set after the status, so once the timer sees it the result is already stored.
            done = true;
        });
        QCoreApplication::exec();
        // Joined only after the loop has run: waiting here first would block the main thread that
        // the worker's prompt needs.
        worker.join();
        QVERIFY(done.load());
        QCOMPARE(status.load(), errAuthorizationSuccess);
        // The dialog clears Qt::WA_QuitOnClose, so its closing does not count as the last
        // window's.
        QCOMPARE(lastWindowClosed, 0);
    }

    void thePromptLeavesTheWindowsWordsInSight()
    {
        // A locked window says so in its middle, beside its lock; the prompt
        // its lock opens stays clear of those words, over the window.
        QWidget window;
        window.resize(900, 700);
        auto *words = new QLabel(QStringLiteral("Tarvo Configurator is locked.\nClick the lock to make changes."),
                                 &window);
        words->adjustSize();
        // Centred, the words lie around y = 350 of the 700 high window, while the prompt is meant
        // to open 32 below the top.
        words->move((window.width() - words->width()) / 2, (window.height() - words->height()) / 2);
        window.show();
        window.activateWindow();
        // prompt() places the dialog by QApplication::activeWindow(), so the window must be active
        // before it is called.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QRect shown;
        // prompt() below does not return until the dialog is closed, so this is queued first and
        // runs inside the dialog's event loop.
        QTimer::singleShot(0, qApp, [&] {
            QWidget *prompt = QApplication::activeModalWidget();
            QVERIFY(QTest::qWaitForWindowExposed(prompt));
            // Taken while the dialog is open; prompt() destroys it before returning.
            shown = prompt->frameGeometry();
            prompt->close();
        });
        // Closing a dialog rejects it, so the prompt must come back without an answer.
        QVERIFY(!AuthorizationPasswordDialog::prompt({}));
        // An empty rectangle intersects nothing, so without this check the next one could pass
        // with no prompt measured.
        QVERIFY(!shown.isEmpty());
        // The label's position is relative to its window; the prompt's frame is in screen
        // coordinates, so this one is mapped to match.
        const QRect wordsAt(words->mapToGlobal(QPoint(0, 0)), words->size());
        QVERIFY2(!shown.intersects(wordsAt), qPrintable(QStringLiteral("the prompt at %1,%2 %3x%4 covers the words at "
                                                                        "%5,%6")
                                                             .arg(shown.x())
                                                             .arg(shown.y())
                                                             .arg(shown.width())
                                                             .arg(shown.height())
                                                             .arg(wordsAt.x())
                                                             .arg(wordsAt.y())));
        QVERIFY(window.geometry().contains(shown.center()));
    }

private:
    std::unique_ptr<pamtest::PamTestService> pam;
};

QTEST_MAIN(AuthorizationViewTest)
#include "AuthorizationViewTest.moc"
