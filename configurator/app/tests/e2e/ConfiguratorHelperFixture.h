#pragma once
// The configurator's own code in this process against the real helper under
// launchd in a private root. This test program is signed as the
// configurator, so the helper serves it as it serves the program.
#include "HelperFixture.h"

#include "configurator/engine/PFRecorddHelper.h"
#include "configurator/engine/TVConfiguration.h"
#include "configurator/engine/XPCHelper.h"
#include "platform/foundation/TestHelpers.h"

#include <QTemporaryDir>

class ConfiguratorHelperTest : public helpertest::BlessedHelperFixture {
protected:
    void SetUp() override
    {
        // Preferences are written under HOME.
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
        helpertest::BlessedHelperFixture::SetUp();
        // A connection cached by an earlier test led into another root.
        xpcHelper().resetConnection();
        pfRecorddHelper().resetConnection();
    }
    void TearDown() override
    {
        xpcHelper().resetConnection();
        pfRecorddHelper().resetConnection();
        emptyModelLists();
        helpertest::BlessedHelperFixture::TearDown();
        qputenv("HOME", m_savedHome);
    }

    // Runs this thread's events until the condition holds (a minute at most:
    // the helper starts on the first request, and polls are seconds apart).
    static bool runUntil(const std::function<bool()> &condition)
    {
        return testhelpers::waitUntil(condition, 60000);
    }

private:
    QTemporaryDir m_home;
    QByteArray m_savedHome;
};
