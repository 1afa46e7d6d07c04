#pragma once
#include "LogServiceTable.h"
#include "model/logdb/LogQueries.h"
#include "model/logdb/LogRecordInfo.h"

#include <QString>
#include <QVariantList>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class DispatchQueue;
class PFRecorddService;

// The daemon's services and live push: the three listeners, the four
// notification port lists (touched only on "portListQueue"), and the push of
// every captured record to the newest log viewer while it asks for live
// records and to the newest companion when the record's destination port is
// watched.
class LogNotification {
public:
    struct Options {
        QString databasePath;
        // Pushes buffered per client connection before the oldest go.
        qsizetype pushCapacity = 10000;
        // Groups kept in a grouped count, so that an answer fits a message.
        int maxGroups = 10000;
        // The database writer's state in words (LogWriter::stateText).
        std::function<QString()> databaseState{};
    };

    explicit LogNotification(Options options);
    ~LogNotification();

    // Creates the three services and resumes their listeners, once what
    // their checks of a client need is ready.
    void startListeners();
    PFRecorddService &service(LogServiceKind kind) const { return *m_services[size_t(kind)]; }

    // From the capture thread, for every record; never waits for a client.
    void sendDistributedNotificationLog(const LogRecordInfo &record);

    // Replaces the four lists, in order after earlier replacements and checks.
    void replacePortLists(std::array<std::vector<quint16>, 4> lists);
    // The lists the configuration at `path` gives its services, for a daemon
    // that starts: nobody sends them again until the next apply. A missing or
    // damaged file leaves them as they are.
    void restorePortLists(const QString &path);
    // The lists as the next check will see them.
    std::array<std::vector<quint16>, 4> portLists() const;

    LogQueries queries() const;
    // The reads of the viewer and the configurator (rows, counts, dates):
    // one read-only connection, held from one request to the next, on a
    // queue of its own, never behind the capture's writes. Only on that
    // queue.
    LogQueries viewerQueries() const;
    // The reads of a Log pane's first screen (the count, both dates, the
    // newest rows), answered to nobody: on the viewer's queue as the daemon
    // starts, so that the first pane after a start waits for no first use.
    void prepareViewerQueries() const;
    DispatchQueue &viewerQueryQueue() const { return *m_viewerQueue; }
    const Options &options() const { return m_options; }

    enum PortList { PassIn, PassOut, BlockIn, BlockOut };
    // "[22, 80]", as the lists are logged.
    static QString portListText(const std::vector<quint16> &ports);

private:
    void checkNotification(const LogRecordInfo &record);

    Options m_options;
    std::shared_ptr<DispatchQueue> m_portListQueue;
    std::shared_ptr<DispatchQueue> m_viewerQueue;
    std::shared_ptr<LogReadConnection> m_reader;   // only on "viewerqueryqueue"
    std::array<std::vector<quint16>, 4> m_portLists;   // only on "portListQueue"
    std::array<std::shared_ptr<PFRecorddService>, 3> m_services;
};
