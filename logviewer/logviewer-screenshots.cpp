// logviewer-screenshots OUTDIR: renders the log viewer's windows to PNG
// files from fixture rows, offscreen, with no daemon to talk to.
#include "logviewer/LogsModel.h"
#include "logviewer/TRVExclusionsViewController.h"
#include "logviewer/TRVLogsViewController.h"
#include "logviewer/TRVLogsWindowController.h"
#include "logviewer/ViewerContext.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <cstdio>

namespace {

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

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: logviewer-screenshots OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path()))
        return 1;
    // Nothing of the user's own settings or daemon is touched.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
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
    for (int i = 39; i >= 0; --i)
        logs->insertLiveRow(fixtureRow(i));
    save(window, out.filePath(QStringLiteral("logs-realtime.png")), &count);

    window->selectPopup(3);
    window->popup()->setCurrentIndex(3);
    save(window, out.filePath(QStringLiteral("logs-custom-range.png")), &count);

    logs->table()->selectRow(2);
    logs->rebuildIgnoreMenu(logs->ignoreMenu());
    logs->ignoreMenu()->adjustSize();
    save(logs->ignoreMenu(), out.filePath(QStringLiteral("logs-ignore-menu.png")), &count);

    for (const char *entry : {"203.0.113.45", "443", "10.0.0.0/8", "2001:db8::/120"})
        if (auto exclusion = parseTypedExclusion(QString::fromLatin1(entry)))
            context.addExclusion(*exclusion);
    openExclusionsWindow(context);
    save(context.window(QStringLiteral("exclusionsWindow")), out.filePath(QStringLiteral("exclusions.png")), &count);

    std::printf("logviewer-screenshots: %d images in %s\n", count, qPrintable(out.path()));
    return count == 4 ? 0 : 1;
}
