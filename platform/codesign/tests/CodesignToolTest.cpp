/*
 * Tests the signatures the build puts on its test programs, and the signing tool run as a separate
 * process. The build tests load two identities of the same team and show that trust follows the
 * installed anchor. The tool tests go through creating an identity, signing, verifying, installing
 * the anchor and displaying, where each step relies on the files left by the one before. They
 * judge the tool by its exit code and by parts of its output.
 */
#include "CodeSignTestSupport.h"
#include "platform/foundation/PropertyList.h"

using namespace cstest;

namespace {

struct ToolRun {
    // Stays -1 when the tool did not start, did not finish in time or crashed. No test expects
    // that value, so such a run fails whatever exit code was hoped for.
    int exitCode = -1;
    QString output;
    QString errors;
};

ToolRun runTool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(TARVO_CODESIGN_TOOL), args);
    ToolRun r;
    // Also false when the program could not be started. If it is still running after 30 seconds,
    // the QProcess destructor ends it on return.
    if (!p.waitForFinished(30000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.errors = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// The build's test programs carry a signature of the team, by the tests'
// identity: the development anchor, which an install puts into its root,
// does not make them trusted; only the tests' own anchor does.
TEST(BuildSigningTest, TestProgramsOfTheBuildCarryTheTestIdentitysSignature)
{
    TestRoot root;
    QString error;
    auto development = SigningIdentity::load(QStringLiteral(TARVO_CODESIGN_IDENTITY_FILE), &error);
    ASSERT_TRUE(development) << error.toStdString();
    auto tests = SigningIdentity::load(QStringLiteral(TARVO_CODESIGN_TEST_IDENTITY_FILE), &error);
    ASSERT_TRUE(tests) << error.toStdString();
    EXPECT_EQ(development->teamIdentifier(), kTeam);
    EXPECT_EQ(tests->teamIdentifier(), kTeam);
    const QString client = QStringLiteral(TARVO_CODESIGN_TEST_CLIENT);
    SecStaticCodeRef code;
    ASSERT_EQ(SecStaticCodeCreateWithPath(client, 0, &code), errSecSuccess);
    const QVariantMap info = code->signingInformation();
    EXPECT_EQ(info.value(kSecCodeInfoIdentifier).toString(), QStringLiteral("tarvoapp.codesign-test-client"));
    EXPECT_TRUE(quint32(info.value(kSecCodeInfoFlags).toLongLong()) & kSecCodeSignatureRuntime);
    // A missing entry would give an invalid variant, so this asks that an entitlements dictionary
    // is present, whatever it holds.
    EXPECT_EQ(info.value(kSecCodeInfoEntitlementsDict).typeId(), QMetaType::QVariantMap);
    SecRequirementRef req;
    ASSERT_EQ(SecRequirementCreateWithString(
                  QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = A1B2C3D4E5"), 0, &req),
              errSecSuccess);
    // Not trusted in a root that trusts what an install trusts.
    EXPECT_EQ(SecStaticCodeCheckValidity(code, 0, nullptr), errSecCSSignatureNotVerifiable);
    // Both identities carry the same team, so the certificate's OU fits the requirement either
    // way. The check still fails after this step because the program's chain ends at the other
    // anchor.
    trust(*development);
    EXPECT_EQ(SecStaticCodeCheckValidity(code, 0, req), errSecCSSignatureNotVerifiable);
    // The code object is the one that failed before; only the store has changed, so validity must
    // follow the store as it is at each check.
    trust(*tests);
    EXPECT_EQ(SecStaticCodeCheckValidity(code, 0, req), errSecSuccess);
}

TEST(BuildSigningTest, IdentityFilesArePrivate)
{
    for (const char *path : {TARVO_CODESIGN_IDENTITY_FILE, TARVO_CODESIGN_TEST_IDENTITY_FILE}) {
        SCOPED_TRACE(path);
        const QFileInfo file(QString::fromLocal8Bit(path));
        // Needed beside the mode test: a missing file reports no permissions and would pass it.
        EXPECT_TRUE(file.exists());
        // Keeps only the bits of group and others: 0600 leaves nothing, while 0644 would leave the
        // two read bits and fail.
        EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                        | QFileDevice::WriteOther),
                  QFileDevice::Permissions());
    }
}

TEST(CodesignToolTest, SignVerifyAndDisplay)
{
    TestRoot root;
    const QString identityFile = root.path() + QStringLiteral("/identity.plist");
    ASSERT_EQ(runTool({QStringLiteral("--create-identity"), identityFile, QStringLiteral("--team"), kTeam}).exitCode, 0);
    // Read before the second run for comparison. A file that cannot be opened gives empty bytes,
    // which the later comparison with a written identity would show.
    const QByteArray before = [&] {
        QFile f(identityFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // A second run keeps the identity the build already has.
    ASSERT_EQ(runTool({QStringLiteral("--create-identity"), identityFile}).exitCode, 0);
    QFile again(identityFile);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), before);

    const QString entitlements = root.path() + QStringLiteral("/ent.plist");
    ASSERT_TRUE(PropertyList::writeFile(entitlements,
                                        QVariantMap{{QStringLiteral("com.apple.security.network.client"), true}}));
    const QString program = copyClient(root, QStringLiteral("tool-signed"));
    ToolRun r = runTool({QStringLiteral("-s"), identityFile, QStringLiteral("-i"), QStringLiteral("tarvoapp.Tarvo"),
                         QStringLiteral("-o"), QStringLiteral("runtime"), QStringLiteral("--entitlements"),
                         entitlements, program});
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();

    // The signature is in place, but its anchor is not in this root's store yet, so the order of
    // this run and the install below matters.
    r = runTool({QStringLiteral("-v"), program});
    EXPECT_EQ(r.exitCode, 1) << "anchor not yet installed";
    ASSERT_EQ(runTool({QStringLiteral("--install-anchor"), identityFile}).exitCode, 0);
    r = runTool({QStringLiteral("-v"), QStringLiteral("-R"), QStringLiteral("identifier \"tarvoapp.Tarvo\""), program});
    EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
    // The exit codes tell the cases apart: 3 for a program whose requirement is not met, 2 for a
    // requirement that cannot be parsed, and 1 for a signature that does not verify.
    r = runTool({QStringLiteral("-v"), QStringLiteral("-R"), QStringLiteral("identifier \"tarvoapp.Other\""), program});
    EXPECT_EQ(r.exitCode, 3);
    r = runTool({QStringLiteral("-v"), QStringLiteral("-R"), QStringLiteral("identifier ("), program});
    EXPECT_EQ(r.exitCode, 2);

    // The display must show what the signing run was given: the identifier, the runtime option as
    // flag 0x10000, the identity's team and the entitlement. The designated requirement was not
    // given; it is expected to name the identifier.
    r = runTool({QStringLiteral("-d"), QStringLiteral("--entitlements"), QStringLiteral("-r"), program});
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("Identifier=tarvoapp.Tarvo\n")));
    EXPECT_TRUE(r.output.contains(QStringLiteral("flags=0x10000(runtime)")));
    EXPECT_TRUE(r.output.contains(QStringLiteral("TeamIdentifier=A1B2C3D4E5")));
    EXPECT_TRUE(r.output.contains(QStringLiteral("com.apple.security.network.client")));
    EXPECT_TRUE(r.output.contains(QStringLiteral("designated => identifier \"tarvoapp.Tarvo\"")));

    // The anchor is installed by now and this program verified above, so the failure can only come
    // from the added byte. The error output must carry the status number, which sets it apart from
    // the earlier exit code 1 for a missing anchor.
    appendByte(program);
    r = runTool({QStringLiteral("-v"), program});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.errors.contains(QString::number(errSecCSSignatureFailed)));

    // A missing path and two modes at once are usage errors with code 2. Displaying an unsigned
    // program is a proper request that fails, hence 1.
    EXPECT_EQ(runTool({QStringLiteral("-v")}).exitCode, 2);
    EXPECT_EQ(runTool({QStringLiteral("-d"), QStringLiteral("-v"), program}).exitCode, 2);
    EXPECT_EQ(runTool({QStringLiteral("-d"), copyClient(root, QStringLiteral("unsigned"))}).exitCode, 1);
}

TEST(CodesignToolTest, RefusesAnIdentityOthersCanRead)
{
    TestRoot root;
    const QString identityFile = root.path() + QStringLiteral("/identity.plist");
    ASSERT_EQ(runTool({QStringLiteral("--create-identity"), identityFile}).exitCode, 0);
    // Gives mode 0604: a single read bit for others must be enough for a refusal. The error has to
    // name the mode 0600, so the user learns what to set.
    ASSERT_TRUE(QFile::setPermissions(identityFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ReadOther));
    const ToolRun r = runTool({QStringLiteral("-s"), identityFile, copyClient(root, QStringLiteral("x"))});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.errors.contains(QStringLiteral("0600")));
}

} // namespace
