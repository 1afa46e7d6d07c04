// A run with a fake sender and sleeper: order, pauses, progress, and an
// outcome that waits for the knocks themselves.
#include "knocker/KnockRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Knocks run beside the hand-overs, so both may add events at the same moment and the list needs
// the lock. The test reads events without it, but only after the outcome has arrived.
struct Recorder {
    std::mutex lock;
    QStringList events; // "sleep", "lookup", "knock <port> x<times>", "progress"
    void add(const QString &event)
    {
        std::lock_guard<std::mutex> hold(lock);
        events << event;
    }
};

} // namespace

TEST(KnockRunner, StepsGoOutInOrderAndTheOutcomeWaitsForTheLastKnock)
{
    Recorder recorder;
    std::atomic<int> knocksFinished{0};
    // The four callbacks are, in order, the lookup, the sender, the sleeper and the progress
    // report. Replacing them all lets the test run without network and without real pauses between
    // steps.
    const KnockRunner runner(
        [&](const QString &host) {
            recorder.add(QStringLiteral("lookup ") + host);
            // An empty string is how a lookup says that the host has no address.
            return host == QLatin1String("192.0.2.10") ? host : QString();
        },
        [&](const QString &address, int port, int times) {
            // Slow knocks: the outcome must not come before they end.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            recorder.add(QStringLiteral("knock %1:%2 x%3").arg(address).arg(port).arg(times));
            // Counted after the delay and the recording, so the number tells how many knocks have
            // really ended rather than begun.
            ++knocksFinished;
            return KnockResult{times, 0, QString()};
        },
        [&](std::chrono::microseconds pause) { recorder.add(QStringLiteral("sleep %1").arg(pause.count())); },
        [&] { recorder.add(QStringLiteral("progress")); });

    // The counter is stored together with the outcome at the moment the callback runs. Reading it
    // later in the test would let a knock that ended after the outcome go unnoticed.
    std::promise<std::pair<KnockOutcome, int>> finished;
    runner.start(KnockPlan({"B3", "", "A0", "C9"}, {"7000", "8000", "9000"}, QStringLiteral("192.0.2.10")),
                 [&](const KnockOutcome &outcome) { finished.set_value({outcome, knocksFinished.load()}); });
    // The promise has its shared state from construction, so it does not matter whether the
    // callback sets the value before or after this line.
    auto future = finished.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [outcome, knocksBeforeOutcome] = future.get();
    // Three of the four steps reach the sender: the empty one is skipped, but A0 is passed on with
    // a count of 0.
    EXPECT_EQ(knocksBeforeOutcome, 3);

    QStringList handOvers; // without the knocks, which run beside the hand-overs
    QStringList knocks;
    for (const QString &event : recorder.events)
        (event.startsWith(QLatin1String("knock")) ? knocks : handOvers) << event;
    const QString step = QStringLiteral("sleep 300000,lookup 192.0.2.10,progress");
    // Every step, the skipped one included, goes through the same pause of 300000 microseconds,
    // lookup and progress report. The rhythm of a run therefore does not depend on which steps are
    // usable, and progress reaches the number of steps.
    EXPECT_EQ(handOvers.join(','), QStringList(4, step).join(','));
    // The knocks must appear in step order although the sleeper here returns at once, so the order
    // cannot rest on the pauses.
    EXPECT_EQ(knocks, QStringList({"knock 192.0.2.10:8000 x3", "knock 192.0.2.10:7000 x0", "knock 192.0.2.10:9000 x9"}));

    // Skipped steps keep their entry, so an index in the outcome is the same index in the plan.
    ASSERT_EQ(outcome.steps.size(), 4u);
    EXPECT_EQ(outcome.steps[0].result.reachedWire, 3);
    EXPECT_EQ(outcome.steps[1].skipped, "the step is empty");
    EXPECT_EQ(outcome.steps[3].result.reachedWire, 9);
    EXPECT_FALSE(outcome.complete());
    EXPECT_TRUE(outcome.alert().informativeText.contains(QLatin1String("Step 2 (?): not sent, the step is empty.")));
}

TEST(KnockRunner, AHostWithoutAddressSkipsEveryStep)
{
    std::atomic<int> sent{0};
    std::atomic<int> progress{0};
    // The lookup finds nothing, so each step should be skipped with a reason and the sender left
    // alone. The sender still counts its calls, to prove that it was not reached.
    const KnockRunner runner([](const QString &) { return QString(); },
                             [&](const QString &, int, int times) {
                                 ++sent;
                                 return KnockResult{times, 0, QString()};
                             },
                             [](std::chrono::microseconds) {}, [&] { ++progress; });
    std::promise<KnockOutcome> finished;
    runner.run(KnockPlan({"A1", "B2"}, {"1", "2", "3"}, QStringLiteral("192.0.2.10")),
               [&](const KnockOutcome &outcome) { finished.set_value(outcome); });
    auto future = finished.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const KnockOutcome outcome = future.get();
    EXPECT_EQ(sent, 0);
    // Progress counts steps dealt with, not knocks sent: two steps give two reports even though
    // nothing went out.
    EXPECT_EQ(progress, 2);
    EXPECT_FALSE(outcome.complete());
    EXPECT_EQ(outcome.alert().informativeText.count(QLatin1String("has no IPv4 address")), 2);
}

TEST(KnockRunner, TheLookupIsNumericIPv4)
{
    // Only dotted IPv4 text comes back, unchanged. "localhost" gives an empty result although a
    // resolver would usually know it, which shows that no name resolution takes place.
    const std::pair<const char *, const char *> cases[] = {
        {"192.0.2.10", "192.0.2.10"}, {"127.0.0.1", "127.0.0.1"}, {"::1", ""}, {"localhost", ""}, {"", ""}};
    for (const auto &[host, address] : cases)
        EXPECT_EQ(KnockRunner::lookUpIPv4(QString::fromLatin1(host)), QString::fromLatin1(address)) << host;
}
