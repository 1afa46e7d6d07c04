// The network monitor's service: its staged ruleset, pipes and anchor files
// loaded from private copies and consumed only when they are its own, its
// per-application table, PF off with every rule and pipe flushed, its
// listings and its launch agent.
#include "ResolverTestSupport.h"
#include "platform/pf/DnctlTool.h"
#include "helper/kernel/GQRPFUtility.h"
#include "helper/services/KernelObjects.h"
#include "helper/core/HelperFiles.h"
#include "helper/services/DRSPFHelper.h"
#include "helper/services/SiblingProducts.h"
#include "platform/foundation/SysPath.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the service inside a test root that holds links to the real pfctl and dnctl, then reads
// the outcome back from the rule and pipe listings, the shared application table, the log and the
// files left on disk. An update takes the ruleset's path and the application table from its
// caller, but finds the pipes and the anchor at fixed paths, so a test stages all the files it
// needs first. Where per-application rules are expected, a snapshot of the open ports has to go in
// through pass() as well. The remaining tests cover quitting, the listings and the launch agent.
const QString kRuleset = QStringLiteral("/tmp/dorsk.rules");

class DorskEndpointTest : public ResolverFixture {
protected:
    void SetUp() override
    {
        ResolverFixture::SetUp();
        for (const auto &[tool, path] : {std::pair{TARVO_PFCTL, "/sbin/pfctl"}, {TARVO_DNCTL, "/usr/sbin/dnctl"}}) {
            root->makeDir(QFileInfo(QString::fromLatin1(path)).path());
            ASSERT_TRUE(QFile::link(QString::fromLatin1(tool), sysPath(QString::fromLatin1(path))));
        }
        root->makeDir(QStringLiteral("/tmp"));
        // The updates keep their private copies in this folder, so it is made ready before a test
        // can ask for one.
        ASSERT_TRUE(prepareStagingFolder());
    }
    // Sets the mode outright, so the umask of the test run does not decide who may read the file.
    void stage(const QString &path, const QByteArray &text) const
    {
        root->writeFile(path, text);
        ::chmod(QFile::encodeName(sysPath(path)).constData(), 0644);
    }
    // The three files belong together through pipe 7: one configures it and the anchor sends
    // traffic to it. Only the ruleset differs between tests.
    void stageAll(const QByteArray &ruleset) const
    {
        stage(kRuleset, ruleset);
        stage(siblings::kDorskPipes, "pipe 7 config bw 1Mbit/s\n");
        stage(siblings::kDorskAnchor, "dummynet in all pipe 7\n");
    }
    // QFileInfo::exists() follows links and is false for one whose target is gone, so a link is
    // asked for separately.
    static bool exists(const QString &path)
    {
        const QFileInfo info(sysPath(path));
        return info.exists() || info.isSymLink();
    }
    static QString filterRules() { return runPfctl({QStringLiteral("-sr")}).out; }
    static QString pipesShown()
    {
        ToolOutput io;
        dnctlMain({QStringLiteral("show")}, &io);
        return QString::fromUtf8(io.out);
    }
    // Calls as the user who owns the staged files unless a test names another. The empty job at
    // the end waits for the helper's queue, so the checks after it see the finished update.
    void update(const QString &path, const QVariantMap &info, std::optional<uid_t> owner = ::geteuid())
    {
        helper.updateRuntimeRulesAs(owner ? std::optional<listtables::ClientUser>({*owner, ::getegid()}) : std::nullopt,
                                    path, info);
        onQueue([] {});
    }

    DRSPFHelper helper;
};

TEST_F(DorskEndpointTest, AnUpdateLoadsTheProductsFilesAndConsumesThem)
{
    owners({{100, kBrowser, 8443}});
    // The snapshot goes in before the update, so the new table can be applied to port 8443 at
    // once, with no further pass.
    pass({{8443, kTcp}});
    stageAll("pass in quick proto tcp from any to any port 8443\n");
    const QVariantMap info{{kBrowser, pipes(7, std::nullopt)}};
    update(kRuleset, info);

    EXPECT_EQ(pfUtility().pfisActive(), 0);
    EXPECT_TRUE(filterRules().contains(QStringLiteral("port = 8443"))) << filterRules().toStdString();
    EXPECT_TRUE(pipesShown().contains(QStringLiteral("00007:"))) << pipesShown().toStdString();
    for (const QString &file : {kRuleset, siblings::kDorskPipes, siblings::kDorskAnchor})
        EXPECT_FALSE(exists(file)) << file.toStdString();
    EXPECT_EQ(DummynetAppRules::shared().rules(), info);
    // The table gives the browser a pipe for "in" only, hence one rule. A table with both
    // directions, such as pipes(3, 4), makes two for the same port.
    EXPECT_EQ(anchorRules().filter(QStringLiteral("pipe 7 Browser")).size(), 1);
    const QStringList said = lines().filter(QStringLiteral("log: "));
    const QStringList expected{QStringLiteral("log: updating pf runtime rules..."),
                               QStringLiteral("log: updating dummynet dictionary... 1"),
                               QStringLiteral("log: {\"") + kBrowser + QStringLiteral("\" = {in = 7;};}")};
    // Takes three entries from the first message on, so the messages must follow one another in
    // this order with no other log line between them.
    EXPECT_EQ(said.mid(said.indexOf(expected.first()), 3), expected) << said.join('\n').toStdString();
    // Nothing of the private copies is left.
    EXPECT_TRUE(QDir(helperStagingFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(DorskEndpointTest, TheFilesGoEvenWhenPfctlFailsAndAnEmptyTableApplies)
{
    owners({{100, kBrowser, 8443}});
    table({{kBrowser, pipes(3, 4)}});
    pass({{8443, kTcp}});
    ASSERT_EQ(anchorRules().size(), 2);

    stageAll("this is no ruleset\n");
    // pfctl cannot parse this ruleset, yet the rest of the update goes on: the staged files are
    // removed, and the empty table takes the two rules checked above out of the anchor.
    update(kRuleset, {});
    for (const QString &file : {kRuleset, siblings::kDorskPipes, siblings::kDorskAnchor})
        EXPECT_FALSE(exists(file)) << file.toStdString();
    EXPECT_TRUE(lines().contains(QStringLiteral("log: updating dummynet dictionary... 0")));
    EXPECT_TRUE(DummynetAppRules::shared().isEmpty());
    EXPECT_TRUE(anchorRules().isEmpty());
}

TEST_F(DorskEndpointTest, ARulesetThatIsNotTheProductsIsNeitherLoadedNorRemoved)
{
    // Port 9999 appears in no other rule here, so finding it in the listing means that a refused
    // file was loaded.
    const QByteArray marker = "pass in quick proto tcp from any to any port 9999\n";
    struct Case {
        const char *what;
        QString path;
        std::function<void()> prepare;
        std::optional<uid_t> owner;
    };
    // Each case breaks one condition. The link's target is an ordinary file of the client's own,
    // so it is the link itself that is refused, and "-rf" is a path that a tool could take for
    // options.
    const Case cases[] = {
        {"another user's", kRuleset, [&] { stage(kRuleset, marker); }, ::geteuid() + 1},
        {"an option", QStringLiteral("-rf"), [] {}, ::geteuid()},
        {"relative", QStringLiteral("tmp/dorsk.rules"), [&] { stage(kRuleset, marker); }, ::geteuid()},
        {"a link", kRuleset, [&] {
             stage(QStringLiteral("/etc/pf.conf"), marker);
             QFile::link(sysPath(QStringLiteral("/etc/pf.conf")), sysPath(kRuleset));
         }, ::geteuid()},
        {"a folder", kRuleset, [&] { root->makeDir(kRuleset); }, ::geteuid()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // The option case stages nothing, so the file's presence is compared with what it was
        // before the call instead of being expected.
        const bool before = exists(kRuleset);
        update(c.path, {}, c.owner);
        EXPECT_FALSE(filterRules().contains(QStringLiteral("port = 9999")));
        EXPECT_EQ(exists(kRuleset), before);
        // The first call removes a file or a link but not a folder; the second clears the folder
        // case. Neither follows the link, so its target must still be there after the loop.
        QFile::remove(sysPath(kRuleset));
        QDir(sysPath(kRuleset)).removeRecursively();
    }
    EXPECT_TRUE(exists(QStringLiteral("/etc/pf.conf")));
}

// The ruleset is read and removed with the client's rights: a file of its
// own in a folder it cannot reach is neither loaded nor removed, and a
// ruleset may name no file outside the suite's folders but the product's
// staged anchor.
TEST_F(DorskEndpointTest, TheRulesetIsTakenWithTheClientsRightsAndNamesOnlyAllowedFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "taking another user's rights needs root";
    constexpr uid_t kNobody = 65534;
    // The client has to be able to pass through the root folder. The sticky bit on /tmp lets it
    // remove its own files there but not those of others.
    for (const QString &folder : {root->path(), sysPath(QStringLiteral("/tmp"))})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), folder == root->path() ? 0755 : 01777), 0);
    const QString closed = root->makeDir(QStringLiteral("/closed"));
    // Mode 0700 shuts out the group too, which matters because update() hands over the test's own
    // group with the client's user id.
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
    root->writeFile(QStringLiteral("/secret"), "s3cr3t-line\n");
    auto stageAs = [&](const QString &path, const QByteArray &text, uid_t owner) {
        stage(path, text);
        EXPECT_EQ(::chown(QFile::encodeName(sysPath(path)).constData(), owner, owner), 0);
    };
    const QByteArray rules = "pass in quick proto tcp from any to any port 9999\n";
    struct Case {
        const char *what;
        QString path;
        QByteArray text;
        uid_t fileOwner;
        bool loaded;
    };
    // The client owns every ruleset here, so ownership alone explains no refusal. The second case
    // fails on the folder, the next two on the file they name, and the last shows that the staged
    // anchor may be named.
    const Case cases[] = {
        {"in the shared folder", kRuleset, rules, kNobody, true},
        {"in a folder the client cannot reach", QStringLiteral("/closed/dorsk.rules"), rules, kNobody, false},
        {"naming a file outside the suite", kRuleset,
         rules + "table <t> persist file \"/secret\"\nblock in from <t>\n", kNobody, false},
        {"including a file outside the suite", kRuleset, rules + "include \"/secret\"\n", kNobody, false},
        {"loading the product's anchor", kRuleset,
         rules + "anchor \"dorsk\"\nload anchor \"dorsk\" from \"" + siblings::kDorskAnchor.toUtf8() + "\"\n",
         kNobody, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Flushes what the case before loaded; otherwise its port 9999 would still be listed and a
        // refused ruleset would look loaded.
        runPfctl({QStringLiteral("-Fa")});
        stageAs(c.path, c.text, c.fileOwner);
        // Staged again for each case, since an update may consume it.
        stageAs(siblings::kDorskAnchor, "pass in quick proto udp from any to any port 53\n", kNobody);
        update(c.path, {}, kNobody);
        EXPECT_EQ(filterRules().contains(QStringLiteral("port = 9999")), c.loaded) << filterRules().toStdString();
        // Only the file in the closed folder stays. A ruleset refused for what it names is still
        // the client's own, so it is removed although it was not loaded.
        EXPECT_EQ(exists(c.path), c.path.startsWith(QLatin1String("/closed")));
        // The line from /secret must not reach the log either, for instance by way of an error
        // message that quotes it.
        EXPECT_FALSE(lines().join('\n').contains(QStringLiteral("s3cr3t")));
        QFile::remove(sysPath(c.path));
    }
}

TEST_F(DorskEndpointTest, ATableOfAnotherShapeLoadsAndReplacesNothing)
{
    table({{kBrowser, pipes(3, 4)}});
    stageAll("pass in quick proto tcp from any to any port 8443\n");
    // The pipe is the text "3" where a number belongs. The table is checked before the files are
    // touched, so the valid ruleset is neither loaded nor removed and the old table stays.
    update(kRuleset, {{kBrowser, QVariantMap{{QStringLiteral("in"), QStringLiteral("3")}}}});
    EXPECT_EQ(DummynetAppRules::shared().rules(), (QVariantMap{{kBrowser, pipes(3, 4)}}));
    EXPECT_FALSE(filterRules().contains(QStringLiteral("port = 8443")));
    EXPECT_TRUE(exists(kRuleset));
    EXPECT_EQ(lines().filter(QStringLiteral("log: updating pf runtime rules refused: ")).size(), 1);
}

TEST_F(DorskEndpointTest, QuittingSwitchesPfOffWithEveryRuleAndPipeFirst)
{
    stage(QStringLiteral("/etc/test.conf"), "pass in all\n");
    ASSERT_EQ(runPfctl({QStringLiteral("-ef"), QStringLiteral("/etc/test.conf")}).rc, 0);
    ToolOutput io;
    // A pipe has to exist first, or the empty listing at exit would prove nothing.
    ASSERT_EQ(dnctlMain({QStringLiteral("pipe"), QStringLiteral("3"), QStringLiteral("config"), QStringLiteral("bw"),
                         QStringLiteral("1Mbit/s")},
                        &io),
              0);
    std::optional<int> status;
    bool offAtExit = false;
    setHelperExitHandler([&](int code) {
        status = code;
        // Checked inside the handler because the order counts: PF must be off and the rules and
        // pipes gone by the time the exit is asked for, not some time later.
        offAtExit = pfUtility().pfisActive() != 0 && filterRules().trimmed().isEmpty() && pipesShown().isEmpty();
    });
    helper.quitHelperAndDisablePf();
    setHelperExitHandler(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(offAtExit);
    EXPECT_TRUE(lines().contains(QStringLiteral("log: Flush rules and disable pf...")));
    EXPECT_TRUE(lines().contains(QStringLiteral("log: Flush dummynet pipes...")));
}

TEST_F(DorskEndpointTest, RuntimeDataIsTheFourListingsForEveryPath)
{
    for (const QString &path : {QStringLiteral("*Dummynet"), QStringLiteral("/")}) {
        SCOPED_TRACE(path.toStdString());
        QVariantList answer;
        // The reply fills a local list that is read right after the call, so it has to arrive
        // before the call returns.
        helper.getPfRuntimeDataWithPath(path, [&](const QVariantList &a) { answer = a; });
        ASSERT_EQ(answer.size(), 4);
        for (const QVariant &listing : answer)
            EXPECT_EQ(listing.toMap().keys(), QStringList{QStringLiteral("stdOut")});
    }
}

TEST_F(DorskEndpointTest, TheLaunchAgentIsWrittenWholeAndRemoved)
{
    const QString agent = sysPath(DRSPFHelper::plistPath);
    // A missing folder is logged and not created; the count of one also shows that the failure is
    // reported once.
    helper.installDorskLaunchAgent();   // no folder for it yet
    EXPECT_EQ(lines().filter(QStringLiteral("log: Error creating Dorsk launch agent: ")).size(), 1);

    root->makeDir(QStringLiteral("/Library/LaunchAgents"));
    helper.installDorskLaunchAgent();
    // The second call finds the agent already there and must leave the same whole file, not a
    // longer one or an error.
    helper.installDorskLaunchAgent();
    const QByteArray expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
<key>Label</key>
<string>tarvoapp.Dorsk</string>
<key>ProgramArguments</key>
<array>
<string>/usr/bin/open</string>
<string>-W</string>
<string>/Library/Application Support/Dorsk/Dorsk.app</string>
</array>
<key>RunAtLoad</key>
<true/>
</dict>
</plist>)";
    QFile file(agent);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(agent).constData(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits in the comparison, so none of them may be
    // set.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Hidden files are listed too, so a temporary file left over from writing would show up here.
    EXPECT_EQ(QDir(QFileInfo(agent).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(agent).fileName()});

    helper.uninstallDorskLaunchAgent();
    EXPECT_FALSE(QFileInfo::exists(agent));
}

} // namespace
