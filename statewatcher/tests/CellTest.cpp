// The states text cell: colour, alignment, placement and elision.
#include "statewatcher/StatesModel.h"
#include "statewatcher/TRVStatesTextFieldCell.h"
#include "ui/common/TextCellDelegates.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QHeaderView>
#include <QTableView>
#include <gtest/gtest.h>

using namespace statewatcher;

TEST(StatesCell, TextColourAndAlignment)
{
    // The label and selection colours differ, so the expected value shows which input won; the
    // selection wins with and without a status colour.
    const QColor label(20, 20, 20);
    const QColor purple = statusColour(StatusColour::purple, label);
    const QColor selected(250, 250, 240);
    EXPECT_EQ(cellTextColour(purple, true, label, selected), selected);
    EXPECT_EQ(cellTextColour(purple, false, label, selected), purple);
    EXPECT_EQ(cellTextColour(std::nullopt, false, label, selected), label);
    EXPECT_EQ(cellTextColour(std::nullopt, true, label, selected), selected);

    EXPECT_EQ(alignmentFor(false, false), Qt::AlignLeft);
    EXPECT_EQ(alignmentFor(true, false), Qt::AlignRight);
    EXPECT_EQ(alignmentFor(true, true), Qt::AlignHCenter);
    EXPECT_EQ(alignmentFor(false, true), Qt::AlignHCenter);
}

// With the numbers used for the title rectangle, y is 30 - 1 + (20 - 14) / 2 = 32.
TEST(StatesCell, DefaultsAndTitleRect)
{
    TRVStatesTextFieldCell cell;
    EXPECT_EQ(cell.size, 11);
    EXPECT_TRUE(cell.bold);
    const QFont font = cell.cellFont(QApplication::font());
    // A font sized in points reports -1 here, so this also holds the cell to a size in pixels.
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_TRUE(font.bold());
    // 20-point bounds, 14-point text: one point up, half the spare height down.
    EXPECT_DOUBLE_EQ(verticallyCentredTitleRect(QRectF(4, 30, 80, 20), QRectF(0, 30, 90, 20), 14).y(), 32.0);
}

TEST(StatesCell, LongTextIsShortenedInTheMiddleInTheRowColour)
{
    QStandardItemModel model(1, 1);
    const QString text = QStringLiteral("averyveryverylonghostnamethatgoesonandon.example.net");
    model.setData(model.index(0, 0), text);
    model.setData(model.index(0, 0), QColor(0xff, 0x3b, 0x30), StatesModel::TextColourRole);
    QTableView view;
    view.setModel(&model);
    // The view is made the parent because setItemDelegate does not take ownership.
    auto *cell = new TRVStatesTextFieldCell(&view);
    view.setItemDelegate(cell);
    view.horizontalHeader()->hide();
    view.verticalHeader()->hide();
    view.setColumnWidth(0, 120);
    view.resize(140, 40);
    view.show();
    QApplication::processEvents();
    const QImage image = view.viewport()->grab(QRect(0, 0, 120, 20)).toImage();
    // Some pixels carry the row's red, none the default text colour.
    bool red = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The row colour (255, 59, 48) passes; white fails on green and blue, black on red. An
            // even blend of the row colour with white has green (59 + 255) / 2 = 157 and fails
            // too, so it takes a nearly solid pixel of the text.
            red = red || (c.red() > 200 && c.green() < 150 && c.blue() < 150);
        }
    EXPECT_TRUE(red);
    // The width is passed in directly, so this checks the shortening apart from the painting. The
    // ellipsis, U+2026, has to replace text between the two ends, as both "aver" and "net" must
    // survive.
    const QString shown = TRVStatesTextFieldCell::shownText(text, 110, cell->cellFont(view.font()));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("aver")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("net")));
}
