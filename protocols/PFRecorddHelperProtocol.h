#pragma once
#include "platform/xpc/XPCInterface.h"
#include "platform/xpc/XPCRecordTable.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

// The logging daemon's interface, shared by the daemon and its three clients.
// Each service carries out only the operations its client uses; the others
// end a request that has a reply with an error outcome ("operation not
// supported by <service>") and leave the rest without effect.
class PFRecorddHelperProtocol : public XPCProtocol {
public:
    using TextReply = std::function<void(QString)>;
    using RowsReply = std::function<void(QVariantList)>;
    using RowsAndChartReply = std::function<void(QVariantList, QVariantList)>;

    virtual void getVersionWithReply(TextReply reply) XPC_FORWARD(getVersionWithReply, reply)
    virtual void doQueryFromEpochFrom(double from, double to, RowsReply reply)
        XPC_FORWARD(doQueryFromEpochFrom, from, to, reply)
    virtual void getOBJcontWithEpoch(double since, QString action, QString direction, QString obj, RowsReply reply)
        XPC_FORWARD(getOBJcontWithEpoch, since, action, direction, obj, reply)
    virtual void startSendingLog() XPC_FORWARD(startSendingLog)
    virtual void stopSendingLog() XPC_FORWARD(stopSendingLog)
    virtual void getPORTfromIPcontWithEpoch(double since, QString ip, QString action, QString direction,
                                            RowsAndChartReply reply)
        XPC_FORWARD(getPORTfromIPcontWithEpoch, since, ip, action, direction, reply)
    virtual void getIPfromPORTcontWithEpoch(double since, qint64 port, QString action, QString direction,
                                            RowsAndChartReply reply)
        XPC_FORWARD(getIPfromPORTcontWithEpoch, since, port, action, direction, reply)
    virtual void sendPortsArraysWithPassin(QVariantList passin, QVariantList passout, QVariantList blockin,
                                           QVariantList blockout)
        XPC_FORWARD(sendPortsArraysWithPassin, passin, passout, blockin, blockout)
    // The date of the oldest (newest) record as the user reads it; empty
    // when the log holds no record.
    virtual void getOldestRecordDateWithReply(TextReply reply) XPC_FORWARD(getOldestRecordDateWithReply, reply)
    virtual void getNewestRecordDateWithReply(TextReply reply) XPC_FORWARD(getNewestRecordDateWithReply, reply)
    virtual void getRowsCountWithReply(TextReply reply) XPC_FORWARD(getRowsCountWithReply, reply)
    virtual void purgeLogDBWithEndDate(double endDate) XPC_FORWARD(purgeLogDBWithEndDate, endDate)
    // What happened to the log database and why writing it fails now, in
    // words; empty when nothing did.
    virtual void getLogDatabaseStateWithReply(TextReply reply) XPC_FORWARD(getLogDatabaseStateWithReply, reply)
};

XPC_INTERFACE(PFRecorddHelperProtocol,
    XPC_SELECTOR(getVersionWithReply, "getVersionWithReply:"),
    XPC_SELECTOR(doQueryFromEpochFrom, "doQueryFromEpochFrom:to:reply:"),
    XPC_SELECTOR(getOBJcontWithEpoch, "getOBJcontWithEpoch:action:direction:obj:reply:"),
    XPC_SELECTOR(startSendingLog, "startSendingLog"),
    XPC_SELECTOR(stopSendingLog, "stopSendingLog"),
    XPC_SELECTOR(getPORTfromIPcontWithEpoch, "getPORTfromIPcontWithEpoch:ip:action:direction:reply:"),
    XPC_SELECTOR(getIPfromPORTcontWithEpoch, "getIPfromPORTcontWithEpoch:port:action:direction:reply:"),
    XPC_SELECTOR(sendPortsArraysWithPassin, "sendPortsArraysWithPassin:passout:blockin:blockout:"),
    XPC_SELECTOR(getOldestRecordDateWithReply, "getOldestRecordDateWithReply:"),
    XPC_SELECTOR(getNewestRecordDateWithReply, "getNewestRecordDateWithReply:"),
    XPC_SELECTOR(getRowsCountWithReply, "getRowsCountWithReply:"),
    XPC_SELECTOR(purgeLogDBWithEndDate, "purgeLogDBWithEndDate:"),
    XPC_SELECTOR(getLogDatabaseStateWithReply, "getLogDatabaseStateWithReply:"))

// The viewer's view of the row query: the answer, an array of row
// dictionaries of texts, read where it lies in the message as a table, with
// no map made per row.
class PFRecorddRowsView : public XPCProtocol {
public:
    using TableReply = std::function<void(XPCRecordTable)>;

    virtual void doQueryFromEpochFrom(double from, double to, TableReply reply)
        XPC_FORWARD(doQueryFromEpochFrom, from, to, std::move(reply))
};

XPC_INTERFACE(PFRecorddRowsView, XPC_SELECTOR(doQueryFromEpochFrom, "doQueryFromEpochFrom:to:reply:"))

// What the daemon pushes to its clients: one log record per call.
class PFRecorddAgentProtocol : public XPCProtocol {
public:
    virtual void realTimeLogWithInfo(QVariantMap info) XPC_FORWARD(realTimeLogWithInfo, info)
    virtual void sendLogUserNotificationWithInfo(QVariantMap info) XPC_FORWARD(sendLogUserNotificationWithInfo, info)
};

XPC_INTERFACE(PFRecorddAgentProtocol,
    XPC_SELECTOR(realTimeLogWithInfo, "realTimeLogWithInfo:"),
    XPC_SELECTOR(sendLogUserNotificationWithInfo, "sendLogUserNotificationWithInfo:"))
