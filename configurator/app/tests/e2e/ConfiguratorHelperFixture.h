#pragma once
// The configurator's own code in this process against the real helper under
// launchd in a private root. This test program is signed as the
// configurator, so the helper serves it as it serves the program.
#include "helper/testing/HelperFixture.h"

#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/clients/XPCHelper.h"
#include "platform/foundation/TestHelpers.h"

#include <QProcess>
#include <QTemporaryDir>

// The factory configuration a bundle carries in `resources`, loaded as the
// configurator loads it (with the bundle's services library); the loader's
// error, if any.
inline std::optional<QString> loadCarriedConfiguration(const QString &resources)
{
    servicesLibraryPathOverride() = resources + QStringLiteral("/servicesLibrary.plist");
    return configuration().load(resources + QStringLiteral("/default.conf"));
}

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

    // Runs a tool of the root (pfctl, pf-inject) to its end: its exit code,
    // -1 when it did not finish within 30 seconds.
    static int runTool(const QString &program, const QStringList &args, QString *output = nullptr)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(30000))
            return -1;
        if (output)
            *output = QString::fromUtf8(p.readAll());
        return p.exitCode();
    }

    // pfctl's output for these arguments, its lines without blanks around;
    // a failing pfctl fails the test unless the caller expects it may.
    static QStringList pfctlLines(const QStringList &args, bool mustSucceed = true)
    {
        QString output;
        const int rc = runTool(QStringLiteral(TARVO_PFCTL), args, &output);
        if (mustSucceed) {
            EXPECT_EQ(rc, 0) << args.join(u' ').toStdString();
        }
        QStringList lines;
        for (const QString &line : output.split(u'\n'))
            if (!line.trimmed().isEmpty())
                lines.append(line.trimmed());
        return lines;
    }

private:
    QTemporaryDir m_home;
    QByteArray m_savedHome;
};
