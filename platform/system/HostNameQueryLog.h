#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

class QObject;
class HostNameQueryLog;

// How a failed lookup is reported to the log records.
struct HostLookupError {
    QString domain;
    qlonglong code = 0;
    QVariantMap userInfo;
};

inline const QString kOSStatusErrorDomain = QStringLiteral("NSOSStatusErrorDomain");
inline const QString kPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
inline const QString kNetworkErrorDomain = QStringLiteral("kCFErrorDomainCFNetwork");
inline const QString kGetAddrInfoFailureKey = QStringLiteral("kCFGetAddrInfoFailureKey");
inline constexpr qlonglong kHostErrorUnknown = 2;

// Where the resolver's report came from.
enum class ResolverDomain { None, OSStatus, POSIX, NetServices, Netdb, Other };
HostLookupError hostLookupError(ResolverDomain domain, int code);

// The socket address of a numeric IPv4 or IPv6 address text (no name is
// looked up), or nothing for any other text.
std::optional<QByteArray> numericSocketAddress(const QString &text);

class HostNameQueryLogDelegate {
public:
    virtual ~HostNameQueryLogDelegate() = default;
    virtual void didResolveNames(const QStringList &names, HostNameQueryLog &query) = 0;
    virtual void didFail(const HostLookupError &error, HostNameQueryLog &query) = 0;
};

// One reverse lookup of one address for a log record. The system resolver
// works on a worker thread; the answer comes back to the thread that
// started the query (which needs a running event loop), exactly once. The
// delegate is held weakly: a record that lost interest is not called.
class HostNameQueryLog : public std::enable_shared_from_this<HostNameQueryLog> {
public:
    // address: a socket address (IPv4 or IPv6) as bytes.
    static std::shared_ptr<HostNameQueryLog> create(const QByteArray &address, const QString &ip,
                                                    const QString &refParameter);

    const QString refParameter;
    const QString ip;
    const QByteArray address;
    std::weak_ptr<HostNameQueryLogDelegate> delegate;

    // At most once per query. The query keeps itself alive until it ends.
    void start();
    bool isRunning() const { return m_target != nullptr && !m_stopped; }
    // Gives up a running query: its delegate is never told. A lookup that is
    // already with the resolver still finishes there, and is dropped.
    void stop();

    virtual ~HostNameQueryLog();

protected:
    HostNameQueryLog(const QByteArray &address, const QString &ip, const QString &refParameter);
    // Hands the address to the resolver; the answer must reach end() on the
    // starting thread. Tests answer by hand instead.
    virtual void resolve();
    void end(const QStringList &names, ResolverDomain domain, int code);

private:

    QObject *m_target = nullptr;   // lives on the starting thread while running
    bool m_started = false;
    bool m_stopped = false;
    std::shared_ptr<HostNameQueryLog> m_hold;
};
