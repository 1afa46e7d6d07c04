#pragma once
#include <array>
#include <cstddef>

// The three services of the daemon, each for one client, and what each
// carries out of the operations of PFRecorddHelperProtocol.
enum class LogServiceKind { Configurator = 0, Menulet = 1, Viewer = 2 };

struct LogServiceInfo {
    LogServiceKind kind;
    const char *machService;
    // The client's signing identifier: its requirement in the daemon's
    // SMAuthorizedClients is the only one this service accepts.
    const char *clientIdentifier;
    // How the port-list log line names the sender.
    const char *portListSender;
};

inline constexpr std::array<LogServiceInfo, 3> kLogServices = {{
    {LogServiceKind::Configurator, "tarvoapp.pflogtarvo", "tarvoapp.Tarvo", "Tarvo"},
    {LogServiceKind::Menulet, "tarvoapp.pflogmenulet", "tarvoapp.Tarvo-Menulet", "menulet"},
    {LogServiceKind::Viewer, "tarvoapp.pflogviewer", "tarvoapp.pflogviewer", nullptr},
}};

enum class LogOperation {
    Version = 1, RowQuery, CountByColumn, StartSending, StopSending, PortsForAddress, AddressesForPort,
    StorePortLists, OldestDate, NewestDate, RowCount, Purge, DatabaseState
};

struct LogOperationInfo {
    LogOperation operation;
    const char *selector;
    bool hasReply;
    // Indexed by LogServiceKind. An operation a service does not carry out
    // answers an error outcome when it has a reply, and does nothing else.
    std::array<bool, 3> served;
};

inline constexpr std::array<LogOperationInfo, 13> kLogOperations = {{
    {LogOperation::Version, "getVersionWithReply:", true, {true, true, true}},
    {LogOperation::RowQuery, "doQueryFromEpochFrom:to:reply:", true, {true, false, true}},
    {LogOperation::CountByColumn, "getOBJcontWithEpoch:action:direction:obj:reply:", true, {false, false, true}},
    {LogOperation::StartSending, "startSendingLog", false, {false, false, true}},
    {LogOperation::StopSending, "stopSendingLog", false, {false, false, true}},
    {LogOperation::PortsForAddress, "getPORTfromIPcontWithEpoch:ip:action:direction:reply:", true,
     {false, false, true}},
    {LogOperation::AddressesForPort, "getIPfromPORTcontWithEpoch:port:action:direction:reply:", true,
     {false, false, true}},
    {LogOperation::StorePortLists, "sendPortsArraysWithPassin:passout:blockin:blockout:", false, {true, true, false}},
    {LogOperation::OldestDate, "getOldestRecordDateWithReply:", true, {true, false, false}},
    {LogOperation::NewestDate, "getNewestRecordDateWithReply:", true, {true, false, false}},
    {LogOperation::RowCount, "getRowsCountWithReply:", true, {true, false, false}},
    {LogOperation::Purge, "purgeLogDBWithEndDate:", false, {true, false, false}},
    {LogOperation::DatabaseState, "getLogDatabaseStateWithReply:", true, {true, false, true}},
}};

constexpr const LogOperationInfo &logOperation(LogOperation operation)
{
    return kLogOperations[std::size_t(operation) - 1];
}

constexpr const LogServiceInfo &logService(LogServiceKind kind)
{
    return kLogServices[std::size_t(kind)];
}
