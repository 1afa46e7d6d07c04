#include "platform/foundation/core/Accounts.h"

#include <gtest/gtest.h>

namespace {

// A passwd file from outside: lines that are not entries are passed over,
// never read as someone.
TEST(Accounts, UsersOfAPasswdFile)
{
    const std::string text = "root:x:0:0:root:/root:/bin/sh\n"
                             "\n"
                             ":x:1001:1001::/:/bin/sh\n"                   // no name
                             "minus:x:-5:1::/:/bin/sh\n"                   // not a number
                             "huge:x:99999999999:1::/:/bin/sh\n"           // past a user id
                             "short:x:1002\n"                              // no group
                             "plain:x:1003:1003\n"                         // stops after the group
                             "ada:x:1000:1000:Ada L,Room 1:/home/ada:/bin/bash";   // no newline at the end
    const auto users = Accounts::users(text);
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].name, "root");
    EXPECT_EQ(users[1].name, "plain");
    EXPECT_EQ(users[1].uid, 1003u);
    EXPECT_EQ(users[1].home, "");
    EXPECT_EQ(users[1].shell, "");
    EXPECT_EQ(users[2].name, "ada");
    EXPECT_EQ(users[2].uid, 1000u);
    EXPECT_EQ(users[2].gecos, "Ada L,Room 1");
    EXPECT_EQ(users[2].home, "/home/ada");
    EXPECT_EQ(users[2].shell, "/bin/bash");
    // The look-ups read the same entries.
    EXPECT_EQ(Accounts::nameOf(text, 1000), "ada");
    EXPECT_EQ(Accounts::nameOf(text, 1001), std::nullopt);
    EXPECT_EQ(Accounts::uidOf(text, "plain"), 1003u);
    EXPECT_EQ(Accounts::uidOf(text, "minus"), std::nullopt);
}

} // namespace
