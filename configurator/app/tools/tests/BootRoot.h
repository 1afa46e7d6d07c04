#pragma once
// A private root with the platform up, the PF tools at their system paths and
// the carried boot script where the helper installs it: rulesets the
// generator writes are loaded the way a boot loads them, and packets handed
// to the PF stand-in show what they meet.
#include "ResourceTestSupport.h"

#include "platform/launchd/testing/PlatformFixture.h"
#include "platform/foundation/SysPath.h"
#include "platform/pf/PfInject.h"
#include "platform/pf/tests/PfInjectSupport.h"

#include <QProcess>

namespace restest {

inline const QString kBootScript = QStringLiteral("/Library/Application Support/Tarvo/Scripts/pfstartup.sh");

inline bool pfEnabled()
{
    return pfctl({QStringLiteral("-si")}).contains(QStringLiteral("Status: Enabled"));
}

// What one packet meets, as pf-inject prints it ("pass rule tarvo.outbound@3",
// "block default", ...); "error: ..." when it could not be handed over.
inline QString inject(const QString &packet)
{
    QString error;
    const auto result = pftest::injectPacket(packet.split(QLatin1Char(' '), Qt::SkipEmptyParts), &error);
    return result ? pfInjectResultText(*result) : QStringLiteral("error: ") + error;
}

class BootScriptRoot : public PlatformFixture {
protected:
    // The tools where the script looks for them, and the script where the
    // helper installs it.
    void prepareRoot() override
    {
        root.makeDir(QStringLiteral("/sbin"));
        root.makeDir(QStringLiteral("/usr/sbin"));
        ASSERT_TRUE(QFile::link(QStringLiteral(TARVO_PFCTL), sysPath(QStringLiteral("/sbin/pfctl"))));
        ASSERT_TRUE(QFile::link(QStringLiteral(TARVO_DNCTL), sysPath(QStringLiteral("/usr/sbin/dnctl"))));
        root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/Scripts"));
        ASSERT_TRUE(QFile::copy(resource(QStringLiteral("pfstartup.sh")), sysPath(kBootScript)));
    }

    // Runs the script as launchd would, in this root.
    int runScript(QString *output)
    {
        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(sysPath(kBootScript), {});
        if (!script.waitForFinished(30000))
            return -1;
        *output = QString::fromUtf8(script.readAll());
        return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    }

    // The model in memory written as the helper writes it and loaded by the
    // boot script; false (with a failure recorded) when PF refused it.
    bool bootWithModel(QStringList *warnings = nullptr)
    {
        if (!writeRuleset(warnings))
            return false;
        QString output;
        const int rc = runScript(&output);
        EXPECT_EQ(rc, 0) << output.toStdString();
        return rc == 0;
    }

    ModelGuard guard;
};

} // namespace restest
