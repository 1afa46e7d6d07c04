/*
 * Checks the reset of stored warnings and tips, and the list of local addresses. The fixture
 * points HOME at a temporary directory before a test opens its defaults, and puts the old value
 * back afterwards. The address test needs no fixture: it takes whatever interfaces the machine
 * has.
 */
#include "configurator/engine/process/AppUtilities.h"
#include "platform/foundation/UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class UserDefaultsResets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
    }
    void TearDown() override { qputenv("HOME", oldHome); }
    QTemporaryDir home;
    QByteArray oldHome;
};

TEST_F(UserDefaultsResets, WarningsAndTipsAreRemovedAndNothingElse)
{
    EXPECT_EQ(warningKeys().size(), 4);
    EXPECT_EQ(tipKeys().size(), 27);

    UserDefaults defaults("tarvoapp.tests.resets");
    for (const QString &key : warningKeys() + tipKeys())
        ASSERT_TRUE(defaults.setObject(key, true));
    ASSERT_TRUE(defaults.setObject("useRemoteSecurity", true));

    resetWarnings(defaults);
    for (const QString &key : warningKeys())
        EXPECT_FALSE(defaults.contains(key)) << key.toStdString();
    // One tip key stands for the rest here: resetting the warnings must leave tips alone.
    EXPECT_TRUE(defaults.contains("DoNotDisplayTipForHostsFile"));

    resetTips(defaults);
    const QVariant once = defaults.object("useRemoteSecurity");
    // This second reset finds no tip keys left, and must still leave the unrelated setting as it
    // was.
    resetTips(defaults);
    for (const QString &key : tipKeys())
        EXPECT_FALSE(defaults.contains(key)) << key.toStdString();
    EXPECT_EQ(defaults.object("useRemoteSecurity"), once);
    EXPECT_TRUE(defaults.boolForKey("useRemoteSecurity"));
}

TEST(AppUtilities, LocalAddressesLeaveOutTheLoopback)
{
    const QStringList addresses = localInterfaceAddresses();
    EXPECT_FALSE(addresses.contains("127.0.0.1"));
    EXPECT_FALSE(addresses.contains("::1"));
    // An empty list passes, as on a machine with only a loopback.
    for (const QString &a : addresses)
        EXPECT_TRUE(a.contains('.') || a.contains(':')) << a.toStdString();
}

} // namespace
