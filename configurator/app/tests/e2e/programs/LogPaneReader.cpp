// The configurator's Log pane in a process of its own, for the tests that
// run it as another user. It opens the pane, waits until the daemon's
// answers have filled both halves or the alert says why they did not, and
// prints one JSON object: the fields, the table's row count, and whether
// this user could open the database file itself.
//   tarvo_logpane_reader
#include "configurator/ui/monitor/TRVLogTableModel.h"
#include "configurator/ui/monitor/TRVLogViewController.h"
#include "configurator/ui/monitor/TRVLogsViewController.h"
#include "model/logdb/LogDatabase.h"
#include "platform/system/ProgramStart.h"

#include "platform/foundation/testing/LeakCheckWhenDumpable.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <cstdio>

int main(int argc, char **argv)
{
    // As the configurator starts: its runtime folder is the user's in the
    // root, never one the toolkit makes in the host's temporary folder.
    ProgramStart::begin(argc, argv);
    QApplication app(argc, argv);
    TRVLogViewController pane;
    bool replaced = false;
    QObject::connect(pane.logsView(), &TRVLogsViewController::rowsReplaced, [&replaced] { replaced = true; });
    pane.viewDidLoad();
    auto settled = [&] {
        const bool counted = !pane.field_rowcount->text().isEmpty() && !pane.field_oldestlog->text().isEmpty()
                             && !pane.field_newestlog->text().isEmpty();
        return replaced && (counted || !pane.field_alert->text().isEmpty());
    };
    const QDeadlineTimer deadline(60000);
    while (!settled() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);

    QFile database(logDatabasePath());
    const QJsonObject shown{
        {QStringLiteral("settled"), settled()},
        {QStringLiteral("count"), pane.field_rowcount->text()},
        {QStringLiteral("oldest"), pane.field_oldestlog->text()},
        {QStringLiteral("alert"), pane.field_alert->text()},
        {QStringLiteral("rows"), pane.logsView()->model()->rowCount()},
        {QStringLiteral("fileOpens"), database.open(QIODevice::ReadOnly)},
    };
    std::printf("%s\n", QJsonDocument(shown).toJson(QJsonDocument::Compact).constData());
    return 0;
}
