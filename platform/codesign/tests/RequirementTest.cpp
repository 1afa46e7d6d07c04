/*
 * Checks the requirement language in two halves: texts that parse are evaluated against made-up
 * signatures, and malformed texts must be refused with a message. No program is signed or started.
 * A subject is put together directly from an identifier, a certificate chain and a trust flag, so
 * a result depends only on the requirement and these three values.
 */
#include "CodeSignTestSupport.h"

using namespace cstest;

namespace {

// Builds the long requirement that names one client. Its bracket holds two alternatives: the leaf
// marker ending in 6.1.9 alone, or the marker on certificate 1 together with the 6.1.13 leaf
// marker and the team. Anchor and identifier stand outside the bracket and apply to both.
QString blessForm(const QString &identifier)
{
    return QStringLiteral("anchor apple generic and identifier \"%1\" and (certificate leaf[field.1.2.840.113635.100.6.1.9] "
                          "/* exists */ or certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate "
                          "leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate leaf[subject.OU] = "
                          "A1B2C3D4E5)")
        .arg(identifier);
}

// Has no identifier, so whatever the team signs can satisfy it. It also serves the parse tests as
// a text known to be good.
const QString kTeamRequirement = QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = A1B2C3D4E5");

class RequirementTest : public ::testing::Test {
protected:
    // Trust is passed in as a plain flag and not looked up, so the rows can pair a correct chain
    // with an untrusted anchor without touching the trust store.
    SecRequirement::Subject subject(const SigningIdentity &id, const QString &identifier, bool trusted = true)
    {
        return SecRequirement::Subject{identifier, id.chain(), trusted};
    }
    TestRoot root;
    SigningIdentity team = makeIdentity();
    SigningIdentity otherTeam = makeIdentity(QStringLiteral("Z9Y8X7W6V5"));
    // Carries the other team's name on purpose: when it meets the long requirement, the team
    // cannot be the reason.
    SigningIdentity storeLeaf = makeIdentity(QStringLiteral("Z9Y8X7W6V5"), true);
};

TEST_F(RequirementTest, EveryRequirementOfTheSuiteAgainstMatchingAndOtherSignatures)
{
    struct Case {
        QString requirement;
        SecRequirement::Subject subject;
        bool expected;
        const char *why;
    };
    // The store leaf row pins the grouping. Read as A or (B and C and team) it is true through A
    // alone; read as (A or B) and C and team it would be false, since its team is Z9Y8X7W6V5. A
    // position past the chain, such as 7, is false and not an error.
    std::vector<Case> cases = {
        {kTeamRequirement, subject(team, QStringLiteral("tarvoapp.Tarvo")), true, "team client"},
        {kTeamRequirement, subject(otherTeam, QStringLiteral("tarvoapp.Tarvo")), false, "other team"},
        {kTeamRequirement, subject(team, QStringLiteral("tarvoapp.Tarvo"), false), false, "untrusted anchor"},
        {kTeamRequirement, SecRequirement::Subject{QStringLiteral("tarvoapp.Tarvo"), {}, true}, false, "no chain"},
        {blessForm(QStringLiteral("tarvoapp.Tarvo")), subject(team, QStringLiteral("tarvoapp.Tarvo")), true,
         "developer markers and team"},
        {blessForm(QStringLiteral("tarvoapp.Tarvo")), subject(team, QStringLiteral("tarvoapp.Tarvo-Menulet")), false,
         "wrong identifier"},
        {blessForm(QStringLiteral("tarvoapp.Tarvo")), subject(otherTeam, QStringLiteral("tarvoapp.Tarvo")), false,
         "developer markers, other team"},
        // "and" binds tighter than "or": the store leaf needs no team.
        {blessForm(QStringLiteral("tarvoapp.Tarvo")), subject(storeLeaf, QStringLiteral("tarvoapp.Tarvo")), true,
         "store leaf marker alone"},
        {blessForm(QStringLiteral("tarvoapp.Tarvo")), subject(storeLeaf, QStringLiteral("tarvoapp.Tarvo"), false),
         false, "store leaf, untrusted anchor"},
        {QStringLiteral("identifier tarvoapp.pf.helper and certificate leaf[subject.OU] = \"A1B2C3D4E5\""),
         subject(team, QStringLiteral("tarvoapp.pf.helper")), true, "unquoted identifier, quoted value"},
        {QStringLiteral("certificate root[subject.CN] = \"nobody\""), subject(team, QStringLiteral("x")), false,
         "root subject differs"},
        {QStringLiteral("certificate 2[field.1.2.840.113635.100.6.2.6]"), subject(team, QStringLiteral("x")), false,
         "marker on another position"},
        {QStringLiteral("certificate 7[field.1.2.840.113635.100.6.2.6] exists"), subject(team, QStringLiteral("x")),
         false, "position past the chain"},
        {QStringLiteral("(identifier a or identifier b) and anchor apple generic"), subject(team, QStringLiteral("b")),
         true, "parentheses"},
        {QStringLiteral("identifier a or identifier b and identifier c"), subject(team, QStringLiteral("b")), false,
         "and before or"},
    };
    // Adds two rows for each of the twelve identifiers, one that matches and one that must not.
    // Some names begin with another name in the list, so identifiers have to be compared whole.
    for (const QString &id : {QStringLiteral("tarvoapp.Tarvo-Log-Viewer"), QStringLiteral("tarvoapp.PF-State-Watcher"),
                              QStringLiteral("tarvoapp.Tarvo-Menulet"), QStringLiteral("tarvoapp.Tarvo"),
                              QStringLiteral("tarvoapp.Dorsk-Monitor"), QStringLiteral("tarvoapp.Dorsk"),
                              QStringLiteral("tarvoapp.kpb.Corvel"), QStringLiteral("tarvoapp.Harlen"),
                              QStringLiteral("tarvoapp.glent"), QStringLiteral("tarvoapp.glent.extension"),
                              QStringLiteral("tarvoapp.pflogviewer"), QStringLiteral("tarvoapp.pf.helper")}) {
        cases.push_back({blessForm(id), subject(team, id), true, "authorized client list"});
        // One letter is added and the signature stays the team's: "tarvoapp.glentx" must not pass
        // for "tarvoapp.glent". A comparison by prefix would fail here.
        cases.push_back({blessForm(id), subject(team, id + QStringLiteral("x")), false, "near-miss identifier"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Both traces stay active to the end of the round. Many rows share the same reason text,
        // and the requirement tells them apart.
        SCOPED_TRACE(c.requirement.toStdString());
        SecRequirementRef req;
        QString error;
        // The parser's message is printed when a row's text is refused, and evaluate below is
        // reached only with a requirement that exists.
        ASSERT_EQ(SecRequirementCreateWithStringAndErrors(c.requirement, 0, &error, &req), errSecSuccess)
            << error.toStdString();
        EXPECT_EQ(req->evaluate(c.subject), c.expected);
    }
}

TEST(RequirementParseTest, MalformedTextIsAnError)
{
    // Besides broken grammar, the list holds texts that are too large. The last two are well
    // formed, 200 nested parentheses and 400 terms joined by "and", but must be refused and not
    // followed to any depth. Certificate 99 is refused at parsing, whereas the 7 used in the test
    // above parses and evaluates to false.
    const QStringList texts = {
        QString(),
        QStringLiteral("   "),
        QStringLiteral("/* only a comment */"),
        QStringLiteral("anchor"),
        QStringLiteral("anchor apple"),
        QStringLiteral("anchor trusted"),
        QStringLiteral("identifier"),
        QStringLiteral("identifier and"),
        QStringLiteral("identifier \"unterminated"),
        QStringLiteral("certificate leaf"),
        QStringLiteral("certificate leaf[subject.OU]"),
        QStringLiteral("certificate leaf[subject.OU] ="),
        QStringLiteral("certificate leaf[subject.XX] = a"),
        QStringLiteral("certificate leaf[field.abc]"),
        QStringLiteral("certificate leaf[field.1.2"),
        QStringLiteral("certificate 99[field.1.2]"),
        QStringLiteral("certificate -1[field.1.2]"),
        QStringLiteral("certificate leaf[issuer.CN] = x"),
        QStringLiteral("(anchor apple generic"),
        QStringLiteral("anchor apple generic)"),
        QStringLiteral("anchor apple generic and"),
        QStringLiteral("anchor apple generic or or identifier a"),
        QStringLiteral("anchor apple generic /* unterminated"),
        QStringLiteral("identifier a identifier b"),
        QStringLiteral("identifier a & identifier b"),
        QStringLiteral("!identifier a"),
        QString(200, QLatin1Char('(')) + QStringLiteral("identifier a") + QString(200, QLatin1Char(')')),
        QStringList(400, QStringLiteral("identifier a")).join(QStringLiteral(" and ")),
    };
    for (const QString &text : texts) {
        // Cut to 80 characters, because the longest text runs to several thousand.
        SCOPED_TRACE(text.left(80).toStdString());
        // New for every text, so the null check below cannot be influenced by an earlier round.
        SecRequirementRef req;
        QString error;
        EXPECT_EQ(SecRequirementCreateWithStringAndErrors(text, 0, &error, &req), errSecCSReqInvalid);
        EXPECT_EQ(req, nullptr);
        // A caller shows this message to explain the refusal, so every rejected text has to
        // produce one.
        EXPECT_FALSE(error.isEmpty());
    }
    SecRequirementRef req;
    // The text is valid, so the flag value 1 is the only thing left to refuse. That gives its own
    // status, not the one for bad text.
    EXPECT_EQ(SecRequirementCreateWithString(kTeamRequirement, 1, &req), errSecCSInvalidFlags);
}

} // namespace
