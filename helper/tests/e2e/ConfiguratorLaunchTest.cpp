// The configurator's launch against the real helper: the helper is blessed
// from the laid-out "Tarvo.app" (as the configurator's installation does),
// then the configurator program itself, signed as the suite signs it, finds
// it through launchd, runs its start-up against it, and finds it again at
// the next launch without asking anyone.
#include "helper/testing/HelperFixture.h"
#include "model/state/SuiteFolders.h"
#include "platform/foundation/PropertyList.h"

#include <sys/stat.h>

using namespace helpertest;

namespace {

class ConfiguratorLaunchTest : public HelperFixture {
protected:
    // The configurator, headless, started from the laid-out bundle.
    class Launch {
    public:
        Launch(const QString &executable, const QString &home, const QStringList &arguments)
        {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char *name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "QT_PLUGIN_PATH"})
                env.remove(QString::fromLatin1(name));
            env.insert(QStringLiteral("HOME"), home);
            env.insert(QStringLiteral("TARVO_LOG_STDERR"), QStringLiteral("1"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            // Its exit is checked whole: a leak at exit fails it (LeakSanitizer's
            // exit status), the suppressions are the test run's own.
            env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1:abort_on_error=1"));
            m_process.setProcessEnvironment(env);
            m_process.setProcessChannelMode(QProcess::MergedChannels);
            m_process.start(executable, arguments);
            m_process.waitForStarted(10000);
        }
        ~Launch()
        {
            if (m_process.state() != QProcess::NotRunning) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
        bool said(const QString &text)
        {
            // No event loop runs here: the process's output is fetched by waiting.
            if (m_process.state() == QProcess::Running)
                m_process.waitForReadyRead(20);
            m_output += QString::fromUtf8(m_process.readAll());
            return m_output.contains(text);
        }
        bool saidWithin(const QString &text)
        {
            return waitUntil([&] { return said(text) || m_process.state() == QProcess::NotRunning; }) && said(text);
        }
        // Ends it the way the session does; its exit status.
        int terminate()
        {
            m_process.terminate();
            if (!m_process.waitForFinished(30000))
                return -1;
            said({});
            return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        }
        QString output() const { return m_output; }

    private:
        QProcess m_process;
        QString m_output;
    };

    QString home() const
    {
        const QString path = root.path() + QStringLiteral("/home");
        QDir().mkpath(path);
        return path;
    }
    QString executable() const { return applicationPath() + QStringLiteral("/Contents/MacOS/Tarvo"); }
};

TEST_F(ConfiguratorLaunchTest, BlessedHelperIsFoundAndServesTheStartUp)
{
    layOutAndBless();

    // launchd holds the job; the installed helper is the carried one.
    const auto job = PropertyList::readFile(sysPath(QStringLiteral("/Library/LaunchDaemons/tarvoapp.pf.helper.plist")));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->toMap().value(QStringLiteral("Label")).toString(), kHelperLabel);
    EXPECT_EQ(job->toMap().value(QStringLiteral("MachServices")).toMap().size(), 8);
    const QString installed = sysPath(QStringLiteral("/Library/PrivilegedHelperTools/tarvoapp.pf.helper"));
    EXPECT_EQ(readAll(installed),
              readAll(applicationPath() + QStringLiteral("/Contents/Library/LaunchServices/tarvoapp.pf.helper")));
    EXPECT_TRUE(QFileInfo::exists(installed + QStringLiteral(".codesig")));
    EXPECT_EQ(helperJob().pid, 0);

    {
        Launch first(executable(), home(), {QStringLiteral("doNotShowMainWindowOnStartup")});
        ASSERT_TRUE(first.saidWithin(QStringLiteral("Tarvo helper tarvoapp.pf.helper: found"))) << first.output().toStdString();
        EXPECT_TRUE(first.said(QStringLiteral("installed tarvoapp.pf.helper version: 616")));
        ASSERT_TRUE(first.saidWithin(QStringLiteral("Welcome to Tarvo"))) << first.output().toStdString();
        EXPECT_FALSE(first.said(QStringLiteral("Tarvo needs to install")));
        // The start-up had the helper make the suite's folders.
        for (const QString &folder : tarvoDirectories()) {
            SCOPED_TRACE(folder.toStdString());
            const QString made = sysPath(folder);
            EXPECT_TRUE(waitUntil([&] { return QFileInfo(made).isDir(); }));
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        }
        EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
    }
    // Ended, it had the helper save its configuration.
    const auto saved = PropertyList::readFile(
        sysPath(QStringLiteral("/Library/Application Support/Tarvo/Configuration/tarvo.conf")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->typeId(), QMetaType::QVariantList);
    EXPECT_FALSE(saved->toList().isEmpty());
    EXPECT_EQ(helperStarts().size(), 1);
    // The start-up's requests came from a validated client.
    EXPECT_FALSE(helperLog().filter(QStringLiteral("rejected, nice try")).size());

    Launch second(executable(), home(), {});
    ASSERT_TRUE(second.saidWithin(QStringLiteral("Tarvo helper tarvoapp.pf.helper: found"))) << second.output().toStdString();
    EXPECT_FALSE(second.said(QStringLiteral("Tarvo needs to install")));
    EXPECT_EQ(second.terminate(), 0);
    EXPECT_EQ(helperStarts().size(), 1);
}

#ifdef TARVO_EMBEDDED_INFO_DIR
TEST_F(ConfiguratorLaunchTest, AnOlderLoggingDaemonIsReplacedAtStartUp)
{
    layOutAndBless();
    const QString installed = sysPath(QStringLiteral("/usr/local/bin/pfrecordd"));
    ASSERT_TRUE(copyFile(QStringLiteral(TARVO_EMBEDDED_INFO_DIR "/pfrecordd-2.5"), installed));
    const QByteArray carried = readAll(applicationPath() + QStringLiteral("/Contents/Resources/pfrecordd"));
    {
        Launch first(executable(), home(), {QStringLiteral("doNotShowMainWindowOnStartup")});
        ASSERT_TRUE(first.saidWithin(QStringLiteral("installing pfrecordd..."))) << first.output().toStdString();
        EXPECT_TRUE(first.said(QStringLiteral("installed pfrecordd version: 2.5")));
        EXPECT_TRUE(first.said(QStringLiteral("bundled pfrecordd version: 2.6")));
        EXPECT_TRUE(waitUntil([&] { return readAll(installed) == carried; })) << first.output().toStdString();
        EXPECT_TRUE(waitUntil([&] { return jobListed(QStringLiteral("tarvoapp.pfrecordd")); }));
        EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
    }
    Launch second(executable(), home(), {QStringLiteral("doNotShowMainWindowOnStartup")});
    ASSERT_TRUE(second.saidWithin(QStringLiteral("pfrecordd update not needed"))) << second.output().toStdString();
    EXPECT_TRUE(second.said(QStringLiteral("installed pfrecordd version: 2.6")));
    EXPECT_EQ(second.terminate(), 0);
}
#endif

} // namespace
