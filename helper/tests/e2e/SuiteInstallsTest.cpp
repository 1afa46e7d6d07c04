// The logging daemon, the menu-bar companion and the launch agents through
// the real helper: installed from the configurator's own resources only as
// the suite signed them, loaded, replaced, refused without a trace, and
// removed again; and the previous major version's items taken out.
#include "helper/testing/HelperFixture.h"
#include "helper/services/SuiteInstalls.h"
#include "helper/testing/QtPrinters.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace helpertest;
using namespace suiteinstalls;

namespace {


QByteArray jobText(const QString &label, const QString &program, const QString &extra = {})
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>%1</string>
	<key>ProgramArguments</key>
	<array>
		<string>%2</string>
	</array>
	<key>RunAtLoad</key>
	<true/>%3
</dict>
</plist>
)")
        .arg(label, program.toHtmlEscaped(), extra)
        .toUtf8();
}

class SuiteInstallsTest : public BlessedHelperFixture {
protected:
    void SetUp() override
    {
        BlessedHelperFixture::SetUp();
        if (HasFatalFailure())
            return;
        QString error;
        identity = SigningIdentity::load(QString::fromUtf8(TARVO_CODESIGN_IDENTITY_FILE), &error);
        ASSERT_TRUE(identity) << error.toStdString();
    }

    // Requests in order, then the version: once that is answered, all were served.
    void send(const QList<std::pair<QString, QVariantList>> &requests)
    {
        QVariantList batch;
        for (const auto &[selector, args] : requests)
            batch.append(QVariantMap{{QStringLiteral("sel"), selector}, {QStringLiteral("args"), args}});
        batch.append(QVariantMap{{QStringLiteral("sel"), QStringLiteral("getVersionWithReply:")},
                                 {QStringLiteral("reply"), true}});
        const ProbeRun run = runBundled(batch, kConfiguratorService);
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
    }
    void sign(const QString &path, const QString &identifier)
    {
        QString error;
        ASSERT_TRUE(identity->signCode(path, {identifier, 0, std::nullopt}, &error)) << error.toStdString();
    }
    // A carried job list, written and signed as the build signs them.
    void carryJob(const QString &name, const QByteArray &text)
    {
        const QString path = applicationResources() + QLatin1Char('/') + name;
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        sign(path, QStringLiteral("tarvoapp.") + name);
    }
    // A small signed companion: its main executable and one more inside.
    void carryCompanion()
    {
        const QString bundle = applicationResources() + QStringLiteral("/Tarvo Menulet.app");
        QDir(bundle).removeRecursively();
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/Library/LoginItems"));
        QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(PropertyList::toXml(QVariantMap{{QStringLiteral("CFBundleExecutable"), QStringLiteral("Tarvo Menulet")},
                                                   {QStringLiteral("CFBundleIdentifier"), QStringLiteral("tarvoapp.Tarvo-Menulet")}}));
        info.close();
        const QString inner = bundle + QStringLiteral("/Contents/Library/LoginItems/launcher");
        const QString main = bundle + QStringLiteral("/Contents/MacOS/Tarvo Menulet");
        for (const QString &exe : {inner, main}) {
            ASSERT_TRUE(copyFile(QStringLiteral(TARVO_KILLALL), exe));
            QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                           QFile::ExeOther);
        }
        sign(inner, QStringLiteral("tarvoapp.Tarvo-Menulet.launcher"));
        sign(bundle, QStringLiteral("tarvoapp.Tarvo-Menulet"));
    }
    // The logging daemon's pid as launchd lists it, 0 when it does not run.
    qint64 daemonPid()
    {
        QProcess p;
        p.start(launchctlPath(), {QStringLiteral("list")});
        p.waitForFinished(20000);
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList columns = line.split(QLatin1Char('\t'));
            if (columns.size() == 3 && columns[2] == QLatin1String("tarvoapp.pfrecordd"))
                return columns[0].toLongLong();
        }
        return 0;
    }
    static void append(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    }

    std::optional<SigningIdentity> identity;
};

TEST(JobLists, OnlyTheExpectedLabelKeysAndProgram)
{
    const auto allowed = [](const QString &program) { return program == QLatin1String("/usr/local/bin/pfrecordd"); };
    const QString label = QStringLiteral("tarvoapp.pfrecordd");
    const QVariantMap good{{QStringLiteral("Label"), label},
                           {QStringLiteral("Program"), QStringLiteral("/usr/local/bin/pfrecordd")},
                           {QStringLiteral("ProgramArguments"), QVariantList{QStringLiteral("/usr/local/bin/pfrecordd")}},
                           {QStringLiteral("RunAtLoad"), true},
                           {QStringLiteral("KeepAlive"), true},
                           {QStringLiteral("ThrottleInterval"), 10},
                           {QStringLiteral("MachServices"), QVariantMap{{QStringLiteral("tarvoapp.pflogviewer"), true}}}};
    EXPECT_EQ(jobProblem(good, label, allowed), QString());
    auto with = [&](const QString &key, const QVariant &value) {
        QVariantMap job = good;
        if (value.isValid())
            job.insert(key, value);
        else
            job.remove(key);
        return job;
    };
    const std::pair<const char *, QVariant> refused[] = {
        {"another label", with(QStringLiteral("Label"), QStringLiteral("tarvoapp.other"))},
        {"another program", with(QStringLiteral("Program"), QStringLiteral("/bin/sh"))},
        {"a program reached by ..", with(QStringLiteral("Program"), QStringLiteral("/usr/local/bin/../bin/pfrecordd"))},
        {"arguments alone naming another program",
         QVariantMap{{QStringLiteral("Label"), label},
                     {QStringLiteral("ProgramArguments"), QVariantList{QStringLiteral("/bin/sh")}}}},
        {"no program", QVariantMap{{QStringLiteral("Label"), label}}},
        {"a user name", with(QStringLiteral("UserName"), QStringLiteral("root"))},
        {"an environment", with(QStringLiteral("EnvironmentVariables"), QVariantMap{{QStringLiteral("LD_PRELOAD"), QStringLiteral("/x.so")}})},
        {"a list", QVariantList{good}},
    };
    for (const auto &[what, job] : refused)
        EXPECT_NE(jobProblem(job, label, allowed), QString()) << what;
}

TEST_F(SuiteInstallsTest, LoggingDaemonIsInstalledLoadedReplacedAndRemoved)
{
    const QString resources = applicationResources();
    const QString executable = sysPath(kDaemonExecutable), job = sysPath(kDaemonJob);
    // An older job in place: the install replaces it.
    root.writeFile(kDaemonJob, jobText(QStringLiteral("tarvoapp.pfrecordd"), kDaemonExecutable));

    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {resources}}});
    EXPECT_EQ(readAll(executable), readAll(resources + QStringLiteral("/pfrecordd")));
    EXPECT_EQ(readAll(executable + QStringLiteral(".codesig")), readAll(resources + QStringLiteral("/pfrecordd.codesig")));
    EXPECT_EQ(readAll(job), readAll(resources + QStringLiteral("/pfrecordd.plist")));
    EXPECT_EQ(fileStatus(executable).st_mode & 07777, 0755u);
    EXPECT_EQ(fileStatus(job).st_mode & 07777, 0644u);
    EXPECT_EQ(fileStatus(executable).st_uid, ::geteuid());
    EXPECT_EQ(fileStatus(job).st_uid, ::geteuid());
    EXPECT_TRUE(jobListed(QStringLiteral("tarvoapp.pfrecordd")));
    const QByteArray installed = readAll(executable), installedJob = readAll(job);

    // Refused, the installed daemon untouched: another folder, a changed
    // executable, an unsigned one, a job running another program.
    const QString elsewhere = root.makeDir(QStringLiteral("/Users/me/resources"));
    for (const char *name : {"pfrecordd", "pfrecordd.codesig", "pfrecordd.plist", "pfrecordd.plist.codesig"})
        ASSERT_TRUE(copyFile(resources + QLatin1Char('/') + QLatin1String(name),
                             elsewhere + QLatin1Char('/') + QLatin1String(name)));
    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {elsewhere}}});
    const QByteArray carried = readAll(resources + QStringLiteral("/pfrecordd"));
    append(resources + QStringLiteral("/pfrecordd"), "x");
    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {resources}}});
    QFile::remove(resources + QStringLiteral("/pfrecordd.codesig"));
    ASSERT_TRUE(copyFile(elsewhere + QStringLiteral("/pfrecordd"), resources + QStringLiteral("/pfrecordd")));
    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {resources}}});
    ASSERT_TRUE(copyFile(elsewhere + QStringLiteral("/pfrecordd.codesig"), resources + QStringLiteral("/pfrecordd.codesig")));
    carryJob(QStringLiteral("pfrecordd.plist"), jobText(QStringLiteral("tarvoapp.pfrecordd"), QStringLiteral("/bin/sh")));
    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {resources}}});
    EXPECT_EQ(readAll(executable), installed);
    EXPECT_EQ(readAll(job), installedJob);
    EXPECT_EQ(readAll(resources + QStringLiteral("/pfrecordd")), carried);
    const QStringList log = helperLog();
    EXPECT_EQ(log.filter(QStringLiteral("not the resources of the requesting application")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("TARVO: not installing the logging daemon")).size(), 3)
        << log.join('\n').toStdString();
    // Nothing left over beside the destinations.
    EXPECT_EQ(QDir(QFileInfo(executable).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"pfrecordd", "pfrecordd.codesig"}));

    // Installed again over the loaded daemon: unloaded, stopped, replaced and
    // loaded, so (as root, where the daemon runs) launchd starts it afresh.
    const qint64 running = daemonPid();
    for (const char *name : {"pfrecordd.plist", "pfrecordd.plist.codesig"})
        ASSERT_TRUE(copyFile(elsewhere + QLatin1Char('/') + QLatin1String(name),
                             resources + QLatin1Char('/') + QLatin1String(name)));
    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {resources}}});
    EXPECT_EQ(readAll(job), installedJob);
    EXPECT_TRUE(jobListed(QStringLiteral("tarvoapp.pfrecordd")));
    if (running > 0) {
        EXPECT_TRUE(waitUntil([&] { return daemonPid() > 0 && daemonPid() != running; }));
    }

    send({{QStringLiteral("uninstallPFRecordd"), {}}});
    EXPECT_FALSE(QFileInfo::exists(executable));
    EXPECT_FALSE(QFileInfo::exists(job));
    EXPECT_FALSE(jobListed(QStringLiteral("tarvoapp.pfrecordd")));
}

// A carried daemon that is a link, even to the genuine daemon, is refused:
// its owner could point it elsewhere once it was checked, and launchd runs
// what the installed file is as root. Nothing is installed.
TEST_F(SuiteInstallsTest, ALinkedDaemonIsRefused)
{
    const QString resources = applicationResources();
    const QString genuine = root.makeDir(QStringLiteral("/Users/me/genuine")) + QStringLiteral("/pfrecordd");
    ASSERT_TRUE(QFile::rename(resources + QStringLiteral("/pfrecordd"), genuine));
    ASSERT_TRUE(QFile::link(genuine, resources + QStringLiteral("/pfrecordd")));

    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {resources}}});
    struct stat st {};
    EXPECT_NE(::lstat(QFile::encodeName(sysPath(kDaemonExecutable)).constData(), &st), 0);
    EXPECT_FALSE(QFileInfo::exists(sysPath(kDaemonJob)));
    EXPECT_EQ(helperLog().filter(QStringLiteral("is a symbolic link, not a file")).size(), 1)
        << helperLog().join('\n').toStdString();
}

TEST_F(SuiteInstallsTest, CompanionIsInstalledIntoAMissingToolsFolderAndRemoved)
{
    const QString resources = applicationResources();
    const QString program = kCompanionBundle + QStringLiteral("/Contents/MacOS/Tarvo Menulet");
    carryCompanion();
    carryJob(QStringLiteral("tarvoapp.menulet.plist"), jobText(QStringLiteral("tarvoapp.menulet"), program));
    // What earlier releases left.
    root.writeFile(QStringLiteral("/usr/local/bin/tarvod"), "old");
    root.writeFile(QStringLiteral("/Applications/Tarvo Menulet.app/Contents/Info.plist"), "old");
    ASSERT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/Library/Application Support/Tarvo/Tools"))));

    send({{QStringLiteral("installTarvoMenuletWithBundlePath:"), {resources}}});
    const QString bundle = sysPath(kCompanionBundle), agent = sysPath(kCompanionAgent);
    EXPECT_EQ(readAll(sysPath(program)), readAll(resources + QStringLiteral("/Tarvo Menulet.app/Contents/MacOS/Tarvo Menulet")));
    EXPECT_TRUE(QFileInfo(sysPath(program)).isExecutable());
    EXPECT_TRUE(QFileInfo::exists(bundle + QStringLiteral("/Contents/Library/LoginItems/launcher.codesig")));
    EXPECT_EQ(readAll(agent), readAll(resources + QStringLiteral("/tarvoapp.menulet.plist")));
    EXPECT_EQ(fileStatus(agent).st_mode & 07777, 0644u);
    EXPECT_EQ(fileStatus(agent).st_uid, ::geteuid());
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/usr/local/bin/tarvod"))));
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/Applications/Tarvo Menulet.app"))));
    const QStringList log = helperLog();
    for (const char *line : {"uninstalling old Tarvo Menulet 1.x and 2.0beta...", "uninstalling Tarvo 2 Menulet...",
                             "installing Tarvo 2 Menulet..."})
        EXPECT_TRUE(log.contains(QString::fromLatin1(line))) << line;

    // A changed inner executable, or an agent running something else: refused,
    // the installed companion kept.
    const QByteArray agentBefore = readAll(agent);
    append(resources + QStringLiteral("/Tarvo Menulet.app/Contents/Library/LoginItems/launcher"), "x");
    send({{QStringLiteral("installTarvoMenuletWithBundlePath:"), {resources}}});
    carryCompanion();
    carryJob(QStringLiteral("tarvoapp.menulet.plist"), jobText(QStringLiteral("tarvoapp.menulet"), QStringLiteral("/bin/sh")));
    send({{QStringLiteral("installTarvoMenuletWithBundlePath:"), {resources}}});
    EXPECT_EQ(readAll(agent), agentBefore);
    EXPECT_TRUE(QFileInfo(sysPath(program)).isExecutable());
    EXPECT_EQ(helperLog().filter(QStringLiteral("TARVO: not installing the menu-bar companion")).size(), 2);

    // The argument of the uninstall is not used.
    send({{QStringLiteral("uninstallTarvoMenuletWithBundlePath:"), {QStringLiteral("anything")}}});
    EXPECT_FALSE(QFileInfo::exists(bundle));
    EXPECT_FALSE(QFileInfo::exists(agent));
}

TEST_F(SuiteInstallsTest, ConfiguratorAgentRunsOnlyTheConfigurator)
{
    const QString resources = applicationResources();
    const QString agent = sysPath(kConfiguratorAgent);
    carryJob(QStringLiteral("tarvoapp.tarvo.plist"), jobText(QStringLiteral("tarvoapp.Tarvo"), QStringLiteral("/bin/sh")));
    send({{QStringLiteral("installTarvoLaunchAgentWithBundlepath:"), {resources}}});
    EXPECT_FALSE(QFileInfo::exists(agent));
    EXPECT_EQ(helperLog().filter(QStringLiteral("it runs /bin/sh, not the installed program")).size(), 1);

    carryJob(QStringLiteral("tarvoapp.tarvo.plist"),
             jobText(QStringLiteral("tarvoapp.Tarvo"), QStringLiteral("/Applications/Tarvo.app/Contents/MacOS/Tarvo")));
    // The build seals the carried agent into the bundle.
    sign(applicationPath(), kConfiguratorIdentifier);
    send({{QStringLiteral("installTarvoLaunchAgentWithBundlepath:"), {resources}},
          {QStringLiteral("deleteTarvoLaunchAgent"), {}}});
    EXPECT_EQ(readAll(agent), readAll(resources + QStringLiteral("/tarvoapp.tarvo.plist")));
    EXPECT_EQ(fileStatus(agent).st_mode & 07777, 0644u);
    EXPECT_EQ(fileStatus(agent).st_uid, ::geteuid());
}

TEST_F(SuiteInstallsTest, PreviousVersionItemsAreUnloadedAndRemoved)
{
    // Only the old script: removed.
    root.writeFile(QStringLiteral("/etc/tarvo.sh"), "#!/bin/sh\n");
    send({{QStringLiteral("uninstallTarvo1Files"), {}}});
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/etc/tarvo.sh"))));

    // A loaded old job: unloaded, then removed; the others absent.
    const QString oldJob = QStringLiteral("/Library/LaunchDaemons/tarvoapp.updatethreats.plist");
    root.writeFile(oldJob, jobText(QStringLiteral("tarvoapp.updatethreats"), QStringLiteral("/bin/sleep"),
                                   QStringLiteral("\n\t<key>StartInterval</key>\n\t<integer>3600</integer>")));
    QProcess load;
    load.start(launchctlPath(), {QStringLiteral("load"), QStringLiteral("-w"), sysPath(oldJob)});
    load.waitForFinished(20000);
    ASSERT_TRUE(jobListed(QStringLiteral("tarvoapp.updatethreats")));
    send({{QStringLiteral("uninstallTarvo1Files"), {}}});
    EXPECT_FALSE(QFileInfo::exists(sysPath(oldJob)));
    EXPECT_FALSE(jobListed(QStringLiteral("tarvoapp.updatethreats")));
}

} // namespace
