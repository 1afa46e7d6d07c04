// The shared drawing of coloured PF text, the table cells, alerts and the
// pane host, offscreen.
#include "model/PFSyntaxColouring.h"
#include "model/textformats/PFTextFormats.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/DefaultButton.h"
#include "ui/common/PFTextDrawing.h"
#include "ui/common/PFTextLabel.h"
#include "ui/common/PaneHost.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/SheetDialog.h"
#include "ui/common/TextCellDelegates.h"
#include "ui/common/WindowPresenters.h"
#include "ui/common/tests/KeyPresses.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

class DisplayTest : public QObject {
    Q_OBJECT

private slots:
    void highlighterMatchesTheColouring()
    {
        const QString text = QStringLiteral("pass in on en0 proto tcp from any to any port = 22 keep state\n"
                                            "block drop in quick from <bruteforce> to any\n"
                                            "rdr pass on en0 proto tcp to port 8080 -> 127.0.0.1 # \U0001F525");
        QTextDocument document(text);
        PFSyntaxHighlighter highlighter(&document, Qt::black);
        highlighter.rehighlight();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const PFAttributedText expected = pfSyntaxColouring(false, std::nullopt, false, block.text(), 0);
            for (int i = 0; i < block.text().size(); ++i) {
                QColor shown = Qt::black;
                for (const auto &range : block.layout()->formats())
                    if (i >= range.start && i < range.start + range.length)
                        shown = range.format.foreground().color();
                QCOMPARE(shown, colourForRole(expected.colourAt(i), Qt::black));
            }
        }
    }

    void markupStaysText()
    {
        PFTextLabel label;
        const auto text = pfSyntaxColouring(false, std::nullopt, true, "<table><tr>pass</tr></table>", 11);
        label.setAttributedText(text);
        QCOMPARE(label.attributedText().text, QString("<table><tr>pass</tr></table>"));
        AlertDialog alert;
        alert.setMessageText("<b>bold</b>");
        QCOMPARE(alert.messageLabel()->textFormat(), Qt::PlainText);
    }

    void cellsAndTitleRect()
    {
        // Free height split equally, one point up; a taller text starts outside.
        QCOMPARE(verticallyCentredTitleRect(QRectF(2, 0, 50, 20), QRectF(0, 10, 60, 20), 10), QRectF(2, 14, 50, 20));
        QCOMPARE(verticallyCentredTitleRect(QRectF(2, 0, 50, 20), QRectF(0, 10, 60, 20), 30).top(), 4.0);
        TRVPFRuleCellDelegate cells;
        QCOMPARE(cells.attributedText("pass in", false), pfSyntaxColouring(false, std::nullopt, false, "pass in", 11));
        const PFAttributedText selected = cells.attributedText("pass in", true);
        QVERIFY(selected.bold);
        QCOMPARE(selected.spans.size(), 1);
        // Rows are as tall as the text drawn in them, whatever the view's font.
        QStandardItemModel rows;
        rows.appendRow(new QStandardItem(QStringLiteral("Queue q00001 50 sl. 0 flows (1 buckets) sched 1 weight 70")));
        QStyleOptionViewItem viewFont;
        viewFont.font.setPointSizeF(7);
        viewFont.fontMetrics = QFontMetrics(viewFont.font);
        QFont drawn = viewFont.font;
        drawn.setPointSizeF(11);
        QVERIFY(cells.sizeHint(viewFont, rows.index(0, 0)).height() >= QFontMetrics(drawn).height());
        TVCenteredTextDelegate right(TVCenteredTextDelegate::Style::rightAlignedBold);
        QStyleOptionViewItem option;
        right.styleOption(option, true);
        QVERIFY(option.displayAlignment & Qt::AlignRight);
        QVERIFY(option.font.bold());
        TVCenteredTextDelegate small(TVCenteredTextDelegate::Style::smallText);
        QStyleOptionViewItem plain;
        plain.displayAlignment = Qt::AlignHCenter;
        small.styleOption(plain, true);
        QCOMPARE(plain.displayAlignment, Qt::AlignHCenter);
        QVERIFY(!plain.font.bold());
    }

    void paneHostNeverOwns()
    {
        auto pane = makeRegistered<QWidget>();
        {
            PaneHost host;
            host.fitSubview(pane.get());
            QCOMPARE(pane->parentWidget(), &host);
        }
        QVERIFY(pane->parent() == nullptr);
        QVERIFY(pane->isHidden());
    }

    // Return and Enter press the button that has the keyboard, Space too;
    // with no button focused (the suppression box, a field) Return and
    // Enter press the default, also after the keyboard passed another
    // button; Escape answers with no button.
    void keysAnswerWithTheFocusedButtonElseTheDefault_data()
    {
        QTest::addColumn<QStringList>("stops");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("buttonsOnly");
        const QStringList none;
        QTest::newRow("Return as it opens") << none << int(Qt::Key_Return) << 0 << false;
        QTest::newRow("Return as it opens, buttons only") << none << int(Qt::Key_Return) << 0 << true;
        QTest::newRow("Return on the default") << QStringList{"Load Profile"} << int(Qt::Key_Return) << 0 << false;
        QTest::newRow("Return on Cancel") << QStringList{"Cancel"} << int(Qt::Key_Return) << 1 << false;
        QTest::newRow("Enter on Cancel") << QStringList{"Cancel"} << int(Qt::Key_Enter) << 1 << false;
        QTest::newRow("Space on Cancel") << QStringList{"Cancel"} << int(Qt::Key_Space) << 1 << false;
        QTest::newRow("Space on the default") << QStringList{"Load Profile"} << int(Qt::Key_Space) << 0 << false;
        QTest::newRow("Return in the field") << QStringList{"field"} << int(Qt::Key_Return) << 0 << false;
        QTest::newRow("Return on the box past Cancel") << QStringList{"Cancel", "box"} << int(Qt::Key_Return) << 0 << false;
        QTest::newRow("Enter in the field past Cancel") << QStringList{"Cancel", "field"} << int(Qt::Key_Enter) << 0 << false;
        QTest::newRow("Escape on the default") << QStringList{"Load Profile"} << int(Qt::Key_Escape) << -1 << false;
        QTest::newRow("Escape on Cancel") << QStringList{"Cancel"} << int(Qt::Key_Escape) << -1 << false;
    }
    void keysAnswerWithTheFocusedButtonElseTheDefault()
    {
        QFETCH(QStringList, stops);
        QFETCH(int, key);
        QFETCH(int, answer);
        QFETCH(bool, buttonsOnly);
        AlertDialog dialog;
        dialog.setMessageText(QStringLiteral("Load selected profile?"));
        dialog.setButtons({QStringLiteral("Load Profile"), QStringLiteral("Cancel")});
        dialog.setShowsSuppressionButton(!buttonsOnly);
        auto *field = buttonsOnly ? nullptr : new QLineEdit;
        dialog.setAccessoryView(field);
        const QHash<QString, QWidget *> controls{{QStringLiteral("Load Profile"), dialog.buttons()[0]},
                                                 {QStringLiteral("Cancel"), dialog.buttons()[1]},
                                                 {QStringLiteral("box"), dialog.suppressionButton()},
                                                 {QStringLiteral("field"), field}};
        dialog.show();
        QVERIFY(keypresses::activate(&dialog));
        for (const QString &stop : std::as_const(stops))
            QVERIFY2(keypresses::tabTo(&dialog, controls[stop]), qPrintable(stop + QStringLiteral(" never has the keyboard")));
        QTest::keyClick(dialog.windowHandle(), Qt::Key(key));
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.clickedButton(), answer);
    }

    // Tab from the default goes across the other buttons, then to the
    // suppression box and back: Tab then Return answers with the second
    // button ("Keep PF Enabled" in "Quit Tarvo?"), never the default.
    void tabGoesAcrossTheButtonsBeforeTheBox()
    {
        AlertDialog dialog;
        dialog.setMessageText(QStringLiteral("Quit Tarvo?"));
        dialog.setButtons({QStringLiteral("Disable PF"), QStringLiteral("Keep PF Enabled"), QStringLiteral("Cancel")});
        dialog.setShowsSuppressionButton(true);
        dialog.show();
        QVERIFY(keypresses::activate(&dialog));
        const QList<QWidget *> expected{dialog.buttons()[1], dialog.buttons()[2], dialog.suppressionButton(),
                                        dialog.buttons()[0]};
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog.buttons()[0]));
        for (QWidget *next : expected) {
            QTest::keyClick(dialog.windowHandle(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Tab);
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.clickedButton(), 1);
    }

    // A pane made apart names its default before it is shown in a sheet
    // (the assistant's, the profile editor's): the sheet's Return is still
    // the pane's default, not the sheet's first button nor the last one the
    // keyboard passed through, and a focused button still answers itself.
    void aPaneShownInASheetKeepsItsDefault()
    {
        QMainWindow window;
        window.resize(600, 400);
        window.show();
        QVERIFY(keypresses::activate(&window));
        auto pane = makeRegistered<QWidget>();
        auto *field = new QLineEdit(pane.get());
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), pane.get());
        auto *create = new QPushButton(QStringLiteral("Create"), pane.get());
        setDefaultButton(create);
        auto *row = new QVBoxLayout(pane.get());
        row->addWidget(field);
        row->addWidget(cancel);
        row->addWidget(create);
        QStringList pressed;
        connect(cancel, &QPushButton::clicked, [&] { pressed << QStringLiteral("Cancel"); });
        connect(create, &QPushButton::clicked, [&] { pressed << QStringLiteral("Create"); });

        SheetDialog sheet(&window);
        sheet.setWindowModality(Qt::WindowModal);
        auto *host = new PaneHost(&sheet);
        (new QVBoxLayout(&sheet))->addWidget(host);
        sheet.show();
        host->fitSubview(pane.get());
        QVERIFY(keypresses::activate(&sheet));
        const auto press = [&](QWidget *at, Qt::Key key) {
            if (!keypresses::tabTo(&sheet, at))
                return QStringLiteral("never reached");
            pressed.clear();
            QTest::keyClick(sheet.windowHandle(), key);
            return pressed.join(QLatin1Char(','));
        };
        QCOMPARE(press(field, Qt::Key_Return), QStringLiteral("Create"));
        QCOMPARE(press(cancel, Qt::Key_Return), QStringLiteral("Cancel"));
        QCOMPARE(press(field, Qt::Key_Return), QStringLiteral("Create"));
        QCOMPARE(press(cancel, Qt::Key_Space), QStringLiteral("Cancel"));
        QCOMPARE(press(field, Qt::Key_Enter), QStringLiteral("Create"));
        // Shown again, as sheets are reused.
        sheet.hide();
        sheet.show();
        QVERIFY(keypresses::activate(&sheet));
        QCOMPARE(press(field, Qt::Key_Return), QStringLiteral("Create"));
    }

    void alertWindowOfAnAlert()
    {
        TRVAlert alert;
        alert.message = QStringLiteral("Quit Tarvo?");
        alert.buttons = {QStringLiteral("Disable PF"), QStringLiteral("Keep PF Enabled")};
        alert.showsSuppressionButton = true;
        alert.checkBoxes = {{QStringLiteral("one"), true, false}, {QStringLiteral("two"), false, true}};
        std::unique_ptr<AlertDialog> dialog(makeAlertDialog(alert, nullptr));
        QCOMPARE(dialog->buttons().size(), 2);
        QCOMPARE(dialog->buttons()[0]->text(), QString("Disable PF"));
        QVERIFY(dialog->buttons()[0]->isDefault());
        QVERIFY(!dialog->suppressionButton()->isHidden());
        const auto boxes = dialog->findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 3);
        dialog->pressButton(1);
        QCOMPARE(dialog->clickedButton(), 1);
        // Offscreen nobody can answer: the logging presenter answers instead.
        installWindowPresenters();
        QCOMPARE(showAlert(alert), -1);
    }

    // An alert is the sheet of the window it is asked over, also when no
    // window is active: before the window manager has made the first one
    // active, and right after a sheet of the window has closed.
    void alertsBelongToTheWindowInFront()
    {
        QMainWindow window;
        window.show();
        QApplication::setActiveWindow(nullptr);
        QCOMPARE(alertWindow(), &window);

        QMainWindow other;
        other.show();
        SheetDialog sheet(&window);
        sheet.setWindowModality(Qt::WindowModal);
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        QCOMPARE(alertWindow(), &sheet);
        sheet.close();
        QApplication::setActiveWindow(nullptr);
        QCOMPARE(alertWindow(), &window);

        window.close();
        other.close();
        QCOMPARE(alertWindow(), nullptr);

        // A tray icon's window is no window an alert belongs to: alone, it
        // leaves the alert a dialog of its own.
        QWidget icon(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        icon.resize(24, 24);
        icon.show();
        QCOMPARE(alertWindow(), nullptr);
    }

    // Raising a window raises its open sheet after it: without a window
    // manager nothing else keeps the sheet above the window it blocks.
    void aSheetStaysAboveItsWindow()
    {
        QMainWindow window;
        window.show();
        SheetDialog sheet(&window);
        sheet.setWindowModality(Qt::WindowModal);
        sheet.show();
        struct RaiseSpy : QObject {
            int raised = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                raised += event->type() == QEvent::ZOrderChange;
                return false;
            }
        } spy;
        sheet.installEventFilter(&spy);
        window.raise();
        QCOMPARE(spy.raised, 1);
        sheet.close();
        window.raise();
        QCOMPARE(spy.raised, 1);
    }

    void startSizeOnScreen_data()
    {
        QTest::addColumn<QSize>("own");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("started");
        const QRect screen(0, 0, 1080, 700);
        QTest::newRow("room") << QSize(640, 480) << QSize() << screen << QSize(640, 480);
        QTest::newRow("too wide") << QSize(1220, 600) << QSize() << screen << QSize(1078, 600);
        QTest::newRow("frame too high") << QSize(1080, 700) << QSize() << screen << QSize(1078, 679);
        QTest::newRow("panel") << QSize(1000, 700) << QSize() << QRect(0, 30, 1080, 670) << QSize(1000, 649);
        QTest::newRow("minimum wins") << QSize(640, 480) << QSize(800, 650) << screen << QSize(800, 650);
        QTest::newRow("minimum without room") << QSize(1220, 600) << QSize(1100, 800) << screen << QSize(1078, 679);
    }
    // The frame of a test window manager: 1 px borders under a 20 px title.
    void startSizeOnScreen()
    {
        QFETCH(QSize, own);
        QFETCH(QSize, minimum);
        QFETCH(QRect, available);
        QTEST(::startSizeOnScreen(own, minimum, available, QMargins(1, 20, 1, 1)), "started");
    }

    void framedPositionOnScreen()
    {
        const QRect screen(0, 30, 1080, 670);
        QCOMPARE(::framedPositionOnScreen(QRect(100, 40, 600, 400), screen), QPoint(100, 40));
        QCOMPARE(::framedPositionOnScreen(QRect(700, 400, 600, 400), screen), QPoint(480, 300));
        QCOMPARE(::framedPositionOnScreen(QRect(-20, 0, 600, 400), screen), QPoint(0, 30));
        QCOMPARE(::framedPositionOnScreen(QRect(50, 50, 1300, 800), screen), QPoint(0, 30));
    }

    // A window larger than the screen starts within it, frame included; one
    // the screen has room for keeps its own size.
    void windowsStartOnTheScreen()
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget large;
        large.resize(available.width() + 300, available.height() + 100);
        showOnScreen(&large);
        QVERIFY(large.isVisible());
        QVERIFY2(available.contains(large.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(large.frameGeometry().x()).arg(large.frameGeometry().y())
                                .arg(large.frameGeometry().width()).arg(large.frameGeometry().height())));
        // Its layout asks for more than the screen has.
        QWidget crowded;
        auto *wide = new QLabel(QStringLiteral("wide"));
        wide->setMinimumSize(available.width() + 200, available.height() + 50);
        (new QVBoxLayout(&crowded))->addWidget(wide);
        showOnScreen(&crowded);
        QVERIFY2(available.contains(crowded.frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(crowded.width()).arg(crowded.height())));
        QWidget small;
        const QSize own(available.width() / 2, available.height() / 2);
        small.resize(own);
        showOnScreen(&small);
        QCOMPARE(small.size(), own);
    }

    // A wrapping rule breaks at blanks only, never inside a token.
    void rulesWrapAtBlanksOnly()
    {
        const QFont font;
        const QFontMetricsF metrics(font);
        const QString texts[] = {
            QStringLiteral("pass in quick proto tcp from <192.168-net> to any port 22 flags S/SA keep state"),
            QStringLiteral("block drop in log on en0 inet6 from 2001:db8::/32 to any label \"a-b/c\""),
            QStringLiteral("averyveryverylongtokenwithoutanyblankatall then words"),
        };
        for (const QString &text : texts)
            for (const char *prefix : {"pass in", "pass in quick proto", "block drop in log on en0 inet6 from", "x"}) {
                const qreal width = metrics.horizontalAdvance(QString::fromLatin1(prefix));
                const QList<int> lengths = blankBreaks(text, font, width);
                QString joined;
                for (int i = 0; i < lengths.size(); ++i) {
                    const QString line = text.mid(joined.size(), lengths[i]);
                    joined += line;
                    const QString shown = line.trimmed();
                    // Each line ends at a blank or at the text's end, and fits
                    // unless it is one token.
                    QVERIFY2(line.endsWith(QLatin1Char(' ')) || joined.size() == text.size(), qPrintable(line));
                    QVERIFY2(!shown.contains(QLatin1Char(' ')) || metrics.horizontalAdvance(shown) <= width + 0.5,
                             qPrintable(line));
                }
                QCOMPARE(joined, text);
                // Laid out, the label shows the same lines.
                QTextLayout layout(text, font);
                QTextOption option;
                option.setWrapMode(QTextOption::WordWrap);
                layout.setTextOption(option);
                layoutLines(layout, width);
                QCOMPARE(layout.lineCount(), int(lengths.size()));
            }
    }

    // A window-modal alert is its window's sheet: under the title area,
    // centred, the window dimmed behind it; without a window it is a dialog
    // of its own. Line breaks that end its text are not drawn.
    void alertsAsSheets()
    {
        QWidget window;
        window.resize(800, 500);
        window.show();
        TRVAlert alert;
        alert.message = QStringLiteral("Are you sure?");
        alert.informativeText = QStringLiteral("Something happens.\n\n\n\n");
        alert.sheet = true;
        std::unique_ptr<AlertDialog> sheet(makeAlertDialog(alert, &window));
        QCOMPARE(sheet->informativeLabel()->text(), QStringLiteral("Something happens."));
        sheet->open();
        QVERIFY(sheet->isSheet());
        QVERIFY(sheet->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(sheet->dimmer() && sheet->dimmer()->isVisible());
        QCOMPARE(sheet->dimmer()->geometry(), window.rect());
        const QPoint origin = window.mapToGlobal(QPoint(0, 0));
        QCOMPARE(sheet->geometry().top(), origin.y());
        QVERIFY(qAbs(sheet->geometry().center().x() - (origin.x() + window.width() / 2)) <= 1);
        sheet->pressButton(0);
        QVERIFY(!sheet->dimmer());

        alert.sheet = false;
        std::unique_ptr<AlertDialog> loose(makeAlertDialog(alert, &window));
        QVERIFY(!loose->isSheet());
        QVERIFY(!(loose->windowFlags() & Qt::FramelessWindowHint));

        // Long wrapped texts, as a sheet and as a dialog of its own: every
        // line shows, within the alert's width.
        const QString longText = QStringLiteral("Tarvo keeps an eye on the ports this computer listens on and on the "
                                                "connections its rules log. ").repeated(6);
        for (QWidget *parent : {static_cast<QWidget *>(&window), static_cast<QWidget *>(nullptr)}) {
            TRVAlert welcome;
            welcome.message = QStringLiteral("Welcome to Tarvo");
            welcome.informativeText = longText;
            welcome.sheet = parent != nullptr;
            std::unique_ptr<AlertDialog> shown(makeAlertDialog(welcome, parent));
            shown->show();
            QCoreApplication::processEvents();
            QLabel *label = shown->informativeLabel();
            QVERIFY(shown->width() <= shown->maximumWidth());
            QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
            shown->pressButton(0);
        }
    }
};

TARVO_TEST_PROGRAM(DisplayTest)
{
    QApplication app(argc, argv);
    DisplayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DisplayTest.moc"
