// The states table as a user reads it in the window fitted to a 1080-pixel
// screen: every title whole, every cell whole but in the widest column, no
// sideways scrolling, and a selected row readable whether the window is in
// front or not.
#include "WatcherFixture.h"

#include "statewatcher/AppDelegate.h"
#include "statewatcher/TRVStatesTextFieldCell.h"
#include "ui/common/TRVTableView.h"

#include <QHeaderView>
#include <QImage>
#include <QMainWindow>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>

using namespace statewatcher;
using namespace statewatcher::testing;

namespace {

// The window fitted to a 1080x700 screen, its table over the fixture's states.
struct FittedWatcher {
    AppDelegate app;
    TRVPFStatesViewController *states = nullptr;
    TRVTableView *table = nullptr;
    bool exposed = false;

    explicit FittedWatcher(WatcherContext &context) : app(context)
    {
        app.startsChain = false;
        app.window()->resize(1078, 675);
        app.window()->show();
        app.applicationDidFinishLaunching();
        states = app.statesController();
        states->receiveStates(fixture::screenshotReply(false));
        waitUntil([&] { return states->finishedCycles() >= 1; });
        table = states->tableview();
        exposed = QTest::qWaitForWindowExposed(app.window());
        // The columns are fitted once the window has its size.
        QTest::qWait(200);
    }
};

} // namespace

TEST_F(WatcherTest, TheFittedWindowShowsEveryTitleAndCellWhole)
{
    FittedWatcher w(*context);
    ASSERT_TRUE(w.exposed);
    ASSERT_EQ(w.app.window()->width(), 1078);
    ASSERT_GT(w.states->model()->rowCount(), 20);
    QHeaderView *header = w.table->horizontalHeader();
    EXPECT_FALSE(w.table->horizontalScrollBar()->isVisible());
    EXPECT_LE(header->length(), w.table->viewport()->width());
    const auto *cell = qobject_cast<TRVStatesTextFieldCell *>(w.table->itemDelegate());
    ASSERT_TRUE(cell);
    const QFont font = cell->cellFont(w.table->font());
    for (int c = 0; c < header->count(); ++c) {
        const QString title = w.states->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << title.toStdString();
        // The widest column gives way where the row does not fit: the
        // longest states shorten in the middle.
        if (c == columnState)
            continue;
        for (int r = 0; r < w.states->model()->rowCount(); ++r) {
            const QModelIndex index = w.states->model()->index(r, c);
            const QString text = index.data().toString();
            // The room the cell gives its text, as the cell paints it.
            QStyleOptionViewItem option;
            option.initFrom(w.table->viewport());
            option.rect = w.table->visualRect(index);
            option.font = w.table->font();
            const int needed = cell->sizeHint(option, index).width();
            EXPECT_GE(header->sectionSize(c), needed) << title.toStdString() << ": " << text.toStdString();
        }
    }
}

TEST_F(WatcherTest, ASelectedRowReadsInFrontAndBehind)
{
    FittedWatcher w(*context);
    // A closed connection's row: red text.
    const QColor red = statusColour(StatusColour::red, Qt::black);
    int row = -1;
    for (int r = 0; r < w.states->model()->rowCount() && row < 0; ++r)
        if (w.states->model()->index(r, columnRemote).data(StatesModel::TextColourRole).value<QColor>() == red)
            row = r;
    ASSERT_GE(row, 0);
    const QRect cellRect = w.table->visualRect(w.states->model()->index(row, columnRemote));
    QTest::mouseClick(w.table->viewport(), Qt::LeftButton, {}, cellRect.center());
    ASSERT_EQ(w.table->selectionModel()->selectedRows().size(), 1);
    ASSERT_EQ(w.table->selectionModel()->selectedRows().first().row(), row);

    QWidget other;
    other.resize(200, 100);
    for (const bool inFront : {true, false}) {
        SCOPED_TRACE(inFront ? "window in front" : "another window in front");
        QWidget *active = inFront ? static_cast<QWidget *>(w.app.window()) : &other;
        active->show();
        active->activateWindow();
        QApplication::setActiveWindow(active);
        ASSERT_TRUE(QTest::qWaitForWindowActive(active));
        const QPalette::ColorGroup group = inFront ? QPalette::Active : QPalette::Inactive;
        const QColor ink = w.table->palette().color(group, QPalette::HighlightedText);
        const QColor ground = w.table->palette().color(group, QPalette::Highlight);
        // The row as drawn: no pixel of its status red, and its text in the
        // selection's own text colour.
        const QRect rowRect(0, cellRect.top(), w.table->viewport()->width(), cellRect.height());
        const QImage image = w.table->viewport()->grab(rowRect).toImage();
        int redPixels = 0, inkPixels = 0, groundPixels = 0;
        const auto near = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
        };
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                redPixels += near(c, red);
                inkPixels += near(c, ink);
                groundPixels += near(c, ground);
            }
        EXPECT_EQ(redPixels, 0);
        EXPECT_GT(inkPixels, 20);
        EXPECT_GT(groundPixels, image.width() * image.height() / 2);
    }
}
