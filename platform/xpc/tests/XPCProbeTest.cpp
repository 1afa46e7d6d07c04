// The probe against an in-process service: what it sends reaches the
// service as a request of the declared types, and every kind of answer is
// printed as its own outcome.
#include "ProbeRun.h"
#include "TestServer.h"
#include "platform/xpc/XPCListener.h"
#include "platform/foundation/TestRoot.h"

#include <QUuid>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

ProbeRun runProbe(const QStringList &arguments, const QByteArray &input = {})
{
    return runProbeProgram(QStringLiteral(TARVO_XPC_PROBE), arguments, input);
}

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener = std::make_unique<XPCListener>(name);
        listener->setDelegate(&server);
        ASSERT_TRUE(listener->resume()) << qPrintable(listener->errorString());
    }
    void TearDown() override { listener->invalidate(); }

    TestRoot root;
    const QString name = QStringLiteral("test.probe.") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    TestServer server;
    std::unique_ptr<XPCListener> listener;
};

TEST_F(ProbeTest, OutcomesOfRequests)
{
    const QString text = QStringLiteral("<array><string>hello</string></array>");
    const QString seven = QStringLiteral("<array><integer>7</integer></array>");
    struct Case {
        const char *what;
        QStringList arguments;
        const char *outcome;
        int exitCode;
        QJsonValue firstValue;
    };
    const std::vector<Case> cases = {
        {"a string comes back", {"--reply", "--args", text, name, "echoString:reply:"}, "reply", 0, "hello"},
        {"a 32-bit integer with its tag", {"--reply", "--tags", "i", "--args", seven, name, "echoInt32:reply:"},
         "reply", 0, 7},
        {"an integer of the wrong type", {"--reply", "--args", seven, name, "echoInt32:reply:"}, "error", 1, {}},
        {"an unknown selector", {"--reply", name, "noSuchOperation:"}, "error", 1, {}},
        {"a reply block dropped unanswered", {"--reply", name, "dropWithReply:"}, "dropped", 1, {}},
        {"a reply block held for ever", {"--reply", "--timeout", "0.3", name, "holdWithReply:"}, "no reply", 2, {}},
        {"a request without reply", {"--args", text, name, "recordWithText:"}, "sent", 0, {}},
        {"no such service", {"--reply", name + QStringLiteral(".absent"), "echoString:reply:"}, "closed", 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ProbeRun run = runProbe(c.arguments);
        EXPECT_EQ(run.outcome(), QLatin1String(c.outcome));
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (!c.firstValue.isUndefined() && !c.firstValue.isNull()) {
            const QJsonObject reply = run.first(QStringLiteral("outcome"));
            EXPECT_EQ(reply.value(QStringLiteral("values")).toArray().first(), c.firstValue);
        }
    }
}

// A peer in a user or mount namespace of its own could show the service's
// checks other files under the paths they look at: it is refused.
TEST_F(ProbeTest, APeerInAnotherUserOrMountNamespaceIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace of its own needs root";
    struct Case {
        const char *what;
        QStringList unshare;
        const char *outcome;
    };
    const std::vector<Case> cases = {
        {"the service's namespaces", {}, "reply"},
        {"a mount namespace of its own", {"--mount"}, "refused"},
        {"a user namespace of its own", {"--user", "--map-root-user"}, "refused"},
    };
    const QString text = QStringLiteral("<array><string>hello</string></array>");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList probe{QStringLiteral(TARVO_XPC_PROBE), "--reply", "--args", text, name, "echoString:reply:"};
        const ProbeRun run = c.unshare.isEmpty()
                                 ? runProbe(probe.mid(1))
                                 : runProbeProgram(QStringLiteral("/usr/bin/unshare"), c.unshare + probe);
        EXPECT_EQ(run.outcome(), QLatin1String(c.outcome)) << run.output.toStdString();
    }
}

TEST_F(ProbeTest, ErrorTextOfTheServiceIsPrinted)
{
    const ProbeRun run = runProbe({"--reply", name, "noSuchOperation:"});
    EXPECT_TRUE(run.first(QStringLiteral("outcome"))
                    .value(QStringLiteral("error"))
                    .toString()
                    .contains(QStringLiteral("unknown selector noSuchOperation:")));
}

TEST_F(ProbeTest, MalformedMessageIsSentAndTheServiceKeepsServing)
{
    const ProbeRun garbage = runProbe({"--raw", "-", name}, QByteArray("not a property list"));
    EXPECT_EQ(garbage.outcome(), QStringLiteral("sent"));
    const ProbeRun after = runProbe({"--reply", "--args", "<array><string>x</string></array>", name,
                                     "echoString:reply:"});
    EXPECT_EQ(after.outcome(), QStringLiteral("reply"));
}

TEST_F(ProbeTest, ListeningPrintsTheServicesCalls)
{
    const ProbeRun run = runProbe({"--listen", "20", "--callbacks", "1", "--args",
                                   "<array><string>status</string></array>", name, "callBackWithText:"});
    const QJsonObject call = run.first(QStringLiteral("callback"));
    EXPECT_EQ(call.value(QStringLiteral("callback")).toString(), QStringLiteral("heardWithText:"));
    EXPECT_EQ(call.value(QStringLiteral("values")).toArray(), QJsonArray{QStringLiteral("status")});
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ProbeTest, BatchSendsInOrderOnOneConnection)
{
    // Texts recorded by one request are seen by a later one of the same
    // connection; each answer names its request.
    const QByteArray batch = R"(<plist version="1.0"><array>
        <dict><key>sel</key><string>recordWithText:</string><key>args</key><array><string>a</string></array></dict>
        <dict><key>sel</key><string>noSuchOperation:</string><key>reply</key><true/></dict>
        <dict><key>sel</key><string>echoInt32:reply:</string><key>tags</key><string>i</string>
              <key>args</key><array><integer>3</integer></array><key>reply</key><true/></dict>
        <dict><key>sel</key><string>recordedTexts:</string><key>reply</key><true/></dict>
    </array></plist>)";
    const ProbeRun run = runProbe({"--batch", "-", name}, batch);
    ASSERT_EQ(run.events.size(), 3);
    EXPECT_EQ(run.events[0].value(QStringLiteral("selector")).toString(), QStringLiteral("noSuchOperation:"));
    EXPECT_EQ(run.events[0].value(QStringLiteral("outcome")).toString(), QStringLiteral("error"));
    EXPECT_EQ(run.events[1].value(QStringLiteral("values")).toArray(), QJsonArray{3});
    EXPECT_EQ(run.events[2].value(QStringLiteral("values")).toArray(), QJsonArray{QJsonArray{QStringLiteral("a")}});
    EXPECT_EQ(run.exitCode, 1);
}

TEST(ProbeRefusal, RefusedConnectionIsReported)
{
    TestRoot root;
    const QString name = QStringLiteral("test.probe.refuse.") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    TestServer server(/*refuse=*/true);
    XPCListener listener(name);
    listener.setDelegate(&server);
    ASSERT_TRUE(listener.resume());
    const ProbeRun run = runProbe({"--reply", name, "echoString:reply:"});
    EXPECT_EQ(run.outcome(), QStringLiteral("refused"));
    EXPECT_EQ(run.exitCode, 3);
}

} // namespace
