// Where the keyboard goes on a display without a window manager, where
// nothing but the programs themselves gives a window the keyboard: an X
// server of its own (Xvfb), and keys pressed through it (xdotool), so each
// goes to the window the server gives it to, as a person's would.
#include "platform/auth/widgets/AuthorizationPasswordDialog.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/SheetDialog.h"
#include "ui/common/WindowKeys.h"
#include "ui/common/WindowPresenters.h"
#include "ui/common/tests/XKeys.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using xkeys::pressKeys;
using xkeys::serverKeyboardIsIn;
using xkeys::windowsNamed;
using xkeys::Prompt;
using xkeys::WindowWithSheet;

} // namespace

class BareDisplayKeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        installWindowKeys();
    }

    // A program idle while another one's prompt had the keyboard, brought
    // forward once it was answered (the companion's welcome bringing the
    // configurator forward), gets the keyboard: keys typed reach its field,
    // or the sheet open over its window.
    void aProgramBroughtForwardAfterAnotherGetsTheKeyboard_data()
    {
        QTest::addColumn<bool>("withSheet");
        QTest::newRow("window") << false;
        QTest::newRow("window with a sheet") << true;
    }
    void aProgramBroughtForwardAfterAnotherGetsTheKeyboard()
    {
        QFETCH(bool, withSheet);
        WindowWithSheet shown;
        auto &[window, field, sheet] = shown;
        showOnScreen(&window);
        QTRY_COMPARE(QGuiApplication::focusWindow(), window.windowHandle());
        if (withSheet) {
            sheet.show();
            QTRY_COMPARE(QGuiApplication::focusWindow(), sheet.windowHandle());
        }
        QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn({withSheet ? sheet.winId() : window.winId()}), 20000);

        // The other program: this test program again, its prompt answered with Return.
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedChannels);
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("BareDisplayOtherProgram")});
        QVERIFY(other.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::focusWindow(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn(windowsNamed(QStringLiteral("Prompt"))), 20000);
        QVERIFY(pressKeys({QStringLiteral("Return")}));
        QVERIFY(other.waitForFinished(20000));
        QCOMPARE(other.exitCode(), 0);

        showOnScreen(&window);
        if (withSheet) {
            QTRY_COMPARE(QGuiApplication::focusWindow(), sheet.windowHandle());
            QVERIFY(pressKeys({QStringLiteral("Escape")}));
            QTRY_VERIFY(!sheet.isVisible());
            QTRY_COMPARE(QGuiApplication::focusWindow(), window.windowHandle());
        }
        QTRY_COMPARE(QGuiApplication::focusWindow(), window.windowHandle());
        QVERIFY(pressKeys({QStringLiteral("k")}));
        QTRY_COMPARE(field->text(), QStringLiteral("k"));
    }

    // An alert that brings its program forward shows over the window that
    // came forward with it, before either is on the screen (the
    // configurator's refusal of a hand-off over its locked window), and a
    // question is asked in the alert's loop (the update question the start
    // has waiting): the question has the keyboard, then the alert, then the
    // window.
    void anAlertBroughtForwardWithItsWindowHasTheKeyboardAfterAQuestionOverIt()
    {
        WindowWithSheet shown;
        auto &[window, field, question] = shown;
        TRVAlert alert;
        alert.message = QStringLiteral("Refused");
        alert.activateApplication = true;
        auto alertDialog = [] {
            for (QWidget *shown : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<AlertDialog *>(shown); dialog && dialog->isVisible())
                    return dialog;
            return static_cast<AlertDialog *>(nullptr);
        };
        // Each key once the one before has been taken and the keyboard is
        // where it should be next; all closed when that never comes.
        QStringList steps;
        QElapsedTimer waited;
        waited.start();
        QTimer driving;
        driving.setInterval(100);
        connect(&driving, &QTimer::timeout, &driving, [&] {
            const QWindow *keyboard = QGuiApplication::focusWindow();
            AlertDialog *dialog = alertDialog();
            if (steps.isEmpty() && question.isVisible() && keyboard == question.windowHandle()) {
                steps << QStringLiteral("question");
                pressKeys({QStringLiteral("Escape")});
            } else if (steps.size() == 1 && dialog && keyboard == dialog->windowHandle()) {
                steps << QStringLiteral("alert");
                pressKeys({QStringLiteral("Escape")});
            } else if (waited.elapsed() > 20000) {
                question.reject();
                if (dialog)
                    dialog->reject();
            }
        });
        driving.start();
        QTimer::singleShot(0, &question, [&] { question.exec(); });
        showOnScreen(&window);
        presentAlertWindow(alert);
        driving.stop();
        QCOMPARE(steps, (QStringList{"question", "alert"}));
        QTRY_COMPARE(QGuiApplication::focusWindow(), window.windowHandle());
        QVERIFY(pressKeys({QStringLiteral("k")}));
        QTRY_COMPARE(field->text(), QStringLiteral("k"));
    }

    // An alert that brings its program forward asked while a question waits
    // unanswered (the hand-off's "added" over the update question the start
    // left open, as the window's sheet or asked before the window showed),
    // told while the program has the keyboard or while another one has it
    // (the viewer the hand-off came from): the alert asked last is in front,
    // where a click on its button reaches it, with the keyboard; once it is
    // answered the question has the keyboard and Return answers it; then
    // the window has it.
    void theAlertAskedLastIsInFrontOfAWaitingQuestion_data()
    {
        QTest::addColumn<bool>("windowFirst");
        QTest::addColumn<bool>("keyboardElsewhere");
        QTest::newRow("question as the window's sheet") << true << false;
        QTest::newRow("question before the window") << false << false;
        QTest::newRow("question as the window's sheet, told from another program") << true << true;
        QTest::newRow("question before the window, told from another program") << false << true;
    }
    void theAlertAskedLastIsInFrontOfAWaitingQuestion()
    {
        QFETCH(bool, windowFirst);
        QFETCH(bool, keyboardElsewhere);
        WindowWithSheet shown;
        QMainWindow &window = shown.window;
        if (windowFirst) {
            showOnScreen(&window);
            QTRY_COMPARE(QGuiApplication::focusWindow(), window.windowHandle());
        }
        TRVAlert question;
        question.message = QStringLiteral("Enable Auto Update?");
        question.informativeText = QStringLiteral("Check for updates each time the program starts? It then makes a "
                                                  "connection of its own, which a firewall of applications may ask "
                                                  "you to allow. The answer can be changed later.");
        question.showsSuppressionButton = true;
        question.buttons = {QStringLiteral("Enable Auto Update"), QStringLiteral("No, Thanks")};
        TRVAlert added;
        added.message = QStringLiteral("IP Address 192.0.2.1 has been added");
        added.activateApplication = true;
        auto alertDialog = [](const QString &message) {
            for (QWidget *shown : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<AlertDialog *>(shown);
                    dialog && dialog->isVisible() && dialog->messageLabel()->text() == message)
                    return dialog;
            return static_cast<AlertDialog *>(nullptr);
        };
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedChannels);
        const auto ended = qScopeGuard([&] {
            other.kill();
            other.waitForFinished(20000);
        });
        int questionAnswer = -2;
        int addedAnswer = -2;
        QStringList steps;
        QElapsedTimer waited;
        waited.start();
        QTimer driving;
        driving.setInterval(100);
        const auto tell = [&] {
            steps << QStringLiteral("told");
            // As the configurator tells a hand-off: its window is brought
            // forward, and the alert asked at once.
            QTimer::singleShot(0, &window, [&] {
                QTimer::singleShot(0, &window, [&] { showOnScreen(&window); });
                addedAnswer = presentAlertWindow(added);
            });
        };
        connect(&driving, &QTimer::timeout, &driving, [&] {
            AlertDialog *asked = alertDialog(question.message);
            AlertDialog *told = alertDialog(added.message);
            const QWindow *keyboard = QGuiApplication::focusWindow();
            const auto hasKeyboard = [keyboard](const QWidget *dialog) {
                return dialog && keyboard == dialog->windowHandle() && serverKeyboardIsIn({dialog->winId()});
            };
            if (steps.isEmpty() && hasKeyboard(asked)) {
                steps << QStringLiteral("question");
                if (!keyboardElsewhere)
                    tell();
                else
                    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("BareDisplayOtherProgram")});
            } else if (steps.size() == 1 && !keyboard && serverKeyboardIsIn(windowsNamed(QStringLiteral("Prompt")))) {
                tell();
            } else if (steps.size() == 2 && hasKeyboard(told)) {
                steps << QStringLiteral("alert");
                // Clicked where it shows: under the question, the click
                // would reach the question, which waits for the alert.
                const QPoint at = told->buttons().first()->mapToGlobal(told->buttons().first()->rect().center());
                xkeys::xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                QStringLiteral("click"), QStringLiteral("1")});
            } else if (steps.size() == 3 && !told && hasKeyboard(asked)) {
                steps << QStringLiteral("question again");
                pressKeys({QStringLiteral("Return")});
            } else if (waited.elapsed() > 20000) {
                for (AlertDialog *dialog : {told, asked})
                    if (dialog)
                        dialog->reject();
            }
        });
        driving.start();
        questionAnswer = presentAlertWindow(question);
        driving.stop();
        QCOMPARE(steps, (QStringList{"question", "told", "alert", "question again"}));
        QCOMPARE(addedAnswer, 0);
        QCOMPARE(questionAnswer, 0);
        QTRY_COMPARE(QGuiApplication::focusWindow(), window.windowHandle());
        QVERIFY(pressKeys({QStringLiteral("k")}));
        QTRY_COMPARE(shown.field->text(), QStringLiteral("k"));
    }

    // The password prompt a program asks from another thread while a sheet
    // of its window has the keyboard (the start-up prompt over the update
    // question): once answered, the next key reaches the sheet.
    void theSheetUnderAnAnsweredPasswordPromptGetsTheKeyboardBack()
    {
        WindowWithSheet shown;
        auto &[window, field, sheet] = shown;
        showOnScreen(&window);
        QTRY_COMPARE(QGuiApplication::focusWindow(), window.windowHandle());
        sheet.show();
        QTRY_COMPARE(QGuiApplication::focusWindow(), sheet.windowHandle());
        QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn({sheet.winId()}), 20000);

        // The prompt runs its own loop on this thread, under the test's
        // waiting: a timer there types the password once the prompt has the
        // keyboard, or gives up and cancels it.
        auto closePrompts = [] {
            for (QWidget *shown : QApplication::topLevelWidgets())
                if (auto *prompt = qobject_cast<AuthorizationPasswordDialog *>(shown))
                    prompt->reject();
        };
        bool typed = false;
        QElapsedTimer waited;
        waited.start();
        QTimer typing;
        typing.setInterval(100);
        connect(&typing, &QTimer::timeout, &typing, [&] {
            const QWindow *keyboard = QGuiApplication::focusWindow();
            if (keyboard && keyboard->title() == QStringLiteral("Authenticate")) {
                typing.stop();
                typed = pressKeys({QStringLiteral("p"), QStringLiteral("w"), QStringLiteral("Return")});
            } else if (waited.elapsed() > 20000) {
                typing.stop();
                closePrompts();
            }
        });
        typing.start();
        std::optional<QByteArray> answer;
        std::atomic<bool> answered{false};
        std::thread asking([&] {
            answer = AuthorizationPasswordDialog::prompt({QStringLiteral("admin"), QStringLiteral("right"),
                                                          QStringLiteral("start"), 1});
            answered = true;
        });
        const auto ended = qScopeGuard([&] {
            closePrompts();
            QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 30000);
            asking.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 30000);
        QVERIFY(typed);
        QCOMPARE(answer, std::optional<QByteArray>(QByteArrayLiteral("pw")));

        QTRY_COMPARE(QGuiApplication::focusWindow(), sheet.windowHandle());
        QVERIFY(pressKeys({QStringLiteral("Escape")}));
        QTRY_VERIFY(!sheet.isVisible());
    }
};

namespace {

// An X server of its own, on a display number it picks: its name, empty
// when there is none to be had.
QByteArray startXvfb(pid_t *pid)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const QByteArray fd = QByteArray::number(fds[1]);
    const char *argv[] = {"Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    QByteArray number;
    char c = 0;
    while (spawned == 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (spawned != 0)
        *pid = 0;
    return number.isEmpty() ? QByteArray() : ":" + number;
}

} // namespace

// The other program of aProgramBroughtForwardAfterAnotherGetsTheKeyboard,
// on the display it was given: a prompt that takes the keyboard, ended by Return.
TARVO_TEST_PROGRAM(BareDisplayOtherProgram)
{
    QApplication app(argc, argv);
    Prompt prompt;
    return prompt.exec() == QDialog::Accepted ? 0 : 1;
}

TARVO_TEST_PROGRAM(BareDisplayKeyboardTest)
{
    for (const char *tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "BareDisplayKeyboardTest: skipped: %s is not installed\n", tool);
            return 77;
        }
    pid_t xvfb = 0;
    const QByteArray display = startXvfb(&xvfb);
    if (display.isEmpty()) {
        std::fprintf(stderr, "BareDisplayKeyboardTest: Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    int status = 1;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        BareDisplayKeyboardTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return status;
}

#include "BareDisplayKeyboardTest.moc"
