#include "CodeSignTestSupport.h"
#include "platform/foundation/PropertyList.h"

using namespace cstest;

namespace {

class SigningInformationTest : public ::testing::Test {
protected:
    void SetUp() override { trust(team); }

    // "Viewer.app" with an executable, Info.plist and two resources.
    QString makeBundle()
    {
        const QString bundle = root.makeDir(QStringLiteral("/Applications/Viewer.app"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources/en.lproj"));
        QVariantMap info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("tarvoapp.pflogviewer")},
                         {QStringLiteral("CFBundleName"), QStringLiteral("PF Log Viewer")},
                         {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")},
                         {QStringLiteral("CFBundleExecutable"), QStringLiteral("Viewer")}};
        EXPECT_TRUE(PropertyList::writeFile(bundle + QStringLiteral("/Contents/Info.plist"), info));
        QFile::copy(QStringLiteral(TARVO_CODESIGN_TEST_CLIENT), bundle + QStringLiteral("/Contents/MacOS/Viewer"));
        writeFile(bundle + QStringLiteral("/Contents/Resources/icon.png"), "png");
        writeFile(bundle + QStringLiteral("/Contents/Resources/en.lproj/Strings.strings"), "strings");
        return bundle;
    }
    static void writeFile(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }

    TestRoot root;
    SigningIdentity team = makeIdentity();
};

TEST_F(SigningInformationTest, SignedProgramReportsWhatTheInspectorReads)
{
    const QString program = copyClient(root, QStringLiteral("helper"));
    const QVariantMap entitlements{{QStringLiteral("com.apple.security.network.client"), true}};
    ASSERT_TRUE(sign(team, program, QStringLiteral("tarvoapp.pf.helper"), kSecCodeSignatureRuntime, entitlements));
    SecStaticCodeRef code;
    ASSERT_EQ(SecStaticCodeCreateWithPath(program, 0, &code), errSecSuccess);
    QVariantMap info;
    ASSERT_EQ(SecCodeCopySigningInformation(code, kSecCSSigningInformation, &info), errSecSuccess);
    EXPECT_EQ(info.value(kSecCodeInfoIdentifier).toString(), QStringLiteral("tarvoapp.pf.helper"));
    EXPECT_EQ(info.value(kSecCodeInfoTeamIdentifier).toString(), kTeam);
    EXPECT_EQ(info.value(kSecCodeInfoFlags).toLongLong(), qlonglong(kSecCodeSignatureRuntime));
    EXPECT_EQ(info.value(kSecCodeInfoEntitlementsDict).toMap(), entitlements);
    EXPECT_FALSE(info.value(kSecCodeInfoSource).toString().isEmpty());
    EXPECT_EQ(info.value(kSecCodeInfoFormat).toString(), QStringLiteral("ELF executable"));
    EXPECT_EQ(info.value(kSecCodeInfoUnique).toByteArray().size(), 32);
    const QVariantList certs = info.value(kSecCodeInfoCertificates).toList();
    ASSERT_EQ(certs.size(), 3);
    const SecCertificateRef leaf = certs.first().value<SecCertificateRef>();
    EXPECT_TRUE(SecCertificateCopySubjectSummary(leaf).endsWith(QStringLiteral("(A1B2C3D4E5)")));
    // A new signature with other flags is a new unique hash.
    ASSERT_TRUE(sign(team, program, QStringLiteral("tarvoapp.pf.helper"), 0, entitlements));
    SecStaticCodeRef again;
    ASSERT_EQ(SecStaticCodeCreateWithPath(program, 0, &again), errSecSuccess);
    EXPECT_EQ(again->signingInformation().value(kSecCodeInfoFlags).toLongLong(), 0);
    EXPECT_NE(again->signingInformation().value(kSecCodeInfoUnique), info.value(kSecCodeInfoUnique));
}

TEST_F(SigningInformationTest, UnsignedProgramHasNoIdentifierOrSource)
{
    const QString program = copyClient(root, QStringLiteral("plain"));
    SecStaticCodeRef code;
    ASSERT_EQ(SecStaticCodeCreateWithPath(program, 0, &code), errSecSuccess);
    QVariantMap info;
    ASSERT_EQ(SecCodeCopySigningInformation(code, kSecCSSigningInformation, &info), errSecSuccess);
    EXPECT_FALSE(info.contains(kSecCodeInfoIdentifier));
    EXPECT_FALSE(info.contains(kSecCodeInfoSource));
    SecRequirementRef designated;
    EXPECT_EQ(SecCodeCopyDesignatedRequirement(code, 0, &designated), errSecCSUnsigned);
}

TEST_F(SigningInformationTest, BundleCarriesItsInfoPlistAndSealsItsFiles)
{
    const QString bundle = makeBundle();
    ASSERT_TRUE(sign(team, bundle, QString(), kSecCodeSignatureRuntime, QVariantMap()));
    SecStaticCodeRef code;
    ASSERT_EQ(SecStaticCodeCreateWithPath(bundle, 0, &code), errSecSuccess);
    const QVariantMap info = code->signingInformation();
    EXPECT_EQ(info.value(kSecCodeInfoIdentifier).toString(), QStringLiteral("tarvoapp.pflogviewer"));
    EXPECT_EQ(info.value(kSecCodeInfoPList).toMap().value(QStringLiteral("CFBundleName")).toString(),
              QStringLiteral("PF Log Viewer"));
    EXPECT_EQ(info.value(kSecCodeInfoFormat).toString(), QStringLiteral("bundle with ELF executable"));

    // The executable path names the same code as the bundle.
    SecStaticCodeRef byExecutable;
    ASSERT_EQ(SecStaticCodeCreateWithPath(bundle + QStringLiteral("/Contents/MacOS/Viewer"), 0, &byExecutable),
              errSecSuccess);
    EXPECT_EQ(byExecutable->bundlePath(), code->bundlePath());

    SecRequirementRef designated;
    ASSERT_EQ(SecCodeCopyDesignatedRequirement(code, 0, &designated), errSecSuccess);
    std::optional<SecCSError> error;
    ASSERT_EQ(SecStaticCodeCheckValidityWithErrors(code, kSecCSCheckNestedCode | kSecCSCheckGatekeeperArchitectures,
                                                   designated, &error),
              errSecSuccess);
    EXPECT_FALSE(error.has_value());

    writeFile(bundle + QStringLiteral("/Contents/Resources/icon.png"), "changed");
    writeFile(bundle + QStringLiteral("/Contents/Resources/extra.txt"), "new");
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), bundle + QStringLiteral("/Contents/Resources/link")));
    ASSERT_TRUE(QFile::remove(bundle + QStringLiteral("/Contents/Resources/en.lproj/Strings.strings")));
    EXPECT_EQ(SecStaticCodeCheckValidityWithErrors(code, 0, designated, &error), errSecCSBadResource);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, errSecCSBadResource);
    EXPECT_EQ(error->userInfo.value(kSecCFErrorResourceAltered).toStringList(),
              QStringList{QStringLiteral("Resources/icon.png")});
    EXPECT_EQ(error->userInfo.value(kSecCFErrorResourceAdded).toStringList(),
              (QStringList{QStringLiteral("Resources/extra.txt"), QStringLiteral("Resources/link")}));
    EXPECT_EQ(error->userInfo.value(kSecCFErrorResourceMissing).toStringList(),
              QStringList{QStringLiteral("Resources/en.lproj/Strings.strings")});
    EXPECT_FALSE(error->description().isEmpty());
}

TEST_F(SigningInformationTest, LinksInABundleAreSealedByTheirTarget)
{
    const QString bundle = makeBundle();
    const QString link = bundle + QStringLiteral("/Contents/Resources/current");
    ASSERT_TRUE(QFile::link(QStringLiteral("en.lproj"), link));
    ASSERT_TRUE(sign(team, bundle, QString(), kSecCodeSignatureRuntime, QVariantMap()));
    SecStaticCodeRef code;
    ASSERT_EQ(SecStaticCodeCreateWithPath(bundle, 0, &code), errSecSuccess);
    EXPECT_EQ(SecStaticCodeCheckValidity(code, 0, nullptr), errSecSuccess);
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(QStringLiteral("/tmp"), link));
    std::optional<SecCSError> error;
    EXPECT_EQ(SecStaticCodeCheckValidityWithErrors(code, 0, nullptr, &error), errSecCSBadResource);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->userInfo.value(kSecCFErrorResourceAltered).toStringList(),
              QStringList{QStringLiteral("Resources/current")});
}

TEST_F(SigningInformationTest, ProgramSignedAloneStaysValidInsideABundle)
{
    // Build output is signed as a plain program and then installed into its
    // bundle with the signature beside it.
    const QString bundle = makeBundle();
    const QString program = copyClient(root, QStringLiteral("Viewer"));
    ASSERT_TRUE(sign(team, program, QStringLiteral("tarvoapp.pflogviewer"), kSecCodeSignatureRuntime, QVariantMap()));
    const QString installed = bundle + QStringLiteral("/Contents/MacOS/Viewer");
    QFile::remove(installed);
    ASSERT_TRUE(QFile::copy(program, installed));
    ASSERT_TRUE(QFile::copy(CodeSignature::pathFor(program), CodeSignature::pathFor(installed)));
    SecStaticCodeRef code;
    ASSERT_EQ(SecStaticCodeCreateWithPath(bundle, 0, &code), errSecSuccess);
    EXPECT_EQ(SecStaticCodeCheckValidity(code, 0, nullptr), errSecSuccess);
    appendByte(installed);
    ASSERT_EQ(SecStaticCodeCreateWithPath(bundle, 0, &code), errSecSuccess);
    EXPECT_EQ(SecStaticCodeCheckValidity(code, 0, nullptr), errSecCSSignatureFailed);
}

TEST_F(SigningInformationTest, DesignatedRequirementNamesIdentifierAndTeam)
{
    const QString a = copyClient(root, QStringLiteral("a"));
    const QString b = copyClient(root, QStringLiteral("b"));
    ASSERT_TRUE(sign(team, a, QStringLiteral("tarvoapp.pf.helper"), 0, QVariantMap()));
    ASSERT_TRUE(sign(team, b, QStringLiteral("tarvoapp.Tarvo"), 0, QVariantMap()));
    SecStaticCodeRef codeA, codeB;
    ASSERT_EQ(SecStaticCodeCreateWithPath(a, 0, &codeA), errSecSuccess);
    ASSERT_EQ(SecStaticCodeCreateWithPath(b, 0, &codeB), errSecSuccess);
    SecRequirementRef designated;
    ASSERT_EQ(SecCodeCopyDesignatedRequirement(codeA, 0, &designated), errSecSuccess);
    EXPECT_EQ(SecStaticCodeCheckValidity(codeA, 0, designated), errSecSuccess);
    EXPECT_EQ(SecStaticCodeCheckValidity(codeB, 0, designated), errSecCSReqFailed);
}

} // namespace
