/*
 * Checks the way a listening port takes from the helper's answers to the pane that offers services
 * for it. Plain tests cover the filter for managed ports, the making of a port record and the
 * scoring of services. The monitor tests run real polls over an XPC connection: a poll asks for
 * the listening ports, then for the programs behind them, and posts the result as a notification.
 * The model lists and the answer table live as long as the process, so fixtures empty or reset
 * them. The table has a mutex, since the service answers outside the test's own thread.
 */
#include "configurator/engine/tests/EngineTestSupport.h"
#include "platform/xpc/testing/TestXPCServer.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/panes/TRVOpenPort.h"
#include "configurator/engine/clients/TRVOpenPortsMonitor.h"
#include "configurator/engine/panes/TRVOpenPortsPane.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/clients/XPCHelper.h"
#include "model/TRVInboundContainer.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/XPCListener.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <mutex>

using namespace enginetest;

namespace {

// Only the name and the ports matter to these tests; the remaining arguments stay empty.
TRVService::Ptr service(const QString &name, const QStringList &ports)
{
    return TRVService::make(name, ports, std::nullopt, std::nullopt, std::nullopt, false);
}

// The order counts: TRVOpenPort::make reads the first text as the program's path and the second as
// its process id.
QVariantList info(const QString &path, const QString &pid)
{
    return {path, pid};
}

// The model lists outlive a test, so they are emptied afterwards; a service left behind would
// cover ports in the next test.
class ManagedPorts : public ::testing::Test {
protected:
    void TearDown() override { emptyModelLists(); }
};

TEST_F(ManagedPorts, ServicesOfBothListsCoverTheirPortsAndRanges)
{
    allInboundContainers().append(TRVInboundContainer::make(service("web", {"22", "8000:8080"})));
    // Odd entries must not be read as the number 0: if "x" or "a:b" were, port "0" would be
    // removed, and the table below expects it to stay.
    allInboundContainers().append(TRVInboundContainer::make(service("odd", {"1:2:3", "a:b", "x"})));
    allInboundContainers().append(std::make_shared<TRVInboundContainer>());   // no service
    allHiddenContainers().append(TRVInboundContainer::makeHidden(service("knock", {"4444"})));

    const struct {
        const char *key;
        bool kept;
    } cases[] = {
        {"22", false},   {"8000", false}, {"8040", false}, {"8080", false}, {"8081", true},
        {"4444", false},                          // hidden services count too
        {"2", false},    {"3", true},             // "1:2:3" is the range 1 to 2
        {"23", true},    {"0", true},
        {"http", true},  {" 22", true},           // not numbers: never removed
        {"+22", false},                           // a sign is still a number
    };
    // Keys are compared as text here, so "22", " 22" and "+22" are three entries of one map and a
    // single call decides them all.
    QVariantMap in;
    for (const auto &c : cases)
        in.insert(QString::fromLatin1(c.key), info("/bin/x", "1"));
    const QVariantMap out = removeManagedPorts(in);
    for (const auto &c : cases)
        EXPECT_EQ(out.contains(QString::fromLatin1(c.key)), c.kept) << c.key;
    // An entry that stays keeps its value untouched.
    EXPECT_EQ(out.value("8081"), in.value("8081"));

    // Nothing numeric: the answer comes back as it was.
    const QVariantMap words{{"ssh", info("/a", "1")}, {"", QVariant(7)}};
    // The value 7 is no path and pid pair and still passes, so the decision rests on the key
    // alone.
    EXPECT_EQ(removeManagedPorts(words), words);
}

TEST(OpenPortRecord, MadeOnlyFromTwoTexts)
{
    // The table of port names is shared by the process. The entry is taken out again below, which
    // also shows that a port without a name still gives a record, with an empty portname.
    portNames().insert("631", "ipp");
    const auto cups = TRVOpenPort::make("631", info("/usr/sbin/cupsd", "123"));
    ASSERT_TRUE(cups);
    EXPECT_EQ(cups->port, "631");
    EXPECT_EQ(cups->portname, "ipp");
    // The pid is stored ready for display, in parentheses, and the process is the last part of the
    // path.
    EXPECT_EQ(cups->pid, "(123)");
    EXPECT_EQ(cups->path, "/usr/sbin/cupsd");
    EXPECT_EQ(cups->process, "cupsd");
    portNames().remove("631");
    EXPECT_EQ(TRVOpenPort::make("631", info("/usr/sbin/cupsd", "123"))->portname, "");

    // Each value breaks one condition: one item too few, one too many, a pid that is a number,
    // then three values that are no list. The numeric pid is refused although QVariant could turn
    // it into text, so the stored type counts.
    const QVariant damaged[] = {
        QVariantList{"/usr/sbin/cupsd"},
        QVariantList{"/usr/sbin/cupsd", "123", "x"},
        QVariantList{"/usr/sbin/cupsd", 123},
        QVariant("/usr/sbin/cupsd"),
        QVariant(),
        QVariantMap{{"path", "/usr/sbin/cupsd"}, {"pid", "123"}},
    };
    for (const QVariant &v : damaged)
        EXPECT_FALSE(TRVOpenPort::make("631", v)) << qPrintable(v.toString());
}

// ------------------------------------------------------------ the monitor

// The helper's two answers, from a table the test sets; an answer can be
// held back, then given or failed by the test.
struct PortsTable {
    // Guards the fields below: the tests write them while the service reads them during a request.
    std::mutex mutex;
    QVariantList listening;
    QVariantMap programs;
    bool failListening = false;
    bool failInfo = false;
    // Looked at only after failInfo, so a request fails rather than waits when both are set.
    bool holdInfo = false;
    QList<QVariantMap> infoRequests;
    // Replies kept past the end of their call; calling one later is what answers that request.
    QList<PFHelperProtocol::DictionaryReply> held;
    int listeningRequests = 0;
};
// The server gets PortsService only as a type, so the tests have no instance to set up and steer
// it through this one shared table.
PortsTable &table()
{
    static PortsTable t;
    return t;
}

class PortsService : public PFHelperProtocol {
public:
    void monitoredOpenPortsWithReply(ArrayReply reply) override
    {
        std::lock_guard lock(table().mutex);
        ++table().listeningRequests;
        if (table().failListening)
            XPCFailReply(reply, QStringLiteral("no socket list"));
        else
            reply(table().listening);
    }
    // The request is noted before the answer is chosen, so failed and held requests appear in
    // infoRequests as well.
    void getOpenPortsInfoWithPorts(QVariantMap ports, DictionaryReply reply) override
    {
        std::lock_guard lock(table().mutex);
        table().infoRequests.append(ports);
        if (table().failInfo)
            XPCFailReply(reply, QStringLiteral("no process list"));
        else if (table().holdInfo)
            table().held.append(reply);
        else
            reply(table().programs);
    }
};
using PortsServer = TestXPCServer<PortsService, PFHelperProtocol>;

// Connects a monitor to PortsServer through a listener with a name of its own, and gathers what is
// posted under kOpenPorts in m_notices.
class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(table().mutex);
            table().listening.clear();
            table().programs.clear();
            table().failListening = table().failInfo = table().holdInfo = false;
            table().infoRequests.clear();
            table().held.clear();
            table().listeningRequests = 0;
        }
        listener = std::make_unique<XPCListener>(name);
        // The delegate is set before resume, so that no connection can arrive without one.
        listener->setDelegate(&server);
        ASSERT_TRUE(listener->resume()) << qPrintable(listener->errorString());
        setHelperProxySource([this](HelperErrorHandler h) { return helper.proxy(std::move(h)); });
        observer = appNotificationCenter().addObserver(kOpenPorts, [this](const NotificationCenter::Notification &n) {
            std::lock_guard lock(m_mutex);
            m_notices.append(n.userInfo);
        });
    }
    void TearDown() override
    {
        // The observer and the proxy source both hold lambdas over this fixture, so they go before
        // its members do.
        appNotificationCenter().removeObserver(observer);
        setHelperProxySource({});
        emptyModelLists();
        {
            std::lock_guard lock(table().mutex);
            // Without this the static table would keep replies of a finished connection until the
            // next SetUp.
            table().held.clear();
        }
        listener->invalidate();
    }
    // Hands out a copy, so callers can look at it without holding the lock.
    QList<QVariantMap> notices()
    {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }
    // A poll reads the two values in two separate requests, so the tests call this between polls.
    void set(const QVariantList &listening, const QVariantMap &programs)
    {
        std::lock_guard lock(table().mutex);
        table().listening = listening;
        table().programs = programs;
    }
    // One poll, answered: waits for its notice.
    void pollAndWait(TRVOpenPortsMonitor &monitor)
    {
        // The count is taken before the poll starts; a notice that came quickly would otherwise be
        // counted as an old one and the wait would fail.
        const qsizetype before = notices().size();
        monitor.broadcastOpenPortsList();
        ASSERT_TRUE(waitUntil([&] { return notices().size() == before + 1; }));
    }

    PrintCapture capture;
    QString name = uniqueName("ports");
    PortsServer server;
    std::unique_ptr<XPCListener> listener;
    DistributedNotificationCenter center;
    // Needs name and center, so it is declared after both; members are built in this order and
    // destroyed in reverse.
    XPCHelper helper{name, &center};
    NotificationCenter::Token observer = 0;
    std::mutex m_mutex;
    QList<QVariantMap> m_notices;
};

TEST_F(Monitor, PollAsksOnceForEachPortAndPostsTheAnswerUnfiltered)
{
    allInboundContainers().append(TRVInboundContainer::make(service("ssh", {"22"})));
    const QVariantMap programs{{"22", info("/usr/sbin/sshd", "1")}, {"631", info("/usr/sbin/cupsd", "2")}};
    set({22, 631, 22, 631, 8080}, programs);
    TRVOpenPortsMonitor monitor;
    pollAndWait(monitor);
    EXPECT_EQ(notices().last(), programs);   // port 22 is managed, and still posted
    {
        std::lock_guard lock(table().mutex);
        ASSERT_EQ(table().infoRequests.size(), 1);
        // Five entries, 22, 631, 22, 631, 8080, become three: repeats are dropped and the first
        // places kept. That 8080 has no program in the answer changes nothing.
        EXPECT_EQ(table().infoRequests[0], (QVariantMap{{"ports", QVariantList{22, 631, 8080}}}));
    }

    // Nothing listens: an empty list is asked for, an empty answer posted.
    set({}, {});
    pollAndWait(monitor);
    EXPECT_EQ(notices().last(), QVariantMap());
    std::lock_guard lock(table().mutex);
    EXPECT_EQ(table().infoRequests.last(), (QVariantMap{{"ports", QVariantList{}}}));
    // A missing key would give an invalid QVariant, so this tells an empty list from no list.
    EXPECT_TRUE(table().infoRequests.last().value("ports").isValid());
}

TEST_F(Monitor, AFailedRequestPrintsItsLineAndPostsNothing)
{
    set({22}, {{"22", info("/usr/sbin/sshd", "1")}});
    TRVOpenPortsMonitor monitor;
    // The first round fails the list of sockets, the second the list of programs; both must end in
    // the same kind of line.
    for (bool *step : {&table().failListening, &table().failInfo}) {
        {
            std::lock_guard lock(table().mutex);
            *step = true;
        }
        // Old lines must go, or the wait below would end at once on the line of the round before.
        capture.clear();
        monitor.broadcastOpenPortsList();
        ASSERT_TRUE(waitUntil([&] { return !capture.prints().isEmpty(); }));
        EXPECT_TRUE(capture.prints().first().startsWith("Tarvo Ports Monitor XPCService error: "))
            << qPrintable(capture.prints().first());
        // The flag is put back so that the next round gets as far as its own step.
        std::lock_guard lock(table().mutex);
        *step = false;
    }
    // The next good poll is the first notice.
    pollAndWait(monitor);
    EXPECT_EQ(notices().size(), 1);
}

TEST_F(Monitor, AnOlderAnswerNeverReplacesANewerOne)
{
    TRVOpenPortsMonitor monitor;
    const QVariantMap older{{"22", info("/old", "1")}};
    const QVariantMap newer{{"22", info("/new", "2")}};
    set({22}, older);
    {
        std::lock_guard lock(table().mutex);
        table().holdInfo = true;
    }
    monitor.broadcastOpenPortsList();
    // The first request must be held before holdInfo is cleared, or it could be answered at once
    // and there would be no late answer to test.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(table().mutex);
        return table().held.size() == 1;
    }));
    {
        std::lock_guard lock(table().mutex);
        table().holdInfo = false;
        table().programs = newer;
    }
    pollAndWait(monitor);
    {
        std::lock_guard lock(table().mutex);
        // Answers the first poll after the second one has already been posted.
        table().held.takeFirst()(older);
    }
    // A third poll is answered after the held one; only it follows.
    pollAndWait(monitor);
    // Had the late answer been accepted, the list would read newer, older, newer.
    EXPECT_EQ(notices(), (QList<QVariantMap>{newer, newer}));
}

TEST_F(Monitor, StartsOnceAndPollsUntilStopped)
{
    set({80}, {{"80", info("/usr/sbin/httpd", "7")}});
    TRVOpenPortsMonitor monitor;
    monitor.freq = 1;
    monitor.start();
    QTimer *timer = monitor.timer();
    // A second start must neither print again nor make another timer.
    monitor.start();
    EXPECT_EQ(capture.prints().count("Starting open ports monitor"), 1);
    ASSERT_TRUE(monitor.isActive);
    EXPECT_EQ(monitor.timer(), timer);
    // freq counts seconds and the timer milliseconds: 1 gives 1000.
    EXPECT_EQ(timer->interval(), 1000);
    // The timer polls by itself.
    ASSERT_TRUE(waitUntil([&] { return !notices().isEmpty(); }));

    monitor.stop();
    EXPECT_FALSE(monitor.isActive);
    EXPECT_FALSE(timer->isActive());
    // Only a polling monitor says it stops.
    monitor.stop();
    EXPECT_EQ(capture.prints().count("Stopping open ports monitor"), 1);
    // The shared monitor keeps its own frequency and state, whatever the local one did.
    EXPECT_EQ(openPortsMonitor().freq, 2);
    EXPECT_FALSE(openPortsMonitor().isActive);
}

// ------------------------------------------------ the open-ports pane logic

TEST(OpenPortsPane, ServicesAreScoredByNameAndExactEntry)
{
    // A score is the likeness of the names, from 0 to 1, plus 0.5 when the port is listed as an
    // entry of its own; a range that merely covers it adds nothing. Case and outer blanks do not
    // count. "http-alta" differs from "http-alt" by one letter in nine, so it gets 1 - 1/9 + 0.5,
    // about 1.39.
    const struct {
        QStringList ports;
        const char *portname;
        double score;
    } cases[] = {
        {{"8080"}, "", 0.5},            // an empty name scores 0
        {{"8000:9000"}, "", 0.0},
        {{"8080"}, "http-alt", 1.5},    // same name as the service below
        {{"8000:9000"}, "http-alt", 1.0},
        {{"8000:9000"}, "HTTP-ALT ", 1.0},
        {{"8000:9000", "8080"}, "http-alta", 1.0 - 1.0 / 9 + 0.5},
    };
    for (const auto &c : cases) {
        const auto s = service("http-alt", c.ports);
        EXPECT_DOUBLE_EQ(TRVOpenPortsPane::matchScore(*s, "8080", QString::fromLatin1(c.portname)), c.score)
            << qPrintable(c.ports.join(',')) << " " << c.portname;
    }
}

TEST_F(ManagedPorts, PaneOffersTheServicesThatIncludeThePortBestFirst)
{
    // Covers 8080 too, but is missing from the expected names: a service for the whole port range
    // is not offered.
    allServices().append(service("any", {"1:65535"}));
    allServices().append(service("web-range", {"8000:9000"}));
    allServices().append(service("other", {"22"}));
    allServices().append(service("http-alt", {"8080"}));
    allServices().append(service("web-range-2", {"8000:9000"}));
    {
        PrintCapture capture;
        TRVOpenPortsPane pane;
        pane.matchServices("8080", "");
        EXPECT_EQ(pane.portTitle, "Port 8080");
        EXPECT_EQ(pane.selectedPort, "8080");
        QStringList names;
        for (const auto &s : pane.services)
            names.append(s->name);
        EXPECT_EQ(names, (QStringList{"http-alt", "web-range", "web-range-2"}));   // ties keep library order

        EXPECT_EQ(pane.services.first()->score, 0.5);

        // A port that is no number matches nothing, and the services found for 8080 are cleared.
        pane.matchServices("http", "http");
        EXPECT_TRUE(pane.services.isEmpty());
    }
}

} // namespace
