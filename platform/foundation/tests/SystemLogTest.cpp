#include "platform/foundation/SystemLog.h"
#include "platform/foundation/RateLimitedReport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {
std::mutex g_mutex;
std::vector<std::pair<QString, bool>> g_lines;
void sink(int, const QString &message, bool isPrint)
{
    std::lock_guard lock(g_mutex);
    g_lines.emplace_back(message, isPrint);
}
} // namespace

TEST(SystemLog, ExpandsErrnoAndKeepsLiteralMessagesLiteral)
{
    g_lines.clear();
    setLogSink(sink);
    errno = ENOENT;
    systemLogf(LOG_ERR, "ioctl(dev, DIOCGETRULE): %m");
    errno = EACCES;
    systemLogf(LOG_ERR, "%d%% of %s: %m", 50, "rules");
    systemLog(LOG_NOTICE, "TARVO: conf exported to /tmp/100%s");
    printLine("Loaded Tarvo configuration from /tmp/a%d");
    setLogSink(nullptr);
    ASSERT_EQ(g_lines.size(), 4u);
    EXPECT_EQ(g_lines[0].first, "ioctl(dev, DIOCGETRULE): No such file or directory");
    EXPECT_EQ(g_lines[1].first, "50% of rules: Permission denied");
    EXPECT_EQ(g_lines[2].first, "TARVO: conf exported to /tmp/100%s");
    EXPECT_EQ(g_lines[3].first, "Loaded Tarvo configuration from /tmp/a%d");
    EXPECT_FALSE(g_lines[2].second);
    EXPECT_TRUE(g_lines[3].second);
}

// What other processes send can come thousands of times a second: each
// kind of line is written once a second at most, and the next one says how
// many were held back.
TEST(SystemLog, PeerLinesAreOneASecondOfEachKindWithTheCountHeldBack)
{
    g_lines.clear();
    setLogSink(sink);
    for (int i = 0; i < 1000; ++i) {
        peerLog("test-malformed", LOG_WARNING, QStringLiteral("dropped a malformed message %1").arg(i));
        peerLog("test-refused", LOG_WARNING, QStringLiteral("refused connection %1").arg(i));
    }
    const size_t burst = g_lines.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    peerLog("test-malformed", LOG_WARNING, QStringLiteral("dropped a malformed message again"));
    setLogSink(nullptr);
    // The burst took well under a second: one line of each kind.
    ASSERT_EQ(burst, 2u);
    EXPECT_EQ(g_lines[0].first, "dropped a malformed message 0");
    EXPECT_EQ(g_lines[1].first, "refused connection 0");
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[2].first, "dropped a malformed message again (999 more like it held back)");
}

// A counted report (a daemon's dropped records) is held back the same way
// and says so in the same words.
TEST(SystemLog, CountedReportsSayWhatWasHeldBackAsPeerLinesDo)
{
    g_lines.clear();
    setLogSink(sink);
    RateLimitedReport dropped(QStringLiteral("dropped %1 records"), std::chrono::seconds(1));
    dropped.note(3);
    for (int i = 0; i < 999; ++i)
        dropped.note(1);
    const size_t burst = g_lines.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    dropped.note(2, QStringLiteral("queue full"));
    setLogSink(nullptr);
    ASSERT_EQ(burst, 1u);
    EXPECT_EQ(g_lines[0].first, "dropped 3 records");
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[1].first, "dropped 2 records: queue full (999 more like it held back)");
    EXPECT_EQ(dropped.total(), 3u + 999u + 2u);
}
