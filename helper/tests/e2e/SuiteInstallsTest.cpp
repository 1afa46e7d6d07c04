// The logging daemon, the menu-bar companion and the launch agents through
// the real helper: installed from the configurator's own resources only as
// the suite signed them, loaded, replaced, refused without a trace, and
// removed again; and the previous major version's items taken out.
#include "helper/testing/HelperFixture.h"
#include "helper/core/HelperFiles.h"
#include "helper/services/SuiteInstalls.h"
#include "platform/auth/tests/ClientGroupFixture.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace helpertest;
using namespace suiteinstalls;

namespace {


// Exercises the suite's install and uninstall requests end to end, comparing what lands under the
// test root and what launchd lists with what the configurator carried. A test lays out signed
// material in the configurator's resources with carryDaemon, carryJob or carryCompanion, then
// sends requests to the helper, or calls the install functions directly in the test process or a
// forked child. Results are read from files, modes, launchctl and the helper log, because send
// proves that requests were served, not that they succeeded. The kill tests rebuild a known
// install before each step, kill the child there, and settle the remains before the final
// comparison.
QByteArray jobText(const QString &label, const QString &program, const QString &extra = {})
{
    // The extra text goes in raw right after RunAtLoad, so callers pass finished XML, such as a
    // newline, a tab and a KeepAlive pair. The program is escaped, the label is not. The three
    // values are filled in by one arg call, so a percent sign inside one of them is not taken for
    // a placeholder.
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

// Adds signing and carried material to the helper fixture. The carry functions change the
// configurator's resources, not the installed items, so a test can alter what is offered and then
// check that what is installed stayed as it was.
class SuiteInstallsTest : public BlessedHelperFixture {
protected:
    void SetUp() override
    {
        BlessedHelperFixture::SetUp();
        // An ASSERT that fails in the base set-up returns from that function alone, so the failure
        // has to be looked for here before going on with a half-built fixture.
        if (HasFatalFailure())
            return;
        QString error;
        // The signing identity comes from the file named at build time. The carry functions use it
        // without a check, so a test must not start when it fails to load.
        identity = SigningIdentity::load(QString::fromUtf8(TARVO_CODESIGN_IDENTITY_FILE), &error);
        ASSERT_TRUE(identity) << error.toStdString();
    }

    // Requests in order, then the version: once that is answered, all were served.
    void send(const QList<std::pair<QString, QVariantList>> &requests)
    {
        QVariantList batch;
        // These entries ask for no reply, so a refused install looks the same here as one that
        // worked. Callers have to check the files or the log for the result.
        for (const auto &[selector, args] : requests)
            batch.append(QVariantMap{{QStringLiteral("sel"), selector}, {QStringLiteral("args"), args}});
        // With an empty request list this is the whole batch, which is enough to get the helper
        // running and answering.
        batch.append(QVariantMap{{QStringLiteral("sel"), QStringLiteral("getVersionWithReply:")},
                                 {QStringLiteral("reply"), true}});
        const ProbeRun run = runBundled(batch, kConfiguratorService);
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
    }
    // A failed ASSERT here ends this function and not the calling test, which goes on with an
    // unsigned file but is already marked as failed.
    void sign(const QString &path, const QString &identifier)
    {
        QString error;
        ASSERT_TRUE(identity->signCode(path, {identifier, 0, std::nullopt}, &error)) << error.toStdString();
    }
    // A carried job list, written and signed as the build signs them.
    void carryJob(const QString &name, const QByteArray &text)
    {
        const QString path = applicationResources() + QLatin1Char('/') + name;
        // Starts from a new file, so a link at that path would be removed and not written through.
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closed before signing, so that the bytes are on disk when the signature is made over
        // them.
        file.close();
        sign(path, QStringLiteral("tarvoapp.") + name);
    }
    // A small signed companion: its main executable and one more inside,
    // and a tag that tells one carried companion from another.
    void carryCompanion(const QByteArray &tag = "first")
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
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
        QFile tagFile(bundle + QStringLiteral("/Contents/Resources/tag"));
        ASSERT_TRUE(tagFile.open(QIODevice::WriteOnly));
        tagFile.write(tag);
        tagFile.close();
        const QString inner = bundle + QStringLiteral("/Contents/Library/LoginItems/launcher");
        const QString main = bundle + QStringLiteral("/Contents/MacOS/Tarvo Menulet");
        // Both programs are copies of one existing executable, so they are real binaries that can
        // be signed. The permissions come to 0705: everything for the owner, read and execute for
        // others, nothing for the group.
        for (const QString &exe : {inner, main}) {
            ASSERT_TRUE(copyFile(QStringLiteral(TARVO_KILLALL), exe));
            QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                           QFile::ExeOther);
        }
        // The inner program is signed before the bundle, because its signature is a file inside
        // the bundle, launcher.codesig. Signed the other way round, the bundle would change after
        // its own signature was made.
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
            // The columns are pid, last status and label. A job that is loaded but not running
            // shows a dash as its pid, which toLongLong turns into 0, the same answer as for a job
            // that is not listed.
            if (columns.size() == 3 && columns[2] == QLatin1String("tarvoapp.pfrecordd"))
                return columns[0].toLongLong();
        }
        return 0;
    }
    // The file is flushed and closed when this returns, so carryDaemon can sign the longer file
    // straight afterwards.
    static void append(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    }

    // The carried daemon, with its signature: the built one ("old"), or the
    // built one with bytes added and signed again ("new").
    void carryDaemon(bool newer)
    {
        const QString resources = applicationResources();
        // The first call takes the built daemon and its signature from the resources and keeps
        // them for the rest of the test. It must therefore come before anything changes those two
        // files; the kill tests also compare the installed daemon with this copy.
        if (builtDaemon.isEmpty()) {
            builtDaemon = readAll(resources + QStringLiteral("/pfrecordd"));
            builtSignature = readAll(resources + QStringLiteral("/pfrecordd.codesig"));
        }
        for (const auto &[name, bytes] : {std::pair{"/pfrecordd", builtDaemon}, {"/pfrecordd.codesig", builtSignature}}) {
            QFile file(resources + QLatin1String(name));
            // Truncating keeps the existing file and its permissions, where removing and creating
            // it would give it new ones.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        // Added bytes make the old signature wrong, so the file is signed again under the same
        // identifier: a different daemon that is still the suite's own.
        if (newer) {
            append(resources + QStringLiteral("/pfrecordd"), "new");
            sign(resources + QStringLiteral("/pfrecordd"), QStringLiteral("tarvoapp.pfrecordd"));
        }
    }

    // Runs an install in a child that is killed (SIGKILL, nothing of it
    // runs on) right after the given step; false when the install ran to
    // its end before that step.
    static bool killedAfterStep(int step, const std::function<void()> &install)
    {
        // Read before the fork, so that the child can tell whether its parent died before the
        // death signal was set up: getppid would then give another pid.
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            // Ends with the test, should a timeout kill it first.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
                ::_exit(1);
            // The hook kills the process from within the step, so no destructor or clean-up of the
            // install gets to run.
            setStepHookForTesting([step](int reached) {
                if (reached == step)
                    ::kill(::getpid(), SIGKILL);
            });
            install();
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        // Two endings are accepted: a signal, or exit status 0 after a full install. Status 1,
        // from a child that could not tie itself to its parent, fails here and is not mistaken for
        // an install that ran through.
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // The install folders beside the suite's installed items, and whether
    // one of them holds a committed install.
    QStringList installLeftovers(bool *committed = nullptr) const
    {
        QStringList found;
        for (const QString &item : {kDaemonExecutable, kDaemonJob, kCompanionBundle, kCompanionAgent}) {
            const QDir parent(QFileInfo(sysPath(item)).absolutePath());
            // The folder names start with a dot, so they are not listed without the Hidden filter.
            for (const QString &name : parent.entryList({QStringLiteral(".tarvo-install.*")},
                                                        QDir::AllEntries | QDir::Hidden | QDir::System)) {
                // Items that share a parent folder would turn up the same install folder once per
                // item; it is reported once.
                if (!found.contains(parent.filePath(name)))
                    found.append(parent.filePath(name));
                // A file named plan inside the folder is what marks the install as committed.
                // Without it the folder holds staged copies that are to be thrown away.
                if (committed && QFileInfo::exists(parent.filePath(name) + QStringLiteral("/plan")))
                    *committed = true;
            }
        }
        return found;
    }

    // Filled by the first carryDaemon call and empty until then.
    QByteArray builtDaemon, builtSignature;

    // Loaded anew in SetUp for each test; empty before that, hence the optional.
    std::optional<SigningIdentity> identity;
};

// jobProblem returns an empty string for an acceptable job and a reason otherwise. The good job
// shows which keys may appear; the refused ones are mostly that job with one thing changed, so
// that the change alone explains the refusal.
TEST(JobLists, OnlyTheExpectedLabelKeysAndProgram)
{
    // Compares the text of the path and resolves nothing, so a path with .. in it does not match
    // even though it leads to the same file.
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
    // Works on a copy, leaving the good job as it is for the next case. An invalid value removes
    // the key instead of setting it.
    auto with = [&](const QString &key, const QVariant &value) {
        QVariantMap job = good;
        if (value.isValid())
            job.insert(key, value);
        else
            job.remove(key);
        return job;
    };
    // The user name case asks for root and is still refused: the key itself is not accepted,
    // whatever its value. The last case wraps the good job in a list, so the top level has to be a
    // dictionary.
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

// Goes through one daemon's life in order: installed over an old job, kept through four refused
// requests, installed again while loaded, and removed. The later parts rely on the copies taken in
// the earlier ones.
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
    // The mask 07777 takes in the set-ID and sticky bits too, so a stray one of those would fail
    // the comparison as well.
    EXPECT_EQ(fileStatus(executable).st_mode & 07777, 0755u);
    EXPECT_EQ(fileStatus(job).st_mode & 07777, 0644u);
    // Compared with the user running the test and not with a fixed 0, so the check also holds when
    // the test does not run as root.
    EXPECT_EQ(fileStatus(executable).st_uid, ::geteuid());
    EXPECT_EQ(fileStatus(job).st_uid, ::geteuid());
    EXPECT_TRUE(jobListed(QStringLiteral("tarvoapp.pfrecordd")));
    const QByteArray installed = readAll(executable), installedJob = readAll(job);

    // Refused, the installed daemon untouched: another folder, a changed
    // executable, an unsigned one, a job running another program.
    const QString elsewhere = root.makeDir(QStringLiteral("/Users/me/resources"));
    // This copy is complete and correctly signed, so its folder is the one thing wrong with it. It
    // also serves below as the source for putting the originals back.
    for (const char *name : {"pfrecordd", "pfrecordd.codesig", "pfrecordd.plist", "pfrecordd.plist.codesig"})
        ASSERT_TRUE(copyFile(resources + QLatin1Char('/') + QLatin1String(name),
                             elsewhere + QLatin1Char('/') + QLatin1String(name)));
    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {elsewhere}}});
    const QByteArray carried = readAll(resources + QStringLiteral("/pfrecordd"));
    // The byte is added without signing again, so the carried signature no longer fits the
    // executable.
    append(resources + QStringLiteral("/pfrecordd"), "x");
    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {resources}}});
    QFile::remove(resources + QStringLiteral("/pfrecordd.codesig"));
    // The genuine bytes are put back while the signature stays away, so this request fails for the
    // missing signature and not for the contents.
    ASSERT_TRUE(copyFile(elsewhere + QStringLiteral("/pfrecordd"), resources + QStringLiteral("/pfrecordd")));
    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {resources}}});
    ASSERT_TRUE(copyFile(elsewhere + QStringLiteral("/pfrecordd.codesig"), resources + QStringLiteral("/pfrecordd.codesig")));
    // The job is signed properly and the daemon is whole again, which leaves the program it names
    // as the one reason to refuse.
    carryJob(QStringLiteral("pfrecordd.plist"), jobText(QStringLiteral("tarvoapp.pfrecordd"), QStringLiteral("/bin/sh")));
    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {resources}}});
    EXPECT_EQ(readAll(executable), installed);
    EXPECT_EQ(readAll(job), installedJob);
    EXPECT_EQ(readAll(resources + QStringLiteral("/pfrecordd")), carried);
    const QStringList log = helperLog();
    // The four requests split into one refused for its folder and three refused for what the
    // folder holds, each with its own message.
    EXPECT_EQ(log.filter(QStringLiteral("not the resources of the requesting application")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("TARVO: not installing the logging daemon")).size(), 3)
        << log.join('\n').toStdString();
    // Nothing left over beside the destinations.
    EXPECT_EQ(QDir(QFileInfo(executable).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"pfrecordd", "pfrecordd.codesig"}));

    // Installed again over the loaded daemon: unloaded, stopped, replaced and
    // loaded, so (as root, where the daemon runs) launchd starts it afresh.
    const qint64 running = daemonPid();
    // Puts back the original job list and its signature, which the /bin/sh job had replaced.
    for (const char *name : {"pfrecordd.plist", "pfrecordd.plist.codesig"})
        ASSERT_TRUE(copyFile(elsewhere + QLatin1Char('/') + QLatin1String(name),
                             resources + QLatin1Char('/') + QLatin1String(name)));
    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {resources}}});
    EXPECT_EQ(readAll(job), installedJob);
    EXPECT_TRUE(jobListed(QStringLiteral("tarvoapp.pfrecordd")));
    // A pid of 0 means launchd was not running the daemon before, so there is no old process whose
    // replacement could be waited for. Otherwise a new pid, neither 0 nor the old one, shows the
    // restart.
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
    // The genuine file keeps its bytes and its signature stays in the resources, so the link is
    // the one difference from an install that works.
    ASSERT_TRUE(QFile::rename(resources + QStringLiteral("/pfrecordd"), genuine));
    ASSERT_TRUE(QFile::link(genuine, resources + QStringLiteral("/pfrecordd")));

    send({{QStringLiteral("installPFRecorddWithBundlePath:"), {resources}}});
    struct stat st {};
    // lstat does not follow links, so this also fails if a link was put at the destination, even
    // one that leads nowhere.
    EXPECT_NE(::lstat(QFile::encodeName(sysPath(kDaemonExecutable)).constData(), &st), 0);
    EXPECT_FALSE(QFileInfo::exists(sysPath(kDaemonJob)));
    EXPECT_EQ(helperLog().filter(QStringLiteral("is a symbolic link, not a file")).size(), 1)
        << helperLog().join('\n').toStdString();
}

// Covers a first install, where the Tools folder does not exist yet, then two refused ones over
// it, then the removal.
TEST_F(SuiteInstallsTest, CompanionIsInstalledIntoAMissingToolsFolderAndRemoved)
{
    const QString resources = applicationResources();
    const QString program = kCompanionBundle + QStringLiteral("/Contents/MacOS/Tarvo Menulet");
    carryCompanion();
    carryJob(QStringLiteral("tarvoapp.menulet.plist"), jobText(QStringLiteral("tarvoapp.menulet"), program));
    // What earlier releases left.
    root.writeFile(QStringLiteral("/usr/local/bin/tarvod"), "old");
    root.writeFile(QStringLiteral("/Applications/Tarvo Menulet.app/Contents/Info.plist"), "old");
    // Makes sure the install below really has to create the folder.
    ASSERT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/Library/Application Support/Tarvo/Tools"))));

    send({{QStringLiteral("installTarvoMenuletWithBundlePath:"), {resources}}});
    const QString bundle = sysPath(kCompanionBundle), agent = sysPath(kCompanionAgent);
    EXPECT_EQ(readAll(sysPath(program)), readAll(resources + QStringLiteral("/Tarvo Menulet.app/Contents/MacOS/Tarvo Menulet")));
    EXPECT_TRUE(QFileInfo(sysPath(program)).isExecutable());
    // The inner program's signature has to travel with the bundle, or the installed launcher could
    // not be checked by itself.
    EXPECT_TRUE(QFileInfo::exists(bundle + QStringLiteral("/Contents/Library/LoginItems/launcher.codesig")));
    EXPECT_EQ(readAll(agent), readAll(resources + QStringLiteral("/tarvoapp.menulet.plist")));
    EXPECT_EQ(fileStatus(agent).st_mode & 07777, 0644u);
    EXPECT_EQ(fileStatus(agent).st_uid, ::geteuid());
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/usr/local/bin/tarvod"))));
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/Applications/Tarvo Menulet.app"))));
    const QStringList log = helperLog();
    // The log must hold these as whole lines, unlike the filter calls elsewhere, which look for a
    // part of a line.
    for (const char *line : {"uninstalling old Tarvo Menulet 1.x and 2.0beta...", "uninstalling Tarvo 2 Menulet...",
                             "installing Tarvo 2 Menulet..."})
        EXPECT_TRUE(log.contains(QString::fromLatin1(line))) << line;

    // A changed inner executable, or an agent running something else: refused,
    // the installed companion kept.
    const QByteArray agentBefore = readAll(agent);
    append(resources + QStringLiteral("/Tarvo Menulet.app/Contents/Library/LoginItems/launcher"), "x");
    send({{QStringLiteral("installTarvoMenuletWithBundlePath:"), {resources}}});
    // Rebuilds the bundle so that it is valid again; the second refusal then comes from the agent
    // and not from the launcher changed above.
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

// The companion's programs are clients of the helper and the daemon: set
// group-ID to the client group in the carried bundle, they stay so where the
// helper installs them; a program with another group does not keep its bit.
TEST_F(SuiteInstallsTest, CompanionProgramsKeepTheClientGroup)
{
    const gid_t clients = clientgrouptest::giveRootClientGroup(root.path());
    // With 0 as the client group, the group of the launcher checked at the end could not be told
    // from it.
    ASSERT_NE(clients, 0u);
    const QString resources = applicationResources();
    const QString program = kCompanionBundle + QStringLiteral("/Contents/MacOS/Tarvo Menulet");
    carryCompanion();
    carryJob(QStringLiteral("tarvoapp.menulet.plist"), jobText(QStringLiteral("tarvoapp.menulet"), program));
    const QString carried = resources + QStringLiteral("/Tarvo Menulet.app/Contents/");
    const struct {
        const char *relative;
        gid_t group;
    } programs[] = {{"MacOS/Tarvo Menulet", clients}, {"Library/LoginItems/launcher", clients + 1}};
    for (const auto &p : programs) {
        const QByteArray path = QFile::encodeName(carried + QLatin1String(p.relative));
        // The owner and group are set before the mode, because Linux clears the set-group-ID bit
        // of an executable when its ownership changes. Giving a file to user 0 needs privilege, so
        // this step fails for an ordinary user.
        ASSERT_EQ(::chown(path.constData(), 0, p.group), 0);
        ASSERT_EQ(::chmod(path.constData(), 02755), 0);
    }

    send({{QStringLiteral("installTarvoMenuletWithBundlePath:"), {resources}}});
    const QString installed = sysPath(kCompanionBundle) + QStringLiteral("/Contents/");
    const struct stat main = fileStatus(installed + QStringLiteral("MacOS/Tarvo Menulet"));
    EXPECT_EQ(main.st_mode & 07777, 02755u);
    EXPECT_EQ(main.st_gid, clients);
    const struct stat launcher = fileStatus(installed + QStringLiteral("Library/LoginItems/launcher"));
    // The launcher had the group one above the client group. It is installed with group 0 and 0755
    // in place of 02755, so neither the foreign group nor the bit comes through.
    EXPECT_EQ(launcher.st_mode & 07777, 0755u);
    EXPECT_EQ(launcher.st_gid, 0u);
}

// The first half offers a signed agent that starts a shell and must leave no file behind; the
// second offers one that starts the configurator itself.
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
    // Both requests go in one batch, the delete after the install, and the checks that follow
    // still expect the agent file with its contents and mode. The delete request is thus expected
    // to leave the file in place.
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
    // Without this the last check would prove nothing, since a job that was not loaded is not
    // listed either.
    ASSERT_TRUE(jobListed(QStringLiteral("tarvoapp.updatethreats")));
    send({{QStringLiteral("uninstallTarvo1Files"), {}}});
    EXPECT_FALSE(QFileInfo::exists(sysPath(oldJob)));
    EXPECT_FALSE(jobListed(QStringLiteral("tarvoapp.updatethreats")));
}

// The helper killed at each step of a daemon install, with the installed
// job list kept and with a new one: the old daemon stays installed and its
// job loaded (but for the moment launchd needs to drop a changed job's old
// definition), and the next start finishes a committed install or removes
// what an uncommitted one staged. Nothing is left beside the destinations.
TEST_F(SuiteInstallsTest, AKillAtEachStepOfADaemonInstallLeavesAWorkingDaemon)
{
    const QString resources = applicationResources();
    const QString executable = sysPath(kDaemonExecutable), job = sysPath(kDaemonJob);
    // Both are read before the loop, as carryJob overwrites the carried list and its signature in
    // the rounds with a new job.
    const QByteArray carriedJob = readAll(resources + QStringLiteral("/pfrecordd.plist"));
    const QByteArray carriedJobSignature = readAll(resources + QStringLiteral("/pfrecordd.plist.codesig"));
    // Same label and program as the carried job, with KeepAlive added: acceptable to the
    // installer, yet different text, so the job has to be replaced.
    const QByteArray newJob = jobText(QStringLiteral("tarvoapp.pfrecordd"), kDaemonExecutable,
                                      QStringLiteral("\n\t<key>KeepAlive</key>\n\t<true/>"));
    for (const bool jobChanges : {false, true}) {
        bool ranToTheEnd = false;
        // The step number goes up until an install gets to its end without reaching it. If the
        // steps ran from 0 to 6, rounds 0 to 6 would be killed and round 7 would end the loop. The
        // limit of 30 stops a loop that would not end by itself.
        for (int step = 0; !ranToTheEnd && step < 30; ++step) {
            SCOPED_TRACE(QStringLiteral("%1, killed after step %2")
                             .arg(jobChanges ? "a new job list" : "the job list kept")
                             .arg(step)
                             .toStdString());
            // The old install, complete and loaded.
            carryDaemon(false);
            for (const auto &[name, bytes] :
                 {std::pair{"/pfrecordd.plist", carriedJob}, {"/pfrecordd.plist.codesig", carriedJobSignature}}) {
                QFile file(resources + QLatin1String(name));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(bytes);
            }
            // Called in the test process, where no step hook is set, so it runs through and gives
            // each round the same starting point.
            installLoggingDaemon(resources);
            ASSERT_TRUE(jobListed(QStringLiteral("tarvoapp.pfrecordd")));
            ASSERT_EQ(readAll(executable), builtDaemon);
            ASSERT_EQ(readAll(job), carriedJob);

            carryDaemon(true);
            const QByteArray newDaemon = readAll(resources + QStringLiteral("/pfrecordd"));
            if (jobChanges)
                carryJob(QStringLiteral("pfrecordd.plist"), newJob);
            ranToTheEnd = !killedAfterStep(step, [&] { installLoggingDaemon(resources); });

            bool committed = false;
            // The returned list is not needed here, just whether a plan exists. It is asked now
            // because settling removes the evidence.
            installLeftovers(&committed);
            const QByteArray running = readAll(executable);
            EXPECT_TRUE(running == builtDaemon || running == newDaemon);
            EXPECT_TRUE(QFileInfo(executable).isExecutable());
            // Once the plan is written and the new job list is in place, launchd may hold neither
            // definition for a moment. That state is exempt from the next two checks; at any other
            // kill the old job must still be in place and listed.
            const bool jobBetweenDefinitions = jobChanges && committed && readAll(job) == newJob;
            if (!ranToTheEnd && !jobBetweenDefinitions) {
                EXPECT_TRUE(jobListed(QStringLiteral("tarvoapp.pfrecordd")));
                EXPECT_EQ(readAll(job), carriedJob);
            }

            // The next start: finished when committed, else the old install.
            settleInterruptedInstalls();
            EXPECT_EQ(installLeftovers(), QStringList());
            EXPECT_TRUE(jobListed(QStringLiteral("tarvoapp.pfrecordd")));
            // The plan is the dividing line: killed before it, the old daemon must come back;
            // killed after it, or not at all, the new one must be there.
            const bool finished = committed || ranToTheEnd;
            EXPECT_EQ(readAll(executable), finished ? newDaemon : builtDaemon);
            EXPECT_EQ(readAll(job), finished && jobChanges ? newJob : carriedJob);
            QString error;
            // Executable and signature are separate files, so this catches a mix of the old one
            // with the new one, which comparing the executable alone would miss.
            EXPECT_TRUE(isSuiteCode(executable, QStringLiteral("tarvoapp.pfrecordd"), &error)) << error.toStdString();
        }
        // Fails if the loop stopped at its limit, in which case some later steps would have gone
        // untested.
        EXPECT_TRUE(ranToTheEnd);
    }
}

// The same for the companion: its bundle is swapped with the installed one
// in one step, so a whole, signed companion is in place at every moment.
TEST_F(SuiteInstallsTest, AKillAtEachStepOfACompanionInstallLeavesAWholeCompanion)
{
    const QString resources = applicationResources();
    const QString bundle = sysPath(kCompanionBundle), agent = sysPath(kCompanionAgent);
    const QString program = kCompanionBundle + QStringLiteral("/Contents/MacOS/Tarvo Menulet");
    const QByteArray oldAgent = jobText(QStringLiteral("tarvoapp.menulet"), program);
    const QByteArray newAgent = jobText(QStringLiteral("tarvoapp.menulet"), program,
                                        QStringLiteral("\n\t<key>KeepAlive</key>\n\t<true/>"));
    // Reads the installed bundle, not the carried one, each time it is called.
    const auto tag = [&] { return readAll(bundle + QStringLiteral("/Contents/Resources/tag")); };
    for (const bool agentChanges : {false, true}) {
        bool ranToTheEnd = false;
        for (int step = 0; !ranToTheEnd && step < 30; ++step) {
            SCOPED_TRACE(QStringLiteral("%1, killed after step %2")
                             .arg(agentChanges ? "a new agent" : "the agent kept")
                             .arg(step)
                             .toStdString());
            carryCompanion("old");
            carryJob(QStringLiteral("tarvoapp.menulet.plist"), oldAgent);
            installCompanion(resources);
            ASSERT_EQ(tag(), QByteArray("old"));

            carryCompanion("new");
            if (agentChanges)
                carryJob(QStringLiteral("tarvoapp.menulet.plist"), newAgent);
            ranToTheEnd = !killedAfterStep(step, [&] { installCompanion(resources); });

            bool committed = false;
            installLeftovers(&committed);
            QString error;
            // Checked before anything is settled, so the bundle has to be whole at the moment of
            // the kill and not just after the repair.
            EXPECT_TRUE(isSuiteCode(bundle, QStringLiteral("tarvoapp.Tarvo-Menulet"), &error)) << error.toStdString();
            EXPECT_TRUE(tag() == "old" || tag() == "new") << tag().toStdString();
            // The agent file is replaced apart from the bundle, so old and new may be paired here
            // in either way, but the file may not be missing or cut short.
            EXPECT_TRUE(readAll(agent) == oldAgent || readAll(agent) == newAgent);

            settleInterruptedInstalls();
            EXPECT_EQ(installLeftovers(), QStringList());
            const bool finished = committed || ranToTheEnd;
            EXPECT_EQ(tag(), QByteArray(finished ? "new" : "old"));
            // The new agent is expected when the install was finished and this round had a new
            // one; the other three combinations keep the old text.
            EXPECT_EQ(readAll(agent), finished && agentChanges ? newAgent : oldAgent);
            EXPECT_TRUE(isSuiteCode(bundle, QStringLiteral("tarvoapp.Tarvo-Menulet"), &error)) << error.toStdString();
        }
        EXPECT_TRUE(ranToTheEnd);
    }
}

// The helper's own start does it: a daemon install killed once committed is
// finished, and copies of installs killed before are removed.
TEST_F(SuiteInstallsTest, TheHelpersStartFinishesACommittedInstallAndRemovesLeftovers)
{
    const QString resources = applicationResources();
    carryDaemon(false);
    installLoggingDaemon(resources);
    carryDaemon(true);
    const QByteArray newDaemon = readAll(resources + QStringLiteral("/pfrecordd"));
    // Killed right after the plan: staged, committed, nothing moved yet.
    bool committed = false;
    // Looks for the first step that leaves a plan without fixing its number here. Kills before
    // that are settled at once, so the round that commits starts with no older staging folders
    // around.
    for (int step = 0; !committed && step < 10; ++step) {
        ASSERT_TRUE(killedAfterStep(step, [&] { installLoggingDaemon(resources); }));
        installLeftovers(&committed);
        if (!committed)
            settleInterruptedInstalls();
    }
    ASSERT_TRUE(committed);
    // The old daemon is still in place, so the new one found after the helper's start must have
    // been put there by that start.
    ASSERT_EQ(readAll(sysPath(kDaemonExecutable)), builtDaemon);
    // A copy of a companion killed while it was being staged.
    const QString stray = root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/Tools/.tarvo-install.Ab12Cd"));
    root.writeFile(QStringLiteral("/Library/Application Support/Tarvo/Tools/.tarvo-install.Ab12Cd/Tarvo Menulet.app/"
                                  "Contents/MacOS/Tarvo"),
                   QByteArray(1 << 20, 'x'));

    // No install is asked for, so the changes checked below come from starting the helper.
    send({});
    EXPECT_EQ(readAll(sysPath(kDaemonExecutable)), newDaemon);
    EXPECT_TRUE(jobListed(QStringLiteral("tarvoapp.pfrecordd")));
    EXPECT_FALSE(QFileInfo::exists(stray));
    EXPECT_EQ(installLeftovers(), QStringList());
    EXPECT_EQ(helperLog().filter(QStringLiteral("finishing the install of /usr/local/bin/pfrecordd cut short")).size(), 1);
}

} // namespace
