/*
 * Fills four text callbacks from the logging daemon and sends it the purge. A refresh clears the
 * alert, then sends three independent questions and a request for the database's state; answers
 * and failures alike pass through onMain, so the callbacks run on the main thread and only while
 * the context object lives. The purge ends by scheduling the same refresh, which is how its effect
 * reaches the fields. The check of the number text and the start of the viewer are static and
 * touch none of this state.
 */
#include "configurator/engine/panes/LogDatabasePane.h"

#include "configurator/engine/process/Globals.h"
#include "model/logdb/LogQueries.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/Workspace.h"
#include "protocols/client/ServiceRefusal.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/RefusalAlert.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

const QString LogDatabasePane::kDaemonWarning = QStringLiteral(
    "Logger daemon not running, pf logging is currently disabled. To enable logging please select 'Status' on "
    "the left column and install Tarvo Boot Scripts.");

const QString LogDatabasePane::kNoRecords = QStringLiteral("No records");

LogDatabasePane::LogDatabasePane(QObject *context, Fields fields) : m_context(context), m_fields(std::move(fields)) {}

// The pointer is copied out of the object, so the queued block never touches `this`. It is tested
// when the block runs and not when it is queued, because the context may be destroyed in between.
void LogDatabasePane::onMain(std::function<void()> block) const
{
    const QPointer<QObject> context = m_context;
    DispatchQueue::main().async([context, block = std::move(block)] {
        if (context)
            block();
    });
}

// Both marks of a refusal are tested before the error code, so a refusal that also carries
// ConnectionInvalid is not taken for a stopped daemon. All other codes get their words from
// logReadProblem.
QString LogDatabasePane::readProblem(const XPCError &error)
{
    // A daemon that turned this program away is running: what it refused
    // is said instead.
    if (!ServiceRefusal::isRefusal(error) && !error.refused && error.code == XPCError::ConnectionInvalid)
        return kDaemonWarning;
    return ServiceRefusal::logReadProblem(error);
}

void LogDatabasePane::updateDatabaseInfo()
{
    const Fields fields = m_fields;
    // Queued before a question is sent, so that the clearing comes ahead of the problems this
    // refresh may report and does not wipe them.
    onMain([fields] {
        printLine(QStringLiteral("get log db info from pfrecordd..."));
        fields.alert(QString());
    });
    // The answers may arrive after this object is gone; they keep what they
    // need by value and check the pane.
    const auto self = std::make_shared<LogDatabasePane>(*this);
    auto show = [self](std::function<void(const QString &)> field, QString text) {
        self->onMain([field, text] { field(text); });
    };
    // An unanswered question empties its field: no number stands beside
    // rows it does not count.
    auto unanswered = [self](std::function<void(const QString &)> field, QString problem) {
        const std::function<void(const QString &)> alert = self->m_fields.alert;
        // The field and the alert change in one block, so the main thread never shows the emptied
        // field without its reason. When several questions fail, the alert is called once for
        // each.
        self->onMain([field, alert, problem] {
            field(QString());
            alert(problem);
        });
    };
    auto ask = [unanswered](std::function<void(const QString &)> field,
                            const std::function<void(PFRecorddHelperProtocol &)> &question) {
        // A proxy is fetched for each question because its error handler must know which field to
        // empty. One failed question thus leaves the other two fields to their own answers.
        auto daemon = pfRecorddHelper().proxy([unanswered, field](const XPCError &error) {
            PFRecorddHelper::logRecorddXPCError(error);
            unanswered(field, readProblem(error));
        });
        // Without a proxy the error handler has nothing to report on, so the field is emptied here
        // and the question is not sent.
        if (!daemon)
            return unanswered(field, kDaemonWarning);
        question(*daemon);
    };
    // The daemon answers no date for a log without records.
    auto showDate = [show](std::function<void(const QString &)> field, QString text) {
        show(field, text.isEmpty() ? kNoRecords : text);
    };
    ask(fields.oldest, [showDate, fields](PFRecorddHelperProtocol &daemon) {
        daemon.getOldestRecordDateWithReply([showDate, fields](QString text) { showDate(fields.oldest, text); });
    });
    ask(fields.newest, [showDate, fields](PFRecorddHelperProtocol &daemon) {
        daemon.getNewestRecordDateWithReply([showDate, fields](QString text) { showDate(fields.newest, text); });
    });
    ask(fields.rowCount, [show, fields](PFRecorddHelperProtocol &daemon) {
        daemon.getRowsCountWithReply(
            [show, fields](QString text) { show(fields.rowCount, text + QStringLiteral(" rows")); });
    });
    // A damaged database the daemon kept aside, or why its writes fail now.
    if (auto daemon = pfRecorddHelper().proxy([](const XPCError &) {}))
        daemon->getLogDatabaseStateWithReply([show, fields](QString state) {
            // An empty state is not passed on: it would wipe a problem that one of the three
            // questions may have put in the alert.
            if (!state.isEmpty())
                show(fields.alert, state);
        });
}

// Nothing is sent until the count and the user's choice have passed, and both early exits answer
// nullopt. `now` comes from the caller in seconds, the unit of kDay and kMonth.
std::optional<double> LogDatabasePane::purgeNow(qlonglong count, int unit, double now)
{
    if (count < 1)
        return std::nullopt;
    TRVAlert alert;
    alert.message = QStringLiteral("Purge PF log?");
    alert.informativeText = QStringLiteral("this operation is not undoable.");
    alert.buttons = {QStringLiteral("Purge Log Database"), QStringLiteral("Cancel")};
    // The answer is taken as the index in the button list: 0 is the purge, and anything else
    // counts as a cancel.
    if (showAlert(alert) != 0)
        return std::nullopt;
    printLine(QStringLiteral("purging log db (current date: %1)").arg(LogQueries::decimalText(now)));
    // A month is a fixed 30 days. With now = 10,000,000 and count = 2, unit 0 gives 10,000,000 -
    // 172,800 = 9,827,200, and unit 1 gives 10,000,000 - 5,184,000 = 4,816,000.
    const double endDate = now - double(count) * (unit != 0 ? kMonth : kDay);
    if (auto daemon = pfRecorddHelper().proxy(tellingRefusal(QStringLiteral("purge the PF log"),
                                                                 PFRecorddHelper::logRecorddXPCError)))
        daemon->purgeLogDBWithEndDate(endDate);
    // The purge call takes no reply handler, so the refresh goes by time and not by completion.
    // The timer belongs to the context and dies with it; the shared copy lets it fire after this
    // object is gone.
    if (m_context) {
        const auto self = std::make_shared<LogDatabasePane>(*this);
        QTimer::singleShot(1000, m_context.data(), [self] { self->updateDatabaseInfo(); });
    }
    return endDate;
}

// The length is checked on the whole text, sign included: "+366" just fits, and "0366" passes as
// 366. "367", "0" and "-5" are turned down.
bool LogDatabasePane::purgeTimeTextIsAcceptable(const QString &text)
{
    if (text.isEmpty())
        return true;
    if (text.size() > 4)
        return false;
    QStringView digits(text);
    if (digits.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    // A lone "+" has no digits left and is rejected here; the loop below would not run for it.
    if (digits.isEmpty())
        return false;
    // At most four digits get this far, so the value cannot exceed 9999 and the int cannot
    // overflow.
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
    // QDir takes an empty path as the current directory, so without this test the viewer would be
    // looked for wherever the program happens to run.
    if (folder.isEmpty())
        return;
    const QString viewer = QDir(folder).filePath(QStringLiteral("PF Log Viewer.app"));
    if (!QFileInfo::exists(viewer))
        return;
    // A launch error is dropped: the user sees no viewer and can try again.
    Workspace::sharedWorkspace().launchApplicationAtPath(viewer, {QStringLiteral("tarvo")});
}
