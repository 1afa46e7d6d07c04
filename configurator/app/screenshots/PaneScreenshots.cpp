/*
 * Loads a preset into the process configuration and takes pictures of the overview, hosts,
 * bandwidth, runtime pipes, nations and help panes from it. Blocks keep the panes apart, so one is
 * destroyed before the next is built. Data a pane reads is put in place first: sample pipes, a
 * hosts file on disk, a list of nations, the help entries. Panes that fill through the event loop
 * are given up to three seconds by waitFor(). The nations list and the registered shown pane are
 * put back afterwards, while the preset, the pipes and the hosts record stay in the process.
 */
#include "configurator/app/screenshots/PaneScreenshots.h"
#include "ui/common/PaneHost.h"

#include "configurator/ui/panes/TRVHelpWindowController.h"
#include "configurator/ui/panes/TRVHostsFileViewController.h"
#include "configurator/ui/panes/TRVMainDummynetViewController.h"
#include "configurator/ui/panes/TRVNAtionsDownloadViewController.h"
#include "configurator/ui/panes/TRVNationsViewController.h"
#include "configurator/ui/panes/TRVOverviewViewController.h"
#include "configurator/ui/panes/TRVOverviewWindowController.h"
#include "configurator/ui/panes/TRVRuntimeDummynetViewController.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/ui/mainwindow/MainWindowSeams.h"
#include "configurator/engine/clients/TRVNationsRegistries.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>

namespace {

// Pumps the event loop until the condition holds or three seconds have passed. It does not report
// a timeout, so the caller's picture is then taken of whatever the pane shows. A condition that
// already holds returns without processing any events.
void waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(3000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Copies the table into helpEntries(), reading each value as a list of strings. An unreadable file
// leaves the entries untouched.
void loadHelp(const QString &resources)
{
    const auto table = PropertyList::readFile(resources + QStringLiteral("/help.plist"));
    if (!table)
        return;
    const QVariantMap entries = table->toMap();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        helpEntries().insert(it.key(), it.value().toStringList());
}

} // namespace

void renderPaneScreenshots(const QString &resources, const std::function<void(QWidget *, const QString &)> &save)
{
    for (const char *key : {"DoNotDisplayTipForOverview", "DoNotDisplayTipForHostsFile", "DoNotDisplayTipForDummynetConf"})
        userDefaults().setObject(QString::fromLatin1(key), true);
    // Must come before the pipe check below, which looks at what the preset brought in.
    configuration().load(resources + QStringLiteral("/preset2.conf"));
    // The bandwidth pictures need a pipe, and one with a queue for the second of them. The first
    // sample pipe therefore carries two queues and is appended first, because the pane block below
    // selects the first pipe and its first queue.
    if (allPipes().isEmpty()) {
        auto pipe = TRVPipe::makePipe(1, 10, true);
        pipe->queues.append(TRVPipe::makeQueue(1, 70));
        pipe->queues.append(TRVPipe::makeQueue(2, 30));
        allPipes().append(pipe);
        auto slow = TRVPipe::makePipe(2, 512, false);
        slow->delay = 40;
        slow->lossrate = 2;
        allPipes().append(slow);
    }

    {
        TRVOverviewViewController overview;
        overview.resize(paneStartSize());
        overview.show();
        save(&overview, QStringLiteral("overview-embedded"));
        overview.clickDetachWindow();
        const auto holder = mainWindow().as<TRVDetachedOverviewHolder>();
        // Detaching leaves the new window in the main window's holder. No holder, no window or a
        // window of another type all end in a null pointer here, which skips the picture. The
        // shared pointer keeps the window alive through close().
        if (auto window = std::dynamic_pointer_cast<TRVOverviewWindowController>(holder ? holder->detachedOverview : nullptr)) {
            window->resize(1000, 640);
            window->clickCollapseAll();
            save(window.get(), QStringLiteral("overview-detached"));
            window->close();
        }
    }

    {
        QDir().mkpath(sysPath(QStringLiteral("/etc")));
        // The hosts file under the current system root is truncated and rewritten, so that root
        // has to be one whose files may be replaced.
        QFile hosts(sysPath(QStringLiteral("/etc/hosts")));
        if (hosts.open(QIODevice::WriteOnly | QIODevice::Truncate))
            hosts.write("##\n# Host Database\n##\n127.0.0.1\tlocalhost\n255.255.255.255\tbroadcasthost\n::1\tlocalhost\n"
                        "192.168.1.20 nas.home.lan\n192.168.1.30 printer\n");
        // Closing flushes the text to disk before the pane is built and reads it.
        hosts.close();
        allHostsRecords() = {TRVHostsRecord::fromDictionary({{QStringLiteral("address"), QStringLiteral("10.0.0.8")},
                                                             {QStringLiteral("hostname"), QStringLiteral("buildbox")}})};
        TRVHostsFileViewController pane;
        pane.resize(paneStartSize());
        pane.show();
        waitFor([&] { return pane.hostsTreeController->rowCount() > 0; });
        save(&pane, QStringLiteral("hosts-records"));
        pane.clickAddNewRecord();
        pane.field_address->setText(QStringLiteral("10.1.2.3"));
        pane.field_hostname->setText(QStringLiteral("localhost"));
        // Add is pressed before the picture, so the image shows the sheet as Add left it. The
        // hostname entered is one the fixture file already has, with another address.
        pane.clickAdd();
        save(pane.addWindow, QStringLiteral("hosts-add-sheet"));
        pane.clickCancel();
        pane.tabview->setCurrentIndex(1);
        save(&pane, QStringLiteral("hosts-text"));
    }

    {
        TRVMainDummynetViewController pane;
        pane.resize(paneStartSize());
        pane.show();
        if (!allPipes().isEmpty()) {
            pane.selectObject(allPipes().first());
            save(&pane, QStringLiteral("bandwidth-pipe"));
            // A preset's own first pipe may have no queues, and then the queue picture is left
            // out.
            if (!allPipes().first()->queues.isEmpty()) {
                pane.selectObject(allPipes().first()->queues.first());
                save(&pane, QStringLiteral("bandwidth-queue"));
            }
        }
    }

    {
        TRVRuntimeDummynetViewController pane;
        pane.resize(paneStartSize());
        pane.show();
        waitFor([&] { return pane.pipesArrayController->rowCount() > 0; });
        save(&pane, QStringLiteral("runtime-pipes"));
    }

    {
        // A copy of the list, to be put back at the end of this block once the sample nations have
        // served.
        const QList<TRVNation::Ptr> carried = allNations();
        allNations() = nationsFromDatabase(
            {{"de", QStringList{"2.160.0.0/12", "5.1.0.0/16", "31.16.0.0/14", "46.114.0.0/15", "77.0.0.0/11"}},
             {"fr", QStringList{"2.0.0.0/12", "5.39.0.0/17", "37.58.0.0/16"}},
             {"it", QStringList{"2.32.0.0/11", "5.88.0.0/14"}},
             {"nl", QStringList{"31.0.0.0/16", "37.0.0.0/15"}},
             {"us", QStringList{"3.0.0.0/8", "4.0.0.0/9", "8.0.0.0/9"}},
             {"zz", QStringList{"102.1.0.0/24"}}});
        // The pane as the main window shows it, found by the download sheet.
        const auto shownBefore = shownPane().as<QObject>();
        const auto pane = makeRegistered<TRVNationsViewController>();
        shownPane().set(pane);
        pane->resize(paneStartSize());
        pane->show();
        // Compares with the current list instead of a fixed number, so the wait still fits if the
        // sample above changes.
        waitFor([&] { return pane->nationsArrayController->rowCount() == allNations().size(); });
        pane->tableview->selectRow(1);
        save(pane.get(), QStringLiteral("nations-pane"));

        TRVNAtionsDownloadViewController sheet(nullptr, false);
        sheet.resize(520, 260);
        sheet.show();
        // One value for each of the five registries, to show different stages side by side: two at
        // 1.0, two part of the way, and one at -1.0, outside the range of the others. The two at
        // 1.0 also get a label below.
        const double progress[] = {1.0, 0.62, 0.35, -1.0, 1.0};
        for (int i = 0; i < 5; ++i)
            sheet.setProgress(i, progress[i]);
        sheet.setLabel(0, QStringLiteral("afrinic"));
        sheet.setLabel(4, QStringLiteral("lacnic"));
        save(&sheet, QStringLiteral("nations-sheet-downloading"));
        // Brings the five bars to 1.0 and writes the registry's host name on each label.
        // nationsRegistries() must hold at least five entries.
        for (int i = 0; i < 5; ++i) {
            sheet.setProgress(i, 1.0);
            sheet.label(i)->setText(QString::fromLatin1(nationsRegistries()[size_t(i)].whois));
        }
        sheet.buildEnded(QStringLiteral("Downloaded 246511 subnets for 241 nations"), false);
        save(&sheet, QStringLiteral("nations-sheet-finished"));
        // An update that installed its database: the shown pane lists the
        // new nations at once.
        allNations() = nationsFromDatabase({{"at", QStringList{"2.16.0.0/13"}},
                                            {"br", QStringList{"138.0.0.0/8"}},
                                            {"de", QStringList{"2.160.0.0/12"}},
                                            {"fr", QStringList{"2.0.0.0/12"}},
                                            {"it", QStringList{"2.32.0.0/11"}},
                                            {"jp", QStringList{"1.0.16.0/20"}},
                                            {"nl", QStringList{"31.0.0.0/16"}},
                                            {"us", QStringList{"3.0.0.0/8"}},
                                            {"zz", QStringList{"102.1.0.0/24"}}});
        // The new list is already in allNations() at this point. The pane is saved right after
        // this call with no waiting, so its rows have to be refreshed before buildEnded() returns.
        sheet.buildEnded(QStringLiteral("Downloaded 9 subnets for 9 nations"), true);
        save(pane.get(), QStringLiteral("nations-pane-updated"));
        allNations() = carried;
        pane->hide();
        // The registration must stop naming this block's pane, which is about to go: it returns to
        // the former pane, or is cleared if there was none.
        if (shownBefore)
            shownPane().set(shownBefore);
        else
            shownPane().clear();
    }

    // The entries have to be loaded before the help window looks up its section.
    loadHelp(resources);
    if (TRVHelpWindowController *help = TRVHelpWindowController::showSection(QStringLiteral("dummynet"))) {
        save(help, QStringLiteral("help-window"));
        help->close();
    }
}
