#include "platform/foundation/SystemLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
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
