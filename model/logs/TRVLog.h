#pragma once
#include "platform/system/HostNameQueryLog.h"
#include "platform/system/TRVSystemUser.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>

class QTimer;
class LogRowTexts;
class XPCRecordTable;
struct LogRowValues;

// One logged PF event as the log tables show it: the row's texts plus the
// local user's name and picture, the service names of both ports, the arrow
// for action and direction and, once asked, the host names of both
// addresses. Images are names of the image catalogue, or the path of an
// account's picture; the table loads them. Used on the main thread only.
class TRVLog : public HostNameQueryLogDelegate, public std::enable_shared_from_this<TRVLog> {
public:
    using LookupFactory = std::function<std::shared_ptr<HostNameQueryLog>(
        const QByteArray &address, const QString &ip, const QString &kind)>;

    // What a record reads of the program that shows it, given by its reader
    // (the configurator and the log viewer point the tables and the accounts
    // at their own). The tables belong to the main thread and outlive the
    // records; as made, there are no tables and no accounts, names come from
    // the account database and lookups go to the system resolver.
    struct Environment {
        const QHash<QString, QString> *portNames = nullptr;
        // The person accounts whose names and pictures the records show.
        const QList<std::shared_ptr<TRVSystemUser>> *systemUsers = nullptr;
        // Account names already asked for, by uid; none asks every time.
        QHash<qlonglong, QString> *uidNameCache = nullptr;
        std::function<QString(quint32 uid)> getuser = GetuserFromUID::getuser;
        LookupFactory lookupFactory = HostNameQueryLog::create;
        std::chrono::milliseconds lookupTimeout{10000};
    };
    using EnvironmentPtr = std::shared_ptr<const Environment>;

    // The record of a row in the environment (none: one as made).
    static std::shared_ptr<TRVLog> create(const QVariantMap &row, EnvironmentPtr environment);
    // The same record from a row's values; `texts` is shared by the
    // records of one answer, made in its order.
    static std::shared_ptr<TRVLog> create(const LogRowValues &row, LogRowTexts &texts, EnvironmentPtr environment);
    // The same record from the row's texts, the epoch read as a number
    // (epochFromText()); the record shares the texts.
    struct RowTexts {
        const QString &date;
        double epoch;
        const QString &uid, &rule, &action, &direction, &interface, &srcip, &srcport, &dstip, &dstport, &proto;
    };
    static std::shared_ptr<TRVLog> create(const RowTexts &row, EnvironmentPtr environment);
    // Where a row query's answer, read as a table, holds the texts a record
    // is made of (-1 for a field no row has: its texts read empty).
    struct TableColumns {
        explicit TableColumns(const XPCRecordTable &rows);
        int date, epoch, uid, rule, action, direction, interface, srcip, srcport, dstip, dstport, proto;
    };
    // The record of one row of such a table; it shares the table's texts.
    static std::shared_ptr<TRVLog> create(const XPCRecordTable &rows, qsizetype row, const TableColumns &columns,
                                          EnvironmentPtr environment);
    // A row's "epoch" text as a number; 0 for one that is no finite number.
    static double epochFromText(const QString &text);
    ~TRVLog() override;

    QString date;
    double epoch = 0;
    QString uid;
    QString username;
    QString usericon;
    QString rule;
    QString action;
    QString direction;
    QString interface;
    QString imageActionDirection;
    QString srcip;
    QString addresssrcip;
    QString srcport;
    QString srcportname;
    QString dstip;
    QString addressdstip;
    QString dstport;
    QString dstportname;
    QString proto;
    QString imagesrcip;
    QString imagedstip;
    QString label;
    bool hasBeenReversed = false;

    // Called after a shown address or the label changed (the table repaints
    // the record's row).
    std::function<void(const TRVLog &)> changed;

    // Looks up the host names of both addresses; each lookup gives up after
    // the environment's time-out. Main thread: the answers and time-outs
    // arrive on the thread that starts them.
    void startReverseLookups();
    void reverseLookupDidFinish(const QStringList &names, HostNameQueryLog &query);
    void reverseLookupDidFail(HostNameQueryLog &query);
    void timeoutQuery(const QString &kind);

    // The running lookup of a kind ("srcip", "dstip", "label") for an
    // address, if any.
    std::shared_ptr<HostNameQueryLog> query(const QString &kind, const QString &ip) const;
    bool timerIsActive(const QString &kind) const;

    // The account name for a uid the table has no person account for.
    static QString userName(qlonglong uid, const Environment &environment);

    void didResolveNames(const QStringList &names, HostNameQueryLog &query) override
    {
        reverseLookupDidFinish(names, query);
    }
    void didFail(const HostLookupError &, HostNameQueryLog &query) override { reverseLookupDidFail(query); }

private:
    explicit TRVLog(EnvironmentPtr environment) : m_environment(std::move(environment)) {}
    struct Lookup;
    Lookup *lookup(const QString &kind);
    const Lookup *lookup(const QString &kind) const;
    void startQuery(const QString &kind, const QString &ip);

    struct Lookup {
        QTimer *timer = nullptr;
        QHash<QString, std::shared_ptr<HostNameQueryLog>> queries;
    };
    EnvironmentPtr m_environment;
    Lookup m_src;
    Lookup m_dst;
    Lookup m_label;
};
