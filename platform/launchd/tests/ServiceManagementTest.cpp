#include "LaunchdFixture.h"
#include "platform/launchd/ServiceManagement.h"
#include "platform/auth/tests/RootUsersFixture.h"
#include "platform/codesign/SigningIdentity.h"
#include "platform/xpc/tests/TestProtocols.h"
#include "platform/codesign/TrustStore.h"
#include "platform/foundation/Bundle.h"

#include <QDir>
#include <QUuid>

namespace {

using namespace launchdtest;

const QString kLabel = QStringLiteral("tarvoapp.pf.helper");
const QString kTeam = QStringLiteral("A1B2C3D4E5");

QString requirementFor(const QString &identifier)
{
    return QStringLiteral("anchor apple generic and identifier \"%1\" and certificate leaf[subject.OU] = %2")
        .arg(identifier, kTeam);
}

class BlessRequirements : public ::testing::Test {
protected:
    void SetUp() override
    {
        SigningIdentity::Options o;
        o.teamIdentifier = kTeam;
        QString error;
        auto id = SigningIdentity::create(o, &error);
        ASSERT_TRUE(id) << qPrintable(error);
        identity = std::make_unique<SigningIdentity>(*id);
        ASSERT_TRUE(TrustStore::addAnchor(identity->anchor(), &error)) << qPrintable(error);
        caller = {program("Tarvo", "tarvoapp.Tarvo"),
                  {{"SMPrivilegedExecutables", QVariantMap{{kLabel, requirementFor(kLabel)}}}},
                  {}};
        helper = {program(kLabel, kLabel),
                  {{"SMAuthorizedClients", QVariantList{requirementFor("tarvoapp.Tarvo-Menulet"),
                                                        requirementFor("tarvoapp.Tarvo")}}},
                  {{"Label", kLabel}}};
    }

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

    TestRoot root;
    std::unique_ptr<SigningIdentity> identity;
    ServiceManagement::Program caller;
    ServiceManagement::Program helper;
};

TEST_F(BlessRequirements, BothSidesMustSatisfyTheOther)
{
    QString error;
    EXPECT_TRUE(ServiceManagement::checkBlessRequirements(caller, kLabel, helper, &error)) << qPrintable(error);

    struct Case {
        const char *name;
        std::function<void(ServiceManagement::Program &c, ServiceManagement::Program &h)> change;
    } cases[] = {
        {"caller with another identifier",
         [&](auto &c, auto &) { c.executablePath = program("Other", "tarvoapp.Other"); }},
        {"helper names no clients", [](auto &, auto &h) { h.info.remove("SMAuthorizedClients"); }},
        {"caller expects another helper",
         [](auto &c, auto &) {
             c.info = {{"SMPrivilegedExecutables", QVariantMap{{kLabel, requirementFor("tarvoapp.other.helper")}}}};
         }},
        {"caller lists nothing for the label", [](auto &c, auto &) { c.info.clear(); }},
        {"helper changed after signing",
         [](auto &, auto &h) {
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
        auto callerCopy = caller;
        auto helperCopy = helper;
        // Each case works on fresh signed copies.
        callerCopy.executablePath = program(QStringLiteral("Tarvo-") + QUuid::createUuid().toString(QUuid::Id128),
                                            "tarvoapp.Tarvo");
        helperCopy.executablePath = program(QStringLiteral("helper-") + QUuid::createUuid().toString(QUuid::Id128),
                                            kLabel);
        c.change(callerCopy, helperCopy);
        QString why;
        EXPECT_FALSE(ServiceManagement::checkBlessRequirements(callerCopy, kLabel, helperCopy, &why));
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST_F(BlessRequirements, NoBlessingWithoutTheRight)
{
    QString error;
    EXPECT_FALSE(ServiceManagement::blessHelper(caller, kLabel, helper, nullptr, &error));
    EXPECT_TRUE(error.contains(kSMRightBlessPrivilegedHelper));
    AuthorizationRef empty;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &empty), errAuthorizationSuccess);
    EXPECT_FALSE(ServiceManagement::blessHelper(caller, kLabel, helper, empty, &error));
    EXPECT_FALSE(QFile::exists(sysPath("/Library/PrivilegedHelperTools/" + kLabel)));
}

TEST_F(LaunchdTest, BlessedHelperIsInstalledLoadedAndStartedOnDemand)
{
    startLaunchd();
    const QString service = QStringLiteral("test.bless.") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QVariantMap embedded{{"Label", kLabel},
                               {"ProgramArguments", QVariantList{"tarvoapp.pf.helper", "--serve", service}},
                               {"MachServices", QVariantMap{{service, true}}},
                               {"RunAtLoad", false}};
    // The carried helper, with its detached signature beside it.
    const QString carried = root.makeDir("/Applications/Tarvo.app/Contents/Library/LaunchServices") + "/" + kLabel;
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), carried));
    root.writeFile("/Applications/Tarvo.app/Contents/Library/LaunchServices/" + kLabel + ".codesig", "signature");
    std::shared_ptr<XPCConnection> keep;
    auto launchd = control(keep);
    QString error = QStringLiteral("no reply");
    launchd->blessHelperWithLabel(kLabel, carried, embedded, [&](QString e) { error = e; });
    EXPECT_EQ(error, QString());
    QFile signature(sysPath("/Library/PrivilegedHelperTools/" + kLabel + ".codesig"));
    ASSERT_TRUE(signature.open(QIODevice::ReadOnly));
    EXPECT_EQ(signature.readAll(), "signature");

    const QString installed = sysPath("/Library/PrivilegedHelperTools/" + kLabel);
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    const auto job = PropertyList::readFile(sysPath("/Library/LaunchDaemons/" + kLabel + ".plist"));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->toMap().value("Program").toString(), "/Library/PrivilegedHelperTools/" + kLabel);
    EXPECT_EQ(job->toMap().value("ProgramArguments").toList().value(0).toString(),
              "/Library/PrivilegedHelperTools/" + kLabel);
    EXPECT_EQ(pidOf(kLabel), QStringLiteral("-"));

    auto client = XPCConnection::create(service, XPCConnection::Privileged);
    client->setRemoteObjectInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
    client->resume();
    bool answered = false;
    client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([](const XPCError &) {})
        ->echoBool(true, [&](bool v) { answered = v; });
    EXPECT_TRUE(answered);
    EXPECT_GT(pidOf(kLabel).toInt(), 0);
    client->invalidate();

    // Blessing again replaces the running helper.
    launchd->blessHelperWithLabel(kLabel, QCoreApplication::applicationFilePath(), embedded,
                                  [&](QString e) { error = e; });
    EXPECT_EQ(error, QString());
    EXPECT_EQ(pidOf(kLabel), QStringLiteral("-"));

    launchd->blessHelperWithLabel(QStringLiteral("../escape"), QCoreApplication::applicationFilePath(), embedded,
                                  [&](QString e) { error = e; });
    EXPECT_FALSE(error.isEmpty());
    keep->invalidate();
}

TEST_F(LaunchdTest, AnAdministratorOfTheRootBlessesAndAnyoneElseIsToldWhyNot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "requests of other users are made as root";
    // Users of the root only: the host knows neither.
    const rootusers::User admin{"tarvo-test-admin", rootusers::unknownUid(47000), true, {}};
    const rootusers::User user{"tarvo-test-user", rootusers::unknownUid(admin.uid + 1), false, {}};
    const gid_t clients = rootusers::giveRootUsers(root.path(), {admin, user});
    ASSERT_NE(clients, gid_t(0));
    startLaunchd();
    // The carried helper: this program, where the others may read it.
    const QString carried = root.makeDir("/Applications/Tarvo.app/Contents/Library/LaunchServices") + "/" + kLabel;
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), carried));
    clientgrouptest::openFoldersToOthers(root.path(), QFileInfo(carried).absolutePath());
    const QString installed = sysPath("/Library/PrivilegedHelperTools/" + kLabel);

    const struct {
        const char *name;
        uid_t uid;
        gid_t gid;
        const char *answer;   // the start of launchd's answer
    } cases[] = {
        {"a user who is not an administrator", user.uid, clients,
         "Operation not permitted: user %1 is neither root nor an administrator"},
        {"an administrator outside a client program", admin.uid, admin.uid,
         "Operation not permitted: its effective group"},
        {"an administrator in a client program", admin.uid, clients, "installed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess request;
        rootusers::runAs(request, c.uid, c.gid);
        request.start(QCoreApplication::applicationFilePath(), {"--bless", kLabel, carried});
        ASSERT_TRUE(request.waitForFinished(60000));
        const QString answer = QString::fromUtf8(request.readAllStandardOutput());
        EXPECT_TRUE(answer.startsWith(QString::fromLatin1(c.answer).replace(QStringLiteral("%1"), QString::number(c.uid))))
            << answer.toStdString();
        EXPECT_EQ(QFileInfo::exists(installed), answer == QLatin1String("installed"));
    }
    EXPECT_EQ(pidOf(kLabel), QStringLiteral("-"));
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
    root.writeFile(item + "/Contents/Info.plist",
                   PropertyList::toXml(QVariantMap{{"CFBundleIdentifier", "tarvoapp.TarvoLauncher"},
                                                   {"CFBundleExecutable", "TarvoLauncher"}}));
    const QString launcher = root.writeFile(
        item + "/Contents/MacOS/TarvoLauncher",
        QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(sysPath("/tmp/launcher")).toUtf8());
    QFile::setPermissions(launcher, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    startLaunchd();

    const auto bundle = Bundle::atPath(sysPath(app));
    ASSERT_TRUE(bundle);
    QString error;
    EXPECT_FALSE(ServiceManagement::setLoginItemEnabled(*bundle, "tarvoapp.Unknown", true, &error));
    EXPECT_TRUE(ServiceManagement::setLoginItemEnabled(*bundle, "tarvoapp.TarvoLauncher", true, &error))
        << qPrintable(error);

    std::shared_ptr<XPCConnection> keep;
    control(keep)->userSessionDidStart(uint32_t(getuid()), [&](QString e) { error = e; });
    EXPECT_EQ(error, QString());
    ASSERT_TRUE(eventually([&] { return linesIn("/tmp/launcher") == 1; }));
    keep->invalidate();

    EXPECT_TRUE(ServiceManagement::setLoginItemEnabled(*bundle, "tarvoapp.TarvoLauncher", false, &error));
    const auto items = PropertyList::readFile(sysPath("/var/db/launchd/loginitems.plist"));
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->toMap().value(QString::number(getuid())).toMap().isEmpty());
}

} // namespace

TEST_F(BlessRequirements, ACarriedHelperMustBeThereAndCarryItsLaunchdJob)
{
    AuthorizationRef empty;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &empty), errAuthorizationSuccess);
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString carried = sysPath("/Applications/Tarvo.app/Contents/Library/LaunchServices/") + c.label;
        if (c.carry) {
            QDir().mkpath(QFileInfo(carried).absolutePath());
            QFile::remove(carried);
            ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), carried));
        }
        QString error;
        EXPECT_FALSE(ServiceManagement::blessCarriedHelper(*app, c.label, empty, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << qPrintable(error);
    }
    QString error;
    EXPECT_FALSE(SMJobBless(QStringLiteral("kSMDomainUserLaunchd"), kLabel, empty, &error));
    EXPECT_TRUE(error.contains("Unknown launchd domain"));
    EXPECT_FALSE(QFile::exists(sysPath("/Library/PrivilegedHelperTools/" + kLabel)));
}
