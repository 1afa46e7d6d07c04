#include "PFHelperProtocol.h"
#include "XPCConnection.h"
#include "XPCListener.h"
#include "platform/foundation/TestRoot.h"

#include <QSet>
#include <QUuid>
#include <gtest/gtest.h>

#include <mutex>

namespace {

// Serves the two operations of an apply and leaves the rest to the defaults,
// like a service class that implements only what its client needs.
class RecordingHelper : public PFHelperProtocol {
public:
    void updateTarvoPFFilesAndRuntimeRulesWithPath(QString path, QVariantMap filesDict, bool clean,
                                                   ArrayReply reply) override
    {
        std::lock_guard lock(mutex);
        seenPath = path;
        seenFiles = filesDict;
        seenClean = clean;
        reply(QVariantList{QStringLiteral(""), QStringLiteral("pf enabled\n")});
    }
    void saveTarvoConfigurationWithConf(QByteArray conf, QString path, BoolReply reply) override
    {
        std::lock_guard lock(mutex);
        seenConf = conf;
        seenPath = path;
        reply(true);
    }

    std::mutex mutex;
    QString seenPath;
    QVariantMap seenFiles;
    QByteArray seenConf;
    bool seenClean = false;
};

class Acceptor : public XPCListenerDelegate {
public:
    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
    {
        c->setExportedInterface(XPCInterface::withProtocol<PFHelperProtocol>());
        c->setExportedObject(helper);
        c->setRemoteObjectInterface(XPCInterface::withProtocol<PFAgentProtocol>());
        c->resume();
        return true;
    }
    std::shared_ptr<RecordingHelper> helper = std::make_shared<RecordingHelper>();
};

} // namespace

TEST(PFHelperProtocol, EverySelectorIsDistinct)
{
    const auto &ops = XPCInterface::withProtocol<PFHelperProtocol>().operations();
    QSet<QString> selectors;
    for (const auto &op : ops)
        selectors.insert(QString::fromLatin1(op.selector));
    EXPECT_EQ(selectors.size(), qsizetype(ops.size()));
    EXPECT_TRUE(selectors.contains("updateTarvoPFFilesAndRuntimeRulesWithPath:filesDict:clean:reply:"));
}

TEST(PFHelperProtocol, AnApplyAndASaveCrossARealConnection)
{
    TestRoot root;
    const QString name = "tarvoapp.pf.helper.test." + QUuid::createUuid().toString(QUuid::Id128).left(8);
    Acceptor acceptor;
    XPCListener listener(name);
    listener.setDelegate(&acceptor);
    ASSERT_TRUE(listener.resume()) << qPrintable(listener.errorString());

    auto connection = XPCConnection::create(name, XPCConnection::Privileged);
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<PFHelperProtocol>());
    connection->resume();
    QString failure;
    auto proxy = connection->synchronousRemoteObjectProxyWithErrorHandler<PFHelperProtocol>(
        [&](const XPCError &e) { failure = e.localizedDescription(); });
    ASSERT_TRUE(proxy);

    const QVariantMap files{{"/etc/tarvo/pf.conf", "set skip on lo0\n"}, {"/etc/tarvo/tarvo.tables", ""}};
    QVariantList answer;
    proxy->updateTarvoPFFilesAndRuntimeRulesWithPath("/etc/tarvo/", files, true,
                                                     [&](QVariantList a) { answer = a; });
    EXPECT_TRUE(failure.isEmpty()) << qPrintable(failure);
    EXPECT_EQ(answer, (QVariantList{"", "pf enabled\n"}));

    bool saved = false;
    proxy->saveTarvoConfigurationWithConf(QByteArray("\x00\x01", 2), "/x/tarvo.conf", [&](bool ok) { saved = ok; });
    EXPECT_TRUE(saved);

    std::lock_guard lock(acceptor.helper->mutex);
    EXPECT_EQ(acceptor.helper->seenFiles, files);
    EXPECT_TRUE(acceptor.helper->seenClean);
    EXPECT_EQ(acceptor.helper->seenConf, QByteArray("\x00\x01", 2));
    EXPECT_EQ(acceptor.helper->seenPath, "/x/tarvo.conf");
    connection->invalidate();
}
