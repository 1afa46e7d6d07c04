/*
 * Finds the host name of a socket address without blocking the caller. start() makes a target
 * object on the calling thread and a reference to the query itself, then resolve() runs
 * getnameinfo on a worker and posts the result to that target. end() drops both and tells the
 * delegate, unless the query was stopped or the delegate is gone. The target doubles as the mark
 * of an unfinished query, so it must be set before end() can have any effect.
 */
#include "HostNameQueryLog.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

#include <QObject>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

// OSStatus and POSIX codes keep their value under their own domain. A Netdb code moves into
// userInfo, and the error's own code becomes kHostErrorUnknown, which is 2. The remaining domains
// pass the code through under the network domain.
HostLookupError hostLookupError(ResolverDomain domain, int code)
{
    switch (domain) {
    case ResolverDomain::OSStatus:
        return {kOSStatusErrorDomain, code, {}};
    case ResolverDomain::POSIX:
        return {kPOSIXErrorDomain, code, {}};
    case ResolverDomain::Netdb:
        return {kNetworkErrorDomain, kHostErrorUnknown, {{kGetAddrInfoFailureKey, qlonglong(code)}}};
    case ResolverDomain::None:
    case ResolverDomain::NetServices:
    case ResolverDomain::Other:
        break;
    }
    return {kNetworkErrorDomain, code, {}};
}

std::optional<QByteArray> numericSocketAddress(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // AI_NUMERICHOST makes getaddrinfo reject a name instead of looking it up.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *answers = nullptr;
    if (::getaddrinfo(text.toUtf8().constData(), nullptr, &hints, &answers) != 0 || !answers)
        return std::nullopt;
    std::optional<QByteArray> address;
    // Copied before the list is freed. The first answer is enough, since without a socket type in
    // the hints the same address may be listed several times.
    if (answers->ai_addr)
        address = QByteArray(reinterpret_cast<const char *>(answers->ai_addr), qsizetype(answers->ai_addrlen));
    ::freeaddrinfo(answers);
    return address;
}

std::shared_ptr<HostNameQueryLog> HostNameQueryLog::create(const QByteArray &address, const QString &ip,
                                                           const QString &refParameter)
{
    // The constructor is protected, so std::make_shared cannot reach it. start() relies on
    // shared_from_this(), so a query has to be owned by a shared_ptr.
    return std::shared_ptr<HostNameQueryLog>(new HostNameQueryLog(address, ip, refParameter));
}

HostNameQueryLog::HostNameQueryLog(const QByteArray &address, const QString &ip, const QString &refParameter)
    : refParameter(refParameter), ip(ip), address(address)
{
}

HostNameQueryLog::~HostNameQueryLog()
{
    // Only reached while running when the starting thread went away first.
    delete m_target;
}

void HostNameQueryLog::start()
{
    // The flag is never reset, so a finished or stopped query cannot be started again either.
    if (m_started) {
        systemLog(LOG_ERR, QStringLiteral("HostNameQueryLog: a query for %1 was started twice").arg(ip));
        return;
    }
    m_started = true;
    m_target = new QObject;   // belongs to this thread
    m_hold = shared_from_this();
    // Too few bytes cannot hold an address family, and too many would overrun the sockaddr_storage
    // filled in resolve(). This end() runs inside start(), so the delegate may hear of the failure
    // before start() returns.
    if (address.size() < qsizetype(sizeof(sa_family_t)) || address.size() > qsizetype(sizeof(sockaddr_storage))) {
        end({}, ResolverDomain::POSIX, EINVAL);
        return;
    }
    resolve();
}

void HostNameQueryLog::resolve()
{
    // The worker gets copies of what it needs and only a weak reference, so it never touches the
    // query's members from its own thread.
    std::weak_ptr<HostNameQueryLog> weak = m_hold;
    QObject *target = m_target;
    const QByteArray bytes = address;
    DispatchQueue::global().async([weak, target, bytes] {
        sockaddr_storage storage{};
        std::memcpy(&storage, bytes.constData(), size_t(bytes.size()));
        char host[NI_MAXHOST];
        // NI_NAMEREQD turns a missing name into an error; without it the numeric address would
        // come back as if it were a name.
        const int status = ::getnameinfo(reinterpret_cast<const sockaddr *>(&storage), socklen_t(bytes.size()), host,
                                         sizeof host, nullptr, 0, NI_NAMEREQD);
        // Read straight after the call, before anything else can change it; it counts only for
        // EAI_SYSTEM.
        const int savedErrno = errno;
        QStringList names;
        ResolverDomain domain = ResolverDomain::None;
        int code = 0;
        if (status == 0 && host[0])
            names << QString::fromUtf8(host);
        else if (status == EAI_SYSTEM) {
            domain = ResolverDomain::POSIX;
            code = savedErrno;
        } else {
            // Success without a name is no answer the records could use.
            domain = ResolverDomain::Netdb;
            code = status ? status : EAI_NONAME;
        }
        // The query holds itself until it ends, so it is alive here; the
        // end runs on the starting thread.
        QMetaObject::invokeMethod(
            target,
            [weak, names, domain, code] {
                if (auto self = weak.lock())
                    self->end(names, domain, code);
            },
            Qt::QueuedConnection);
    });
}

void HostNameQueryLog::stop()
{
    // The target stays until the resolver's answer has been delivered to it
    // (end() frees it); freeing it now would leave the worker posting to a
    // deleted object.
    m_stopped = true;
}

void HostNameQueryLog::end(const QStringList &names, ResolverDomain domain, int code)
{
    // A second call finds no target and returns, so the delegate is told at most once.
    if (!m_target)
        return;
    // Deferred because end() may be running in a call delivered to this very object.
    m_target->deleteLater();
    m_target = nullptr;
    // Keeps this object alive until the delegate has been told.
    const std::shared_ptr<HostNameQueryLog> self = std::move(m_hold);
    auto receiver = delegate.lock();
    if (!receiver || m_stopped)
        return;
    if (domain == ResolverDomain::None)
        receiver->didResolveNames(names, *this);
    else
        receiver->didFail(hostLookupError(domain, code), *this);
}
