/*
 * Starts real processes and checks how they are judged as signed code while they run. The usual
 * path is to copy the test client under the test root, sign it, start it, turn its audit token
 * into a guest with SecCodeCopyGuestWithAttributes and hand that guest to SecCodeCheckValidity.
 * Lookup answers whether the token still names its process, and the validity check answers whether
 * that process may count as what was signed. Where a test depends on something the process does by
 * itself, it polls /proc until a deadline and asserts the state before it goes on.
 */
#include "CodeSignTestSupport.h"
#include "platform/codesign/SuiteCode.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace cstest;

namespace {

// Members are built in the order they are declared, so the root exists before the identities and
// is destroyed after them. Each test gets a new set, so trust granted in one test does not rest on
// objects of another.
class GuestCodeTest : public ::testing::Test {
protected:
    // Only the first team is trusted here. A test that needs a second trusted anchor adds it
    // itself, as the suite code test does with otherTeam.
    void SetUp() override { trust(team); }
    TestRoot root;
    SigningIdentity team = makeIdentity();
    SigningIdentity otherTeam = makeIdentity(QStringLiteral("Z9Y8X7W6V5"));
    SigningIdentity stranger = makeIdentity();   // right team name, anchor never trusted
};

TEST_F(GuestCodeTest, ProcessThatExitedBeforeTheCheckIsRefused)
{
    const QString path = copyClient(root, QStringLiteral("gone"));
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap());
    RunningProgram client(path);
    ASSERT_TRUE(client.started());
    // The token has to be read while the client lives. The same bytes serve both lookups, so the
    // exit is the only thing that differs between them.
    const QByteArray token = client.token();
    SecCodeRef guest;
    // This success shows that the token is good. Without it, the refusal below could come from a
    // token that never worked.
    ASSERT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, token}}, 0, &guest), errSecSuccess);
    client.stop();
    EXPECT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, token}}, 0, &guest),
              errSecCSNoSuchCode);
}

TEST_F(GuestCodeTest, TokenWithAnotherStartTimeIsRefused)
{
    // The pid is alive, but not the process the token was made for.
    const QString path = copyClient(root, QStringLiteral("recycled"));
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap());
    RunningProgram client(path);
    ASSERT_TRUE(client.started());
    auto token = XPCAuditToken::fromData(client.token());
    ASSERT_TRUE(token);
    // One field moves by one and the pid stays as it was, so a lookup that went by the pid alone
    // would find the live client and fail this test.
    token->val[XPCAuditToken::PidVersion] += 1;
    SecCodeRef guest;
    EXPECT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, token->data()}}, 0, &guest),
              errSecCSNoSuchCode);
}

TEST_F(GuestCodeTest, TokenTakenBeforeAnExecOfASignedProgramIsRefused)
{
    // A process of no standing is seen (connects, posts), then becomes a
    // signed program by exec: the same pid and start time, another program.
    const QString path = copyClient(root, QStringLiteral("execd"));
    // Signed without the runtime flag, so the later validity check is about the signature and not
    // about the hardened rules.
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), 0, QVariantMap());
    QProcess shell;
    // The shell stops at read until the test writes a line, which leaves time to take a token
    // while the pid still runs /bin/sh. The argument after the script becomes $0, so exec replaces
    // the shell with the signed client under the same pid.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line; exec \"$0\""), path});
    ASSERT_TRUE(shell.waitForStarted(10000));
    const pid_t pid = pid_t(shell.processId());
    // Must come before the write below; after it the shell may exec at any moment and the token
    // could already describe the client.
    const QByteArray before = tokenFor(pid);
    ASSERT_FALSE(before.isEmpty());
    shell.write("go\n");
    ASSERT_TRUE(shell.waitForBytesWritten(10000));
    const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
    QDeadlineTimer deadline(10000);
    // The exe link changes at exec. The kernel shows a resolved path there, hence the canonical
    // form of the client's path on the other side.
    while (QFileInfo(exe).symLinkTarget() != QFileInfo(path).canonicalFilePath() && !deadline.hasExpired())
        QThread::msleep(5);
    // The loop also ends when the deadline runs out, so the state is asserted once more; otherwise
    // a slow start would look like a wrong lookup result.
    ASSERT_EQ(QFileInfo(exe).symLinkTarget(), QFileInfo(path).canonicalFilePath());
    SecCodeRef guest;
    EXPECT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, before}}, 0, &guest),
              errSecCSNoSuchCode);
    // The program itself passes when looked at afresh.
    ASSERT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, tokenFor(pid)}}, 0, &guest),
              errSecSuccess);
    // Together with the refusal of the old token this shows that the token was at fault, not the
    // program.
    EXPECT_EQ(SecCodeCheckValidity(guest, 0, nullptr), errSecSuccess);
    // End of input lets the client finish by itself; the kill is only for one that has not ended
    // after ten seconds.
    shell.closeWriteChannel();
    if (!shell.waitForFinished(10000))
        shell.kill();
}

TEST_F(GuestCodeTest, GuestThatExitsAfterLookupFailsTheCheck)
{
    const QString path = copyClient(root, QStringLiteral("late"));
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap());
    RunningProgram client(path);
    ASSERT_TRUE(client.started());
    SecCodeRef guest;
    ASSERT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, client.token()}}, 0, &guest),
              errSecSuccess);
    // The guest is valid at first, so the different answer after the stop can only come from the
    // exit.
    EXPECT_EQ(SecCodeCheckValidity(guest, 0, nullptr), errSecSuccess);
    client.stop();
    // The same guest object is asked again. The check has to look at the process each time, since
    // an answer kept from the first call would still say success.
    EXPECT_EQ(SecCodeCheckValidity(guest, 0, nullptr), errSecCSNoSuchCode);
}

TEST_F(GuestCodeTest, RunningImageCountsNotTheFileNowAtItsPath)
{
    // A signed file put in place after an unsigned program started does not
    // vouch for the program that runs.
    const QString path = copyClient(root, QStringLiteral("swapped"));
    // The untouched copy is set aside before the byte is appended, so the two files differ in
    // content and only the changed one is started.
    QFile::copy(path, path + QStringLiteral(".other"));
    appendByte(path);   // what runs differs from what gets signed below
    RunningProgram client(path);
    ASSERT_TRUE(client.started());
    // The path is freed by removing the file, not by writing over it: Linux keeps the removed file
    // alive for the process that runs it, and refuses writes to a program being executed.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(path + QStringLiteral(".other"), path));
    // Now the path holds a properly signed file while the process still runs the removed one. A
    // check that opened the path by name would wrongly pass.
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap());
    // Either the running program is not found as signed code at all, or it
    // fails its check.
    SecCodeRef guest;
    // The guest is used only after a successful lookup. A refused lookup ends the test as a pass,
    // because both answers deny the running program.
    if (SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, client.token()}}, 0, &guest)
        == errSecSuccess) {
        EXPECT_NE(SecCodeCheckValidity(guest, 0, nullptr), errSecSuccess);
    }
}

TEST_F(GuestCodeTest, HardenedRuntimeRefusesInjectedEnvironment)
{
    // One row is a signature (flags and entitlements), the environment the client starts with and
    // the result its validity check must give.
    struct Case {
        const char *name;
        uint32_t flags;
        QVariantMap entitlements;
        QMap<QString, QString> environment;
        OSStatus expected;
    };
    const QString dyldKey = QStringLiteral("com.apple.security.cs.allow-dyld-environment-variables");
    // The rows vary one thing at a time. LD_LIBRARY_PATH=/tmp is refused under the runtime flag,
    // but passes with flags 0 or with the entitlement set to true. The same variable with an empty
    // value passes even when hardened, so it is the value that counts and not the mere presence of
    // the name.
    const std::vector<Case> cases = {
        {"hardened, clean environment", kSecCodeSignatureRuntime, {}, {{"TARVO_UNRELATED", "1"}}, errSecSuccess},
        {"hardened, preload", kSecCodeSignatureRuntime, {}, {{"LD_PRELOAD", "/nonexistent/inject.so"}},
         errSecCSGuestInvalid},
        {"hardened, library path", kSecCodeSignatureRuntime, {}, {{"LD_LIBRARY_PATH", "/tmp"}}, errSecCSGuestInvalid},
        {"hardened, loader audit", kSecCodeSignatureRuntime, {}, {{"LD_AUDIT", "/nonexistent/a.so"}},
         errSecCSGuestInvalid},
        {"hardened, Qt plugin path", kSecCodeSignatureRuntime, {}, {{"QT_PLUGIN_PATH", "/tmp"}}, errSecCSGuestInvalid},
        {"hardened, empty library path", kSecCodeSignatureRuntime, {}, {{"LD_LIBRARY_PATH", ""}}, errSecSuccess},
        {"hardened but entitled to loader variables", kSecCodeSignatureRuntime, {{dyldKey, true}},
         {{"LD_LIBRARY_PATH", "/tmp"}}, errSecSuccess},
        {"not hardened", 0, {}, {{"LD_LIBRARY_PATH", "/tmp"}}, errSecSuccess},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own file, env0 to env7, so no row signs or replaces a program that an
        // earlier row has started.
        const QString path = copyClient(root, QStringLiteral("env%1").arg(n++));
        sign(team, path, QStringLiteral("tarvoapp.Tarvo"), c.flags, c.entitlements);
        RunningProgram client(path, c.environment);
        ASSERT_TRUE(client.started());
        SecCodeRef guest;
        // Lookup succeeds in every row, also in those refused later: the environment is a matter
        // for the validity check, not for finding the process.
        ASSERT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, client.token()}}, 0, &guest),
                  errSecSuccess);
        EXPECT_EQ(SecCodeCheckValidity(guest, 0, nullptr), c.expected);
    }
}

TEST_F(GuestCodeTest, HardenedRuntimeRefusesLoadedForeignCodeThatHidItsVariable)
{
    const QString path = copyClient(root, QStringLiteral("injected"));
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap());
    const QString library = QStringLiteral(TARVO_CODESIGN_TEST_INJECT);
    // The sanitizer runtime must otherwise come first among the libraries.
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0");
    RunningProgram client(path, {{QStringLiteral("LD_PRELOAD"), library}, {QStringLiteral("ASAN_OPTIONS"), asan}});
    ASSERT_TRUE(client.started());
    // Wait until the library has blanked the variable, so the environment
    // alone would pass.
    const QString environ = QStringLiteral("/proc/%1/environ").arg(client.pid());
    QDeadlineTimer deadline(10000);
    // The kernel serves environ from the process's own memory, so a library that overwrites its
    // variable in place changes what is read here.
    auto blanked = [&] {
        QFile f(environ);
        // A file that cannot be opened counts as not blanked yet, so the loop keeps trying until
        // the deadline.
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray all = f.readAll();
        return all.contains(QByteArray("LD_PRELOAD=\0")) && !all.contains(library.toLocal8Bit());
    };
    while (!blanked() && !deadline.hasExpired())
        QThread::msleep(5);
    // Asserted again after the loop. If the variable were still readable, the refusal below could
    // come from the environment and would prove nothing about loaded code.
    ASSERT_TRUE(blanked());
    SecCodeRef guest;
    ASSERT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, client.token()}}, 0, &guest),
              errSecSuccess);
    // The lookup above still succeeds. What is left to object to is the library itself, which the
    // preload brought into the process.
    EXPECT_EQ(SecCodeCheckValidity(guest, 0, nullptr), errSecCSGuestInvalid);
}

// Loaded code that leaves no trace in the list of mapped files nor in the
// environment: its machine code lives on in anonymous memory.
TEST_F(GuestCodeTest, HardenedRuntimeRefusesCodeMovedIntoAnonymousMemory)
{
    const QString path = copyClient(root, QStringLiteral("hidden"));
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap());
    const QString library = QStringLiteral(TARVO_CODESIGN_TEST_HIDDEN);
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0");
    RunningProgram client(path, {{QStringLiteral("LD_PRELOAD"), library}, {QStringLiteral("ASAN_OPTIONS"), asan}});
    ASSERT_TRUE(client.started());
    // Returns an empty array when the entry cannot be read. That can't pass for success in the
    // test below, since an empty environment lacks the renamed variable.
    auto read = [&](const char *name) {
        QFile f(QStringLiteral("/proc/%1/%2").arg(client.pid()).arg(QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Wait until it has hidden: the variable renamed, and nothing of its
    // file mapped executable (its data stays mapped, which no check minds).
    const QByteArray libraryPath = QFileInfo(library).canonicalFilePath().toLocal8Bit();
    auto hidden = [&] {
        // Entries in environ are separated by zero bytes, but the first has none before it. With
        // one put in front, every entry can be searched as zero byte, name, equals sign: "A=1"
        // becomes "\0A=1". A longer name that merely ends in LD_PRELOAD then does not match.
        const QByteArray environ = QByteArray(1, '\0') + read("environ");
        auto entry = [](const char *name) { return QByteArray(1, '\0') + name + '='; };
        if (!environ.contains(entry("XD_PRELOAD")) || environ.contains(entry("LD_PRELOAD")))
            return false;
        for (const QByteArray &line : read("maps").split('\n')) {
            // In a maps line the second field holds the permissions and the path comes last, so
            // "7f10-7f20 r-xp 0 08:01 9 /x/lib.so" yields "r-xp". An executable mapping of the
            // library's file means it has not finished hiding.
            if (line.endsWith(libraryPath) && line.split(' ').value(1).contains('x'))
                return false;
        }
        return true;
    };
    QDeadlineTimer deadline(10000);
    while (!hidden() && !deadline.hasExpired())
        QThread::msleep(5);
    // The memory map is printed on failure, to show which mapping was still in the way.
    ASSERT_TRUE(hidden()) << read("maps").toStdString();
    SecCodeRef guest;
    ASSERT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, client.token()}}, 0, &guest),
              errSecSuccess);
    EXPECT_EQ(SecCodeCheckValidity(guest, 0, nullptr), errSecCSGuestInvalid);

    // The same program started plainly is valid: the refusal is the hidden code's.
    RunningProgram plain(path);
    // Same file and same signature as above, only without the preload, so the two results can be
    // compared directly.
    ASSERT_TRUE(plain.started());
    SecCodeRef plainGuest;
    ASSERT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, plain.token()}}, 0, &plainGuest),
              errSecSuccess);
    EXPECT_EQ(SecCodeCheckValidity(plainGuest, 0, nullptr), errSecSuccess);
}

TEST_F(GuestCodeTest, HardenedRuntimeRefusesATracedProcess)
{
    const QString path = copyClient(root, QStringLiteral("traced"));
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap());
    // Converted before the fork, so the child needs no Qt conversion between fork and execve and
    // only has to point at bytes that exist already.
    const QByteArray file = path.toLocal8Bit();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Traced by the test from its first instruction; it stops at exec.
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        char *const argv[] = {const_cast<char *>(file.constData()), nullptr};
        char *const envp[] = {nullptr};   // nothing else for the check to object to
        // Returns only on failure. _exit then ends the child without running the test program's
        // exit handlers, and the parent sees an exit instead of a stop, which the WIFSTOPPED
        // assertion reports.
        execve(file.constData(), argv, envp);
        _exit(127);
    }
    int status = 0;
    // For a traced child waitpid also reports stops. After a successful exec the child is held by
    // a trap, so it is alive, runs the signed program and is still traced during the check.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    SecCodeRef guest;
    const OSStatus lookup =
        SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, tokenFor(child)}}, 0, &guest);
    // Only an EXPECT here and below: an ASSERT would leave the function before the kill and the
    // wait, and the stopped child would stay behind.
    EXPECT_EQ(lookup, errSecSuccess);
    if (lookup == errSecSuccess) {
        EXPECT_EQ(SecCodeCheckValidity(guest, 0, nullptr), errSecCSGuestInvalid);
    }
    // SIGKILL also ends a stopped process. The second waitpid collects it so that no zombie
    // remains.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}

TEST_F(GuestCodeTest, BadLookupAttributesAreRefused)
{
    SecCodeRef guest;
    // With no attribute at all there is nothing to look up by, which is a different error from an
    // attribute whose value is unusable, as in the next three calls.
    EXPECT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {}, 0, &guest), errSecCSUnsupportedGuestAttributes);
    // The bad values are 31 bytes, 32 zero bytes and a string in place of bytes. All must be told
    // apart from a well-formed token of a dead process, which gives errSecCSNoSuchCode in the
    // tests above.
    EXPECT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, QByteArray(31, 0)}}, 0, &guest),
              errSecCSInvalidAttributeValues);
    EXPECT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, QByteArray(32, 0)}}, 0, &guest),
              errSecCSInvalidAttributeValues);
    EXPECT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, QStringLiteral("x")}}, 0, &guest),
              errSecCSInvalidAttributeValues);
    // One guest served all four calls, so this shows that none of the refused lookups left an
    // object in it.
    EXPECT_EQ(guest, nullptr);
}

// A library is vouched for by the file the service finds at its path, not
// by the path text: a client that mounted another file over a system
// library (in a mount namespace of its own) is refused.
TEST_F(GuestCodeTest, HardenedRuntimeRefusesALibraryMountedOverASystemOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting over a library needs root";
    // The path is taken from this process's own memory map instead of being written down, since it
    // differs between systems.
    QByteArray libc;
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // The first blank followed by a slash marks where the path begins. A line ending in "9
        // /usr/lib/libc.so.6" gives "/usr/lib/libc.so.6", because at points to the last blank and
        // the cut starts one after it.
        const qsizetype at = line.indexOf(" /");
        if (at > 0 && line.contains("/libc.so"))
            libc = line.mid(at + 1).trimmed();
    }
    ASSERT_FALSE(libc.isEmpty());
    // The copy has the same content as the genuine library, so the refusal must come from which
    // file is mapped and not from what it contains.
    const QString copy = root.path() + QStringLiteral("/libc-copy.so");
    ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(libc), copy));
    const QString path = copyClient(root, QStringLiteral("mounted"));
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap());

    // The test's own environment is passed on without the loader and plugin variables. One
    // inherited by chance could get the hardened client refused in both rounds.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"})
        env.remove(QString::fromLatin1(name));
    // The same client with the genuine library, then with the copy mounted.
    for (const bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "mounted copy" : "genuine library");
        QProcess client;
        client.setProcessEnvironment(env);
        // unshare and the shell exec in turn: the client keeps the first pid.
        const QString script = mounted ? QStringLiteral("mount --bind \"$0\" \"$1\" && exec \"$2\"")
                                       : QStringLiteral("exec \"$2\"");
        // Both rounds go through unshare, so the mount is the only difference. Private propagation
        // keeps the mount inside the new namespace, and the system's library stays as it is for
        // everyone else. The shell receives the copy as $0, the library as $1 and the client as
        // $2.
        client.start(QStringLiteral("/usr/bin/unshare"),
                     {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                      QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, copy, QString::fromLocal8Bit(libc), path});
        ASSERT_TRUE(client.waitForStarted(10000));
        const pid_t pid = pid_t(client.processId());
        QDeadlineTimer deadline(10000);
        // Past its start (libraries loaded) once it waits for its input.
        auto running = [&] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            // The state letter follows the program name in parentheses, and that name may itself
            // hold blanks or parentheses, so the last one is sought. In "412 (mounted) S 1" it is
            // at 12, and 12 + 2 is the "S" of a sleeping process.
            const qsizetype close = text.lastIndexOf(')');
            // Sleeping alone is not enough, since unshare or the shell may sleep too. The exe link
            // has to name the client as well.
            return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() ==
                       QFileInfo(path).canonicalFilePath() &&
                   close > 0 && text.mid(close + 2, 1) == "S";
        };
        while (!running() && !deadline.hasExpired())
            QThread::msleep(5);
        ASSERT_TRUE(running());
        SecCodeRef guest;
        ASSERT_EQ(SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, tokenFor(pid)}}, 0, &guest),
                  errSecSuccess);
        // The path in the client's memory map reads the same in both rounds, so a check by path
        // text would accept the second one.
        EXPECT_EQ(SecCodeCheckValidity(guest, 0, nullptr), mounted ? errSecCSGuestInvalid : errSecSuccess);
        client.closeWriteChannel();
        EXPECT_TRUE(client.waitForFinished(10000));
    }
}

// A program the suite ships hardened cannot be traced, nor its descriptors
// copied, by another process of its user: its /proc entries are root's. The
// plain test client, run the same way, stays open to its user.
TEST_F(GuestCodeTest, SuiteCodeIsAProgramTheTeamSigned)
{
    // With this anchor trusted too, the "other team" row has a valid signature from a trusted
    // chain, and only the team can make the answer false.
    trust(otherTeam);
    // A null identity means the program is started without being signed.
    struct Case {
        const char *name;
        const SigningIdentity *identity;
        bool suite;
    };
    const Case cases[] = {
        {"suite", &team, true},
        {"other team", &otherTeam, false},
        {"untrusted anchor", &stranger, false},
        {"unsigned", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = copyClient(root, QString::fromLatin1(c.name).replace(' ', '-'));
        if (c.identity) {
            // The identifier and flags are the same in each signed row, so the answer depends only
            // on who signed.
            ASSERT_TRUE(sign(*c.identity, path, QStringLiteral("tarvoapp.pflogviewer"), kSecCodeSignatureRuntime,
                             QVariantMap()));
        }
        RunningProgram program(path);
        ASSERT_TRUE(program.started());
        EXPECT_EQ(auditTokenRunsSuiteCode(program.token()), c.suite);
    }
    // An empty token names no process and has to give a plain false.
    EXPECT_FALSE(auditTokenRunsSuiteCode(QByteArray()));
}

TEST(HardenedStart, ProgramsBuiltHardenedAreNotDumpableForTheirUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running a program as another user needs root";
    struct Case {
        const char *program;
        uid_t expectedOwner;
    };
    // Declared constexpr so that the lambda below can use it without a capture.
    constexpr uid_t kNobody = 65534;
    // Linux gives the /proc entries of a process that is not dumpable to root. The hardened
    // program must therefore show owner 0 although it runs as 65534, while the plain client shows
    // 65534.
    const Case cases[] = {{TARVO_CODESIGN_TEST_HARDENED, 0}, {TARVO_CODESIGN_TEST_CLIENT, kNobody}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        QProcess process;
        // Runs in the child between fork and exec. The group is changed first, because after
        // setuid the process no longer has the right to change it.
        process.setChildProcessModifier([] {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(126);
        });
        process.start(QString::fromLocal8Bit(c.program), {});
        ASSERT_TRUE(process.waitForStarted(10000));
        const QByteArray proc = "/proc/" + QByteArray::number(process.processId());
        const QString program = QFileInfo(QString::fromLocal8Bit(c.program)).canonicalFilePath();
        // Past its start once it runs the program and waits for its input.
        auto waiting = [&] {
            QFile stat(QString::fromLatin1(proc + "/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray text = stat.readAll();
            const qsizetype close = text.lastIndexOf(')');
            // The exe link must be compared too: before the exec the child is still a copy of the
            // test program, and a sleep at that point would say nothing about the program under
            // test.
            return QFileInfo(QString::fromLatin1(proc + "/exe")).symLinkTarget() == program && close > 0 &&
                   text.mid(close + 2, 1) == "S";
        };
        QDeadlineTimer deadline(10000);
        while (!waiting() && !deadline.hasExpired())
            QThread::msleep(5);
        ASSERT_TRUE(waiting());
        struct stat st {};
        // Taken only after the program waits for input, since whatever it does at its start to
        // protect itself must be over before the owner means anything.
        ASSERT_EQ(::stat((proc + "/environ").constData(), &st), 0);
        EXPECT_EQ(st.st_uid, c.expectedOwner);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(10000));
    }
}

} // namespace
