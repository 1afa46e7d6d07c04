/*
 * Checks the shared widgets and image helpers through what a user would get from them: the text a
 * port field accepts, the rows a context menu acts on, and the pixels a button or icon draws. Qt
 * Test runs the private slots, calling a slot ending in `_data` first to fill the rows its partner
 * fetches. The static helpers at the top reduce a table's selection or two renderings to sorted
 * lists of integers that can be compared. Each test builds its own widgets and images, so none
 * depends on another having run.
 */
#include "platform/foundation/testing/TestPrograms.h"
#include "model/TRVService.h"
#include "ui/common/CVImageFX.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/PullDownButton.h"
#include "ui/common/TRVTCPPortsNumberFormatter.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/tests/RowClicks.h"

#include <QBuffer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QStandardItemModel>
#include <QtTest>

class CommonWidgetsTest : public QObject {
    Q_OBJECT

private:
    // The selection model promises no order for its rows, so they are sorted here; that lets
    // callers compare with a literal list such as {2, 5}.
    static QList<int> selectedRows(const TRVTableView &table)
    {
        QList<int> rows;
        for (const QModelIndex &i : table.selectionModel()->selectedRows())
            rows << i.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The columns where two renderings of a button differ.
    static QList<int> differingColumns(const QImage &a, const QImage &b)
    {
        QList<int> columns;
        for (int x = 0; x < a.width(); ++x)
            for (int y = 0; y < a.height(); ++y)
                if (a.pixel(x, y) != b.pixel(x, y)) {
                    columns << x;
                    break;
                }
        return columns;
    }
    // Draws a fresh button without showing it. Calls that differ in one argument only give images
    // whose differences come from that argument.
    static QImage render(const QString &text, bool withMenu, QSize size)
    {
        PullDownButton button;
        QMenu menu;
        button.setText(text);
        if (withMenu)
            button.setMenu(&menu);
        button.setFixedSize(size);
        return button.grab().toImage();
    }

private slots:
    void portFormatter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // Empty text has to pass, or the field could not be cleared to type another number.
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("0") << QStringLiteral("0") << true;
        QTest::newRow("65535") << QStringLiteral("65535") << true;
        QTest::newRow("65536") << QStringLiteral("65536") << false;
        // Five digits like 65535, yet refused: the value is limited, not just the length.
        QTest::newRow("99999") << QStringLiteral("99999") << false;
        QTest::newRow("100000") << QStringLiteral("100000") << false;
        QTest::newRow("8o80") << QStringLiteral("8o80") << false;
        QTest::newRow("-1") << QStringLiteral("-1") << true;
        QTest::newRow("+22") << QStringLiteral("+22") << true;
        // A sign passes only with a digit after it, as the two rows above show.
        QTest::newRow("sign alone") << QStringLiteral("-") << false;
        QTest::newRow("blank") << QStringLiteral(" 22") << false;
        // These are digits to Unicode, so a check built on QChar::isDigit would let them through.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0662\u0662") << false;
    }
    void portFormatter()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(TRVTCPPortsNumberFormatter::isPartialStringValid(text), accepted);
    }

    void portFieldKeepsItsPreviousText()
    {
        QLineEdit field;
        field.setValidator(new TRVTCPPortsNumberFormatter(&field));
        QTest::keyClicks(&field, QStringLiteral("6553"));
        // The refused key leaves the field as it was, neither cleared nor cut, so the 5 typed next
        // still completes 65535.
        QTest::keyClicks(&field, QStringLiteral("6"));   // 65536 is refused
        QCOMPARE(field.text(), QStringLiteral("6553"));
        QTest::keyClicks(&field, QStringLiteral("5"));
        QCOMPARE(field.text(), QStringLiteral("65535"));
    }

    void contextMenuSelection()
    {
        QStandardItemModel model(10, 2);
        TRVTableView table;
        table.setModel(&model);
        table.setSelectionBehavior(QAbstractItemView::SelectRows);
        table.setSelectionMode(QAbstractItemView::ExtendedSelection);
        table.resize(300, 600);
        QMenu menu;
        table.setContextMenu(&menu);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        // A point in viewport coordinates, two pixels below the row's top edge, so it falls inside
        // that row and not on the border with the one above.
        auto pointOfRow = [&](int row) { return QPoint(5, table.rowViewportPosition(row) + 2); };
        auto select = [&](QList<int> rows) {
            table.clearSelection();
            for (int r : rows)
                table.selectionModel()->select(model.index(r, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };

        // With several rows selected, a right-click on a row outside them leaves the selection
        // alone.
        select({2, 5});
        QCOMPARE(table.menuForPosition(pointOfRow(7)), &menu);
        QCOMPARE(selectedRows(table), (QList<int>{2, 5}));

        // A single selected row gives way to the row clicked; with nothing selected, below, the
        // clicked row is selected as well.
        select({2});
        table.menuForPosition(pointOfRow(7));
        QCOMPARE(selectedRows(table), QList<int>{7});

        select({});
        table.menuForPosition(pointOfRow(3));
        QCOMPARE(selectedRows(table), QList<int>{3});

        select({2, 5});
        // Ten pixels under the bottom edge of the last row, where no row lies: the selection is
        // dropped.
        const int below = table.rowViewportPosition(9) + table.rowHeight(9) + 10;
        QCOMPARE(table.menuForPosition(QPoint(5, below)), &menu);   // the menu is still shown
        QVERIFY(selectedRows(table).isEmpty());
    }

    // A right-click selects the row under the pointer, the top row too,
    // with the column titles shown above the rows.
    void rightClickSelectsTheRowUnderThePointer_data()
    {
        QTest::addColumn<int>("selectedBefore");
        QTest::addColumn<int>("clicked");
        // The row selected before differs from the one clicked in each case, so a click that
        // changed nothing would fail.
        QTest::newRow("top row") << 5 << 0;
        QTest::newRow("second row") << 0 << 1;
        QTest::newRow("middle row") << 0 << 6;
        QTest::newRow("last row") << 2 << 9;
    }

    void rightClickSelectsTheRowUnderThePointer()
    {
        QFETCH(int, selectedBefore);
        QFETCH(int, clicked);
        QStandardItemModel model(10, 2);
        TRVTableView table;
        table.setModel(&model);
        table.setSelectionBehavior(QAbstractItemView::SelectRows);
        table.resize(300, 600);
        QMenu menu;
        menu.addAction(QStringLiteral("Act"));
        table.setContextMenu(&menu);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        // The visible titles push the rows down inside the table. Mixing up table and viewport
        // coordinates would then pick a wrong row, which a hidden header would not reveal.
        QVERIFY(table.horizontalHeader()->isVisible());
        table.selectRow(selectedBefore);
        QCOMPARE(rowclicks::rightClickRow(&table, clicked), &menu);
        rowclicks::closeMenus();
        QCOMPARE(selectedRows(table), QList<int>{clicked});
    }

    // A stored service's icon data draws as its picture; data that is no
    // picture draws the generic service icon.
    void imageDataDrawsOrFallsBackToTheGenericServiceIcon()
    {
        // Twice as wide as high on purpose: fitted into 32 by 32 it becomes 32 by 16 and covers
        // about y 8 to 23. So (16, 16) is red and (16, 2) is transparent.
        QImage red(8, 4, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(red.save(&buffer, "PNG"));
        const QImage drawn = ImageCatalog::pixmap(imageNameForData(png), 32).toImage();
        QCOMPARE(drawn.size(), QSize(32, 32));
        QCOMPARE(drawn.pixelColor(16, 16), QColor(Qt::red));
        QCOMPARE(drawn.pixelColor(16, 2).alpha(), 0);   // kept its shape, centred
        QVERIFY(!ImageCatalog::icon(imageNameForData(png)).isNull());

        const QImage generic = ImageCatalog::pixmap(kGenericServiceImage, 32).toImage();
        QCOMPARE(ImageCatalog::pixmap(imageNameForData("not a picture"), 32).toImage(), generic);
    }

    void pullDownArrowStaysRightOfTheLabel()
    {
        // At the size the button asks for, the text ends clearly left of the
        // menu's arrow: a plain tool button squeezes the arrow into its corner
        // right against (with some fonts over) the last letter.
        PullDownButton sized;
        QMenu menu;
        sized.setText(QStringLiteral("Add Group or Nation"));
        sized.setMenu(&menu);
        // All three renderings share this size, so the label and the arrow keep their places. Full
        // against arrow only leaves the label's columns; arrow only against bare leaves the
        // arrow's.
        const QSize size = sized.sizeHint();
        const QImage full = render(sized.text(), true, size);
        const QImage arrowOnly = render(QString(), true, size);
        const QImage bare = render(QString(), false, size);
        const QList<int> text = differingColumns(full, arrowOnly);
        const QList<int> arrow = differingColumns(arrowOnly, bare);
        QVERIFY(!text.isEmpty());
        QVERIFY(!arrow.isEmpty());
        // A label ending at column 120 needs the arrow to start at 125 or later; 124 would fail.
        QVERIFY2(arrow.first() - text.last() > 4,
                 qPrintable(QStringLiteral("text ends at %1, arrow starts at %2").arg(text.last()).arg(arrow.first())));
    }

    void roundedSquareBecomesACircle()
    {
        QImage square(64, 64, QImage::Format_ARGB32);
        square.fill(Qt::red);
        const QImage round = CVImageFX::roundedImage(square, 64, 64);
        QCOMPARE(round.size(), square.size());
        QCOMPARE(qAlpha(round.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(round.pixel(63, 63)), 0);
        QCOMPARE(round.pixelColor(32, 32).toRgb(), QColor(Qt::red));
        // The circle has radius 32 around (32, 32). The farthest corner of this pixel is about
        // 31.02 away, so it is fully covered, while pixel (0, 32) reaches just past the radius and
        // could be blended.
        QCOMPARE(qAlpha(round.pixel(1, 32)), 255);   // the circle reaches the edges' middles
    }

    void resizedHasExactlyTheSize()
    {
        QImage source(40, 20, QImage::Format_ARGB32);
        source.fill(Qt::blue);
        // A 2:1 source into a square target: the result has the size asked for, not one that keeps
        // the proportions.
        const QImage small = CVImageFX::resizedImage(source, 16, 16);
        QCOMPARE(small.size(), QSize(16, 16));
        QCOMPARE(small.pixelColor(8, 8).toRgb(), QColor(Qt::blue));
        // An empty target size gives a null image, which callers can test for.
        QVERIFY(CVImageFX::resizedImage(source, 0, 0).isNull());
    }
};

// The class is declared in this source file, so its moc output has to be included below; without
// it the Q_OBJECT members would be undefined at link time.
TARVO_QTEST_MAIN(CommonWidgetsTest)
#include "CommonWidgetsTest.moc"
