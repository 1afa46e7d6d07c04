// Who may quit the helper, asked of a service of this process by a signed
// client program run as another user, the way an installed one runs: a quit
// ends every client's requests in flight, so only root and the
// administrators may ask it. A refused quit has no reply to carry the
// refusal: it is dropped with a log line and the helper serves on.
#include "platform/codesign/tests/CodeSignTestSupport.h"
#include "helper/core/HelperProcess.h"
#include "helper/services/TVLPFHelper.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/xpc/tests/ProbeRun.h"

#include <QFile>

#include <atomic>
#include <sys/stat.h>

using namespace cstest;

namespace {

// Sends the same request three times to one running service, as an ordinary user, as root, and as
// that same user once listed as an administrator, and counts how often the exit handler is called.
TEST(QuitHelper, OnlyRootAndAdministratorsEndTheHelper)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TestRoot root;
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const SigningIdentity team = makeIdentity(QStringLiteral(TARVO_TEAM_IDENTIFIER));
    trust(team);
    // The group that the copied client program is given below. Zero would be root's own group,
    // hence the check.
    const gid_t clients = clientgrouptest::giveRootClientGroup(root.path());
    ASSERT_NE(clients, 0u);
    const QString signedProbe = root.makeDir(QStringLiteral("/Applications/bin")) + QStringLiteral("/xpc-probe");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_XPC_PROBE), signedProbe));
    // Signing has to come before the copy below, so that the program run by the other user carries
    // the signature too.
    ASSERT_TRUE(sign(team, signedProbe, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap()));
    const QString grouped = root.path() + QStringLiteral("/clients/xpc-probe");
    ASSERT_TRUE(clientgrouptest::copyClientProgram(signedProbe, grouped, clients));

    // Atomic because the handler may be called from a thread other than the test's.
    std::atomic<int> exits{0};
    // Counts instead of exiting, so that the test process and the service outlive an accepted quit
    // and can serve the next case.
    setHelperExitHandler([&](int) { ++exits; });
    auto service = std::make_shared<TVLPFHelper>();
    ASSERT_TRUE(service->start());
    // The probe runs under another uid and must get through these folders, both to its own program
    // and to the service.
    clientgrouptest::openFoldersToOthers(root.path(), root.path() + QStringLiteral("/clients"));
    clientgrouptest::openFoldersToOthers(root.path(), sysPath(QStringLiteral("/var/run/xpc")));

    // Adds nobody to the sudo group in the root's own group file. "sudo:x:27:" becomes
    // "sudo:x:27:nobody", while a line that already has members gets ",nobody". Without such a
    // line a new one is added.
    auto makeNobodyAnAdministrator = [&] {
        QFile groups(root.path() + QStringLiteral("/etc/group"));
        ASSERT_TRUE(groups.open(QIODevice::ReadOnly));
        QByteArrayList lines = groups.readAll().split('\n');
        groups.close();
        bool listed = false;
        for (QByteArray &line : lines)
            if (line.startsWith("sudo:")) {
                line += line.endsWith(':') ? "nobody" : ",nobody";
                listed = true;
            }
        if (!listed)
            lines.append("sudo:x:27:nobody");
        const QByteArray text = lines.join('\n');
        ASSERT_TRUE(groups.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(groups.write(text), text.size());
    };
    struct Case {
        const char *name;
        std::function<void()> before;
        ProbeUser user;
        bool ends;
    };
    // The order matters: the last case changes the group file and nothing changes it back, so the
    // refusal must be tested first. The service is already running by then, so membership has to
    // be looked up when the quit is asked, not at start.
    const Case cases[] = {
        {"a user who is not an administrator", {}, {65534, 65534, false}, false},
        {"root", {}, {0, 0, false}, true},
        {"the same user made an administrator of the root", makeNobodyAnAdministrator, {65534, 65534, false}, true},
    };
    // A quit has no reply to wait for, so a version request follows it in the same batch.
    const QVariantList batch{QVariantMap{{QStringLiteral("sel"), QStringLiteral("quitHelper")}},
                             QVariantMap{{QStringLiteral("sel"), QStringLiteral("getVersionWithReply:")},
                                         {QStringLiteral("reply"), true}}};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The probe should load its libraries and plugins as an installed client would, not through
    // paths set for the test run.
    for (const char *name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "QT_PLUGIN_PATH"})
        env.remove(QString::fromLatin1(name));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            c.before();
        // The counter runs on across the cases, so each one compares with its own starting value.
        const int exitsBefore = exits;
        const ProbeRun run = runProbeAs(c.user, c.user.uid == 0 ? signedProbe : grouped,
                                        {QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--timeout"),
                                         QStringLiteral("30"), service->machServiceName()},
                                        PropertyList::toXml(batch), env);
        // The version behind the quit is answered: the quit was handled.
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
        EXPECT_EQ(exits > exitsBefore, c.ends);
    }
    // The handler refers to the local counter and must not outlast it.
    setHelperExitHandler(nullptr);
}

} // namespace
