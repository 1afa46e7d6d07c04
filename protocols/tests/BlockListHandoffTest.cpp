#include "protocols/client/BlockListHandoff.h"

#include <gtest/gtest.h>

using namespace blocklist;

TEST(BlockListHandoff, PostsToARunningConfiguratorAndOtherwiseStartsItsBundle)
{
    const QString viewer = QStringLiteral("/Applications/Tarvo.app/Contents/Resources/PF Log Viewer.app");
    const QStringList two{QStringLiteral("192.0.2.7"), QStringLiteral("2001:db8::1")};

    EXPECT_EQ(blockListHandoff(two, true, viewer), Handoff(Post{two}));
    EXPECT_EQ(blockListHandoff({}, true, viewer), Handoff(Post{}));
    // A user the helper would not serve hands nothing over, running or not.
    EXPECT_EQ(blockListHandoff(two, true, viewer, false), Handoff(Refused{}));
    EXPECT_EQ(blockListHandoff(two, false, viewer, false), Handoff(Refused{}));

    const struct {
        QStringList addresses;
        QString bundle;
        Launch expected;
    } launches[] = {
        {two, viewer,
         {QStringLiteral("/Applications/Tarvo.app"),
          {QStringLiteral("doNotShowMainWindowOnStartup"), QStringLiteral("blacklist"), QStringLiteral("192.0.2.7"),
           QStringLiteral("2001:db8::1")}}},
        // Nothing selected: the two fixed arguments alone.
        {{}, viewer + QStringLiteral("/"),
         {QStringLiteral("/Applications/Tarvo.app"),
          {QStringLiteral("doNotShowMainWindowOnStartup"), QStringLiteral("blacklist")}}},
        // An address that looks like an option stays one argument of its own.
        {{QStringLiteral("-x; rm -rf /")}, QStringLiteral("/a/b/c/d"),
         {QStringLiteral("/a"),
          {QStringLiteral("doNotShowMainWindowOnStartup"), QStringLiteral("blacklist"), QStringLiteral("-x; rm -rf /")}}},
    };
    for (const auto &c : launches) {
        SCOPED_TRACE(c.bundle.toStdString());
        EXPECT_EQ(blockListHandoff(c.addresses, false, c.bundle), Handoff(c.expected));
    }
}
