#pragma once
#include "model/logs/TRVSQLQuery.h"

#include <QLocale>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QObject;

// What the log database pane does, without its widgets: the row count and
// the oldest and newest dates from the logging daemon, read from the file
// itself when the daemon does not answer; the purge; the log viewer; the
// number field's check.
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
    static constexpr double kDay = 86400;
    static constexpr double kMonth = 2592000;

    // context: the pane; answers that arrive after it is gone are dropped.
    LogDatabasePane(QObject *context, Fields fields, TRVSQLQuery reader = sqlQueryCopy());

    void setReader(TRVSQLQuery reader) { m_reader = std::move(reader); }

    // Asks the daemon; each question that fails falls back to the file.
    void updateDatabaseInfo();
    // Once the user confirms, sends the purge of the rows older than `count`
    // days (unit 0) or months (any other unit) before now, and refreshes a
    // second later; nothing for a count below 1. Answers the end date sent.
    std::optional<double> purgeNow(qlonglong count, int unit, double now);

    // "dd MMMM yyyy HH:mm:ss" in the local time zone and the user's locale.
    static QString localRecordDate(double epoch, const QLocale &locale = QLocale());
    // The number field accepts the empty text and whole numbers 1 to 366
    // (a leading "+" allowed), at most 4 characters.
    static bool purgeTimeTextIsAcceptable(const QString &text);

    // Starts "PF Log Viewer.app" of the resources folder with ["tarvo"]; a
    // missing bundle does nothing.
    static void runLogViewerApp();

private:
    static TRVSQLQuery sqlQueryCopy();
    enum class Item { Oldest, Newest, Count };
    void fallBack(Item item);
    void onMain(std::function<void()> block) const;

    QPointer<QObject> m_context;
    Fields m_fields;
    TRVSQLQuery m_reader;
};
