// The keyboard and the placing of windows that every program shares: Tab
// through tables, the keyboard back to a window when its sheet closes, the
// close and quit keys, new windows centred or cascaded. Offscreen, through
// the keys a user presses.
#include "platform/foundation/testing/TestPrograms.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/SheetDialog.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/TableKeyboard.h"
#include "ui/common/WindowKeys.h"
#include "ui/common/WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

void showActive(QWidget &window)
{
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

} // namespace

class WindowKeyboardTest : public QObject {
    Q_OBJECT

private slots:
    // Tab and Shift+Tab leave a table for the controls around it; the arrow
    // keys still go from cell to cell.
    void tabLeavesTables()
    {
        QWidget window;
        auto *before = new QLineEdit(&window);
        auto *shared = new TRVTableView(&window);
        QStandardItemModel rows(3, 3);
        shared->setModel(&rows);
        auto *plain = new QTableWidget(3, 3, &window);
        setUpTableKeyboard(plain);
        auto *after = new QPushButton(QStringLiteral("After"), &window);
        auto *layout = new QVBoxLayout(&window);
        for (QWidget *w : {static_cast<QWidget *>(before), static_cast<QWidget *>(shared),
                           static_cast<QWidget *>(plain), static_cast<QWidget *>(after)})
            layout->addWidget(w);
        showActive(window);

        shared->setFocus();
        shared->setCurrentIndex(rows.index(0, 0));
        QTest::keyClick(shared, Qt::Key_Right);
        QCOMPARE(shared->currentIndex(), rows.index(0, 1));
        QTest::keyClick(shared, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), plain);
        QTest::keyClick(plain, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), after);
        plain->setFocus();
        QTest::keyClick(plain, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), shared);
        QTest::keyClick(shared, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), before);
    }

    // A sheet (or an alert over the window) closed by its keys or its
    // buttons gives the keyboard back to its window, to the control that had
    // it before the sheet opened.
    void aClosedSheetGivesTheKeyboardBack_data()
    {
        QTest::addColumn<Qt::WindowModality>("modality");
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("sheet, Escape") << Qt::WindowModal << true;
        QTest::newRow("sheet, button") << Qt::WindowModal << false;
        QTest::newRow("alert, button") << Qt::ApplicationModal << false;
    }
    void aClosedSheetGivesTheKeyboardBack()
    {
        QFETCH(Qt::WindowModality, modality);
        QFETCH(bool, byEscape);
        QWidget window;
        auto *first = new QLineEdit(&window);
        auto *last = new QLineEdit(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(first);
        layout->addWidget(last);
        window.resize(500, 400);
        showActive(window);
        last->setFocus();

        SheetDialog sheet(&window);
        sheet.setWindowModality(modality);
        auto *ok = new QPushButton(QStringLiteral("OK"), &sheet);
        (new QHBoxLayout(&sheet))->addWidget(ok);
        connect(ok, &QPushButton::clicked, &sheet, &QDialog::accept);
        sheet.show();
        // The sheet has the keyboard (isActiveWindow() would already say so
        // of a window-modal dialog over an active window).
        QTRY_COMPARE(QGuiApplication::focusWindow(), sheet.windowHandle());
        if (byEscape)
            QTest::keyClick(&sheet, Qt::Key_Escape);
        else
            QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(!sheet.isVisible());
        QTRY_COMPARE(QGuiApplication::focusWindow(), window.windowHandle());
        QCOMPARE(QApplication::activeWindow(), &window);
        QCOMPARE(QApplication::focusWidget(), last);
    }

    void newWindowPosition_data()
    {
        QTest::addColumn<QSize>("framed");
        QTest::addColumn<QList<QPoint>>("taken");
        QTest::addColumn<QPoint>("placed");
        const QSize size(400, 300);
        // The area below: 1000 x 600 from 0,30.
        QTest::newRow("centred") << size << QList<QPoint>{} << QPoint(300, 180);
        QTest::newRow("others elsewhere") << size << QList<QPoint>{{0, 30}, {310, 190}} << QPoint(300, 180);
        QTest::newRow("cascaded") << size << QList<QPoint>{{300, 180}} << QPoint(324, 204);
        QTest::newRow("cascaded twice") << size << QList<QPoint>{{324, 204}, {300, 180}} << QPoint(348, 228);
        // Seven places down from the centre are taken; the eighth would end
        // below the area.
        QList<QPoint> column;
        for (int step = 0; step <= 6; ++step)
            column << QPoint(300 + step * 24, 180 + step * 24);
        QTest::newRow("back to the corner") << size << column << QPoint(0, 30);
        QTest::newRow("larger than the area") << QSize(1200, 700) << QList<QPoint>{} << QPoint(0, 30);
    }
    void newWindowPosition()
    {
        QFETCH(QSize, framed);
        QFETCH(QList<QPoint>, taken);
        QTEST(::newWindowPosition(framed, QRect(0, 30, 1000, 600), taken), "placed");
    }

    // Windows shown open centred, the next ones of the same size cascaded
    // from them; a place a closed window left is taken again.
    void newWindowsOpenCentredOrCascaded()
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget first, second, third;
        for (QWidget *w : {&first, &second, &third})
            w->resize(300, 200);
        showOnScreen(&first);
        // Centred as it was before its frame came (a few pixels round it).
        const QPoint offCentre = first.frameGeometry().center() - available.center();
        QVERIFY2(qAbs(offCentre.x()) <= 3 && qAbs(offCentre.y()) <= 3,
                 qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
        showOnScreen(&second);
        QCOMPARE(second.pos(), first.pos() + QPoint(kWindowCascade, kWindowCascade));
        const QPoint centred = first.pos();
        first.close();
        showOnScreen(&third);
        QCOMPARE(third.pos(), centred);
        // Asked for while open behind another (a menu item that shows it),
        // a window comes forward with the keyboard, where it stands.
        QVERIFY(QTest::qWaitForWindowActive(&third));
        const QPoint standing = second.pos();
        showOnScreen(&second);
        QVERIFY(QTest::qWaitForWindowActive(&second));
        QCOMPARE(second.pos(), standing);
        // Shown again after it was closed, it keeps the place it had.
        second.hide();
        second.move(second.pos() + QPoint(5, 5));
        const QPoint kept = second.pos();
        showOnScreen(&second);
        QCOMPARE(second.pos(), kept);
    }

    // Ctrl+W closes a window, Escape a panel too; Ctrl+Q runs the program's
    // quit item from any window; a modal dialog keeps its own keys.
    void closeAndQuitKeys()
    {
        QAction quit(QStringLiteral("Quit Something"));
        QSignalSpy quits(&quit, &QAction::triggered);
        QWidget main;
        auto *field = new QLineEdit(&main);
        (new QVBoxLayout(&main))->addWidget(field);
        showActive(main);
        // Windows already open get the keys too.
        installWindowKeys(&quit);
        QCOMPARE(quit.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quits.count(), 1);
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(main.isVisible());

        QWidget panel;
        closeWithEscape(&panel);
        auto *text = new QLineEdit(&panel);
        (new QVBoxLayout(&panel))->addWidget(text);
        showActive(panel);
        text->setFocus();
        QTest::keyClick(text, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quits.count(), 2);
        QTest::keyClick(text, Qt::Key_Escape);
        QVERIFY(!panel.isVisible());

        QDialog modal(&main);
        modal.setModal(true);
        showActive(modal);
        QTest::keyClick(&modal, Qt::Key_W, Qt::ControlModifier);
        QTest::keyClick(&modal, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(modal.isVisible());
        QCOMPARE(quits.count(), 2);
        modal.close();

        showActive(main);
        QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!main.isVisible());
    }

    // A window closed from the keyboard hands it to the program's window
    // that had it before.
    void aClosedWindowGivesTheKeyboardBack()
    {
        installWindowKeys();
        QWidget main, panel;
        for (QWidget *w : {&main, &panel})
            (new QVBoxLayout(w))->addWidget(new QLineEdit(w));
        showActive(main);
        showActive(panel);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!panel.isVisible());
        QTRY_COMPARE(QGuiApplication::focusWindow(), main.windowHandle());
    }

    // Without a quit item of its own a program ends on Ctrl+Q as on a quit
    // from outside.
    void quitWithoutAnItemEndsTheProgram()
    {
        installWindowKeys();
        QWidget window;
        showActive(window);
        QTimer::singleShot(0, &window, [&window] { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); });
        // A bound against a hang, not a timing.
        QTimer hang;
        hang.setSingleShot(true);
        connect(&hang, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        hang.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

TARVO_QTEST_MAIN(WindowKeyboardTest)
#include "WindowKeyboardTest.moc"
