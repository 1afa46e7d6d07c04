#pragma once
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QObject;
struct XPCError;

// What the log database pane does, without its widgets: the row count and
// the oldest and newest dates from the logging daemon, the one source of
// the pane's rows too; the purge; the log viewer; the number field's check.
// A question the daemon does not answer empties its field and says why in
// the alert, so that no number stands beside rows the daemon did not give.
class LogDatabasePane {
public:
    // Where the answers go; each runs on the main thread.
    struct Fields {
        std::function<void(const QString &)> alert;
        std::function<void(const QString &)> oldest;
        std::function<void(const QString &)> newest;
        std::function<void(const QString &)> rowCount;
    };

    static const QString kDaemonWarning;
    // In the oldest and newest fields of a log that holds no record.
    static const QString kNoRecords;
    static constexpr double kDay = 86400;
    static constexpr double kMonth = 2592000;

    // context: the pane; answers that arrive after it is gone are dropped.
    LogDatabasePane(QObject *context, Fields fields);

    // Asks the daemon the three questions.
    void updateDatabaseInfo();
    // The alert's words for a question the daemon did not answer: the
    // warning above when it cannot be reached (nothing records the log
    // then), else what every program says to a reader of the log, a
    // refusal of this program or its user among them.
    static QString readProblem(const XPCError &error);
    // Once the user confirms, sends the purge of the rows older than `count`
    // days (unit 0) or months (any other unit) before now, and refreshes a
    // second later; nothing for a count below 1. Answers the end date sent.
    std::optional<double> purgeNow(qlonglong count, int unit, double now);

    // The number field accepts the empty text and whole numbers 1 to 366
    // (a leading "+" allowed), at most 4 characters.
    static bool purgeTimeTextIsAcceptable(const QString &text);

    // Starts "PF Log Viewer.app" of the resources folder with ["tarvo"]; a
    // missing bundle does nothing.
    static void runLogViewerApp();

private:
    void onMain(std::function<void()> block) const;

    QPointer<QObject> m_context;
    Fields m_fields;
};
