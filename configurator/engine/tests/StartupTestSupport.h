#pragma once
// What the start-up tests share: a private root with its own home, the
// stand-in services (StandInServices.h), the lines printed and logged, and
// the process-wide hooks put back afterwards.
#include "configurator/engine/tests/ConfigurationTestSupport.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "configurator/engine/tests/StandInServices.h"
#include "configurator/engine/startup/AppDelegate.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "configurator/engine/process/ViewSeams.h"
#include "ui/common/AlertPresenter.h"
#include "configurator/engine/clients/XPCHelper.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/XPCListener.h"
#include "protocols/PFHelperProtocol.h"
#include "protocols/PFRecorddHelperProtocol.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace startuptest {

// A private root and home; the alerts are answered by the test; terminating
// and exiting are only recorded; process-wide state is put back afterwards.
class StartupFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(home()));
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home()));
        userDefaults().synchronize();
        m_savedPresenter = alertPresenter();
        alertPresenter() = [this](TRVAlert &alert) {
            alerts.append(alert);
            const int answer = answers.isEmpty() ? -1 : answers.takeFirst();
            alert.suppressed = tickSuppression;
            return answer;
        };
        m_savedExit = processExit();
        processExit() = [this](int status) { exitStatuses.append(status); };
        applicationTerminator() = [this] { ++terminations; };
        releaseHelperConnection();
    }
    void TearDown() override
    {
        alertPresenter() = m_savedPresenter;
        processExit() = m_savedExit;
        applicationTerminator() = nullptr;
        applicationResourcesFolderOverride().clear();
        hideMainWindowAtStart() = false;
        selectInboundSectionAtStart() = false;
        pendingBlockListAddresses().clear();
        closeMainWindow();
        shownPane().clear();
        releaseHelperConnection();
        qputenv("HOME", m_savedHome);
        userDefaults().synchronize();
    }

    // Some printed or logged line holds the text.
    bool said(const QString &text) const { return !lines.lines().filter(text).isEmpty(); }
    QString home() const { return root.path() + QStringLiteral("/home"); }
    // A resources folder of the application, inside the root.
    QString makeResources()
    {
        const QString folder = root.path() + QStringLiteral("/Tarvo.app/Contents/Resources");
        QDir().mkpath(folder);
        applicationResourcesFolderOverride() = folder;
        return folder;
    }
    static QString embeddedInfoProgram(const QString &name)
    {
        return QStringLiteral(TARVO_EMBEDDED_INFO_DIR "/") + name;
    }
    static bool copyFile(const QString &from, const QString &to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::remove(to);
        return QFile::copy(from, to);
    }

    TestRoot root;
    conftest::LogCapture lines;   // printed and logged
    QList<TRVAlert> alerts;
    QList<int> answers;   // the buttons pressed, in turn; -1 when none are left
    bool tickSuppression = false;
    QList<int> exitStatuses;
    int terminations = 0;

private:
    QByteArray m_savedHome;
    AlertPresenter m_savedPresenter;
    std::function<void(int)> m_savedExit;
};

} // namespace startuptest
