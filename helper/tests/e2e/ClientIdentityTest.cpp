// Who the helper serves, when the client runs as a user other than root:
// only a process the kernel started from an installed client program (its
// effective group is the suite's client group), whatever code hides in it
// or however it was started; and what such a client may ask is decided by
// its user: reads for anybody, changes for root and administrators only.
#include "helper/testing/HelperFixture.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "platform/foundation/PropertyList.h"

#include <QJsonArray>

#include <chrono>
#include <sys/stat.h>
#include <thread>

using namespace helpertest;

namespace {

class ClientIdentityTest : public BlessedHelperFixture {
protected:
    void SetUp() override
    {
        BlessedHelperFixture::SetUp();
        if (HasFatalFailure())
            return;
        clients = clientgrouptest::giveRootClientGroup(root.path());
        ASSERT_NE(clients, 0u);
        ASSERT_TRUE(clientgrouptest::copyClientProgram(probePath(kConfiguratorIdentifier), grouped(), clients));
        ASSERT_TRUE(clientgrouptest::copyClientProgram(probePath(kConfiguratorIdentifier), plain(), 0));
        QDir().mkpath(markers());
        ::chmod(QFile::encodeName(markers()).constData(), 01777);
        clientgrouptest::openFoldersToOthers(root.path(), sysPath(QStringLiteral("/var/run/xpc")));
        clientgrouptest::openFoldersToOthers(root.path(), root.path() + QStringLiteral("/clients/grouped"));
        clientgrouptest::openFoldersToOthers(root.path(), root.path() + QStringLiteral("/clients/plain"));
    }
    QString grouped() const { return root.path() + QStringLiteral("/clients/grouped/xpc-probe"); }
    QString plain() const { return root.path() + QStringLiteral("/clients/plain/xpc-probe"); }
    QString markers() const { return root.path() + QStringLiteral("/markers"); }

    static QProcessEnvironment environment(const QString &preload = {}, const QString &marker = {})
    {
        QProcessEnvironment env = clientEnvironment();
        if (!preload.isEmpty()) {
            env.insert(QStringLiteral("LD_PRELOAD"), preload);
            env.insert(QStringLiteral("TARVO_HIDDEN_MARKER"), marker);
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
        }
        return env;
    }

    // A batch of requests on one service, sent by `program` as nobody.
    ProbeRun batchAsNobody(const QString &program, const QString &service, const QVariantList &batch,
                           bool traced = false, const QProcessEnvironment &env = environment())
    {
        return runProbeAs({65534, 65534, traced}, program,
                          {QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--timeout"),
                           QStringLiteral("30"), service},
                          PropertyList::toXml(batch), env);
    }
    static QVariantMap request(const QString &selector, const QVariantList &args = {}, bool reply = false)
    {
        return {{QStringLiteral("sel"), selector}, {QStringLiteral("args"), args}, {QStringLiteral("reply"), reply}};
    }
    static QVariantMap version() { return request(QStringLiteral("getVersionWithReply:"), {}, true); }

    // The outcome of each request that waited for a reply, in order.
    static QStringList outcomes(const ProbeRun &run)
    {
        QStringList list;
        for (const QJsonObject &e : run.events)
            if (e.contains(QStringLiteral("outcome")))
                list.append(e.value(QStringLiteral("outcome")).toString());
        return list;
    }

    bool pfEnabled() const
    {
        QProcess status;
        status.start(QStringLiteral(TARVO_PFCTL), {QStringLiteral("-si")});
        status.waitForFinished(20000);
        return status.readAllStandardOutput().contains("Status: Enabled");
    }

    gid_t clients = 0;
};

TEST_F(ClientIdentityTest, OnlyAnInstalledClientProgramStartedUntouchedIsServed)
{
    const QString hidden = QStringLiteral(TARVO_CODESIGN_TEST_HIDDEN);
    struct Case {
        const char *name;
        QString program;
        bool traced;
        bool preload;
        bool served;
        bool libraryRan;
    };
    const Case cases[] = {
        {"the client program, set-group-ID", grouped(), false, false, true, false},
        {"a signed copy without the group", plain(), false, false, false, false},
        {"the client program started under its user's trace", grouped(), true, false, false, false},
        // The library moves its code to anonymous memory and renames its
        // variable; the copy carries it in, and is refused all the same.
        {"a signed copy without the group, with a hidden library", plain(), false, true, false, true},
        // A secure exec: the loader never runs the library at all, and the
        // variable left in its environment block is refused as before.
        {"the client program, with a hidden library", grouped(), false, true, false, false},
    };
    int refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString marker = markers() + QLatin1Char('/') + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        const ProbeRun run = batchAsNobody(c.program, kConfiguratorService, {version()}, c.traced,
                                           c.preload ? environment(hidden, marker) : environment());
        // A refused client may see the refusal or only the end of the
        // connection it causes.
        const bool wasRefused = run.outcome() == QStringLiteral("refused") || run.outcome() == QStringLiteral("closed");
        EXPECT_EQ(run.outcome() == QStringLiteral("reply"), c.served) << run.output.toStdString();
        EXPECT_EQ(wasRefused, !c.served) << run.output.toStdString();
        EXPECT_EQ(QFileInfo::exists(marker), c.libraryRan);
        refused += wasRefused;
    }
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(helperLog().filter(QStringLiteral("rejected")).size(), 4) << helperLog().join('\n').toStdString();
}

TEST_F(ClientIdentityTest, AUserWhoIsNotAnAdministratorReadsButChangesNothing)
{
    const QString hosts = root.writeFile(QStringLiteral("/etc/hosts"), "127.0.0.1 localhost\n");
    QProcess enable;
    enable.start(QStringLiteral(TARVO_PFCTL), {QStringLiteral("-e")});
    ASSERT_TRUE(enable.waitForFinished(20000));
    ASSERT_TRUE(pfEnabled());
    const QString configuration =
        QStringLiteral("/Library/Application Support/Tarvo/Configuration/tarvo.conf");

    // Reads: each service answers them for anybody running a client program.
    for (const auto &[service, selector] :
         {std::pair{kConfiguratorService, "getVersionWithReply:"},
          {QStringLiteral("tarvoapp.pf.helper.tarvomonitor"), "getPFStatesWithReply:"},
          {QStringLiteral("tarvoapp.pf.helper.tarvomenulet"), "pfIsEnabledWithReply:"}}) {
        SCOPED_TRACE(selector);
        const ProbeRun run = batchAsNobody(grouped(), service, {request(QLatin1String(selector), {}, true)});
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
    }

    // Changes: refused before they are carried out, whichever service.
    struct Change {
        QString service;
        QVariantMap request;
    };
    const Change changes[] = {
        {kConfiguratorService, request(QStringLiteral("updateHostsfileWithString:"), {QStringLiteral("203.0.113.9 x\n")})},
        {kConfiguratorService, request(QStringLiteral("saveTarvoConfigurationWithConf:path:reply:"),
                                       {QByteArray("conf"), configuration}, true)},
        {QStringLiteral("tarvoapp.pf.helper.tarvomenulet"), request(QStringLiteral("disablePF"))},
        {QStringLiteral("tarvoapp.pf.helper.tarvomonitor"), request(QStringLiteral("flushAllStates"))},
        {QStringLiteral("tarvoapp.pf.helper.tarvomonitor"),
         request(QStringLiteral("flushStatesWithSource:destination:"),
                 {QStringLiteral("192.0.2.1"), QStringLiteral("192.0.2.2")})},
    };
    int refused = 0;
    for (const Change &change : changes) {
        const QString selector = change.request.value(QStringLiteral("sel")).toString();
        SCOPED_TRACE(selector.toStdString());
        // Refusals of another's requests are logged once a second at most.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const ProbeRun run = batchAsNobody(grouped(), change.service, {change.request, version()});
        const bool waits = change.request.value(QStringLiteral("reply")).toBool();
        // The version after it is answered: the request was handled first.
        EXPECT_EQ(outcomes(run).last(), QStringLiteral("reply")) << run.output.toStdString();
        if (waits) {
            EXPECT_EQ(run.outcome(), QStringLiteral("error"));
            EXPECT_TRUE(run.first(QStringLiteral("outcome")).value(QStringLiteral("error")).toString().contains(
                QStringLiteral("neither root nor an administrator")))
                << run.output.toStdString();
        }
        const QStringList dropped =
            helperLog().filter(QStringLiteral("dropped %1: user 65534 is neither root nor an administrator").arg(selector));
        EXPECT_EQ(dropped.size(), 1) << helperLog().join('\n').toStdString();
        refused += dropped.size();
    }
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(readAll(hosts), QByteArray("127.0.0.1 localhost\n"));
    EXPECT_FALSE(QFileInfo::exists(sysPath(configuration)));
    EXPECT_TRUE(pfEnabled());

    // Root, with the same program, changes what nobody could.
    const ProbeRun asRoot = runProbeProgram(
        grouped(),
        {QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--timeout"), QStringLiteral("30"),
         QStringLiteral("tarvoapp.pf.helper.tarvomenulet")},
        PropertyList::toXml(QVariantList{request(QStringLiteral("disablePF")), version()}), environment());
    EXPECT_EQ(outcomes(asRoot), QStringList{QStringLiteral("reply")}) << asRoot.output.toStdString();
    EXPECT_FALSE(pfEnabled());
}

} // namespace
