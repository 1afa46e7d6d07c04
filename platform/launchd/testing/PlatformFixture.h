#pragma once
// A fixture for tests that cross processes the way the suite does: the
// platform (pf-kernel, then launchd with the root's daemons) is brought up
// by scripts/platform-up in a private root and taken down afterwards. Link
// the test with tarvo_platform_fixture. Job files written into the root
// before SetUp are loaded at the emulated boot; for later ones use
// launchctl.
#include "platform/foundation/TestRoot.h"

#include <QProcess>
#include <QMap>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

class PlatformFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Boot-time jobs go in before the platform starts.
        prepareRoot();
        QString error;
        ASSERT_TRUE(script(QStringLiteral("platform-up"), &error)) << error.toStdString();
    }
    void TearDown() override { script(QStringLiteral("platform-down"), nullptr); }

    // Called before platform-up: put job files into the root here.
    virtual void prepareRoot() {}

    QString launchctlPath() const { return QStringLiteral(TARVO_PLATFORM_BINARY_DIR "/platform/launchd/launchctl"); }

    bool script(const QString &name, QString *error)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARVO_BUILD_DIR"), QStringLiteral(TARVO_PLATFORM_BINARY_DIR));
        for (auto it = platformEnvironment.cbegin(); it != platformEnvironment.cend(); ++it)
            env.insert(it.key(), it.value());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TARVO_PLATFORM_SCRIPTS_DIR "/") + name, {root.path()});
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            if (error)
                *error = name + QStringLiteral(" did not finish");
            return false;
        }
        if (error)
            *error = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    TestRoot root;
    // Passed to the platform's daemons, and to what launchd starts.
    QMap<QString, QString> platformEnvironment;
};
