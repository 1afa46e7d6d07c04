// The real helper answering what is listening, which states PF holds and
// what is loaded, and killing states, for the configurator and the state
// watcher, from this machine's sockets and from pf-kernel.
#include "helper/testing/HelperFixture.h"
#include "helper/testing/LoopbackListener.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <mutex>

#include <unistd.h>

using namespace helpertest;

namespace {

// Drives the helper from outside through probe processes: the tests set up sockets or PF states,
// send requests by service and selector, and compare the replies with what they set up. Requests
// that read go through request; messages that get no answer go through sendThenAsk, which puts a
// question behind them so the test knows they were served. PF is prepared by running pfctl and the
// injector directly with TARVO_ROOT set to the fixture's root, so what they load is what the
// helper then reports. The last test listens for notifications instead of relying on replies.
const QString kWatcherService = QStringLiteral("tarvoapp.pf.helper.tarvomonitor");
const QString kWatcherIdentifier = QStringLiteral("tarvoapp.PF-State-Watcher");

// The fixture links pfctl and dnctl into the root.
// Its waits are generous: on a loaded machine one run takes minutes, and
// a short limit there fails the test on nothing but its own wait.
class PortsAndStatesTest : public BlessedHelperFixture {
protected:
    // A request with typed arguments, waiting for the answer.
    ProbeRun request(const QString &service, const QString &selector, const QVariantList &args, const QString &tags,
                     const QString &variant = kConfiguratorIdentifier)
    {
        QStringList arguments{QStringLiteral("--reply"), QStringLiteral("--timeout"), QStringLiteral("120")};
        // A selector without arguments is sent bare, and tags is then ignored. Otherwise the
        // arguments travel as one property list array, with a tag letter for each element, such as
        // "m" for a dictionary or "s" for a string.
        if (!args.isEmpty())
            arguments << QStringLiteral("--args") << QString::fromUtf8(PropertyList::toXml(args))
                      << QStringLiteral("--tags") << tags;
        return probe(variant, arguments << service << selector);
    }
    // One-way messages, then a question on the same connection, whose
    // answer comes once the messages before it have been served.
    ProbeRun sendThenAsk(const QString &service, const QVariantList &messages, const QString &question,
                         const QString &variant)
    {
        QVariantList batch = messages;
        // The question goes last and is the one entry marked for a reply, so the final event of
        // the run carries its answer, and the callers read the effect of the earlier messages from
        // it.
        batch.append(QVariantMap{{QStringLiteral("sel"), question}, {QStringLiteral("reply"), true}});
        return probe(variant,
                     {QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--timeout"), QStringLiteral("120"),
                      service},
                     PropertyList::toXml(batch));
    }

    // Enables PF with this main ruleset, as a load of the configurator's
    // files does.
    void loadMainRuleset(const QByteArray &rules)
    {
        root.writeFile(QStringLiteral("/etc/tarvo/pf.conf"), rules);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With TARVO_ROOT set, pfctl takes /etc/tarvo/pf.conf from the fixture's root, where the
        // line above wrote it, and not from the machine's own /etc.
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TARVO_PFCTL), {QStringLiteral("-e"), QStringLiteral("-f"), QStringLiteral("/etc/tarvo/pf.conf")});
        // A failed ASSERT leaves just this function, and the calling test runs on. When a test
        // fails further down, look here first for the cause.
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    }
    // Creates a state by passing a flow's source and destination to the injector. False covers a
    // binary that did not start, one that overran two minutes and a non-zero exit, so callers wrap
    // it in ASSERT_TRUE.
    bool inject(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PF_INJECT_BIN), args);
        return p.waitForFinished(120000) && p.exitCode() == 0;
    }
    // Returns the states as an object keyed by flow hash. The check is an EXPECT because ASSERT
    // needs a void function; after a failure the object returned may simply be empty.
    QJsonObject states(const QString &service, const QString &variant)
    {
        const ProbeRun run = request(service, QStringLiteral("getPFStatesWithReply:"), {}, {}, variant);
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
        return run.replyValue().toObject();
    }
};

TEST_F(PortsAndStatesTest, AListenerOfThisProcessIsListedWithItsOwner)
{
    // The listener has to stay in scope through all the requests below, since the helper looks at
    // the sockets open at the time of each one.
    const LoopbackListener listener;
    ASSERT_NE(listener.port, 0);
    const ProbeRun monitored = request(kConfiguratorService, QStringLiteral("monitoredOpenPortsWithReply:"), {}, {});
    ASSERT_EQ(monitored.outcome(), QStringLiteral("reply")) << monitored.output.toStdString();
    EXPECT_TRUE(monitored.replyValue().toArray().contains(listener.port)) << monitored.output.toStdString();
    const ProbeRun all = request(kConfiguratorService, QStringLiteral("getOpenPortsListWithReply:"), {}, {});
    EXPECT_TRUE(all.replyValue().toArray().contains(listener.port)) << all.output.toStdString();

    const ProbeRun info = request(kConfiguratorService, QStringLiteral("getOpenPortsInfoWithPorts:reply:"),
                                  {QVariantMap{{QStringLiteral("ports"), QVariantList{listener.port}}}},
                                  QStringLiteral("m"));
    ASSERT_EQ(info.outcome(), QStringLiteral("reply")) << info.output.toStdString();
    // The answer maps each port, written as a decimal string, to a pair: the owner's executable
    // path, then its process id, also as a string.
    const QJsonArray owner = info.replyValue().toObject().value(QString::number(listener.port)).toArray();
    ASSERT_EQ(owner.size(), 2) << info.output.toStdString();
    char exe[4096] = {};
    // readlink writes no terminating zero. Reading at most 4095 bytes into the zeroed buffer keeps
    // the last byte as the terminator.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(owner[0].toString(), QString::fromUtf8(exe));
    EXPECT_EQ(owner[1].toString(), QString::number(::getpid()));

    // Without "ports" the answer is empty, not missing.
    const ProbeRun none = request(kConfiguratorService, QStringLiteral("getOpenPortsInfoWithPorts:reply:"),
                                  {QVariantMap()}, QStringLiteral("m"));
    ASSERT_EQ(none.outcome(), QStringLiteral("reply")) << none.output.toStdString();
    EXPECT_TRUE(none.replyValue().toObject().isEmpty());
}

TEST_F(PortsAndStatesTest, TheStateWatcherReadsAndKillsStates)
{
    loadMainRuleset("pass all keep state\n");
    // Two IPv4 flows and one IPv6 flow, so the final flush has both families to clear. Each string
    // splits at its space into the injector's two arguments.
    for (const char *flow : {"192.0.2.10:40000 198.51.100.1:443", "192.0.2.11:40001 198.51.100.1:443",
                             "[2001:db8::2]:50001 [2001:db8::9]:80"})
        ASSERT_TRUE(inject(QString::fromLatin1(flow).split(QLatin1Char(' '))));

    const QJsonObject before = states(kWatcherService, kWatcherIdentifier);
    ASSERT_EQ(before.size(), 3);
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(it.value().toObject().value(QStringLiteral("flowhash")).toString(), it.key());
    // "creation" is the state's age in seconds, which may tick between the reads.
    const auto withoutAge = [](QJsonObject all) {
        for (auto it = all.begin(); it != all.end(); ++it) {
            QJsonObject state = it.value().toObject();
            state.remove(QStringLiteral("creation"));
            it.value() = state;
        }
        return all;
    };
    EXPECT_EQ(withoutAge(states(kConfiguratorService, kConfiguratorIdentifier)), withoutAge(before));

    // One state, by its flow hash, through the watcher's own service.
    QString killed;
    // The source ports differ (40000, 40001, 50001), so 40000 picks out the first flow alone. The
    // helper reports this source port under "remoteport".
    for (auto it = before.begin(); it != before.end(); ++it)
        if (it.value().toObject().value(QStringLiteral("remoteport")).toString() == QStringLiteral("40000"))
            killed = it.key();
    ASSERT_FALSE(killed.isEmpty()) << QJsonDocument(before).toJson().toStdString();
    // The flow hash is a string as a key but is sent as a number, tagged "u", so it is converted
    // first.
    const QVariantMap kill{{QStringLiteral("sel"), QStringLiteral("flushStateWithState:")},
                           {QStringLiteral("tags"), QStringLiteral("u")},
                           {QStringLiteral("args"), QVariantList{killed.toLongLong()}}};
    ProbeRun run = sendThenAsk(kWatcherService, {kill}, QStringLiteral("getPFStatesWithReply:"), kWatcherIdentifier);
    QJsonObject after = run.events.last().value(QStringLiteral("values")).toArray().first().toObject();
    // Of three states two must remain, and the killed hash must be missing. The count alone would
    // also pass if the wrong state had gone.
    EXPECT_EQ(after.size(), 2) << run.output.toStdString();
    EXPECT_FALSE(after.contains(killed));

    // Everything, both families.
    run = sendThenAsk(kWatcherService, {QVariantMap{{QStringLiteral("sel"), QStringLiteral("flushAllStates")}}},
                      QStringLiteral("getPFStatesWithReply:"), kWatcherIdentifier);
    after = run.events.last().value(QStringLiteral("values")).toArray().first().toObject();
    EXPECT_TRUE(after.isEmpty()) << run.output.toStdString();
}

TEST_F(PortsAndStatesTest, RuntimeDataShowsTheLoadedAnchors)
{
    loadMainRuleset("anchor \"tarvo.options\" all label \"Options Rules\"\n"
          "anchor \"tarvo.inbound\" all label \"Inbound\"\n"
          "pass out all keep state\n");
    const ProbeRun run = request(kConfiguratorService, QStringLiteral("getPfRuntimeDataWithPath:reply:"),
                                 {QStringLiteral("/")}, QStringLiteral("s"));
    ASSERT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
    const QJsonArray listings = run.replyValue().toArray();
    // Four listings come back in a fixed order, each holding "stdOut" and no other key. The rules
    // are the third, index 2, so a change of that order breaks the lookup below.
    ASSERT_EQ(listings.size(), 4) << run.output.toStdString();
    for (const QJsonValue &listing : listings)
        EXPECT_EQ(listing.toObject().keys(), QStringList{QStringLiteral("stdOut")});
    const QString rules = listings[2].toObject().value(QStringLiteral("stdOut")).toString();
    EXPECT_TRUE(rules.contains(QStringLiteral("anchor \"tarvo.options\" all label \"Options Rules\"")))
        << rules.toStdString();
    EXPECT_TRUE(rules.contains(QStringLiteral("anchor \"tarvo.inbound\" all label \"Inbound\""))) << rules.toStdString();

    const ProbeRun enabled = request(kConfiguratorService, QStringLiteral("pfIsEnabledWithReply:"), {}, {});
    EXPECT_EQ(enabled.replyValue().toBool(), true) << enabled.output.toStdString();
}

TEST_F(PortsAndStatesTest, TheHelperTellsEveryProgramWhenPFIsSwitched)
{
    // The observer runs on the dispatch queue while waitUntil polls from the test's own thread, so
    // both sides reach heard under this mutex.
    std::mutex mutex;
    QVariantList heard;
    const auto queue = DispatchQueue::create(QStringLiteral("observer"));
    DistributedNotificationCenter center;
    const quint64 observer = center.addObserver(
        QStringLiteral("PFStatusHasChanged"), QString(),
        [&](const DistributedNotification &n) {
            std::lock_guard lock(mutex);
            // A notification without user info is recorded as an invalid value, not dropped, so it
            // still counts and makes the comparison with the expected list fail.
            heard.append(n.userInfo ? n.userInfo->value(QStringLiteral("status")) : QVariant());
        },
        queue.get());
    ASSERT_NE(observer, 0u);
    const auto statuses = [&] {
        std::lock_guard lock(mutex);
        return heard;
    };

    // Started by its first request, the helper tells the state it finds.
    ASSERT_EQ(request(kConfiguratorService, QStringLiteral("getVersionWithReply:"), {}, {}).outcome(),
              QStringLiteral("reply"));
    EXPECT_TRUE(waitUntil([&] { return !statuses().isEmpty(); })) << helperLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(statuses().value(0), QVariant(false));
    // PF is enabled here by pfctl, not through a request, so the second notification shows that
    // the helper notices a switch made outside it.
    loadMainRuleset("pass all\n");
    EXPECT_TRUE(waitUntil([&] { return statuses().size() == 2; }));
    // The whole list is compared, so a repeated false before the true would fail as well: one
    // notification is expected for the state found at start and one for the change.
    EXPECT_EQ(statuses(), (QVariantList{false, true}));
    // The callback holds this test's locals by reference, so it is removed before they go out of
    // scope.
    center.removeObserver(observer);
}

} // namespace
