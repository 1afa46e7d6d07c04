// statewatcher-screenshots OUTDIR: renders the state watcher's window to PNG
// files from fixture states, offscreen, with no helper to talk to: in front,
// and fitted to a 1080-pixel screen behind another window with a closed
// connection's row selected.
#include "platform/foundation/UserDefaults.h"
#include "platform/system/ProgramStart.h"
#include "statewatcher/AppDelegate.h"
#include "statewatcher/StatesFixture.h"
#include "statewatcher/StatesModel.h"
#include "statewatcher/TRVPFStatesViewController.h"
#include "statewatcher/WatcherContext.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/RefusalAlert.h"
#include "ui/common/ScreenshotTool.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/WindowPresenters.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QPainter>
#include <QThread>
#include <cstdio>
#include <memory>

using namespace statewatcher;

namespace {

void settle(int rounds = 40)
{
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
}

} // namespace

int main(int argc, char **argv)
{
    ProgramStart::begin(argc, argv);
    const ScreenshotTool tool(argc, argv, "statewatcher-screenshots");
    QApplication app(argc, argv);
    if (tool.status())
        return tool.status();
    const QDir &out = tool.out();
    UserDefaults defaults(QStringLiteral("tarvoapp.PF-State-Watcher.screenshots"));
    defaults.setObject(QStringLiteral("reverseIP"), qlonglong(1));
    WatcherContext::Options options;
    options.serviceName = QStringLiteral("tarvoapp.pf.helper.tarvomonitor.screenshots");
    options.defaults = &defaults;
    // One address has a name; the resolver knows no other.
    options.makeQuery = [](const QByteArray &address) { return fixture::ScriptedQuery::make(address, fixture::namedHosts()); };
    WatcherContext context(options);
    context.setPrinter([](const QString &) {});
    context.portNames = fixture::portNames();

    AppDelegate delegate(context);
    delegate.startsChain = false;
    delegate.window()->show();
    delegate.applicationDidFinishLaunching();
    TRVPFStatesViewController *states = delegate.statesController();
    // Two replies: the second moves some counters, so both arrow colours show.
    states->receiveStates(fixture::screenshotReply(false));
    for (int i = 0; i < 400 && states->finishedCycles() < 1; ++i)
        settle(1);
    states->receiveStates(fixture::screenshotReply(true));
    for (int i = 0; i < 400 && states->finishedCycles() < 2; ++i)
        settle(1);
    settle();
    states->tableview()->selectRow(3);
    delegate.window()->activateWindow();
    settle();
    const QString path = out.filePath(QStringLiteral("statewatcher.png"));
    if (!delegate.window()->grab().save(path)) {
        std::fprintf(stderr, "statewatcher-screenshots: cannot write %s\n", qPrintable(path));
        return 1;
    }
    // A kill refused to a user who is not an administrator, as its sheet
    // shows over the window.
    std::unique_ptr<AlertDialog> refused(makeAlertDialog(refusalAlert(QStringLiteral("kill states")), delegate.window()));
    refused->open();
    settle();
    QPixmap sheet = delegate.window()->grab();
    {
        QPainter painter(&sheet);
        painter.drawPixmap(refused->geometry().topLeft() - delegate.window()->mapToGlobal(QPoint(0, 0)), refused->grab());
    }
    const QString refusedPath = out.filePath(QStringLiteral("statewatcher-kill-refused.png"));
    if (!sheet.save(refusedPath)) {
        std::fprintf(stderr, "statewatcher-screenshots: cannot write %s\n", qPrintable(refusedPath));
        return 1;
    }
    refused->close();
    std::printf("statewatcher-screenshots: %d rows in %s\n", states->model()->rowCount(), qPrintable(path));

    // The size a window manager fits it to on a 1080x700 screen, another
    // window in front, a closed connection's (red) row selected.
    delegate.window()->resize(1078, 675);
    const QColor red = statusColour(StatusColour::red, Qt::black);
    for (int r = 0; r < states->model()->rowCount(); ++r)
        if (states->model()->index(r, columnRemote).data(StatesModel::TextColourRole).value<QColor>() == red) {
            states->tableview()->selectRow(r);
            break;
        }
    QWidget other;
    other.show();
    other.activateWindow();
    settle();
    const QString behind = out.filePath(QStringLiteral("statewatcher-inactive.png"));
    if (!delegate.window()->grab().save(behind)) {
        std::fprintf(stderr, "statewatcher-screenshots: cannot write %s\n", qPrintable(behind));
        return 1;
    }
    std::printf("statewatcher-screenshots: %s\n", qPrintable(behind));
    return 0;
}
