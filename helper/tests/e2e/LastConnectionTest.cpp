// The service template in this process, with signed probes as its clients:
// the connection list follows accepts and invalidations, and the status
// call-back goes to the newest live client only.
#include "helper/testing/HelperFixture.h"
#include "helper/services/DRSPFHelper.h"
#include "helper/services/GQRTimer.h"
#include "helper/services/TRVPFHelper.h"

using namespace helpertest;

namespace {

class LastConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(trustBuildAnchors());
        ASSERT_TRUE(service->start());
    }

    // A probe that stays connected, printing the service's calls, until it
    // has seen `callbacks` of them or is stopped.
    std::unique_ptr<QProcess> connectedProbe(int callbacks)
    {
        auto p = std::make_unique<QProcess>();
        p->start(probePath(kConfiguratorIdentifier),
                 {QStringLiteral("--reply"), QStringLiteral("--listen"), QStringLiteral("60"),
                  QStringLiteral("--callbacks"), QString::number(callbacks), service->machServiceName(),
                  QStringLiteral("getVersionWithReply:")});
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }
    bool waitForConnections(size_t count)
    {
        return waitUntil([&] { return service->connections().size() == count; });
    }
    static qint64 peer(const std::shared_ptr<XPCConnection> &c) { return c ? c->processIdentifier() : 0; }

    TestRoot root;
    std::shared_ptr<TRVPFHelper> service = std::make_shared<TRVPFHelper>();
};

TEST_F(LastConnectionTest, NewestLiveConnectionGetsTheCallBack)
{
    EXPECT_EQ(service->lastConnection(), nullptr);

    auto older = connectedProbe(1);
    ASSERT_TRUE(waitForConnections(1));
    auto newer = connectedProbe(1);
    ASSERT_TRUE(waitForConnections(2));
    EXPECT_EQ(peer(service->connections().front()), older->processId());
    EXPECT_EQ(peer(service->lastConnection()), newer->processId());
    // What was validated is kept beside the connection.
    const auto client = service->clientFor(service->lastConnection());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->executablePath, probePath(kConfiguratorIdentifier));
    EXPECT_EQ(client->token.processIdentifier(), newer->processId());

    // The call-back reaches the newest client, which then leaves.
    service->lastConnection()->remoteObjectProxy<PFAgentProtocol>()->pfStatusWithEnabled(true);
    ASSERT_TRUE(newer->waitForFinished(30000));
    EXPECT_TRUE(newer->readAllStandardOutput().contains(R"("callback":"pfStatusWithEnabled:")"));
    ASSERT_TRUE(waitForConnections(1));
    EXPECT_EQ(peer(service->lastConnection()), older->processId());

    older->kill();
    older->waitForFinished();
    ASSERT_TRUE(waitForConnections(0));
    EXPECT_EQ(service->lastConnection(), nullptr);
}

TEST_F(LastConnectionTest, StatusRequestAnswersTheNewestClientOnly)
{
    auto older = connectedProbe(1);
    ASSERT_TRUE(waitForConnections(1));
    auto newer = connectedProbe(1);
    ASSERT_TRUE(waitForConnections(2));

    // No PF device in this root: the status reads as disabled.
    service->getPfStatus();
    ASSERT_TRUE(newer->waitForFinished(30000));
    const QByteArray heard = newer->readAllStandardOutput();
    EXPECT_TRUE(heard.contains(R"({"callback":"pfStatusWithEnabled:","tags":"b","values":[false]})")) << heard.constData();

    // The older client heard nothing: its output holds no call.
    ASSERT_TRUE(waitForConnections(1));
    older->kill();
    older->waitForFinished();
    EXPECT_FALSE(older->readAllStandardOutput().contains("callback"));
}

TEST(PFStatusBroadcast, TheNetworkMonitorsNewestClientHearsTheState)
{
    TestRoot root;
    ASSERT_NO_FATAL_FAILURE(trustBuildAnchors());
    const auto monitor = std::make_shared<DRSPFHelper>();
    ASSERT_TRUE(monitor->start());
    QProcess client;
    client.start(probePath(QStringLiteral("tarvoapp.Dorsk")),
                 {QStringLiteral("--reply"), QStringLiteral("--listen"), QStringLiteral("60"), QStringLiteral("--callbacks"),
                  QStringLiteral("1"), monitor->machServiceName(), QStringLiteral("getVersionWithReply:")});
    ASSERT_TRUE(client.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return monitor->lastConnection() != nullptr; }));

    // No PF here: the first check tells "disabled".
    GQRTimer timer(4.0, [&] { return monitor->lastConnection(); });
    timer.checkPFStatus();
    ASSERT_TRUE(client.waitForFinished(30000));
    EXPECT_TRUE(client.readAllStandardOutput().contains(
        R"({"callback":"pfStatusWithEnabled:","tags":"b","values":[false]})"));
}

} // namespace
