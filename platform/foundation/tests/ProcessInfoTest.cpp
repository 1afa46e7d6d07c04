/*
 * Checks what ProcessInfo reports about the system version, the user, the process and the host.
 * The version tests steer it through TARVO_OS_VERSION, which ScopedEnv sets and puts back; the
 * others compare its answers with getpwuid, getpid and uname.
 */
#include "platform/foundation/ProcessInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, std::optional<std::string> value) : m_name(name)
    {
        // The old value is copied before the change, because setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char *old = getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the string literals used
    // here do.
    const char *m_name;
    // Empty optional means the variable was unset, which differs from set to an empty string.
    std::optional<std::string> m_old;
};

struct VersionCase {
    std::optional<std::string> env;
    OperatingSystemVersion expected;
    const char *text;
};

TEST(ProcessInfoTest, VersionComesFromVariableOrDefaults)
{
    // Spaces around the whole value are accepted, but not inside it: " 13.1 " gives 13.1.0 while
    // "12 .1" gives the default. A major version of 0 is also rejected. The text leaves out a zero
    // patch, so 12.0.0 reads "12.0".
    const VersionCase cases[] = {
        {std::nullopt, {14, 0, 0}, "14.0"},
        {"", {14, 0, 0}, "14.0"},
        {"12", {12, 0, 0}, "12.0"},
        {"10.15", {10, 15, 0}, "10.15"},
        {"10.15.7", {10, 15, 7}, "10.15.7"},
        {"11.2.3", {11, 2, 3}, "11.2.3"},
        {" 13.1 ", {13, 1, 0}, "13.1"},
        // Malformed values fall back to the default instead of guessing.
        {"abc", {14, 0, 0}, "14.0"},
        {"11.", {14, 0, 0}, "14.0"},
        {".11", {14, 0, 0}, "14.0"},
        {"11..2", {14, 0, 0}, "14.0"},
        {"1.2.3.4", {14, 0, 0}, "14.0"},
        {"-11", {14, 0, 0}, "14.0"},
        {"+11", {14, 0, 0}, "14.0"},
        {"11.x", {14, 0, 0}, "14.0"},
        {"0.9", {14, 0, 0}, "14.0"},
        {"99999999999999999999", {14, 0, 0}, "14.0"},
        {"12 .1", {14, 0, 0}, "14.0"},
    };
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(c.env ? "TARVO_OS_VERSION=\"" + *c.env + "\"" : std::string("unset"));
        // Set anew for each case, so a version cached from the first call would fail the later
        // ones.
        ScopedEnv env("TARVO_OS_VERSION", c.env);
        const OperatingSystemVersion v = ProcessInfo::operatingSystemVersion();
        EXPECT_EQ(v.majorVersion, c.expected.majorVersion);
        EXPECT_EQ(v.minorVersion, c.expected.minorVersion);
        EXPECT_EQ(v.patchVersion, c.expected.patchVersion);
        EXPECT_EQ(ProcessInfo::operatingSystemVersionString().toStdString(), c.text);
    }
}

TEST(ProcessInfoTest, AtLeastComparesComponentsInOrder)
{
    // The first differing component decides: 9.99.99 is met because 9 is below 10, and 10.16.0 is
    // not, although its patch 0 is below 7.
    ScopedEnv env("TARVO_OS_VERSION", std::string("10.15.7"));
    struct {
        OperatingSystemVersion asked;
        bool expected;
    } const cases[] = {
        {{10, 14, 4}, true},  {{10, 15, 0}, true}, {{10, 15, 7}, true},
        {{10, 15, 8}, false}, {{11, 0, 0}, false}, {{9, 99, 99}, true},
        {{10, 16, 0}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.asked.majorVersion) + "." + std::to_string(c.asked.minorVersion)
                     + "." + std::to_string(c.asked.patchVersion));
        EXPECT_EQ(ProcessInfo::isOperatingSystemAtLeast(c.asked), c.expected);
    }
}

TEST(ProcessInfoTest, UserNameComesFromUserDatabaseNotEnvironment)
{
    ScopedEnv logname("LOGNAME", std::string("somebody-else"));
    ScopedEnv user("USER", std::string("somebody-else"));
    const struct passwd *pw = getpwuid(getuid());
    // The name is copied into a QString at once, since a later getpwuid call may overwrite the
    // record pw points to.
    const QString expected = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(getuid());
    EXPECT_EQ(ProcessInfo::userName(), expected);
    EXPECT_NE(ProcessInfo::userName(), QStringLiteral("somebody-else"));
}

TEST(ProcessInfoTest, FullUserNameIsFirstCommentFieldOrLoginName)
{
    const struct passwd *pw = getpwuid(getuid());
    QString expected;
    // Only the text before the first comma counts: "Build User,Room 4" gives "Build User". An
    // empty result falls through to the login name.
    if (pw && pw->pw_gecos)
        expected = QString::fromLocal8Bit(pw->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
    if (expected.isEmpty())
        expected = ProcessInfo::userName();
    EXPECT_EQ(ProcessInfo::fullUserName(), expected);
    EXPECT_FALSE(ProcessInfo::fullUserName().contains(QLatin1Char(',')));
}

TEST(ProcessInfoTest, PidAndHostNameAreThisMachines)
{
    EXPECT_EQ(ProcessInfo::processIdentifier(), int(getpid()));
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(ProcessInfo::hostName(), QString::fromLocal8Bit(names.nodename));
    EXPECT_FALSE(ProcessInfo::hostName().isEmpty());
}

} // namespace
