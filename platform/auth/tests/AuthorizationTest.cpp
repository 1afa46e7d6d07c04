/*
 * Exercises the rights calls and LAContext against a PAM service set up by the fixture, with
 * scripted answers in place of a password dialog. A test hands its answers to answer(), makes the
 * call, then reads the recorded prompts to see how often and with what words it was asked. The
 * prompt handler, the log sink and the administrator settings are shared by the whole process, so
 * TearDown removes the first two and tests that change the settings start from a copy of the
 * current ones.
 */
#include "platform/auth/AdministratorCheck.h"
#include "platform/auth/Authorization.h"
#include "platform/auth/LAContext.h"
#include "PamTestService.h"
#include "platform/foundation/SystemLog.h"

#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <grp.h>
#include <thread>
#include <unistd.h>

namespace {

using pamtest::kRightPassword;

// Guards the lines below, since messages may be logged from other threads than the test's. Nothing
// empties the list, so it also holds lines of tests run earlier in the same process.
QMutex logMutex;
QStringList logged;
void captureLog(int, const QString &message, bool)
{
    QMutexLocker lock(&logMutex);
    logged.append(message);
}

// A group the real user does not belong to.
QString foreignGroup()
{
    // The membership test is borrowed from isAdministrator by passing each group's name as if it
    // were the administrators' group.
    const auto user = AdministratorCheck::realUser();
    setgrent();
    QString found;
    while (group *g = getgrent()) {
        // Copied at once: getgrent may reuse its storage on the next call.
        const QString name = QString::fromLocal8Bit(g->gr_name);
        if (!AdministratorCheck::isAdministrator(user->name, name)) {
            found = name;
            break;
        }
    }
    // Reached after the break as well, so the group database is closed either way.
    endgrent();
    // A user in every group still is not in one that does not exist.
    return found.isEmpty() ? QStringLiteral("tarvo-no-such-group") : found;
}

// Each test gets a new fixture, and with it a new PAM service and an empty prompt record. No
// prompt handler is installed until a test calls answer(), which lets tests check the refusals of
// a program that cannot ask.
class AuthorizationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test's body, so no test runs without its service.
        ASSERT_TRUE(pam.isValid());
        setLogSink(captureLog);
    }
    void TearDown() override
    {
        setLogSink(nullptr);
        AuthorizationSetPromptHandler(nullptr);
    }
    // Answers the prompts in turn; nullopt is a cancel.
    void answer(std::vector<std::optional<QByteArray>> answers)
    {
        // A new record for each call, so the counts start from zero again within one test.
        prompts = std::make_shared<std::vector<AuthorizationPromptRequest>>();
        AuthorizationSetPromptHandler([answers, p = prompts](const AuthorizationPromptRequest &r) {
            p->push_back(r);
            // The request is recorded first, so its count picks the answer: with "nope" and the
            // right password, the second prompt makes the size 2 and gets answers[1]. A prompt
            // beyond the list counts as a cancel rather than reading past its end.
            return p->size() <= answers.size() ? answers[p->size() - 1] : std::nullopt;
        });
    }

    pamtest::PamTestService pam;
    // Never null, so a test may look at it before calling answer(). The handler shares ownership
    // of the record it writes to.
    std::shared_ptr<std::vector<AuthorizationPromptRequest>> prompts =
        std::make_shared<std::vector<AuthorizationPromptRequest>>();
};

// The default 0x13 is 0x10 + 0x02 + 0x01: pre-authorize, extend rights and interaction allowed.
OSStatus createBlessAuthorization(AuthorizationRef *ref, AuthorizationFlags flags = 0x13)
{
    const AuthorizationRights rights{{kSMRightBlessPrivilegedHelper, {}, 0}};
    return AuthorizationCreate(&rights, nullptr, flags, ref);
}

TEST_F(AuthorizationTest, RightsAreGrantedOnlyToAnAdministratorWithTheirPassword)
{
    // Outside the administrators' group the outcome depends on who runs the test: root is granted
    // the right, anybody else is denied. Neither sees a prompt, so those cases expect a count of
    // 0.
    const OSStatus outsideTheGroup = ::getuid() == 0 ? errAuthorizationSuccess : errAuthorizationDenied;
    struct Case {
        const char *name;
        std::vector<std::optional<QByteArray>> answers;
        QString adminGroup;   // empty: the fixture's
        QString service;      // empty: the fixture's
        OSStatus expected;
        size_t promptsSeen;
    };
    // The second case offers the right password as its fourth answer: a limit higher than three
    // would turn the expected denial into a success. The trailing byte case ends in a NUL, which
    // shows that the password is not cut short at one.
    const std::vector<Case> cases = {
        {"administrator, right password", {kRightPassword}, {}, {}, errAuthorizationSuccess, 1},
        {"wrong password every time", {"a", "b", "c", kRightPassword}, {}, {}, errAuthorizationDenied, 3},
        {"right password at the second attempt", {"nope", kRightPassword}, {}, {}, errAuthorizationSuccess, 2},
        {"empty password", {QByteArray(), QByteArray(), QByteArray()}, {}, {}, errAuthorizationDenied, 3},
        {"password with a trailing byte", {kRightPassword + "x", kRightPassword + "\n", kRightPassword + '\0'}, {},
         {}, errAuthorizationDenied, 3},
        {"cancelled", {std::nullopt}, {}, {}, errAuthorizationCanceled, 1},
        // Root is an administrator outside the group too, asked no password
        // it never set up there.
        {"not an administrator", {kRightPassword}, foreignGroup(), {}, outsideTheGroup, 0},
        {"administrators group missing", {kRightPassword}, QStringLiteral("no-such-group-tarvo"), {}, outsideTheGroup,
         0},
        {"PAM service refuses", {kRightPassword, kRightPassword, kRightPassword}, {}, QStringLiteral("tarvo-deny"),
         errAuthorizationDenied, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AdministratorCheck::Settings s = AdministratorCheck::settings();
        // Kept so that one case's group or service does not carry over into the next.
        const AdministratorCheck::Settings saved = s;
        if (!c.adminGroup.isEmpty())
            s.adminGroup = c.adminGroup;
        if (!c.service.isEmpty())
            s.pamService = c.service;
        AdministratorCheck::setSettings(s);
        answer(c.answers);
        AuthorizationRef ref;
        EXPECT_EQ(createBlessAuthorization(&ref), c.expected);
        EXPECT_EQ(prompts->size(), c.promptsSeen);
        // A granted right must not bring the other one with it, and a refusal must leave the
        // caller's reference empty.
        if (c.expected == errAuthorizationSuccess) {
            ASSERT_TRUE(ref);
            EXPECT_TRUE(ref->hasRight(kSMRightBlessPrivilegedHelper));
            EXPECT_FALSE(ref->hasRight(kAuthorizationRightAuthenticateAdmin));
        } else {
            EXPECT_FALSE(ref);
        }
        // Holds for repeated attempts too: each names the real user and the right that was asked
        // for.
        for (const auto &p : *prompts) {
            EXPECT_EQ(p.userName, AdministratorCheck::realUser()->name);
            EXPECT_EQ(p.rightName, kSMRightBlessPrivilegedHelper);
        }
        AdministratorCheck::setSettings(saved);
    }
    // No password reached the log.
    QMutexLocker lock(&logMutex);
    // A refused password must stay out of the log as well, since it may be a near miss of the real
    // one. The one-letter passwords are not searched for, as they would match ordinary text.
    for (const QString &line : logged)
        EXPECT_FALSE(line.contains(QString::fromLatin1(kRightPassword)) || line.contains(QStringLiteral("nope")));
}

// The handler installed part way through would give the right password, so each later refusal has
// to come from the flags, the right's name or the environment, and the empty record proves that
// nobody was asked.
TEST_F(AuthorizationTest, RefusalsThatNeedNoPassword)
{
    AuthorizationRef ref;
    // No way to ask.
    EXPECT_EQ(createBlessAuthorization(&ref), errAuthorizationInteractionNotAllowed);
    answer({kRightPassword});
    // Extend rights alone lacks the interaction flag, so having a handler is not enough.
    EXPECT_EQ(createBlessAuthorization(&ref, kAuthorizationFlagExtendRights), errAuthorizationInteractionNotAllowed);
    const AuthorizationRights unknown{{QStringLiteral("system.privilege.admin"), {}, 0}};
    EXPECT_EQ(AuthorizationCreate(&unknown, nullptr, 0x13, &ref), errAuthorizationDenied);
    const AuthorizationRights rights{{kSMRightBlessPrivilegedHelper, {}, 0}};
    // A password in the environment is refused, beside the prompt's words too.
    for (const AuthorizationRights &environment :
         {AuthorizationRights{{QStringLiteral("password"), kRightPassword, 0}},
          AuthorizationRights{{kAuthorizationEnvironmentPrompt, "why", 0}, {QStringLiteral("password"), kRightPassword, 0}}})
        EXPECT_EQ(AuthorizationCreate(&rights, &environment, 0x13, &ref), errAuthorizationInvalidSet);
    EXPECT_TRUE(prompts->empty());
    // Without "extend rights" the reference is made but holds nothing.
    ASSERT_EQ(AuthorizationCreate(&rights, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
    EXPECT_FALSE(ref->hasRight(kSMRightBlessPrivilegedHelper));
    // An existing reference gains nothing either when the call does not ask to extend it.
    EXPECT_EQ(AuthorizationCopyRights(ref, rights, kAuthorizationFlagDefaults), errAuthorizationDenied);
}

// The prompt says why it asks: installing a helper in the system's words
// with the caller's reason under them; the lock's right with its own words
// unless the caller adds some.
TEST_F(AuthorizationTest, ThePromptSaysWhyItAsks)
{
    // glibc's name of the running program without its folder, which the expected sentences start
    // with.
    const QString program = QString::fromLocal8Bit(program_invocation_short_name);
    const struct {
        const char *name;
        QString right;
        QString details;
        QString said;
    } cases[] = {
        {"helper, no details", kSMRightBlessPrivilegedHelper, {},
         program + QStringLiteral(" is trying to install a new helper tool.")},
        {"helper with details", kSMRightBlessPrivilegedHelper, QStringLiteral("It changes the firewall."),
         program + QStringLiteral(" is trying to install a new helper tool.\n\nIt changes the firewall.")},
        {"lock, no details", kAuthorizationRightAuthenticateAdmin, {}, {}},
        {"lock with details", kAuthorizationRightAuthenticateAdmin, QStringLiteral("Waiting: add 192.0.2.1"),
         QStringLiteral("An administrator's password is needed to make changes.\n\nWaiting: add 192.0.2.1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer({kRightPassword});
        const AuthorizationRights rights{{c.right, {}, 0}};
        AuthorizationRights environment;
        // Without details the environment is still passed, as an empty list, which must be
        // accepted like none at all.
        if (!c.details.isEmpty())
            environment.append({kAuthorizationEnvironmentPrompt, c.details.toUtf8(), 0});
        AuthorizationRef ref;
        EXPECT_EQ(AuthorizationCreate(&rights, &environment, 0x13, &ref), errAuthorizationSuccess);
        // Fatal, because the next line reads the first prompt.
        ASSERT_EQ(prompts->size(), 1u);
        EXPECT_EQ((*prompts)[0].reason, c.said);
    }
}

TEST_F(AuthorizationTest, FreedReferenceHoldsNoRights)
{
    // One answer is enough: a second prompt would get a cancel, and the repeated copy below would
    // fail.
    answer({kRightPassword});
    AuthorizationRef ref;
    ASSERT_EQ(createBlessAuthorization(&ref), errAuthorizationSuccess);
    const AuthorizationRights rights{{kSMRightBlessPrivilegedHelper, {}, 0}};
    // Already held: no second prompt.
    EXPECT_EQ(AuthorizationCopyRights(ref, rights, 0x13), errAuthorizationSuccess);
    EXPECT_EQ(prompts->size(), 1u);
    EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDestroyRights), errAuthorizationSuccess);
    // The reference is still owned here, so the object outlives the free and can be asked; it only
    // holds nothing any more.
    EXPECT_FALSE(ref->hasRight(kSMRightBlessPrivilegedHelper));
    EXPECT_EQ(AuthorizationCopyRights(ref, rights, 0x13), errAuthorizationInvalidRef);
}

TEST_F(AuthorizationTest, ThePasswordThatGrantedTheBlessingIsKeptUntilTheReferenceIsFreed)
{
    // The wrong password comes first, so the test can tell that the one kept is the one that was
    // accepted and not the first one typed.
    answer({"nope", kRightPassword});
    AuthorizationRef bless;
    ASSERT_EQ(createBlessAuthorization(&bless), errAuthorizationSuccess);
    EXPECT_EQ(bless->blessingPassword(), kRightPassword);
    EXPECT_EQ(AuthorizationFree(bless, kAuthorizationFlagDefaults), errAuthorizationSuccess);
    // The reference still exists, so this wipe is the work of AuthorizationFree and not of the
    // destructor.
    EXPECT_TRUE(bless->blessingPassword().isEmpty());

    // Only the blessing is checked again elsewhere: no other right keeps one.
    answer({kRightPassword});
    const AuthorizationRights unlock{{kAuthorizationRightAuthenticateAdmin, {}, 0}};
    AuthorizationRef other;
    ASSERT_EQ(AuthorizationCreate(&unlock, nullptr, 0x13, &other), errAuthorizationSuccess);
    EXPECT_TRUE(other->blessingPassword().isEmpty());
}

TEST_F(AuthorizationTest, PasswordIsWipedAfterTheCheck)
{
    for (const QByteArray &given : {kRightPassword, QByteArray("wrong")}) {
        // A copy, because the check empties the array it is handed. The result is ignored: the
        // wipe must happen for a right and a wrong password alike.
        QByteArray password = given;
        AdministratorCheck::authenticate(password);
        EXPECT_TRUE(password.isEmpty());
    }
}

TEST_F(AuthorizationTest, LocalAuthenticationUsesTheSamePasswordCheck)
{
    LAContext context;
    std::optional<LAError> error;
    EXPECT_FALSE(context.canEvaluatePolicy(LAPolicy::deviceOwnerAuthenticationWithBiometrics, &error));
    EXPECT_EQ(error, LAError::biometryNotAvailable);
    // Getting notInteractive also shows that the user passed the administrator check, which comes
    // before the one for a handler.
    EXPECT_FALSE(context.canEvaluatePolicy(LAPolicy::deviceOwnerAuthentication, &error));
    EXPECT_EQ(error, LAError::notInteractive);

    // Turns the callback into a return value by waiting for the reply. It calls answer() itself,
    // so afterwards the record holds the prompts of this run alone.
    auto evaluate = [&](std::vector<std::optional<QByteArray>> answers) {
        answer(std::move(answers));
        std::promise<std::pair<bool, std::optional<LAError>>> done;
        std::promise<std::thread::id> where;
        context.evaluatePolicy(LAPolicy::deviceOwnerAuthentication, QStringLiteral("start\n\nWaiting: add 192.0.2.7"),
                               [&](bool ok, std::optional<LAError> e) {
                                   where.set_value(std::this_thread::get_id());
                                   done.set_value({ok, e});
                               });
        // The reply has to come on another thread than the caller's.
        EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
        return done.get_future().get();
    };
    // An empty list is enough here: canEvaluatePolicy looks only for a handler and never calls it.
    answer({});
    EXPECT_TRUE(context.canEvaluatePolicy(LAPolicy::deviceOwnerAuthentication, &error));
    EXPECT_EQ(error, std::nullopt);
    auto [ok, e] = evaluate({kRightPassword});
    EXPECT_TRUE(ok);
    EXPECT_EQ(e, std::nullopt);
    // The reason completes the prompt's sentence, naming the program; the
    // lines after it follow as they were given.
    EXPECT_EQ(prompts->at(0).reason, QString::fromLocal8Bit(program_invocation_short_name)
                                          + QStringLiteral(" is trying to start.\n\nWaiting: add 192.0.2.7"));
    std::tie(ok, e) = evaluate({std::nullopt});
    EXPECT_FALSE(ok);
    EXPECT_EQ(e, LAError::userCancel);
    // Three wrong answers use up the attempts; the denial that follows is reported as
    // authenticationFailed, apart from the cancel above.
    std::tie(ok, e) = evaluate({"x", "y", "z"});
    EXPECT_FALSE(ok);
    EXPECT_EQ(e, LAError::authenticationFailed);

    AdministratorCheck::Settings s = AdministratorCheck::settings();
    s.adminGroup = foreignGroup();
    AdministratorCheck::setSettings(s);
    // Outside the group: refused, and root let in, each without a prompt.
    const bool root = ::getuid() == 0;
    // Asked in advance or evaluated, the answer must be the same: true for root and false for
    // others.
    EXPECT_EQ(context.canEvaluatePolicy(LAPolicy::deviceOwnerAuthentication, &error), root);
    std::tie(ok, e) = evaluate({kRightPassword});
    EXPECT_EQ(ok, root);
    EXPECT_TRUE(prompts->empty());
}

} // namespace
