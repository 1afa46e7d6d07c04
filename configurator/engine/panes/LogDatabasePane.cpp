#include "configurator/engine/panes/LogDatabasePane.h"

#include "configurator/engine/process/Globals.h"
#include "model/logdb/LogQueries.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/Workspace.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/RefusalAlert.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cmath>

const QString LogDatabasePane::kDaemonWarning = QStringLiteral(
    "Logger daemon not running, pf logging is currently disabled. To enable logging please select 'Status' on "
    "the left column and install Tarvo Boot Scripts.");

TRVSQLQuery LogDatabasePane::sqlQueryCopy()
{
    return sqlQuery();
}

LogDatabasePane::LogDatabasePane(QObject *context, Fields fields, TRVSQLQuery reader)
    : m_context(context), m_fields(std::move(fields)), m_reader(std::move(reader))
{
}

void LogDatabasePane::onMain(std::function<void()> block) const
{
    const QPointer<QObject> context = m_context;
    DispatchQueue::main().async([context, block = std::move(block)] {
        if (context)
            block();
    });
}

void LogDatabasePane::updateDatabaseInfo()
{
    const Fields fields = m_fields;
    onMain([fields] {
        printLine(QStringLiteral("get log db info from pfrecordd..."));
        fields.alert(QString());
    });
    // The answers and fallbacks may arrive after this object is gone; they
    // keep what they need by value and check the pane.
    const auto self = std::make_shared<LogDatabasePane>(*this);
    auto ask = [self](Item item) {
        auto daemon = pfRecorddHelper().proxy([self, item](const XPCError &error) {
            self->fallBack(item);
            PFRecorddHelper::logRecorddXPCError(error);
        });
        if (!daemon)
            return;
        const Fields &f = self->m_fields;
        auto show = [self](std::function<void(const QString &)> field, QString text) {
            self->onMain([field, text] { field(text); });
        };
        switch (item) {
        case Item::Oldest:
            daemon->getOldestRecordDateWithReply([show, f](QString text) { show(f.oldest, text); });
            break;
        case Item::Newest:
            daemon->getNewestRecordDateWithReply([show, f](QString text) { show(f.newest, text); });
            break;
        case Item::Count:
            daemon->getRowsCountWithReply([show, f](QString text) { show(f.rowCount, text + QStringLiteral(" rows")); });
            break;
        }
    };
    ask(Item::Oldest);
    ask(Item::Newest);
    ask(Item::Count);
}

void LogDatabasePane::fallBack(Item item)
{
    const Fields fields = m_fields;
    const TRVSQLQuery reader = m_reader;
    const QPointer<QObject> context = m_context;
    onMain([fields, reader, context, item] {
        fields.alert(kDaemonWarning);
        if (!QFileInfo::exists(reader.path())) {
            fields.rowCount(QStringLiteral("File not found"));
            return;
        }
        // The file is read off the main thread, like the logs view's reads.
        logReaderQueue().async([fields, reader, context, item] {
            QString text;
            std::function<void(const QString &)> field;
            switch (item) {
            case Item::Oldest:
                text = localRecordDate(reader.getOldestRecordEpoch());
                field = fields.oldest;
                break;
            case Item::Newest:
                text = localRecordDate(reader.getNewestRecordEpoch());
                field = fields.newest;
                break;
            case Item::Count:
                text = QString::number(reader.getRowsCount()) + QStringLiteral(" rows");
                field = fields.rowCount;
                break;
            }
            DispatchQueue::main().async([context, field, text] {
                if (context)
                    field(text);
            });
        });
    });
}

std::optional<double> LogDatabasePane::purgeNow(qlonglong count, int unit, double now)
{
    if (count < 1)
        return std::nullopt;
    TRVAlert alert;
    alert.message = QStringLiteral("Purge PF log?");
    alert.informativeText = QStringLiteral("this operation is not undoable.");
    alert.buttons = {QStringLiteral("Purge Log Database"), QStringLiteral("Cancel")};
    if (showAlert(alert) != 0)
        return std::nullopt;
    printLine(QStringLiteral("purging log db (current date: %1)").arg(LogQueries::decimalText(now)));
    const double endDate = now - double(count) * (unit != 0 ? kMonth : kDay);
    if (auto daemon = pfRecorddHelper().proxy(tellingRefusal(QStringLiteral("purge the PF log"),
                                                                 PFRecorddHelper::logRecorddXPCError)))
        daemon->purgeLogDBWithEndDate(endDate);
    if (m_context) {
        const auto self = std::make_shared<LogDatabasePane>(*this);
        QTimer::singleShot(1000, m_context.data(), [self] { self->updateDatabaseInfo(); });
    }
    return endDate;
}

QString LogDatabasePane::localRecordDate(double epoch, const QLocale &locale)
{
    if (!std::isfinite(epoch))
        epoch = 0;
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(epoch * 1000.0)));
    return locale.toString(date, QStringLiteral("dd MMMM yyyy' 'HH:mm:ss"));
}

bool LogDatabasePane::purgeTimeTextIsAcceptable(const QString &text)
{
    if (text.isEmpty())
        return true;
    if (text.size() > 4)
        return false;
    QStringView digits(text);
    if (digits.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return false;
    int value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        value = value * 10 + (c.unicode() - '0');
    }
    return value >= 1 && value <= 366;
}

void LogDatabasePane::runLogViewerApp()
{
    const QString folder = applicationResourcesFolder();
    if (folder.isEmpty())
        return;
    const QString viewer = QDir(folder).filePath(QStringLiteral("PF Log Viewer.app"));
    if (!QFileInfo::exists(viewer))
        return;
    // A launch error is dropped: the user sees no viewer and can try again.
    Workspace::sharedWorkspace().launchApplicationAtPath(viewer, {QStringLiteral("tarvo")});
}
