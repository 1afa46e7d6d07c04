// The keyboard and the stacking of a program's windows and dialogs as a
// person meets them, on an X server of its own, once without a window
// manager and once under openbox: keys pressed through the server
// (xdotool) go where it gives the keyboard, and each is pressed only once
// the server gives it to the window the person would type into next.
#include "platform/foundation/testing/TestDisplay.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/DefaultButton.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/SheetDialog.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/WindowKeys.h"
#include "ui/common/WindowPresenters.h"
#include "ui/common/tests/XKeys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <xcb/xcb.h>

using xkeys::pressKeys;
using xkeys::serverKeyboardIsIn;
using xkeys::Prompt;
using xkeys::WindowWithSheet;

namespace {

constexpr int kWaitMs = 20000;

AlertDialog *shownAlert(const QString &message)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *alert = qobject_cast<AlertDialog *>(widget);
            alert && alert->isVisible() && alert->messageLabel()->text() == message)
            return alert;
    return nullptr;
}

TRVAlert alertSaying(const QString &message)
{
    TRVAlert alert;
    alert.message = message;
    alert.buttons = {QStringLiteral("Go"), QStringLiteral("Stay")};
    return alert;
}

// Where the window stands among the screen's windows, bottom first (its
// frame's place where a window manager framed it); -1 when not found.
int stackingPlace(const QWidget *widget)
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    xcb_window_t window = xcb_window_t(widget->winId());
    xcb_window_t root = XCB_WINDOW_NONE;
    for (;;) {
        xcb_query_tree_reply_t *up = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (!up)
            return -1;
        root = up->root;
        const xcb_window_t parent = up->parent;
        std::free(up);
        if (parent == root || parent == XCB_WINDOW_NONE)
            break;
        window = parent;
    }
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    int place = -1;
    for (int i = 0; tree && i < xcb_query_tree_children_length(tree); ++i)
        if (xcb_query_tree_children(tree)[i] == window)
            place = i;
    std::free(tree);
    return place;
}

bool windowManagerRuns()
{
    return !qEnvironmentVariableIsEmpty("TARVO_TEST_WINDOW_MANAGER");
}

// Shows the window in front with the keyboard, as a program's own window
// comes: where a window manager runs, as a person's click would give it
// (at its start it may leave a program's first window without), then
// once the server gives it the keyboard.
bool showInFront(QWidget *window)
{
    showOnScreen(window);
    if (windowManagerRuns())
        xkeys::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->winId())});
    return QTest::qWaitFor([&] { return serverKeyboardIsIn({window->winId()}); }, kWaitMs);
}

// Takes each step once the X server gives the keyboard to the window the
// step names and the program knows it has it, in turn, while the program's dialogs run their loops; when
// one never comes, every dialog is closed so that the test goes on.
class Steps : public QObject {
public:
    struct Step {
        QString name;
        std::function<QWidget *()> window;
        std::function<void()> act;
    };
    explicit Steps(QList<Step> steps) : m_steps(std::move(steps))
    {
        m_waited.start();
        m_timer.setInterval(100);
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }
    QStringList done;

private:
    void poll()
    {
        if (done.size() == m_steps.size()) {
            m_timer.stop();
            return;
        }
        const Step &step = m_steps[done.size()];
        QWidget *window = step.window();
        // The server gives it the keyboard, and the program knows: a key
        // pressed now reaches it.
        const bool hasKeyboard = window && window->isVisible() &&
                                 QGuiApplication::focusWindow() == window->windowHandle() &&
                                 serverKeyboardIsIn({window->winId()});
        if (!hasKeyboard)
            m_holding.invalidate();
        else if (!m_holding.isValid())
            m_holding.start();
        // A person types once the keyboard stays: a window manager may still
        // hand it to a window shown just before and back, and a key typed
        // meanwhile is lost.
        if (hasKeyboard && m_holding.elapsed() >= 300) {
            m_holding.invalidate();
            done << step.name;
            m_waited.restart();
            // Asked from the loop, not from this timer: a step may open a
            // dialog that runs a loop of its own.
            QTimer::singleShot(0, this, step.act);
        } else if (m_waited.elapsed() > kWaitMs) {
            m_timer.stop();
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
                    dialog->reject();
        }
    }

    QList<Step> m_steps;
    QElapsedTimer m_waited;
    QElapsedTimer m_holding;
    QTimer m_timer;
};

} // namespace

class DialogKeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        installWindowKeys();
    }

    // Two alerts open at once over the window (a refusal asked while the
    // update question waits; the update question asked while a hand-off's
    // refusal, which brings the program forward, waits): each opens with
    // the keyboard, the front one answers Return, Escape, Tab and Space
    // at once, then the one under it, then the window has the keyboard.
    void twoAlertsAnswerTheirKeysInTurn_data()
    {
        // How the first comes: a question, or a refusal that brings the
        // program forward; and whether the second is asked once the first
        // has the keyboard or at once (refusals coming one after another).
        QTest::addColumn<bool>("bringsForward");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("answer");
        const struct {
            const char *name;
            bool bringsForward, atOnce;
        } firsts[] = {{"over a question", false, false},
                      {"at once over a question", false, true},
                      {"over a refusal that came forward", true, false}};
        for (const auto &first : firsts) {
            QTest::addRow("%s, Return", first.name) << first.bringsForward << first.atOnce << QStringList{"Return"} << 0;
            QTest::addRow("%s, Escape", first.name) << first.bringsForward << first.atOnce << QStringList{"Escape"} << -1;
            QTest::addRow("%s, Tab then Space", first.name)
                << first.bringsForward << first.atOnce << QStringList{"Tab", "space"} << 1;
        }
    }
    void twoAlertsAnswerTheirKeysInTurn()
    {
        QFETCH(bool, bringsForward);
        QFETCH(bool, atOnce);
        QFETCH(QStringList, keys);
        QFETCH(int, answer);
        WindowWithSheet shown;
        QVERIFY(showInFront(&shown.window));

        TRVAlert first = alertSaying(QStringLiteral("First"));
        first.activateApplication = bringsForward;
        int secondAnswer = -2;
        const auto askSecond = [&] {
            TRVAlert second = alertSaying(QStringLiteral("Second"));
            secondAnswer = presentAlertWindow(second);
        };
        QList<Steps::Step> order;
        if (atOnce)
            QTimer::singleShot(0, this, askSecond);
        else
            order << Steps::Step{QStringLiteral("first"), [] { return shownAlert(QStringLiteral("First")); }, askSecond};
        order << Steps::Step{QStringLiteral("second"), [] { return shownAlert(QStringLiteral("Second")); },
                             [&] { pressKeys(keys); }}
              << Steps::Step{QStringLiteral("first again"), [] { return shownAlert(QStringLiteral("First")); },
                             [] { pressKeys({QStringLiteral("Escape")}); }};
        QStringList names;
        for (const Steps::Step &step : std::as_const(order))
            names << step.name;
        Steps steps(order);
        const int firstAnswer = presentAlertWindow(first);
        QCOMPARE(steps.done, names);
        QCOMPARE(secondAnswer, answer);
        QCOMPARE(firstAnswer, -1);
        QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn({shown.window.winId()}), kWaitMs);
        QVERIFY(pressKeys({QStringLiteral("k")}));
        QTRY_COMPARE(shown.field->text(), QStringLiteral("k"));
    }

    // The window brought forward (a second start calling the first one
    // forward) while a question hangs from it and a prompt of the whole
    // program is open, whichever came first: without a window manager it
    // stays under both, the later one in front with the keyboard; each
    // dialog closed gives the keyboard to the next, then to the window.
    void aWindowBroughtForwardStaysUnderItsDialogs_data()
    {
        QTest::addColumn<bool>("promptFirst");
        QTest::newRow("question, then prompt") << false;
        QTest::newRow("prompt, then question") << true;
    }
    void aWindowBroughtForwardStaysUnderItsDialogs()
    {
        QFETCH(bool, promptFirst);
        WindowWithSheet shown;
        Prompt prompt;
        prompt.setWindowModality(Qt::ApplicationModal);
        QVERIFY(showInFront(&shown.window));
        QDialog *earlier = promptFirst ? static_cast<QDialog *>(&prompt) : &shown.sheet;
        QDialog *later = promptFirst ? static_cast<QDialog *>(&shown.sheet) : &prompt;
        earlier->show();
        QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn({earlier->winId()}), kWaitMs);
        later->show();
        QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn({later->winId()}), kWaitMs);

        showOnScreen(&shown.window);
        QDialog *front = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((front = serverKeyboardIsIn({prompt.winId()})         ? static_cast<QDialog *>(&prompt)
                                          : serverKeyboardIsIn({shown.sheet.winId()}) ? &shown.sheet
                                                                                       : nullptr),
                                 kWaitMs);
        // Without a window manager nothing but the program stacks them: the
        // window under both, the later one in front. A window manager
        // stacks them as it will; the keyboard stays in one of them.
        if (!windowManagerRuns()) {
            const int window = stackingPlace(&shown.window);
            QVERIFY(window >= 0 && window < stackingPlace(earlier) && stackingPlace(earlier) < stackingPlace(later));
            QCOMPARE(front, later);
        }
        QDialog *next = front == &prompt ? &shown.sheet : static_cast<QDialog *>(&prompt);
        QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn({front->winId()}), kWaitMs);
        QVERIFY(pressKeys({QStringLiteral("Escape")}));
        QTRY_VERIFY(!front->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn({next->winId()}), kWaitMs);
        QVERIFY(pressKeys({QStringLiteral("Escape")}));
        QTRY_VERIFY(!next->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn({shown.window.winId()}), kWaitMs);
        QVERIFY(pressKeys({QStringLiteral("k")}));
        QTRY_COMPARE(shown.field->text(), QStringLiteral("k"));
    }

    // A window that goes with the keyboard (another program's last window
    // closed, ending it; a dialog of this program's own that no window
    // holds) leaves it to the window in front on the screen, without a
    // click.
    void aWindowGoneLeavesTheKeyboardToTheOneInFront_data()
    {
        QTest::addColumn<bool>("otherProgram");
        QTest::newRow("another program's last window") << true;
        QTest::newRow("a dialog of its own") << false;
    }
    void aWindowGoneLeavesTheKeyboardToTheOneInFront()
    {
        QFETCH(bool, otherProgram);
        WindowWithSheet shown;
        QVERIFY(showInFront(&shown.window));
        QProcess other;
        std::unique_ptr<AlertDialog> dialog;
        if (otherProgram) {
            other.setProcessChannelMode(QProcess::ForwardedChannels);
            other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("KeyboardOtherWindow")});
            QVERIFY(other.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn(xkeys::windowsNamed(QStringLiteral("Other"))), kWaitMs);
            QVERIFY(pressKeys({QStringLiteral("ctrl+w")}));
            QVERIFY(other.waitForFinished(kWaitMs));
            QCOMPARE(other.exitCode(), 0);
        } else {
            dialog.reset(makeAlertDialog(alertSaying(QStringLiteral("Alone")), nullptr));
            dialog->show();
            QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn({dialog->winId()}), kWaitMs);
            QVERIFY(pressKeys({QStringLiteral("Escape")}));
            QTRY_VERIFY(!dialog->isVisible());
        }
        QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn({shown.window.winId()}), kWaitMs);
        QVERIFY(pressKeys({QStringLiteral("k")}));
        QTRY_COMPARE(shown.field->text(), QStringLiteral("k"));
    }

    // In a plain window, as in a dialog: Return presses the button that has
    // the keyboard, otherwise the default of the pane the keyboard is in,
    // once the control that has it lets the key pass (a field does, a text
    // editor keeps it for a new line); a disabled default is not pressed.
    void returnInAWindowPressesTheFocusedButtonElseTheDefault_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<QString>("typed");
        QTest::newRow("Return in a field") << "field" << QStringList{"Return"} << "Add" << "";
        QTest::newRow("keypad Enter in a field") << "field" << QStringList{"KP_Enter"} << "Add" << "";
        QTest::newRow("Return in the other pane's field") << "otherField" << QStringList{"Return"} << "Knock" << "";
        QTest::newRow("Return on a button") << "Edit as Text" << QStringList{"Return"} << "Edit as Text" << "";
        QTest::newRow("Return in a text editor") << "editor" << QStringList{"Return", "x"} << "" << "\nx";
        QTest::newRow("Return with the default off") << "off" << QStringList{"Return", "x"} << "" << "x";
    }
    void returnInAWindowPressesTheFocusedButtonElseTheDefault()
    {
        QFETCH(QString, focus);
        QFETCH(QStringList, keys);
        QFETCH(QString, pressed);
        QFETCH(QString, typed);
        QWidget window;
        window.setWindowTitle(QStringLiteral("Plain"));
        auto *pane = new QWidget(&window);
        auto *field = new QLineEdit(pane);
        auto *editor = new QPlainTextEdit(pane);
        auto *edit = new QPushButton(QStringLiteral("Edit as Text"), pane);
        auto *add = new QPushButton(QStringLiteral("Add"), pane);
        setDefaultButton(add);
        auto *paneLayout = new QVBoxLayout(pane);
        for (QWidget *w : {static_cast<QWidget *>(field), static_cast<QWidget *>(editor),
                           static_cast<QWidget *>(edit), static_cast<QWidget *>(add)})
            paneLayout->addWidget(w);
        auto *otherPane = new QWidget(&window);
        auto *otherField = new QLineEdit(otherPane);
        auto *knock = new QPushButton(QStringLiteral("Knock"), otherPane);
        setDefaultButton(knock);
        auto *otherLayout = new QVBoxLayout(otherPane);
        otherLayout->addWidget(otherField);
        otherLayout->addWidget(knock);
        auto *layout = new QHBoxLayout(&window);
        layout->addWidget(pane);
        layout->addWidget(otherPane);
        QStringList clicks;
        for (QPushButton *button : {edit, add, knock})
            connect(button, &QPushButton::clicked, &window, [&clicks, button] { clicks << button->text(); });
        add->setEnabled(focus != QStringLiteral("off"));
        QVERIFY(showInFront(&window));

        QWidget *target = focus == QStringLiteral("otherField") ? static_cast<QWidget *>(otherField)
                          : focus == QStringLiteral("editor")   ? static_cast<QWidget *>(editor)
                          : focus == QStringLiteral("Edit as Text") ? static_cast<QWidget *>(edit)
                                                                    : static_cast<QWidget *>(field);
        target->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QVERIFY(pressKeys(keys));
        if (!typed.isEmpty()) {
            // The key after Return arrived: Return was answered before it.
            QTRY_COMPARE(target == editor ? editor->toPlainText() : field->text(), typed);
            QCOMPARE(clicks, QStringList());
        } else {
            QTRY_COMPARE(clicks, QStringList{pressed});
        }
    }

    // Two programs of the suite, each opening a window of one size: the
    // second does not open exactly over the first (it cascades from it).
    void anotherProgramsWindowOpensBesideThisOne()
    {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Mine"));
        (new QVBoxLayout(&window))->addWidget(new QLineEdit(&window));
        window.resize(700, 500);
        QVERIFY(showInFront(&window));
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedChannels);
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("KeyboardOtherWindow")});
        QVERIFY(other.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(serverKeyboardIsIn(xkeys::windowsNamed(QStringLiteral("Other"))), kWaitMs);
        const QList<WId> others = xkeys::windowsNamed(QStringLiteral("Other"));
        QCOMPARE(others.size(), 1);
        // Both asked alike: where the server has each window's own area.
        const auto placeOf = [](WId id) {
            QByteArray printed;
            xkeys::xdotool({QStringLiteral("getwindowgeometry"), QString::number(id)}, &printed);
            const qsizetype at = printed.indexOf("Position:");
            return at < 0 ? QByteArray() : printed.mid(at, printed.indexOf('(', at) - at).trimmed();
        };
        const QByteArray mine = placeOf(window.winId());
        const QByteArray theirs = placeOf(others.first());
        QVERIFY(!mine.isEmpty() && !theirs.isEmpty());
        QVERIFY2(mine != theirs, theirs.constData());
        QVERIFY(pressKeys({QStringLiteral("ctrl+w")}));
        QVERIFY(other.waitForFinished(kWaitMs));
    }

    // The menu keys of a table, pressed through the server: the menu opens
    // for the row the arrows highlighted (and selected), not the row above.
    void theMenuKeysOpenTheMenuOfTheHighlightedRow_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("Menu") << QStringList{QStringLiteral("Menu")};
        QTest::newRow("Shift+F10") << QStringList{QStringLiteral("shift+F10")};
    }
    void theMenuKeysOpenTheMenuOfTheHighlightedRow()
    {
        QFETCH(QStringList, keys);
        QWidget window;
        window.setWindowTitle(QStringLiteral("Rows"));
        auto *field = new QLineEdit(&window);
        QStandardItemModel rows(6, 2);
        for (int row = 0; row < rows.rowCount(); ++row)
            for (int column = 0; column < 2; ++column)
                rows.setItem(row, column, new QStandardItem(QStringLiteral("row %1").arg(row)));
        auto *table = new TRVTableView(&window);
        table->setModel(&rows);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        QMenu menu;
        menu.addAction(QStringLiteral("Copy"));
        table->setContextMenu(&menu);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(table);
        window.resize(500, 400);
        QVERIFY(showInFront(&window));
        field->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
        QVERIFY(pressKeys({QStringLiteral("Tab"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down")}));
        QTRY_COMPARE(table->currentIndex().row(), 3);
        QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
        QVERIFY(pressKeys(keys));
        QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), kWaitMs);
        const QModelIndexList selected = table->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().row(), 3);
        // The menu opens at the row it is for.
        const QRect row = table->visualRect(rows.index(3, 0));
        QVERIFY2(qAbs(menu.pos().y() - table->viewport()->mapToGlobal(row.center()).y()) <= row.height(),
                 qPrintable(QStringLiteral("menu at %1").arg(menu.pos().y())));
        menu.close();
    }
};

namespace {

int runOnDisplay(int argc, char **argv, bool windowManager)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        std::fprintf(stderr, "skipped: xdotool is not installed\n");
        return 77;
    }
    testhelpers::TestDisplay::Options options;
    options.screen = QSize(1280, 800);
    options.windowManager = windowManager;
    testhelpers::TestDisplay display(options);
    if (!display.missingTool().isEmpty()) {
        std::fprintf(stderr, "skipped: %s is not installed\n", qPrintable(display.missingTool()));
        return 77;
    }
    if (!display.ready()) {
        std::fprintf(stderr, "%s\n", qPrintable(display.failure()));
        return 1;
    }
    qputenv("DISPLAY", display.name().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (windowManager)
        qputenv("TARVO_TEST_WINDOW_MANAGER", "openbox");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    DialogKeyboardTest test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace

TARVO_TEST_PROGRAM(BareDialogKeyboardTest)
{
    return runOnDisplay(argc, argv, false);
}

TARVO_TEST_PROGRAM(OpenboxDialogKeyboardTest)
{
    return runOnDisplay(argc, argv, true);
}

// The other program of aWindowGoneLeavesTheKeyboardToTheOneInFront: one
// window with a field, shown in front; Ctrl+W closes it, and the program
// ends with its last window.
TARVO_TEST_PROGRAM(KeyboardOtherWindow)
{
    QApplication app(argc, argv);
    installWindowKeys();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Other"));
    (new QVBoxLayout(&window))->addWidget(new QLineEdit(&window));
    window.resize(700, 500);
    showOnScreen(&window);
    return app.exec();
}

#include "DialogKeyboardTest.moc"
