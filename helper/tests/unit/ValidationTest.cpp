// Client validation over real signed programs: each row is a copy of the
// code-signing test client, signed (or not) one way, checked while it runs.
#include "platform/codesign/tests/CodeSignTestSupport.h"
#include "helper/core/CVLXPCVerifier.h"
#include "helper/core/XPCauditToken.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "platform/codesign/FileDigests.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

using namespace cstest;
using Step = CVLXPCVerifier::Step;

namespace {

class ValidationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        trust(team);
        trust(otherTeam);
    }
    TestRoot root;
    SigningIdentity team = makeIdentity(QStringLiteral(TARVO_TEAM_IDENTIFIER));
    SigningIdentity otherTeam = makeIdentity(QStringLiteral("Z9Y8X7W6V5"));
    SigningIdentity untrusted = makeIdentity(QStringLiteral(TARVO_TEAM_IDENTIFIER));
};

TEST_F(ValidationTest, ClientTable)
{
    const QVariantMap harmless{{QStringLiteral("com.apple.security.network.client"), true}};
    const QString libraryValidation = QStringLiteral("com.apple.security.cs.disable-library-validation");
    const QString dyldEnvironment = QStringLiteral("com.apple.security.cs.allow-dyld-environment-variables");
    const uint32_t hardened = kSecCodeSignatureRuntime;
    auto signedWith = [](const SigningIdentity &id, uint32_t flags, std::optional<QVariantMap> ent) {
        return [&id, flags, ent](const QString &p) { sign(id, p, QStringLiteral("tarvoapp.Tarvo"), flags, ent); };
    };
    struct Case {
        const char *name;
        std::function<void(const QString &path)> prepare;
        Step refusedAt;
    };
    const std::vector<Case> cases = {
        {"good client", signedWith(team, hardened, harmless), Step::None},
        {"good client with an empty entitlements dictionary", signedWith(team, hardened, QVariantMap()), Step::None},
        {"no hardened runtime", signedWith(team, 0, harmless), Step::HardenedRuntime},
        {"no entitlements dictionary", signedWith(team, hardened, std::nullopt), Step::Entitlements},
        {"library validation disabled: false", signedWith(team, hardened, QVariantMap{{libraryValidation, false}}),
         Step::None},
        {"library validation disabled: true", signedWith(team, hardened, QVariantMap{{libraryValidation, true}}),
         Step::RefusedEntitlement},
        {"dyld environment allowed: true", signedWith(team, hardened, QVariantMap{{dyldEnvironment, true}}),
         Step::RefusedEntitlement},
        {"dyld environment allowed: 1", signedWith(team, hardened, QVariantMap{{dyldEnvironment, 1}}),
         Step::RefusedEntitlement},
        {"refused key with a text value", signedWith(team, hardened, QVariantMap{{dyldEnvironment, "1"}}), Step::None},
        {"another team", signedWith(otherTeam, hardened, harmless), Step::RequirementCheck},
        {"anchor not trusted", signedWith(untrusted, hardened, harmless), Step::RequirementCheck},
        // No signature: no flags in the signing information.
        {"unsigned executable", [](const QString &) {}, Step::HardenedRuntime},
        {"modified after signing",
         [&](const QString &p) {
             sign(team, p, QStringLiteral("tarvoapp.Tarvo"), hardened, harmless);
             appendByte(p);
         },
         Step::RequirementCheck},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = copyClient(root, QStringLiteral("client%1").arg(n++));
        c.prepare(path);
        RunningProgram client(path);
        ASSERT_TRUE(client.started());
        const CVLXPCVerifier::Result result = CVLXPCVerifier::check(client.token());
        EXPECT_EQ(CVLXPCVerifier::stepName(result.refusedAt).toStdString(),
                  CVLXPCVerifier::stepName(c.refusedAt).toStdString());
        if (result.accepted()) {
            EXPECT_EQ(result.executablePath, path);
        }
    }
}

TEST_F(ValidationTest, PeerThatIsGoneOrWhosePidWasReusedFailsAtTheGuestCode)
{
    const QString path = copyClient(root, QStringLiteral("gone"));
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap());
    RunningProgram client(path);
    ASSERT_TRUE(client.started());
    const QByteArray token = client.token();
    ASSERT_TRUE(CVLXPCVerifier::check(token).accepted());

    // The same pid with another start time is another process.
    auto reused = XPCAuditToken::fromData(token);
    ASSERT_TRUE(reused);
    reused->val[XPCAuditToken::PidVersion] += 1;
    EXPECT_EQ(CVLXPCVerifier::check(reused->data()).refusedAt, Step::GuestCode);

    client.stop();
    EXPECT_EQ(CVLXPCVerifier::check(token).refusedAt, Step::GuestCode);
}

// The kernel's record of the client comes before any look at its code: a
// user other than root is served only from a process whose effective group
// is the client group, which only an exec of an installed client program
// gives. The token's users and groups are changed; the process is the test's
// signed client throughout.
TEST_F(ValidationTest, AUserOtherThanRootNeedsTheClientGroup)
{
    const gid_t clients = clientgrouptest::giveRootClientGroup(root.path());
    ASSERT_NE(clients, 0u);
    const QString path = copyClient(root, QStringLiteral("grouped"));
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap());
    RunningProgram client(path);
    ASSERT_TRUE(client.started());
    const std::optional<XPCAuditToken> token = XPCAuditToken::fromData(client.token());
    ASSERT_TRUE(token);
    struct Case {
        const char *name;
        uid_t user;
        gid_t group;
        Step refusedAt;
    };
    const Case cases[] = {
        {"root, in its own group", 0, 0, Step::None},
        {"root, in the client group", 0, clients, Step::None},
        {"another user, in the client group", 65534, clients, Step::None},
        {"another user, in their own group", 65534, 65534, Step::ClientGroup},
        {"another user, in root's group", 65534, 0, Step::ClientGroup},
        {"another user, in the group next to it", 65534, clients + 1, Step::ClientGroup},
    };
    auto stepFor = [&](uid_t user, gid_t group) {
        XPCAuditToken changed = *token;
        changed.val[XPCAuditToken::EffectiveUser] = user;
        changed.val[XPCAuditToken::EffectiveGroup] = group;
        return CVLXPCVerifier::stepName(CVLXPCVerifier::check(changed.data()).refusedAt).toStdString();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stepFor(c.user, c.group), CVLXPCVerifier::stepName(c.refusedAt).toStdString());
    }

    // A root whose group file lacks the group serves other users nothing.
    QFile groups(root.path() + QStringLiteral("/etc/group"));
    ASSERT_TRUE(groups.open(QIODevice::WriteOnly | QIODevice::Truncate));
    groups.write("sudo:x:27:\n");
    groups.close();
    EXPECT_EQ(stepFor(65534, clients), CVLXPCVerifier::stepName(Step::ClientGroup).toStdString());
    EXPECT_EQ(stepFor(0, 0), CVLXPCVerifier::stepName(Step::None).toStdString());
}

// A client's program is read whole (its hash, the costly part of a check)
// only for a client the kernel's record lets through, and once while the
// file stays the same: its digest is kept by what identifies the file
// unchanged. A touch, a copy put in its place or a write reads it afresh.
TEST_F(ValidationTest, TheProgramIsReadOnlyForAVouchedPeerAndOnceWhileItsFileIsUnchanged)
{
    const gid_t clients = clientgrouptest::giveRootClientGroup(root.path());
    ASSERT_NE(clients, 0u);
    const QString path = copyClient(root, QStringLiteral("remembered"));
    sign(team, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap());
    const QByteArray encoded = QFile::encodeName(path);
    const QByteArray bytes = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(bytes.isEmpty());
    // New times, a second on from the file's own: another identity than the
    // one the signing read, however coarse the clock.
    auto touch = [&] {
        struct stat st {};
        ASSERT_EQ(::stat(encoded.constData(), &st), 0);
        const timespec times[2] = {{st.st_atim.tv_sec + 1, 0}, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
    };
    auto replace = [&] {
        const QString copy = path + QStringLiteral(".new");
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(path, copy));
        ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), encoded.constData()), 0);
    };
    auto rewrite = [&] {
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0), ssize_t(bytes.size()));
        ::close(fd);
    };
    struct Case {
        const char *name;
        std::function<void()> change;
        uid_t user;
        gid_t group;
        Step refusedAt;
        bool reads;
    };
    const Case cases[] = {
        {"another user without the client group", touch, 65534, 65534, Step::ClientGroup, false},
        // Read now: the refusal above read nothing of it.
        {"root", {}, 0, 0, Step::None, true},
        {"root again, another process of the same file", {}, 0, 0, Step::None, false},
        {"another user in the client group", {}, 65534, clients, Step::None, false},
        {"root, after a touch", touch, 0, 0, Step::None, true},
        {"root, after a copy was put in its place", replace, 0, 0, Step::None, true},
        {"root, after the same bytes were written over it", rewrite, 0, 0, Step::None, true},
        {"root, the file unchanged since", {}, 0, 0, Step::None, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change)
            c.change();
        RunningProgram client(path);
        ASSERT_TRUE(client.started());
        std::optional<XPCAuditToken> token = XPCAuditToken::fromData(client.token());
        ASSERT_TRUE(token);
        token->val[XPCAuditToken::EffectiveUser] = c.user;
        token->val[XPCAuditToken::EffectiveGroup] = c.group;
        const quint64 before = FileDigests::filesRead();
        EXPECT_EQ(CVLXPCVerifier::stepName(CVLXPCVerifier::check(token->data()).refusedAt).toStdString(),
                  CVLXPCVerifier::stepName(c.refusedAt).toStdString());
        EXPECT_EQ(FileDigests::filesRead() > before, c.reads);
    }
}

TEST(AuditTokenData, ThirtyTwoBytesOrZeroes)
{
    EXPECT_EQ(XPCauditToken::auditTokenData(nullptr), QByteArray(32, '\0'));
    EXPECT_EQ(CVLXPCVerifier::check(QByteArray(31, '\1')).refusedAt, Step::AuditToken);
    EXPECT_EQ(CVLXPCVerifier::check(QByteArray(32, '\0')).refusedAt, Step::GuestCode);
    EXPECT_FALSE(CVLXPCVerifier::validateConnection(nullptr));
    EXPECT_EQ(CVLXPCVerifier::requirementText(),
              QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = " TARVO_TEAM_IDENTIFIER));
}

} // namespace
