// logviewer-screenshots OUTDIR: renders the log viewer's windows to PNG
// files from fixture rows, offscreen, with no daemon to talk to.
#include "logviewer/LogsModel.h"
#include "logviewer/PFLVHelper.h"
#include "logviewer/TRVAddressesPortsList.h"
#include "logviewer/TRVNationInfo.h"
#include "logviewer/TRVStatisticsWindowController.h"
#include "logviewer/VisualizerModel.h"
#include "logviewer/VisualizerObj.h"
#include "logviewer/TRVExclusionsViewController.h"
#include "logviewer/TRVLogsViewController.h"
#include "logviewer/TRVLogsWindowController.h"
#include "logviewer/ViewerContext.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/ProgramStart.h"
#include "protocols/client/ServiceRefusal.h"
#include "ui/common/ScreenshotTool.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QThread>
#include <cstdio>

namespace {

// Row 0 is the newest, and each step goes one second back in both the date text and the epoch: row
// 39 reads 08:59:20. Rows 0, 3, 6 and so on pass outbound, the others are blocked inbound. Source
// and port repeat every five rows, so row 3 pairs the IPv6 source with port 53 and udp.
QVariantMap fixtureRow(int i)
{
    static const char *const sources[] = {"203.0.113.45", "198.51.100.7", "192.168.1.20", "2001:db8::5", "10.0.0.9"};
    static const char *const ports[] = {"22", "443", "80", "53", "3389"};
    const bool blocked = i % 3 != 0;
    const QString src = QString::fromLatin1(sources[i % 5]);
    return {{"date", QStringLiteral("2026/12/15 08:%1:%2").arg(59 - i / 60, 2, 10, QLatin1Char('0')).arg(59 - i % 60, 2, 10, QLatin1Char('0'))},
            {"epoch", QString::number(1765785599 - i) + QStringLiteral(".0")},
            {"uid", i % 4 == 0 ? QStringLiteral("501") : QStringLiteral("4294967294")},
            {"rule", blocked ? QStringLiteral("12.tarvo.inbound.3/") : QStringLiteral("4.tarvo.outbound.1/")},
            {"action", blocked ? QStringLiteral("block") : QStringLiteral("pass")},
            {"direction", blocked ? QStringLiteral("in") : QStringLiteral("out")},
            {"interface", QStringLiteral("en0")},
            {"srcip", src},
            {"srcport", QString::number(51000 + i)},
            {"dstip", src.contains(QLatin1Char(':')) ? QStringLiteral("2001:db8::1") : QStringLiteral("192.0.2.10")},
            {"dstport", QString::fromLatin1(ports[i % 5])},
            {"proto", i % 5 == 3 ? QStringLiteral("udp") : QStringLiteral("tcp")}};
}

// Pending events run first, so that layout and text set just before are in the picture. A failed
// write is reported and the run goes on; the count then falls short, which main turns into its
// exit code.
bool save(QWidget *widget, const QString &path, int *count)
{
    QApplication::processEvents();
    const bool ok = widget->grab().save(path);
    if (ok)
        ++*count;
    else
        std::fprintf(stderr, "logviewer-screenshots: cannot write %s\n", qPrintable(path));
    return ok;
}

} // namespace

// Takes the pictures in a fixed order with one context, and each stage builds on the state the
// previous ones left: the status text, the ignore list, the port names. Moving a stage can change
// later pictures.
int main(int argc, char **argv)
{
    ProgramStart::begin(argc, argv);
    // Nothing of the user's own settings or daemon is touched.
    const ScreenshotTool tool(argc, argv, "logviewer-screenshots");
    QApplication app(argc, argv);
    if (tool.status())
        return tool.status();
    const QDir &out = tool.out();
    // Declared before the context, which keeps a plain pointer to it, and so destroyed after it.
    UserDefaults defaults(QStringLiteral("tarvoapp.pflogviewer.screenshots"));
    ViewerContext::Options options;
    options.serviceName = QStringLiteral("tarvoapp.pflogviewer.screenshots");
    options.defaults = &defaults;
    ViewerContext context(options);
    context.print = [](const QString &) {};
    int count = 0;

    auto *window = new TRVLogsWindowController(context);
    context.registerWindow(QStringLiteral("logs"), window);
    window->windowDidLoad();
    window->show();
    TRVLogsViewController *logs = window->logsView();
    // No daemon answers here: the empty table says so in its status line.
    for (int i = 0; i < 400 && window->statusText().isEmpty(); ++i) {
        // Events must run for the status text to arrive. The loop gives up after 400 turns of 5
        // ms, about two seconds, and the picture is then taken as it stands.
        QApplication::processEvents();
        QThread::msleep(5);
    }
    save(window, out.filePath(QStringLiteral("logs-no-daemon.png")), &count);
    // What a user the daemon does not serve (one who is not an
    // administrator) reads there.
    XPCError refusal;
    refusal.code = XPCError::ReplyInvalid;
    refusal.reason = QStringLiteral("doQueryFromEpochFrom:to:reply: was refused by the peer: user 1002 is neither "
                                    "root nor an administrator");
    refusal.denied = true;
    logs->showStatus(ServiceRefusal::logReadProblem(refusal));
    save(window, out.filePath(QStringLiteral("logs-refused.png")), &count);
    // As a running daemon's records would show.
    window->showStatus(QString());
    // Runs from the oldest row to the newest, the order in which live records arrive, so row 0 at
    // 08:59:59 goes in last.
    for (int i = 39; i >= 0; --i)
        logs->insertLiveRow(fixtureRow(i));
    save(window, out.filePath(QStringLiteral("logs-realtime.png")), &count);

    window->selectPopup(3);
    window->popup()->setCurrentIndex(3);
    save(window, out.filePath(QStringLiteral("logs-custom-range.png")), &count);

    // The menu is grabbed without ever being popped up, so it is filled and given its size by
    // hand. The row is selected before the menu is rebuilt.
    logs->table()->selectRow(2);
    logs->rebuildIgnoreMenu(logs->ignoreMenu());
    logs->ignoreMenu()->adjustSize();
    save(logs->ignoreMenu(), out.filePath(QStringLiteral("logs-ignore-menu.png")), &count);

    for (const char *entry : {"203.0.113.45", "443", "10.0.0.0/8", "2001:db8::/120"})
        if (auto exclusion = parseTypedExclusion(QString::fromLatin1(entry)))
            context.addExclusion(*exclusion);
    // The window is fetched from the registry by its key on the next line and used without a null
    // check, so it must be registered by then.
    openExclusionsWindow(context);
    save(context.window(QStringLiteral("exclusionsWindow")), out.filePath(QStringLiteral("exclusions.png")), &count);

    // A statistics list with fixture counts and locations.
    installStatisticsWindows(context);
    // Set before the first fixture row queues a lookup, as the nation queue reads the list from
    // then on.
    context.nationInfo().setNations({TRVNationVisualizer("fr", {"203.0.113.0/24"}),
                                     TRVNationVisualizer("us", {"198.51.100.0/24"}),
                                     TRVNationVisualizer("jp", {"192.0.2.0/24"})});
    // Must be filled before the port rows are made: fromValues copies the service name once and
    // does not look again.
    context.portNames = {{"22", "ssh"}, {"443", "https"}, {"80", "http"}, {"53", "domain"}, {"3389", "ms-wbt-server"}};
    // The factory is empty until the statistics windows are installed, and calling an empty
    // std::function throws. It returns a plain QWidget, hence the cast.
    auto *list = static_cast<TRVAddressesPortsListWindowsController *>(context.listWindowFactory(
        context, {{"action", "block"}, {"direction", "in"}, {"name", "blockin"}}));
    context.registerWindow(QStringLiteral("blockin"), list);
    list->show();
    // No daemon answers: the list's own query settles empty, and says so,
    // before the fixture goes in.
    for (int i = 0; i < 2000 && list->view()->queryPending(); ++i) {
        // Waits for at most 2000 turns of 5 ms, about ten seconds.
        QApplication::processEvents();
        QThread::msleep(5);
    }
    save(list, out.filePath(QStringLiteral("list-no-daemon.png")), &count);
    list->view()->setStatusText(ServiceRefusal::logReadProblem(refusal));
    save(list, out.filePath(QStringLiteral("list-refused.png")), &count);
    list->view()->setStatusText(QString());
    std::vector<std::shared_ptr<VisualizerObj>> addresses, ports;
    const char *const sources[] = {"203.0.113.45", "198.51.100.7", "192.0.2.61", "10.0.0.9", "2001:db8::5",
                                   "203.0.113.8", "127.0.0.1", "192.0.2.200"};
    for (int i = 0; i < 8; ++i) {
        auto row = VisualizerObj::fromValues(context, QString::fromLatin1(sources[i]), 480 / (i + 1), true, false);
        row->setNationInfo();
        addresses.push_back(row);
    }
    const char *const portTexts[] = {"22", "443", "80", "3389", "53"};
    for (int i = 0; i < 5; ++i)
        ports.push_back(VisualizerObj::fromValues(context, QString::fromLatin1(portTexts[i]), 600 / (i + 1), false, true));
    // Setting the rows also installs their callbacks, so it comes before the event loop below, in
    // which late nation answers can then repaint their rows.
    list->view()->addressModel()->setRows(addresses);
    list->view()->portModel()->setRows(ports);
    list->view()->addressTable()->sortByColumn(VisualizerModel::Count, Qt::DescendingOrder);
    list->view()->portTable()->sortByColumn(VisualizerModel::Count, Qt::DescendingOrder);
    // Nothing here tells when the nation lookups are done, so this waits a fixed 50 turns of 5 ms,
    // a quarter of a second or more.
    for (int i = 0; i < 50; ++i) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
    save(list, out.filePath(QStringLiteral("list-blockin.png")), &count);
    list->view()->addressTable()->selectRow(0);
    list->view()->rebuildIgnoreMenu(list->view()->ignoreMenu());
    list->view()->ignoreMenu()->adjustSize();
    save(list->view()->ignoreMenu(), out.filePath(QStringLiteral("list-ignore-menu.png")), &count);

    // Drill-downs: a port with twelve addresses, an address with three ports.
    QVariantList twelve, twelveChart, three, threeChart;
    for (int i = 0; i < 12; ++i) {
        // The counts fall from 60 to 16 in steps of 4. Twelve rows go past the nine that
        // fromCountRow colours, leaving 24, 20 and 16 beyond them. The chart list repeats the same
        // counts in the same order.
        twelve << QVariantMap{{"label", QStringLiteral("203.0.113.%1").arg(10 + i)}, {"value", 60 - 4 * i},
                              {"isIP", true}, {"isPort", false}};
        twelveChart << QVariantMap{{"value", 60 - 4 * i}};
    }
    // The type matters: fromCountRow takes only integer variants as counts.
    const qlonglong counts[] = {5, 3, 2};
    for (int i = 0; i < 3; ++i) {
        three << QVariantMap{{"label", QString::fromLatin1(portTexts[i])}, {"value", counts[i]}, {"isIP", false},
                             {"isPort", true}};
        threeChart << QVariantMap{{"value", counts[i]}};
    }
    // The drill-down key is new for each window, so the second one does not take the first one's
    // place in the registry.
    auto *byPort = new TRVStatisticsWindowController(
        context, buildDrillDownInfo(context, twelve, twelveChart, "22", "block", "in", "port"), context.nextDrillDownKey(),
        QStringLiteral("Port 22"));
    context.registerWindow(byPort->name(), byPort);
    byPort->show();
    for (int i = 0; i < 50; ++i) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
    save(byPort, out.filePath(QStringLiteral("drilldown-port.png")), &count);
    auto *byAddress = new TRVStatisticsWindowController(
        context, buildDrillDownInfo(context, three, threeChart, "203.0.113.45", "block", "in", "ip"),
        context.nextDrillDownKey(), QStringLiteral("IP 203.0.113.45"));
    context.registerWindow(byAddress->name(), byAddress);
    byAddress->show();
    // No waiting loop here: port rows start no nation lookup, and save runs the pending events
    // itself.
    save(byAddress, out.filePath(QStringLiteral("drilldown-address.png")), &count);

    std::printf("logviewer-screenshots: %d images in %s\n", count, qPrintable(out.path()));
    // Twelve is the number of save calls above, so a picture added or removed must change it too.
    // One failed write is enough for exit code 1.
    return count == 12 ? 0 : 1;
}
