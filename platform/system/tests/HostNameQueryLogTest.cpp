/*
 * Checks how an asynchronous lookup from a binary socket address to host names reports its end.
 * Each query gets address bytes, a text and a tag, then a delegate, then start(); the delegate has
 * to be in place first because an unusable address fails inside start() itself. Other results
 * arrive while the test pumps events in waitUntil, and Recorder keeps them with the tag and the
 * thread they came on. The remaining checks cover lifetime: a running query keeps itself alive, a
 * stopped one stays silent, and both let go in the end. A separate table fixes how resolver errors
 * are translated.
 */
#include "platform/system/HostNameQueryLog.h"
#include "platform/foundation/TestHelpers.h"

#include <QThread>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

using testhelpers::waitUntil;

namespace {

// Returns the bytes of a whole sockaddr_in with port 0. The array copies them, so it outlives the
// local struct. The text has to be a dotted IPv4 address.
QByteArray ipv4Address(const char *text)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &sin.sin_addr);
    return QByteArray(reinterpret_cast<const char *>(&sin), sizeof sin);
}

// Uses no lock: the test reads these lists on its own thread and relies on the callbacks coming
// there too, which the stored thread pointers let it check.
class Recorder : public HostNameQueryLogDelegate {
public:
    void didResolveNames(const QStringList &names, HostNameQueryLog &query) override
    {
        answers.append({query.refParameter, names.join(','), QThread::currentThread()});
    }
    void didFail(const HostLookupError &error, HostNameQueryLog &query) override
    {
        // Both lists grow together, so threads[i] is the thread on which failures[i] was told.
        failures.append({query.refParameter, error});
        threads.append(QThread::currentThread());
    }
    struct Answer {
        QString tag;
        QString names;
        QThread *thread;
    };
    QList<Answer> answers;
    QList<std::pair<QString, HostLookupError>> failures;
    QList<QThread *> threads;
};

TEST(HostNameQuery, ErrorMappingTable)
{
    struct Case {
        ResolverDomain domain;
        int code;
        QString expectedDomain;
        qlonglong expectedCode;
        // True where the reported code is replaced by a general one and therefore has to survive
        // in userInfo. EAI_NONAME becomes kHostErrorUnknown and is kept there, while code 7 stays
        // 7 with an empty userInfo.
        bool keepsReported;
    };
    const Case cases[] = {
        {ResolverDomain::OSStatus, -50, kOSStatusErrorDomain, -50, false},
        {ResolverDomain::POSIX, ETIMEDOUT, kPOSIXErrorDomain, ETIMEDOUT, false},
        {ResolverDomain::NetServices, -72000, kNetworkErrorDomain, -72000, false},
        {ResolverDomain::Netdb, EAI_NONAME, kNetworkErrorDomain, kHostErrorUnknown, true},
        {ResolverDomain::Other, 7, kNetworkErrorDomain, 7, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        const HostLookupError e = hostLookupError(c.domain, c.code);
        EXPECT_EQ(e.domain, c.expectedDomain);
        EXPECT_EQ(e.code, c.expectedCode);
        const QVariantMap expectedInfo{{kGetAddrInfoFailureKey, qlonglong(c.code)}};
        EXPECT_EQ(e.userInfo, c.keepsReported ? expectedInfo : QVariantMap());
    }
}

TEST(HostNameQuery, TwoTaggedQueriesAnswerOnTheStartingThreadOnce)
{
    auto recorder = std::make_shared<Recorder>();
    auto src = HostNameQueryLog::create(ipv4Address("127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("srcip"));
    sockaddr_storage unknown{};
    unknown.ss_family = 255;   // a family the resolver does not know
    // The array is long enough to be taken as an address, so the failure comes from the resolver
    // as EAI_FAMILY and not at once as EINVAL, as the one-byte address below does.
    auto dst = HostNameQueryLog::create(QByteArray(reinterpret_cast<const char *>(&unknown), sizeof(sockaddr_in6)),
                                        QStringLiteral("x"), QStringLiteral("dstip"));
    src->delegate = recorder;
    dst->delegate = recorder;
    src->start();
    dst->start();
    // No events have been processed since start(), so the query still counts as running even if
    // the resolver is already done.
    EXPECT_TRUE(src->isRunning());
    // The callers may drop their references: the queries hold themselves.
    std::weak_ptr<HostNameQueryLog> weakSrc = src;
    src.reset();
    dst.reset();
    // Counts both lists together because the two queries may end in either order. Two failures
    // would also make 2, hence the size checks before any element is read.
    ASSERT_TRUE(waitUntil([&] { return recorder->answers.size() + recorder->failures.size() == 2; }));
    // One more round of events gives a repeated callback the chance to show up in the sizes.
    QCoreApplication::processEvents();
    ASSERT_EQ(recorder->answers.size(), 1);
    EXPECT_EQ(recorder->answers[0].tag, QStringLiteral("srcip"));
    EXPECT_FALSE(recorder->answers[0].names.isEmpty());
    EXPECT_EQ(recorder->answers[0].thread, QThread::currentThread());
    ASSERT_EQ(recorder->failures.size(), 1);
    EXPECT_EQ(recorder->failures[0].first, QStringLiteral("dstip"));
    EXPECT_EQ(recorder->failures[0].second.domain, kNetworkErrorDomain);
    EXPECT_EQ(recorder->failures[0].second.code, kHostErrorUnknown);
    EXPECT_EQ(recorder->failures[0].second.userInfo.value(kGetAddrInfoFailureKey).toLongLong(), EAI_FAMILY);
    EXPECT_EQ(recorder->threads[0], QThread::currentThread());
    EXPECT_TRUE(weakSrc.expired());   // ended and released
}

TEST(HostNameQuery, ReleasedDelegateIsNotCalled)
{
    auto recorder = std::make_shared<Recorder>();
    auto query = HostNameQueryLog::create(ipv4Address("127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("label"));
    query->delegate = recorder;
    query->start();
    // Gives up the test's reference before any event is processed, so the answer comes after it.
    // No recorder is left to inspect; the test only asks that the query ends normally.
    recorder.reset();
    ASSERT_TRUE(waitUntil([&] { return !query->isRunning(); }));
}

TEST(HostNameQuery, StoppedQueryTellsNobodyAndLetsItselfGo)
{
    auto recorder = std::make_shared<Recorder>();
    auto query = HostNameQueryLog::create(ipv4Address("127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("srcip"));
    query->delegate = recorder;
    query->start();
    query->stop();
    // Stopping takes effect for the caller at once, although the lookup under way is not cut
    // short.
    EXPECT_FALSE(query->isRunning());
    std::weak_ptr<HostNameQueryLog> weak = query;
    query.reset();
    // The resolver's answer still arrives, frees the query and is dropped.
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    // The recorder is still alive here, so a callback delivered late would be recorded and fail
    // the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder->answers.isEmpty());
    EXPECT_TRUE(recorder->failures.isEmpty());
}

TEST(HostNameQuery, UnusableAddressEndsAtOnceAndStartsOnlyOnce)
{
    auto recorder = std::make_shared<Recorder>();
    auto query = HostNameQueryLog::create(QByteArray("x"), QStringLiteral("x"), QStringLiteral("srcip"));
    query->delegate = recorder;
    query->start();
    // One byte cannot hold a socket address, so the failure is told before start() returns and no
    // waiting is needed.
    EXPECT_FALSE(query->isRunning());
    ASSERT_EQ(recorder->failures.size(), 1);
    EXPECT_EQ(recorder->failures[0].second.domain, kPOSIXErrorDomain);
    EXPECT_EQ(recorder->failures[0].second.code, EINVAL);
    query->start();   // a second start is refused and tells nobody again
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->failures.size(), 1);
}

} // namespace
