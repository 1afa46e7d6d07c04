/*
 * Checks how a privileged helper carried by a signed application is accepted, installed as a
 * launchd job or refused, and how a bundle's login item is started. The requirement tests call
 * ServiceManagement in this process on programs they have just signed. The blessing tests start
 * launchd on a test root and let a signed probe ask, where an empty answer string means success
 * and other text is the refusal. A signing identity has to exist before anything else is built,
 * and users, password checker and job files are put in the root before launchd starts. The
 * password tests hold or stop the checker so that the order of the answers shows who waited for
 * whom.
 */
#include "LaunchdFixture.h"
#include "platform/launchd/HelperBlessing.h"
#include "platform/launchd/ServiceManagement.h"
#include "platform/launchd/PasswordChecks.h"
#include "platform/auth/tests/RootUsersFixture.h"
#include "platform/codesign/SigningIdentity.h"
#include "platform/xpc/tests/TestProtocols.h"
#include "platform/codesign/TrustStore.h"
#include "platform/foundation/Bundle.h"
#include "platform/launchd/testing/BlessingBundle.h"

#include <QDir>
#include <QTemporaryFile>
#include <QUuid>
#include <csignal>

namespace {

using namespace launchdtest;

// One string plays several parts: the helper's signing identifier, its bundle identifier, its
// launchd Label, and its file name both inside the application and under PrivilegedHelperTools.
// The tests build their paths by appending it.
const QString kLabel = QStringLiteral("tarvoapp.pf.helper");
// The suite's team: launchd takes the asking program as the suite's by it.
const QString kTeam = QStringLiteral(TARVO_TEAM_IDENTIFIER);

// Builds the code requirement text that either side of a blessing states about the other: the
// application's SMPrivilegedExecutables entry for the helper and the helper's SMAuthorizedClients
// entries for the application. For kLabel it gives: anchor apple generic and identifier
// "tarvoapp.pf.helper" and certificate leaf[subject.OU] = the team.
QString requirementFor(const QString &identifier)
{
    // The identifier is quoted because the requirement language does not take dots or hyphens in a
    // bare word. Both places are filled by one arg() call, so a percent sign in the first value
    // would not be taken for the second place.
    return QStringLiteral("anchor apple generic and identifier \"%1\" and certificate leaf[subject.OU] = %2")
        .arg(identifier, kTeam);
}

// A new identity of the suite's team whose anchor the root in force trusts.
std::unique_ptr<SigningIdentity> trustedIdentity()
{
    SigningIdentity::Options o;
    o.teamIdentifier = kTeam;
    QString error;
    auto id = SigningIdentity::create(o, &error);
    // gtest's ASSERT macros need a function that returns void, so a failure is recorded here and
    // null returned; the fixtures then stop with ASSERT_TRUE in their SetUp.
    EXPECT_TRUE(id) << qPrintable(error);
    if (!id)
        return nullptr;
    // A failure to add the anchor marks the test as failed but still hands the identity back.
    EXPECT_TRUE(TrustStore::addAnchor(id->anchor(), &error)) << qPrintable(error);
    return std::make_unique<SigningIdentity>(*id);
}

// Holds a caller and a helper that satisfy each other, so that a test can spoil one thing and know
// what the refusal is due to. No launchd runs here.
class BlessRequirements : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This has to come first: program() signs through the identity, and the two descriptions
        // below both call it.
        identity = trustedIdentity();
        ASSERT_TRUE(identity);
        // The fields are, in order, the executable's path, its info list and its launchd list. The
        // caller has no launchd list.
        caller = {program("Tarvo", "tarvoapp.Tarvo"),
                  {{"SMPrivilegedExecutables", QVariantMap{{kLabel, requirementFor(kLabel)}}}},
                  {}};
        // Two clients are allowed and the caller matches the second, so a check that stopped at
        // the first requirement would fail the positive test.
        helper = {program(kLabel, kLabel),
                  {{"SMAuthorizedClients", QVariantList{requirementFor("tarvoapp.Tarvo-Menulet"),
                                                        requirementFor("tarvoapp.Tarvo")}}},
                  {{"Label", kLabel}}};
    }

    // Makes a signed program from a copy of /bin/true. The file name and the signing identifier
    // are independent of each other. QFile::copy does not overwrite, so a name can be used once
    // per test root; the case loop below adds a UUID for that reason.
    QString program(const QString &name, const QString &identifier)
    {
        const QString path = root.makeDir(QStringLiteral("/Applications/bin")) + QLatin1Char('/') + name;
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/true"), path));
        SigningIdentity::SignOptions s;
        s.identifier = identifier;
        QString error;
        EXPECT_TRUE(identity->signCode(path, s, &error)) << qPrintable(error);
        return path;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    TestRoot root;
    std::unique_ptr<SigningIdentity> identity;
    ServiceManagement::Program caller;
    ServiceManagement::Program helper;
};

// The untouched pair must pass first; only then does a failure in the table below point at the one
// thing its case changed.
TEST_F(BlessRequirements, BothSidesMustSatisfyTheOther)
{
    QString error;
    EXPECT_TRUE(ServiceManagement::checkBlessRequirements(caller, kLabel, helper, &error)) << qPrintable(error);

    // Each change gets copies of the two descriptions and runs inside the loop, not while the
    // table is built.
    struct Case {
        const char *name;
        std::function<void(ServiceManagement::Program &c, ServiceManagement::Program &h)> change;
    } cases[] = {
        {"caller with another identifier",
         [&](auto &c, auto &) { c.executablePath = program("Other", "tarvoapp.Other"); }},
        {"helper names no clients", [](auto &, auto &h) { h.info.remove("SMAuthorizedClients"); }},
        {"caller expects another helper",
         [](auto &c, auto &) {
             // An entry for the label is present but asks for the identifier
             // tarvoapp.other.helper, while the helper is signed as kLabel. The case after this
             // one has no entry at all.
             c.info = {{"SMPrivilegedExecutables", QVariantMap{{kLabel, requirementFor("tarvoapp.other.helper")}}}};
         }},
        {"caller lists nothing for the label", [](auto &c, auto &) { c.info.clear(); }},
        {"helper changed after signing",
         [](auto &, auto &h) {
             // One byte appended after signing makes the content differ from what was signed,
             // while the signature itself stays untouched. The ASSERT leaves only this lambda on
             // failure, not the test.
             QFile f(h.executablePath);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("x");
         }},
        {"helper's launchd list has another label", [](auto &, auto &h) { h.launchd = {{"Label", "evil"}}; }},
        {"unparsable requirement",
         [](auto &, auto &h) { h.info = {{"SMAuthorizedClients", QVariantList{"identifier ("}}}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Copying a description copies the path, not the program, so both would still name the
        // fixture's files. Without new programs, the case that appends a byte would spoil the
        // helper for the cases after it.
        auto callerCopy = caller;
        auto helperCopy = helper;
        // Each case works on fresh signed copies.
        callerCopy.executablePath = program(QStringLiteral("Tarvo-") + QUuid::createUuid().toString(QUuid::Id128),
                                            "tarvoapp.Tarvo");
        helperCopy.executablePath = program(QStringLiteral("helper-") + QUuid::createUuid().toString(QUuid::Id128),
                                            kLabel);
        // Runs after the new paths are set, so a case may replace a path again, as the first one
        // does, or alter the file behind it.
        c.change(callerCopy, helperCopy);
        // Declared anew for each case, so that a reason left by an earlier refusal cannot pass for
        // this one's.
        QString why;
        EXPECT_FALSE(ServiceManagement::checkBlessRequirements(callerCopy, kLabel, helperCopy, &why));
        EXPECT_FALSE(why.isEmpty());
    }
}

// Caller and helper match each other here, which leaves the missing authorization as the reason to
// refuse.
TEST_F(BlessRequirements, NoBlessingWithoutTheRight)
{
    QString error;
    EXPECT_FALSE(ServiceManagement::blessHelper(caller, kLabel, helper, nullptr, &error));
    EXPECT_TRUE(error.contains(kSMRightBlessPrivilegedHelper));
    AuthorizationRef empty;
    // With no rights, no environment and no flags this yields a valid reference that carries no
    // right at all, a different case from the null reference above.
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &empty), errAuthorizationSuccess);
    EXPECT_FALSE(ServiceManagement::blessHelper(caller, kLabel, helper, empty, &error));
    EXPECT_FALSE(QFile::exists(sysPath("/Library/PrivilegedHelperTools/" + kLabel)));
}

// launchd and a root where the suite's signatures are trusted, with the
// ways to make signed helpers and applications that carry them.
class Blessing : public LaunchdTest {
protected:
    // launchd is not started here. Tests call startLaunchd() themselves once the users, job files
    // or log path it should find are in place.
    void SetUp() override
    {
        identity = trustedIdentity();
        ASSERT_TRUE(identity);
    }

    // A copy of this test program as a helper: its embedded lists (the job
    // serves `service` on demand with "--serve"), signed as `identifier`.
    QString makeHelper(const QString &name, const QString &identifier, QVariantMap job = {},
                       const SigningIdentity *signer = nullptr)
    {
        // The file is called kLabel whatever the helper is for; `name` only picks the build
        // folder, which keeps several helpers of one test apart.
        const QString helper = root.makeDir(QStringLiteral("/build/") + name) + QLatin1Char('/') + kLabel;
        EXPECT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), helper));
        // An empty job stands for the default one. Its first argument is the bare label, which the
        // installed job replaces with the installed path, and RunAtLoad is false so that the
        // helper stays down until a message for `service` arrives.
        if (job.isEmpty())
            job = {{"Label", kLabel},
                   {"ProgramArguments", QVariantList{kLabel, "--serve", service}},
                   {"MachServices", QVariantMap{{service, true}}},
                   {"RunAtLoad", false}};
        // The info list is the same for all helpers made here; the job, the identifier and the
        // signer are what a test can vary.
        const QVariantMap info{{"CFBundleIdentifier", kLabel},
                               {"SMAuthorizedClients", QVariantList{requirementFor("tarvoapp.Tarvo")}}};
        // Both lists go in before signing. objcopy rewrites the program, so embedding them
        // afterwards would leave a signature that no longer fits the file.
        embed(helper, ".tarvo_info_plist", info);
        embed(helper, ".tarvo_launchd_plist", job);
        SigningIdentity::SignOptions s;
        s.identifier = identifier;
        QString error;
        EXPECT_TRUE((signer ? signer : identity.get())->signCode(helper, s, &error)) << qPrintable(error);
        return helper;
    }

    // "Tarvo.app" in its own folder, carrying `helper` (and its signature,
    // if any); its program is xpc-probe signed as the suite's configurator,
    // as the bundle's program or (asBundle false) on its own. The program's path.
    QString makeApplication(const QString &name, const QString &helper, bool asBundle = true)
    {
        const QString bundle = root.makeDir(QStringLiteral("/Applications/") + name) + QStringLiteral("/Tarvo.app");
        const QString carried = QStringLiteral("Contents/Library/LaunchServices/") + kLabel;
        // Pairs of a path inside the bundle and the file to copy there. The helper's signature
        // lives in a ".codesig" file beside it, so a plain script, which has none, is carried
        // unsigned.
        std::vector<std::pair<QString, QString>> files{{carried, helper}};
        if (QFileInfo::exists(helper + ".codesig"))
            files.push_back({carried + ".codesig", helper + ".codesig"});
        const QVariantMap info{{"SMPrivilegedExecutables", QVariantMap{{kLabel, requirementFor(kLabel)}}}};
        // makeBundle answers with an error text, and an empty one means the bundle was made and
        // signed.
        EXPECT_EQ(blessingtest::makeBundle(*identity, bundle, QStringLiteral(TARVO_XPC_PROBE), "tarvoapp.Tarvo", info,
                                           files),
                  QString());
        const QString program = bundle + QStringLiteral("/Contents/MacOS/xpc-probe");
        // The program leaves the bundle, is signed in a folder of its own and moves back to the
        // same path. The bundle then looks the same, but its program carries a signature made for
        // it alone.
        if (!asBundle) {
            // Signed again as a program of its own, which seals nothing else.
            const QString elsewhere = root.makeDir(QStringLiteral("/Applications/") + name + "/bin") + "/xpc-probe";
            EXPECT_TRUE(QFile::rename(program, elsewhere));
            SigningIdentity::SignOptions s;
            s.identifier = QStringLiteral("tarvoapp.Tarvo");
            s.flags = kSecCodeSignatureRuntime;
            s.entitlements = QVariantMap();
            EXPECT_TRUE(identity->signCode(elsewhere, s));
            EXPECT_TRUE(QFile::rename(elsewhere, program));
            // QFile::rename does not replace an existing file, so the bundle's old signature has
            // to go before the new one can take its name.
            EXPECT_TRUE(QFile::remove(program + ".codesig"));
            EXPECT_TRUE(QFile::rename(elsewhere + ".codesig", program + ".codesig"));
        }
        // The probe is often run as another user, who must be able to reach both the program and
        // the carried helper below the test root.
        clientgrouptest::openFoldersToOthers(root.path(), QFileInfo(program).absolutePath());
        clientgrouptest::openFoldersToOthers(root.path(), bundle + "/Contents/Library/LaunchServices");
        return program;
    }

    // Stores a property list as XML in a named section of the program file, replacing the section
    // if the program already has one.
    static void embed(const QString &program, const char *section, const QVariantMap &list)
    {
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(PropertyList::toXml(list));
        // Closing flushes the list to disk before objcopy reads it. The temporary file itself
        // stays until `file` goes out of scope at the end of the function.
        file.close();
        const QString name = QString::fromLatin1(section);
        QProcess objcopy;
        // The section flags leave out "alloc", so the list is kept in the file but not loaded into
        // memory when the program runs.
        objcopy.start(QStringLiteral(TARVO_OBJCOPY),
                      {"--remove-section=" + name, "--add-section=" + name + "=" + file.fileName(),
                       "--set-section-flags=" + name + "=contents,readonly", program});
        // A failed assertion returns from embed only; the test is marked as failed, but makeHelper
        // goes on to sign the program.
        ASSERT_TRUE(objcopy.waitForFinished(60000));
        ASSERT_EQ(objcopy.exitCode(), 0) << objcopy.readAllStandardError().toStdString();
    }

    // What a refused blessing must leave as it was.
    QStringList installedFiles() const
    {
        // Lists names, not contents, and does not descend into subfolders. Hidden and system
        // entries are included so that a leftover staging file shows up.
        QStringList files;
        for (const QString &folder : {QStringLiteral("/Library/PrivilegedHelperTools"),
                                      QStringLiteral("/Library/LaunchDaemons"), QStringLiteral("/var/db/launchd")})
            for (const QString &name : QDir(sysPath(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                                       | QDir::Hidden | QDir::System))
                files.append(folder + QLatin1Char('/') + name);
        // The folder counts as an entry of its own, so a refusal that merely created it empty
        // would still change the list.
        if (QFileInfo::exists(sysPath(QStringLiteral("/Library/PrivilegedHelperTools"))))
            files.append(QStringLiteral("/Library/PrivilegedHelperTools/"));
        return files;
    }

    // The root's own users (the host knows none of them) and its password
    // check, as an install by root and the demo make them: the root's
    // checker tests a password against the root's /etc/shadow.
    gid_t giveRootUsers(const QList<rootusers::User> &users)
    {
        const gid_t clients = rootusers::giveRootUsers(root.path(), users);
        // PasswordCheckWait looks for a running checker by this same path, so the two must be kept
        // in step.
        const QString checker = root.makeDir(QStringLiteral("/usr/libexec/tarvo")) + "/tarvo-checkpassword";
        EXPECT_TRUE(QFile::copy(QStringLiteral(TARVO_CHECKPASSWORD), checker));
        // With expose_authtok, pam_exec passes the password to the checker on standard input and
        // takes its exit status as the verdict. The account step accepts whoever got that far.
        root.writeFile(QStringLiteral("/etc/pam.d/tarvo"),
                       "auth required pam_exec.so quiet stdout expose_authtok " + QFile::encodeName(checker)
                           + "\naccount required pam_permit.so\n");
        return clients;
    }

    // Gives the probe's process the user and group to run as. Both are captured by value because
    // the function object outlives this call.
    static std::function<void(QProcess &)> as(uid_t uid, gid_t gid)
    {
        return [uid, gid](QProcess &p) { rootusers::runAs(p, uid, gid); };
    }

    std::unique_ptr<SigningIdentity> identity;
    // Eight hex digits of a fresh UUID, as in test.bless.1f3a9c02, give each test a service name
    // of its own.
    const QString service = QStringLiteral("test.bless.") + QUuid::createUuid().toString(QUuid::Id128).left(8);
};

TEST_F(Blessing, TheHelperTheApplicationCarriesIsInstalledWithItsOwnJobAndStartedOnDemand)
{
    startLaunchd();
    const QString program = makeApplication("Tarvo", makeHelper("helper", kLabel));
    // The probe runs as the user who runs this test, and no password is given.
    EXPECT_EQ(blessingtest::askToBless(program, kLabel, {}), QString());

    const QString installed = sysPath("/Library/PrivilegedHelperTools/" + kLabel);
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    EXPECT_EQ(QFileInfo(installed).ownerId(), ::geteuid());
    // The installed signature must be the carried one byte for byte, which shows that installing
    // copies it and does not sign anew.
    QFile carried(sysPath("/build/helper/" + kLabel + ".codesig"));
    QFile signature(installed + ".codesig");
    ASSERT_TRUE(carried.open(QIODevice::ReadOnly) && signature.open(QIODevice::ReadOnly));
    EXPECT_EQ(signature.readAll(), carried.readAll());
    const auto job = PropertyList::readFile(sysPath("/Library/LaunchDaemons/" + kLabel + ".plist"));
    ASSERT_TRUE(job);
    // The embedded job has no Program and only the bare label as its first argument. After the
    // install both name /Library/PrivilegedHelperTools/tarvoapp.pf.helper, written as seen from
    // inside the root, without the test root's own path.
    EXPECT_EQ(job->toMap().value("Program").toString(), "/Library/PrivilegedHelperTools/" + kLabel);
    EXPECT_EQ(job->toMap().value("ProgramArguments").toList().value(0).toString(),
              "/Library/PrivilegedHelperTools/" + kLabel);
    EXPECT_EQ(job->toMap().value("MachServices").toMap().keys(), QStringList{service});
    // A dash is the pid of a job that launchd knows but is not running; an empty string, as the
    // refusal test expects, is that of a label it does not know.
    EXPECT_EQ(pidOf(kLabel), QStringLiteral("-"));
    // Nothing of the staging is left.
    EXPECT_EQ(QDir(sysPath("/Library/PrivilegedHelperTools")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                                         | QDir::Hidden),
              QStringList({kLabel, kLabel + ".codesig"}));

    // No helper process exists yet. The first message sent on this connection is what makes
    // launchd start it.
    auto client = XPCConnection::create(service, XPCConnection::Privileged);
    client->setRemoteObjectInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
    client->resume();
    bool answered = false;
    // The synchronous proxy returns after the reply or the error handler has run, so `answered`
    // can be read on the next line and may be captured by reference.
    client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([](const XPCError &) {})
        ->echoBool(true, [&](bool v) { answered = v; });
    EXPECT_TRUE(answered);
    EXPECT_GT(pidOf(kLabel).toInt(), 0);
    client->invalidate();

    // Blessing again replaces the running helper.
    EXPECT_EQ(blessingtest::askToBless(program, kLabel, {}), QString());
    // The pid was above zero just before, so the dash shows that the old process is gone and the
    // new job is waiting for demand again.
    EXPECT_EQ(pidOf(kLabel), QStringLiteral("-"));
}

TEST_F(Blessing, OnlyTheSignedHelperOfTheSuitesApplicationIsBlessedAndARefusalWritesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "requests of other users are made as root";
    // An administrator of the root who is not root, in a client program,
    // with their own password: everything but the program is right.
    const rootusers::User admin{"tarvo-test-admin", rootusers::unknownUid(47000), true, "the admin's own"};
    const gid_t clients = giveRootUsers({admin});
    ASSERT_NE(clients, gid_t(0));
    const QString log = root.makeDir(QStringLiteral("/var/log")) + QStringLiteral("/launchd.log");
    // Set only around the start, so that launchd inherits it while the probes started later do
    // not.
    qputenv("TARVO_LOG_FILE", QFile::encodeName(log));
    startLaunchd();
    qunsetenv("TARVO_LOG_FILE");
    // The script writes this file if it is ever run. It serves as the requested program, as the
    // carried helper and as the program of a relabelled job, so one check at the end covers all
    // three.
    const QString ran = sysPath("/tmp/ran-as-root");
    const QString script = root.writeFile("/tmp/evil.sh", QStringLiteral("#!/bin/sh\nid -u > %1\n").arg(ran).toUtf8());
    // Others need read and execute permission, or the script could fail to run for that reason
    // alone and the check on its output would prove nothing.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    SigningIdentity::Options o;
    // Same team as the suite's identity, but its anchor is not added to the trust store, so trust
    // is what sets its signatures apart.
    o.teamIdentifier = kTeam;
    const auto untrusted = SigningIdentity::create(o);
    ASSERT_TRUE(untrusted);
    // Used by the first two cases, where the application is in order and the request itself is
    // what is wrong.
    const QString genuine = makeApplication("genuine", makeHelper("genuine", kLabel));

    // Each `ask` builds its application when its case runs. That happens after `before` is taken,
    // but the builds go to /build and /Applications, which installedFiles() does not list.
    const struct {
        const char *name;
        std::function<QString()> ask;
        const char *refusal;   // what launchd's answer holds
    } cases[] = {
        {"a request naming a program of the caller's and a job to run at load",
         [&] {
             // Sends a raw selector with its own arguments in place of the usual request. Its
             // expected answer is just "[", the mark by which the log check further down tells it
             // from the refusals launchd writes itself.
             return blessingtest::askToBless(
                 genuine, kLabel, {}, as(admin.uid, clients),
                 QStringLiteral("blessHelperWithLabel:executablePath:jobDictionary:reply:"),
                 {kLabel, script, QVariantMap{{"Label", kLabel}, {"RunAtLoad", true}}});
         },
         "["},
        {"a label that leaves the helpers' folder",
         [&] { return blessingtest::askToBless(genuine, "../escape", admin.password, as(admin.uid, clients)); },
         "invalid label"},
        {"a program that is not signed",
         [&] {
             // The application is built complete and only the program's signature file is removed,
             // so the helper it carries is still properly signed.
             const QString program = makeApplication("unsigned", makeHelper("unsigned", kLabel));
             QFile::remove(program + ".codesig");
             return blessingtest::askToBless(program, kLabel, admin.password, as(admin.uid, clients));
         },
         "the asking process is not the suite's"},
        {"a suite program signed on its own, outside its bundle's seal",
         [&] {
             return blessingtest::askToBless(makeApplication("loose", makeHelper("loose", kLabel), false), kLabel,
                                             admin.password, as(admin.uid, clients));
         },
         "is not the signed program of an application bundle"},
        {"a script carried as the helper",
         [&] {
             return blessingtest::askToBless(makeApplication("script", script), kLabel, admin.password,
                                             as(admin.uid, clients));
         },
         "is not signed"},
        {"a helper signed by an anchor the root does not trust",
         [&] {
             return blessingtest::askToBless(
                 makeApplication("untrusted", makeHelper("untrusted", kLabel, {}, &*untrusted)), kLabel,
                 admin.password, as(admin.uid, clients));
         },
         "is not signed by an anchor this system trusts"},
        {"a helper signed as another program",
         [&] {
             // Team and anchor are right here; only the identifier differs from kLabel, and the
             // answer has to quote the one found.
             return blessingtest::askToBless(makeApplication("other", makeHelper("other", "tarvoapp.Tarvo")), kLabel,
                                             admin.password, as(admin.uid, clients));
         },
         "is signed as \"tarvoapp.Tarvo\""},
        {"a helper whose job is another label's, run at load",
         [&] {
             // The helper is signed correctly as kLabel, which leaves the label inside its
             // embedded job as the mismatch.
             const QVariantMap job{{"Label", "evil"}, {"ProgramArguments", QVariantList{script}}, {"RunAtLoad", true}};
             return blessingtest::askToBless(makeApplication("relabelled", makeHelper("relabelled", kLabel, job)),
                                             kLabel, admin.password, as(admin.uid, clients));
         },
         "launchd property list is not labelled"},
    };
    const QStringList before = installedFiles();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString answer = c.ask();
        // An accepted request answers with an empty string, which cannot contain any of these
        // texts, so a blessing by mistake fails here too.
        EXPECT_TRUE(answer.contains(QLatin1String(c.refusal))) << answer.toStdString();
        EXPECT_EQ(installedFiles(), before);
        EXPECT_EQ(pidOf(kLabel), QString());
    }
    EXPECT_FALSE(QFileInfo::exists(ran));
    // Each refusal is in the log with its reason.
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Narrowed to blessing lines for this user, so that other messages in launchd's log do not
    // count.
    const QStringList refusals = QString::fromUtf8(file.readAll())
                                     .split(QLatin1Char('\n'))
                                     .filter(QStringLiteral("launchd: blessing of "))
                                     .filter(QStringLiteral(" for user %1 ").arg(admin.uid));
    qsizetype refusedByLaunchd = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (QLatin1String(c.refusal) == QLatin1String("["))
            continue;   // a request launchd no longer knows, refused by the connection
        ++refusedByLaunchd;
        EXPECT_FALSE(refusals.filter(QLatin1String(c.refusal)).isEmpty()) << refusals.join('\n').toStdString();
    }
    // Of the eight cases one is turned away by the connection, so seven refusals must be logged:
    // no refusal missing and none logged twice.
    EXPECT_EQ(refusals.filter(QStringLiteral(" refused: ")).size(), refusedByLaunchd);
}

TEST_F(Blessing, AnAdministratorBlessesWithTheirOwnPasswordCheckedByLaunchdAndAnyoneElseIsToldWhyNot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "requests of other users are made as root";
    const rootusers::User admin{"tarvo-test-admin", rootusers::unknownUid(47000), true, "the admin's own"};
    const rootusers::User nobody{"nobody", 65534, false, "nobody's own"};
    const gid_t clients = giveRootUsers({admin, nobody});
    ASSERT_NE(clients, gid_t(0));
    startLaunchd();
    const QString program = makeApplication("Tarvo", makeHelper("helper", kLabel));
    // A wrong password and another user's password must get this same answer.
    const QString notAccepted = QStringLiteral("Operation not permitted: the password of user %1 was not accepted")
                                    .arg(admin.uid);
    // User and group are separate so that the administrator can also ask from outside the client
    // group; that case uses the user's own number as the group. `who` refers to the two users
    // above, which outlive the table.
    const struct {
        const char *name;
        const rootusers::User &who;
        gid_t group;
        QByteArray password;
        QString answer;
    } cases[] = {
        {"a user who is not an administrator, with their password", nobody, clients, nobody.password,
         "Operation not permitted: user 65534 is neither root nor an administrator"},
        {"an administrator outside a client program", admin, admin.uid, admin.password,
         QStringLiteral("Operation not permitted: its effective group %1 is not").arg(admin.uid)},
        {"an administrator without a password", admin, clients, {},
         "Operation not permitted: no administrator's password came with the request"},
        {"an administrator with a wrong password", admin, clients, "wrong", notAccepted},
        {"an administrator with another user's password", admin, clients, nobody.password, notAccepted},
    };
    const QStringList before = installedFiles();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString answer = blessingtest::askToBless(program, kLabel, c.password, as(c.who.uid, c.group));
        // Only the start is compared, as an answer may go on with further detail after the
        // expected text.
        EXPECT_TRUE(answer.startsWith(c.answer)) << answer.toStdString();
        // These are final refusals. None may be reported as a check that was left undecided, which
        // is a separate outcome tested in PasswordCheckWait.
        EXPECT_FALSE(HelperBlessing::isPasswordNotChecked(answer)) << answer.toStdString();
        EXPECT_EQ(installedFiles(), before);
    }
    // Comes after the five refusals on purpose: earlier wrong passwords must not keep the right
    // one from being accepted.
    EXPECT_EQ(blessingtest::askToBless(program, kLabel, admin.password, as(admin.uid, clients)), QString());
    EXPECT_TRUE(QFileInfo::exists(sysPath("/Library/PrivilegedHelperTools/" + kLabel)));
    EXPECT_EQ(pidOf(kLabel), QStringLiteral("-"));
}

// A user's password checks, however long they take, hold up nobody else:
// another user's request and a service's start on demand are served while
// one waits, and launchd gives one up at its limit.
class PasswordCheckWait : public Blessing {
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp before the base fixture builds anything, and gtest then
        // leaves out the test body as well.
        if (geteuid() != 0)
            GTEST_SKIP() << "requests of other users are made as root";
        Blessing::SetUp();
        clients = giveRootUsers({admin});
        ASSERT_NE(clients, gid_t(0));
        // Written before the start so that launchd finds the job among its daemons when it comes
        // up. The job runs this test program as an ordinary service that has nothing to do with
        // blessing.
        writeJob(QStringLiteral("/Library/LaunchDaemons/test.ondemand.plist"),
                 {{"Label", "test.ondemand"},
                  {"ProgramArguments", QVariantList{QCoreApplication::applicationFilePath(), "--serve", onDemand}},
                  {"MachServices", QVariantMap{{onDemand, true}}}});
        startLaunchd();
        program = makeApplication("Tarvo", makeHelper("helper", kLabel));
    }

    // The root's password checker running, or 0.
    pid_t checkerProcess() const
    {
        // /proc shows the resolved path of an executable, so the checker's path is resolved too; a
        // symbolic link anywhere in the root's path would otherwise prevent a match.
        const QString checker = QFileInfo(sysPath("/usr/libexec/tarvo/tarvo-checkpassword")).canonicalFilePath();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool ok = false;
            // Entries that are not numbers, such as "self", fail the conversion and are passed
            // over. A process that ends during the scan has no link target left to read and so
            // does not match either.
            const pid_t pid = pid_t(entry.toInt(&ok));
            if (ok && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget() == checker)
                return pid;
        }
        return 0;
    }

    // The probe's answers so far.
    static void readAnswers(QProcess &probe, QStringList &answers)
    {
        // Reads complete lines only, leaving a half-written one for the next call. Lines that hold
        // no answer are dropped, and answers are appended in the order they arrived, which the
        // tests rely on.
        while (probe.canReadLine())
            if (const auto answer = blessingtest::answerOf(probe.readLine()))
                answers.append(*answer);
    }

    const rootusers::User admin{"tarvo-test-admin", rootusers::unknownUid(47000), true, "the admin's own"};
    const QString onDemand = QStringLiteral("test.ondemand.") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    gid_t clients = 0;
    QString program;
};

TEST_F(PasswordCheckWait, AStoppedCheckerHoldsUpNoOtherRequestAndIsGivenUpAtTheLimit)
{
    // The checker launchd starts finds the user's turn taken, and is stopped
    // while it waits for it.
    rootusers::HeldCheckerTurn turn(root.path(), admin.uid);
    ASSERT_TRUE(turn.isHeld());
    QProcess probe;
    blessingtest::startBlessings(probe, program, kLabel, {admin.password}, as(admin.uid, clients));
    pid_t checker = 0;
    ASSERT_TRUE(eventually([&] { return (checker = checkerProcess()) > 0; }));
    // SIGSTOP cannot be caught or ignored. It has to come before the turn is released, or the
    // checker could take the turn and finish before the signal reached it.
    ASSERT_EQ(::kill(checker, SIGSTOP), 0);
    turn.release();

    // One connection asks launchd itself for something else, the other sends the first message to
    // a service that launchd must start on demand. Both go out while the checker is stopped.
    std::shared_ptr<XPCConnection> launchd, service;
    AwaitedAnswer<QString> folders, echo;
    sendingProxy<LaunchdControlProtocol>(LaunchdControlProtocol::serviceName(), launchd, folders.failure())
        ->prepareFoldersOfUserWithReply(folders.reply());
    sendingProxy<XTestServiceProtocol>(onDemand, service, echo.failure())->echoString("started", echo.reply());
    ASSERT_TRUE(eventually([&] { return folders.arrived() && echo.arrived(); }));
    EXPECT_EQ(folders.value(), QString());
    EXPECT_EQ(echo.value(), QStringLiteral("started"));
    // The probe still waits without an answer, so the two replies above came during the password
    // check and not after it.
    EXPECT_EQ(probe.state(), QProcess::Running);
    EXPECT_FALSE(probe.canReadLine());
    launchd->invalidate();
    service->invalidate();

    // The stopped checker is not continued by the test, so the probe can finish only because
    // launchd gives the check up; that has to happen within these 30 seconds.
    ASSERT_TRUE(probe.waitForFinished(30000));
    QStringList answers;
    readAnswers(probe, answers);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers[0].startsWith(
        QStringLiteral("Operation not permitted: the password of user %1 could not be checked within").arg(admin.uid)))
        << answers[0].toStdString();
    EXPECT_TRUE(HelperBlessing::isPasswordNotChecked(answers[0]));
    // A process that has ended but was not collected keeps its /proc entry, so the entry's absence
    // shows the stopped checker was both ended and reaped.
    EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(checker)); }));
    EXPECT_FALSE(QFileInfo::exists(sysPath("/Library/PrivilegedHelperTools/" + kLabel)));

    // A checker of the user's own, stopped while it holds the turn (held
    // here) for longer than the checker launchd starts waits for it: the
    // right password is told as not checked, never as not accepted.
    rootusers::HeldCheckerTurn own(root.path(), admin.uid);
    ASSERT_TRUE(own.isHeld());
    // The turn stays held for the whole of this call, so the checker ends its own wait without
    // having compared the password.
    const QString unchecked = blessingtest::askToBless(program, kLabel, admin.password, as(admin.uid, clients));
    EXPECT_EQ(unchecked, QStringLiteral("Operation not permitted: the password of user %1 could not be checked (it was "
                                        "not found wrong); try again")
                             .arg(admin.uid));
    EXPECT_TRUE(HelperBlessing::isPasswordNotChecked(unchecked));
    EXPECT_FALSE(QFileInfo::exists(sysPath("/Library/PrivilegedHelperTools/" + kLabel)));
    // Released before the last request, which would otherwise meet the same held turn and get the
    // same answer.
    own.release();

    // The user's next check is not held up by the ones given up.
    EXPECT_EQ(blessingtest::askToBless(program, kLabel, admin.password, as(admin.uid, clients)), QString());
}

TEST_F(PasswordCheckWait, PasswordsPipelinedOnOneConnectionAreBoundedAndHoldUpNobodyElse)
{
    // Wrong ones, but for the last that is checked, which waits its turn.
    QList<QByteArray> passwords(10, QByteArrayLiteral("wrong"));
    // Guards the numbers below: the limit must be under ten, or no password would be surplus and
    // the index on the next line could fall outside the list.
    ASSERT_LT(PasswordChecks::kMaxPendingPerUser, passwords.size());
    // Were the limit 4, passwords 0 to 2 would be wrong, number 3 right, and the six after it
    // surplus.
    passwords[PasswordChecks::kMaxPendingPerUser - 1] = admin.password;
    const QString notAccepted = QStringLiteral("Operation not permitted: the password of user %1 was not accepted")
                                    .arg(admin.uid);
    const QString refused = QStringLiteral("Operation not permitted: %1 password checks of user %2 are waiting")
                                .arg(PasswordChecks::kMaxPendingPerUser)
                                .arg(admin.uid);
    // The first check waits for the user's turn, held here for a moment,
    // so the order of the answers says who waited for whom.
    rootusers::HeldCheckerTurn turn(root.path(), admin.uid);
    ASSERT_TRUE(turn.isHeld());
    QProcess probe;
    blessingtest::startBlessings(probe, program, kLabel, passwords, as(admin.uid, clients));
    QStringList answers;
    // No check can finish while the turn is held, so the first answers to arrive have to be
    // refusals of surplus requests.
    ASSERT_TRUE(eventually([&] {
        readAnswers(probe, answers);
        return !answers.isEmpty();
    }));

    std::shared_ptr<XPCConnection> launchd;
    AwaitedAnswer<QString> folders;
    sendingProxy<LaunchdControlProtocol>(LaunchdControlProtocol::serviceName(), launchd, folders.failure())
        ->prepareFoldersOfUserWithReply(folders.reply());
    ASSERT_TRUE(eventually([&] { return folders.arrived(); }));
    EXPECT_EQ(folders.value(), QString());
    readAnswers(probe, answers);
    // Both sizes are equal only if each answer so far is the "are waiting" refusal; a verdict on a
    // password at this point would mean a check had not waited for the turn.
    EXPECT_EQ(answers.filter(refused).size(), answers.size()) << answers.join('\n').toStdString();
    turn.release();
    launchd->invalidate();

    ASSERT_TRUE(probe.waitForFinished(60000));
    readAnswers(probe, answers);
    ASSERT_EQ(answers.size(), passwords.size()) << answers.join('\n').toStdString();
    // With a limit of 4 the ten answers would split into three passwords not accepted, six refused
    // as surplus and one success.
    EXPECT_EQ(answers.filter(notAccepted).size(), PasswordChecks::kMaxPendingPerUser - 1);
    EXPECT_EQ(answers.filter(refused).size(), passwords.size() - PasswordChecks::kMaxPendingPerUser);
    // The extras were refused at once, not after the checks before them.
    EXPECT_EQ(answers.last(), QString()) << answers.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(sysPath("/Library/PrivilegedHelperTools/" + kLabel)));
}

TEST_F(LaunchdTest, LoginItemOfTheApplicationBundleStartsAtLogin)
{
    // "Tarvo Menulet.app" carrying the launcher as its login item.
    const QString app = QStringLiteral("/Applications/Tarvo Menulet.app");
    const QString item = app + QStringLiteral("/Contents/Library/LoginItems/Tarvo Launcher.app");
    root.writeFile(app + "/Contents/Info.plist",
                   PropertyList::toXml(QVariantMap{{"CFBundleIdentifier", "tarvoapp.Tarvo-Menulet"},
                                                   {"CFBundleExecutable", "Tarvo"}}));
    root.writeFile(app + "/Contents/MacOS/Tarvo", "");
    // The item is enabled by this bundle identifier, not by its folder or program name, which
    // differ from it.
    root.writeFile(item + "/Contents/Info.plist",
                   PropertyList::toXml(QVariantMap{{"CFBundleIdentifier", "tarvoapp.TarvoLauncher"},
                                                   {"CFBundleExecutable", "TarvoLauncher"}}));
    // Each start appends one line, so the number of lines in the file counts the starts.
    const QString launcher = root.writeFile(
        item + "/Contents/MacOS/TarvoLauncher",
        QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(sysPath("/tmp/launcher")).toUtf8());
    // The script must be executable by its owner, the user whose session is reported below.
    QFile::setPermissions(launcher, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    startLaunchd();

    const auto bundle = Bundle::atPath(sysPath(app));
    ASSERT_TRUE(bundle);
    QString error;
    // An identifier that no login item of the bundle carries has to be refused, not stored.
    EXPECT_FALSE(ServiceManagement::setLoginItemEnabled(*bundle, "tarvoapp.Unknown", true, &error));
    EXPECT_TRUE(ServiceManagement::setLoginItemEnabled(*bundle, "tarvoapp.TarvoLauncher", true, &error))
        << qPrintable(error);

    std::shared_ptr<XPCConnection> keep;
    // Enabling the item is followed by reporting a session start for this user, the event at which
    // it should be launched.
    control(keep)->userSessionDidStart(uint32_t(getuid()), [&](QString e) { error = e; });
    EXPECT_EQ(error, QString());
    // Exactly one line: the item must have started, and not a second time by the moment it is
    // seen.
    ASSERT_TRUE(eventually([&] { return linesIn("/tmp/launcher") == 1; }));
    keep->invalidate();

    EXPECT_TRUE(ServiceManagement::setLoginItemEnabled(*bundle, "tarvoapp.TarvoLauncher", false, &error));
    const auto items = PropertyList::readFile(sysPath("/var/db/launchd/loginitems.plist"));
    ASSERT_TRUE(items);
    // The stored list maps a user id, written as text, to that user's items. An absent user and
    // one with no items left both read as an empty map, so either form passes.
    EXPECT_TRUE(items->toMap().value(QString::number(getuid())).toMap().isEmpty());
}

} // namespace

// Uses the requirement fixture for its root only; no signed caller takes part, and launchd is not
// running.
TEST_F(BlessRequirements, ACarriedHelperMustBeThereAndCarryItsLaunchdJob)
{
    AuthorizationRef empty;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &empty), errAuthorizationSuccess);
    // The application is nothing but this list, which is enough for Bundle::atPath to open it.
    root.writeFile("/Applications/Tarvo.app/Contents/Info.plist",
                   PropertyList::toXml(QVariantMap{{"CFBundleIdentifier", "tarvoapp.Tarvo"}}));
    const auto app = Bundle::atPath(sysPath("/Applications/Tarvo.app"));
    ASSERT_TRUE(app);
    const struct {
        const char *name;
        QString label;
        bool carry; // put a plain program (no embedded lists) at the label
        const char *expected;
    } cases[] = {
        {"missing helper", kLabel, false, "cannot be read"},
        {"helper without embedded lists", kLabel, true, "cannot be read"},
        {"label leaving the folder", QStringLiteral("../x"), false, "Invalid helper label"},
        {"empty label", QString(), false, "Invalid helper label"},
    };
    // The order matters: the program copied for the second case stays in the root, so "missing
    // helper" has to run before it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // For the empty label this names the folder itself, which is harmless because that case
        // puts nothing there.
        const QString carried = sysPath("/Applications/Tarvo.app/Contents/Library/LaunchServices/") + c.label;
        if (c.carry) {
            QDir().mkpath(QFileInfo(carried).absolutePath());
            QFile::remove(carried);
            ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), carried));
        }
        QString error;
        // The authorization holds no right, yet the errors expected are about the label or the
        // helper, so those must be looked at before the right is.
        EXPECT_FALSE(ServiceManagement::blessCarriedHelper(*app, c.label, empty, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << qPrintable(error);
    }
    QString error;
    // Launchd's system domain is the one SMJobBless works in, so the user domain must be turned
    // down by name before the label matters.
    EXPECT_FALSE(SMJobBless(QStringLiteral("kSMDomainUserLaunchd"), kLabel, empty, &error));
    EXPECT_TRUE(error.contains("Unknown launchd domain"));
    EXPECT_FALSE(QFile::exists(sysPath("/Library/PrivilegedHelperTools/" + kLabel)));
}
