// The signature inspector: the stamp's order of precedence over signing
// information, the team inside a certificate summary, the list of changed
// files, trust through the trust store only, and the answers for signed,
// changed, unsigned and missing code.
#include "helper/core/KPBSignInfo.h"
#include "platform/codesign/CodeSignCrypto.h"
#include "platform/codesign/TrustStore.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestRoot.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The signature lies beside the client in a file of the same name plus ".codesig". A copy of the
// client alone therefore counts as unsigned, which the last test uses.
const QString kSignedClient = QStringLiteral(TARVO_CODESIGN_TEST_CLIENT);

// Makes a self-signed certificate: one fresh key pair supplies both the public key and the signing
// key, so no other certificate vouches for it. The common name is the whole subject, because the
// stamp and team rules read only names. Two calls with the same name still give different
// certificates.
SecCertificateRef certificate(const QString &commonName)
{
    const std::optional<CodeSignCrypto::KeyPair> keys = CodeSignCrypto::generateKeyPair();
    SecCertificate::Template t;
    t.subject = {{QStringLiteral("CN"), commonName}};
    t.publicKey = keys->publicKey;
    // The validity runs from a day before to a day after now, so the dates cannot be why the trust
    // test sees this certificate refused.
    t.notBefore = QDateTime::currentDateTimeUtc().addDays(-1);
    t.notAfter = QDateTime::currentDateTimeUtc().addDays(1);
    t.certificateAuthority = true;
    return SecCertificate::create(t, keys->privateKey);
}

// Builds by hand the dictionary that stampFromInformation() reads, so precedence can be tested
// without signed files. A null pointer or an empty hash leaves its key out instead of storing an
// empty value; the cases thus cover absent keys. The bundle name sits one level deeper, inside the
// property list.
QVariantMap information(const char *identifier, const char *team, SecCertificateRef leaf, QByteArray unique,
                        const char *bundleName)
{
    QVariantMap info{{kSecCodeInfoSource, QStringLiteral("detached")}};
    if (identifier)
        info.insert(kSecCodeInfoIdentifier, QString::fromLatin1(identifier));
    if (team)
        info.insert(kSecCodeInfoTeamIdentifier, QString::fromLatin1(team));
    if (leaf)
        info.insert(kSecCodeInfoCertificates, QVariantList{QVariant::fromValue(leaf)});
    if (!unique.isEmpty())
        info.insert(kSecCodeInfoUnique, unique);
    if (bundleName)
        info.insert(kSecCodeInfoPList, QVariantMap{{QStringLiteral("CFBundleName"), QString::fromLatin1(bundleName)}});
    return info;
}

// A stamp reads ":<who>:<bundle name>:<identifier>". For <who> the order is the team identifier,
// then APPLE, then the team in the leaf's summary, then the unique hash. Without an identifier, or
// with none of these four, the stamp is a bare "::", while a missing bundle name only leaves its
// field empty.
TEST(KPBSignInfo, StampTakesTheFirstValueThatNamesTheCode)
{
    const KPBSignInfo inspector;
    const SecCertificateRef appleLeaf = certificate(QStringLiteral("Software Signing"));
    const SecCertificateRef appleApp = certificate(QStringLiteral("Apple Mac OS Application Signing"));
    const SecCertificateRef developer = certificate(QStringLiteral("Developer ID Application: Someone (ABCDE12345)"));
    const SecCertificateRef plain = certificate(QStringLiteral("Someone"));
    // Five bytes do not divide by three, so the base64 form ends in one "=". The stamp must drop
    // it, giving "AQIDBAU"; a hash of six bytes would not show that.
    const QByteArray unique = QByteArray::fromHex("0102030405");   // base64 "AQIDBAU="
    struct Case {
        const char *what;
        QVariantMap info;
        QString stamp;
    };
    // APPLE needs both halves: one of Apple's leaf names and a com.apple identifier. Two cases
    // meet just one half each and fall through to the hash, so neither a borrowed identifier nor
    // an Apple leaf alone earns the name. The last case has a team and still gives "::", since the
    // identifier is required first.
    const Case cases[] = {
        {"team identifier first, even for Apple's names",
         information("com.apple.ls", "T1234567", appleLeaf, unique, "LS"), QStringLiteral(":T1234567:LS:com.apple.ls")},
        {"Apple", information("com.apple.ls", nullptr, appleLeaf, unique, nullptr), QStringLiteral(":APPLE::com.apple.ls")},
        {"Apple application signing", information("com.apple.Safari", nullptr, appleApp, unique, "Safari"),
         QStringLiteral(":APPLE:Safari:com.apple.Safari")},
        {"an Apple leaf on another identifier", information("org.x.tool", nullptr, appleLeaf, unique, nullptr),
         QStringLiteral(":AQIDBAU::org.x.tool")},
        {"an Apple identifier without an Apple leaf", information("com.apple.fake", nullptr, plain, unique, nullptr),
         QStringLiteral(":AQIDBAU::com.apple.fake")},
        {"team from the summary", information("org.x.app", nullptr, developer, unique, "X"),
         QStringLiteral(":ABCDE12345:X:org.x.app")},
        {"unique hash without padding", information("org.x.adhoc", nullptr, nullptr, unique, nullptr),
         QStringLiteral(":AQIDBAU::org.x.adhoc")},
        {"no unique hash", information("org.x.adhoc", nullptr, nullptr, {}, nullptr), QStringLiteral("::")},
        {"no identifier", information(nullptr, "T1234567", nullptr, unique, nullptr), QStringLiteral("::")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inspector.stampFromInformation(c.info), c.stamp);
    }
}

// The cases stand on both sides of each limit: 8 characters fail, 9 and 12 pass, 13 fail. Ten
// characters without the closing parenthesis fail too, though their length would do. No team is
// nullopt, not an empty string, so a caller can go on to the next source.
TEST(KPBSignInfo, TeamFromSummaryTakesNineToTwelveCharacters)
{
    const KPBSignInfo inspector;
    struct Case {
        const char *summary;
        std::optional<QString> team;
    };
    const Case cases[] = {
        {"Developer ID Application: A (ABCDEFGH)", std::nullopt},
        {"Developer ID Application: A (ABCDEFGHI)", QStringLiteral("ABCDEFGHI")},
        {"Developer ID Application: A (ABCDEFGHIJKL)", QStringLiteral("ABCDEFGHIJKL")},
        {"Developer ID Application: A (ABCDEFGHIJKLM)", std::nullopt},
        {"Developer ID Application: A (ABCDEFGHIJ", std::nullopt},
        {"No parentheses", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(inspector.teamFromSummary(QString::fromLatin1(c.summary)), c.team) << c.summary;
}

// The sections come out as altered, added, missing, whatever the order of insertion: the test
// inserts them the other way round to show it. One error object is filled step by step, so the
// last text still holds the missing files of the first step.
TEST(KPBSignInfo, ResourceDifferencesListAlteredAddedAndMissingFiles)
{
    const KPBSignInfo inspector;
    SecCSError error{errSecCSBadResource, {}};
    // An error without any of the three lists gives an empty text, with no headings.
    EXPECT_EQ(inspector.resourceDifferences(error), QString());
    error.userInfo.insert(kSecCFErrorResourceMissing, QVariantList{QStringLiteral("Resources/a.png"),
                                                                   QStringLiteral("Resources/b.png")});
    EXPECT_EQ(inspector.resourceDifferences(error), QStringLiteral("Missing files:\n• Resources/a.png\n• Resources/b.png\n"));
    // An entry is cut where "--" begins, which drops the URL after it. The blank before the dashes
    // stays, so the expected line is "• Resources/new " with a space at its end.
    error.userInfo.insert(kSecCFErrorResourceAdded, QVariantList{QStringLiteral("Resources/new -- file:///X.app/")});
    error.userInfo.insert(kSecCFErrorResourceAltered, QVariantList{QStringLiteral("Info.plist")});
    EXPECT_EQ(inspector.resourceDifferences(error),
              QStringLiteral("Altered files:\n• Info.plist\nAdded files:\n• Resources/new \n"
                             "Missing files:\n• Resources/a.png\n• Resources/b.png\n"));
}

TEST(KPBSignInfo, TrustComesFromTheTrustStoreNeverFromTheCertificateItself)
{
    TestRoot root;
    const KPBSignInfo inspector;
    const SecCertificateRef selfSigned = certificate(QStringLiteral("Self"));
    EXPECT_FALSE(inspector.isCertificateTrusted(selfSigned));
    EXPECT_EQ(inspector.certificateBadge(selfSigned), std::make_pair(false, QStringLiteral("⛔️ ")));

    // The build's chain, once its anchor is in this root's trust store.
    KPBSignInfo::SigningDetails details = inspector.signingDetailsWithPath(kSignedClient);
    // A valid signature and a trusted chain are separate answers: before the anchor is added,
    // valid is already true while untrustedCertificate is true as well.
    ASSERT_TRUE(details.valid);
    ASSERT_TRUE(details.certificates && details.certificates->size() == 3);
    const QList<SecCertificateRef> chain = *details.certificates;
    // chain[0] is the leaf, and mid(1) hands over the other two certificates as its issuers.
    // Having the full chain at hand is not enough, because its last certificate is not an anchor
    // yet.
    EXPECT_FALSE(inspector.isCertificateTrusted(chain[0], chain.mid(1)));
    EXPECT_EQ(details.untrustedCertificate, true);
    QString error;
    ASSERT_TRUE(TrustStore::addAnchor(chain.last(), &error)) << error.toStdString();
    EXPECT_TRUE(inspector.isCertificateTrusted(chain[0], chain.mid(1)));

    // The details are asked for again because the earlier result keeps the answers of the time of
    // its call; adding an anchor does not change it.
    details = inspector.signingDetailsWithPath(kSignedClient);
    EXPECT_EQ(details.untrustedCertificate, false);
    ASSERT_TRUE(details.authorities);
    ASSERT_EQ(details.authorities->size(), 3);
    // The badge is put in front of each authority's name, so code that compares these names must
    // allow for the prefix.
    for (const QString &authority : *details.authorities)
        EXPECT_TRUE(authority.startsWith(QStringLiteral("🏅 "))) << authority.toStdString();
    EXPECT_EQ(details.identifier, QStringLiteral("tarvoapp.codesign-test-client"));
    EXPECT_EQ(details.source, QStringLiteral("detached"));
    EXPECT_FALSE(details.apple);
}

TEST(KPBSignInfo, AnswersForSignedChangedUnsignedAndMissingCode)
{
    TestRoot root;
    const KPBSignInfo inspector;
    const KPBSignInfo::SigningDetails signedDetails = inspector.signingDetailsWithPath(kSignedClient);
    ASSERT_TRUE(signedDetails.certificates);
    QString error;
    ASSERT_TRUE(TrustStore::addAnchor(signedDetails.certificates->last(), &error)) << error.toStdString();

    QTemporaryDir dir;
    const QString changed = dir.filePath(QStringLiteral("changed"));
    const QString unsignedCopy = dir.filePath(QStringLiteral("unsigned"));
    ASSERT_TRUE(QFile::copy(kSignedClient, changed));
    // This copy gets the signature file under its new name and so is signed but broken once a byte
    // is added. The other copy gets none and is plainly unsigned. The two must give different
    // answers below.
    ASSERT_TRUE(QFile::copy(kSignedClient + QStringLiteral(".codesig"), changed + QStringLiteral(".codesig")));
    ASSERT_TRUE(QFile::copy(kSignedClient, unsignedCopy));
    {
        // The inner scope closes the file, so the added byte is on disk before the inspector reads
        // it. A single byte at the end is enough to break the signature.
        QFile f(changed);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    const QString missing = dir.filePath(QStringLiteral("missing"));

    const QString stamp = inspector.binaryStampWithPath(kSignedClient);
    // The middle field is empty because the stamp finds no bundle name for this bare executable.
    // Unsigned and missing files both give "::", so a stamp alone cannot tell them apart.
    EXPECT_EQ(stamp, QStringLiteral(":" TARVO_TEAM_IDENTIFIER "::tarvoapp.codesign-test-client"));
    EXPECT_EQ(inspector.binaryStampWithPath(unsignedCopy), QStringLiteral("::"));
    EXPECT_EQ(inspector.binaryStampWithPath(missing), QStringLiteral("::"));

    const std::optional<QString> unique = inspector.uniqueIDWithPath(kSignedClient);
    ASSERT_TRUE(unique);
    EXPECT_EQ(unique, signedDetails.uniqueIdentifier);
    // Decoding and encoding again gives the same text only for proper base64 with its padding. The
    // unique ID keeps the "=" that the stamp drops, so the two forms must not be compared
    // directly.
    EXPECT_EQ(QByteArray::fromBase64(unique->toLatin1()).toBase64(), unique->toLatin1());
    EXPECT_EQ(inspector.uniqueIDWithPath(unsignedCopy), std::nullopt);
    EXPECT_EQ(inspector.uniqueIDWithPath(missing), std::nullopt);

    const KPBSignInfo::SigningSummary summary = inspector.signingSummaryWithPath(kSignedClient);
    EXPECT_TRUE(summary.isSigned);
    EXPECT_FALSE(summary.apple);
    EXPECT_EQ(summary.team, QStringLiteral(TARVO_TEAM_IDENTIFIER));
    EXPECT_FALSE(inspector.signingSummaryWithPath(unsignedCopy).isSigned);
    EXPECT_FALSE(inspector.signingSummaryWithPath(missing).isSigned);
    EXPECT_FALSE(inspector.signingDetailsWithPath(missing).valid);
    EXPECT_FALSE(inspector.signingDetailsWithPath(unsignedCopy).valid);
    // Three answers are possible here: true, false, and nullopt when there was no certificate to
    // judge. Reading nullopt as false would make a missing file look trusted.
    EXPECT_EQ(inspector.signingDetailsWithPath(missing).untrustedCertificate, std::nullopt);

    const KPBSignInfo::SignatureCheck good = inspector.checkSignatureWithPath(kSignedClient);
    EXPECT_TRUE(good.valid);
    EXPECT_EQ(good.message, std::nullopt);
    const KPBSignInfo::SignatureCheck bad = inspector.checkSignatureWithPath(changed);
    EXPECT_FALSE(bad.valid);
    // The expected message is built from the error's own description, so this test fixes the
    // prefix and the error code but not the wording. The differences stay empty because the change
    // is in the executable itself, not in a listed resource.
    const SecCSError failed{errSecCSSignatureFailed, {}};
    EXPECT_EQ(bad.message, QStringLiteral("Invalid signature: ") + failed.description());
    EXPECT_EQ(bad.differences, QString());
    // A file that does not exist is reported as "not signed", not as a file error.
    EXPECT_EQ(inspector.checkSignatureWithPath(missing).message, QStringLiteral("not signed"));
    EXPECT_FALSE(inspector.checkSignatureWithPath(unsignedCopy).valid);

    // The queued check gives the same verdict and message as the direct one, but its pair has no
    // room for the list of differences.
    const auto queued = inspector.checkSignatureOnQueueWithPath(changed);
    EXPECT_FALSE(queued.first);
    EXPECT_EQ(queued.second, bad.message);
    // The type is spelled out because std::make_pair(true, std::nullopt) would deduce
    // std::nullopt_t instead of an optional string.
    const std::pair<bool, std::optional<QString>> valid{true, std::nullopt};
    EXPECT_EQ(inspector.checkSignatureOnQueueWithPath(kSignedClient), valid);
    EXPECT_EQ(inspector.checkSignatureOnQueueWithPath(missing),
              std::make_pair(false, std::optional<QString>(QStringLiteral("not signed"))));
    EXPECT_EQ(inspector.signQueue().label(), QStringLiteral("signQueue"));
    EXPECT_EQ(inspector.defaultFlags(), 0x49u);

    EXPECT_FALSE(inspector.isRestrictedURL(QUrl::fromLocalFile(kSignedClient)));
    QString why;
    // False has two meanings: not restricted, or no answer could be had. Only the reason text
    // tells them apart, so a caller that cares must pass the second argument.
    EXPECT_FALSE(inspector.isRestrictedURL(QUrl::fromLocalFile(missing), &why));
    EXPECT_FALSE(why.isEmpty());
}

} // namespace
