/*
 * Signs program files on disk, damages the file, its signature, its certificates or the trust
 * store, and checks the status that results. staticCheck is the common way in: it opens the path
 * as static code, parses a requirement if one is given and then runs the validity check. Chain
 * faults are kept apart by status: a broken link is a failed signature, while an intact chain
 * without a trusted anchor is not verifiable. The later tests go below that level, to trust
 * evaluation, the signature parser and the store of verified signatures.
 */
#include "platform/codesign/CodeSignCrypto.h"
#include "platform/codesign/FileDigests.h"
#include "CodeSignTestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "platform/codesign/SecTrust.h"

#include <sys/stat.h>

using namespace cstest;

namespace {

// Gives back the first status that is not success, so a caller can't tell from the value alone
// which step it came from. A requirement that does not parse gives errSecCSReqInvalid, which keeps
// a typing mistake in a test apart from errSecCSReqFailed, a requirement that was not met.
OSStatus staticCheck(const QString &path, const QString &requirement = {})
{
    SecStaticCodeRef code;
    OSStatus status = SecStaticCodeCreateWithPath(path, kSecCSDefaultFlags, &code);
    if (status != errSecSuccess)
        return status;
    // Stays null when no requirement is given, and the check then covers the signature alone.
    SecRequirementRef req;
    if (!requirement.isEmpty() && SecRequirementCreateWithString(requirement, 0, &req) != errSecSuccess)
        return errSecCSReqInvalid;
    return SecStaticCodeCheckValidity(code, kSecCSDefaultFlags, req);
}

// The identity is optional so that it can be made in SetUp, after the root is in place.
class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        identity.emplace(makeIdentity());
        trust(*identity);
        // The copy is left unsigned; each test decides who signs it and how.
        program = copyClient(root, QStringLiteral("prog"));
    }
    TestRoot root;
    std::optional<SigningIdentity> identity;
    QString program;
};

TEST_F(SignatureTest, SignedProgramVerifiesAndSatisfiesTheTeamRequirement)
{
    ASSERT_TRUE(sign(*identity, program, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap()));
    EXPECT_EQ(staticCheck(program), errSecSuccess);
    EXPECT_EQ(staticCheck(program, QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = A1B2C3D4E5")),
              errSecSuccess);
    // The signature is still good here, so the status has to name the requirement as the part that
    // failed.
    EXPECT_EQ(staticCheck(program, QStringLiteral("identifier \"tarvoapp.Other\"")), errSecCSReqFailed);
}

TEST_F(SignatureTest, RefusesWhatItShould)
{
    struct Case {
        const char *name;
        // Receives the path of a program that is signed and has passed once, and breaks exactly
        // one thing about it.
        std::function<void(const QString &path)> spoil;
        OSStatus expected;
    };
    const std::vector<Case> cases = {
        {"unsigned", [](const QString &p) { QFile::remove(CodeSignature::pathFor(p)); }, errSecCSUnsigned},
        {"executable modified after signing", [](const QString &p) { appendByte(p); }, errSecCSSignatureFailed},
        {"signature file damaged",
         [](const QString &p) {
             QFile f(CodeSignature::pathFor(p));
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             QByteArray data = f.readAll();
             // XOR with a value other than zero always changes the byte, whatever it was, so the
             // damage is certain. The middle is used to hit the content and not the first or last
             // bytes.
             data[data.size() / 2] = char(data[data.size() / 2] ^ 0x5a);
             // Reading left the position at the end. Without going back the data would be
             // appended, and the original bytes would still stand at the front.
             f.seek(0);
             f.write(data);
         },
         errSecCSSignatureFailed},
        {"signature file truncated", [](const QString &p) { QFile::resize(CodeSignature::pathFor(p), 40); },
         errSecCSSignatureFailed},
        {"signature is a symbolic link",
         [](const QString &p) {
             // The content behind the link is the intact signature, so the refusal is about the
             // link itself.
             const QString sig = CodeSignature::pathFor(p);
             QFile::rename(sig, sig + QStringLiteral(".real"));
             QFile::link(sig + QStringLiteral(".real"), sig);
         },
         errSecCSSignatureFailed},
        // Its owner could point the link elsewhere once it was checked.
        {"program is a symbolic link to the signed file",
         [](const QString &p) {
             QFile::rename(p, p + QStringLiteral(".real"));
             QFile::link(p + QStringLiteral(".real"), p);
         },
         errSecCSSignatureFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = copyClient(root, QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        ASSERT_TRUE(sign(*identity, path, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap()));
        // Each program has to pass before it is spoiled; only then does the failure below belong
        // to the damage.
        ASSERT_EQ(staticCheck(path), errSecSuccess);
        c.spoil(path);
        EXPECT_EQ(staticCheck(path), c.expected);
    }
}

TEST_F(SignatureTest, MissingPathIsNotFound)
{
    // The status comes from opening the path, before any signature is looked for, so it differs
    // from the one for an unsigned file.
    EXPECT_EQ(staticCheck(root.path() + QStringLiteral("/nowhere")), errSecCSStaticCodeNotFound);
}

TEST_F(SignatureTest, UntrustedAnchorIsRefusedEvenWithTheRightTeam)
{
    // Anyone can make a chain whose leaf names our team; only the anchor decides.
    const SigningIdentity stranger = makeIdentity(kTeam);
    // Everything but the anchor is as in the accepted case: same team name, same identifier, same
    // flags. SetUp trusted a different identity.
    ASSERT_TRUE(sign(stranger, program, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap()));
    EXPECT_EQ(staticCheck(program), errSecCSSignatureNotVerifiable);
    EXPECT_EQ(staticCheck(program, QStringLiteral("anchor apple generic")), errSecCSSignatureNotVerifiable);
}

TEST_F(SignatureTest, ForgedIntermediateUnderTheTrustedAnchorIsRefused)
{
    // An intermediate that names the trusted anchor as issuer but is signed by
    // another key.
    auto forgerMid = CodeSignCrypto::generateKeyPair();
    auto forgerLeaf = CodeSignCrypto::generateKeyPair();
    ASSERT_TRUE(forgerMid && forgerLeaf);
    const SecCertificateRef anchor = identity->anchor();
    const SecCertificateRef realMid = identity->chain().at(1);
    const SecCertificateRef realLeaf = identity->chain().at(0);
    // Names, validity dates and marker fields are copied from the real intermediate. Only the key
    // differs, so no comparison of the visible fields can expose the forgery.
    SecCertificate::Template mid;
    mid.subject = realMid->subject();
    mid.issuer = anchor->subject();
    mid.publicKey = forgerMid->publicKey;
    mid.notBefore = realMid->notBefore();
    mid.notAfter = realMid->notAfter();
    mid.certificateAuthority = true;
    mid.fields = realMid->fields();
    // The issuer field names the anchor, but the forger's key signs. The anchor's public key
    // therefore cannot confirm this certificate, and that is the one broken link in the chain.
    SecCertificateRef fakeMid = SecCertificate::create(mid, forgerMid->privateKey);
    SecCertificate::Template leaf;
    leaf.subject = realLeaf->subject();
    leaf.issuer = mid.subject;
    leaf.publicKey = forgerLeaf->publicKey;
    leaf.notBefore = realLeaf->notBefore();
    leaf.notAfter = realLeaf->notAfter();
    leaf.fields = realLeaf->fields();
    // Signed with the key that the fake intermediate contains, so the link from leaf to
    // intermediate holds and the check must go one step further up.
    SecCertificateRef fakeLeaf = SecCertificate::create(leaf, forgerMid->privateKey);
    ASSERT_TRUE(fakeMid && fakeLeaf);

    // Filled in by hand because the signature has to carry the forged chain.
    CodeDirectory d;
    d.identifier = QStringLiteral("tarvoapp.Tarvo");
    d.teamIdentifier = kTeam;
    d.flags = kSecCodeSignatureRuntime;
    d.entitlements = QVariantMap();
    d.format = QStringLiteral("ELF executable");
    // The true hash of the program, so that a hash mismatch cannot be the reason for the refusal.
    d.executableHash = *FileDigests::ofFile(program);
    d.signingTime = QDateTime::currentDateTimeUtc();
    // The chain runs from leaf to anchor and ends with the genuine trusted one. Its presence in
    // the list must not be enough.
    const QByteArray sig = CodeSignature::create(d, forgerLeaf->privateKey, {fakeLeaf, fakeMid, anchor});
    ASSERT_FALSE(sig.isEmpty());
    QFile f(CodeSignature::pathFor(program));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(sig);
    // QFile buffers what is written; closing puts it on disk before the check reads the file.
    f.close();
    EXPECT_EQ(staticCheck(program), errSecCSSignatureFailed);
}

TEST_F(SignatureTest, ChainWithoutAnAnchorAboveTheLeafIsRefused)
{
    // A self-signed leaf placed in the store by itself is not a chain.
    auto key = CodeSignCrypto::generateKeyPair();
    SecCertificate::Template t;
    t.subject = QVariantMap{{QStringLiteral("CN"), QStringLiteral("lone")}, {QStringLiteral("OU"), kTeam}};
    t.publicKey = key->publicKey;
    // The period runs from a day ago to a day ahead, so the dates cannot be the reason for the
    // refusal.
    t.notBefore = QDateTime::currentDateTimeUtc().addDays(-1);
    t.notAfter = QDateTime::currentDateTimeUtc().addDays(1);
    // Needed for addAnchor to take it: a certificate that is no authority is turned away, as the
    // test of linked and non-authority anchors shows.
    t.certificateAuthority = true;
    SecCertificateRef lone = SecCertificate::create(t, key->privateKey);
    ASSERT_TRUE(TrustStore::addAnchor(lone));
    CodeDirectory d;
    d.identifier = QStringLiteral("x");
    d.format = QStringLiteral("ELF executable");
    d.executableHash = *FileDigests::ofFile(program);
    d.signingTime = QDateTime::currentDateTimeUtc();
    QFile f(CodeSignature::pathFor(program));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The list holds a single certificate, which would have to be leaf and anchor at once. It is
    // in the trust store and its signature is correct, and still the result must be a refusal.
    f.write(CodeSignature::create(d, key->privateKey, {lone}));
    f.close();
    EXPECT_EQ(staticCheck(program), errSecCSSignatureNotVerifiable);
}

// Adds nothing to the base; it gives the trust store tests a name of their own while they reuse
// the signed-program setup.
class TrustStoreTest : public SignatureTest {};

TEST_F(TrustStoreTest, AnchorsThatOthersCouldChangeAreNotTrusted)
{
    ASSERT_TRUE(sign(*identity, program, QStringLiteral("tarvoapp.Tarvo"), kSecCodeSignatureRuntime, QVariantMap()));
    const QByteArray store = TrustStore::path().toLocal8Bit();
    const QByteArray anchorFile = (TrustStore::path() + QLatin1Char('/') + TrustStore::fileNameFor(*identity->anchor())).toLocal8Bit();
    const QByteArray rootDir = root.path().toLocal8Bit();
    // Holds a pointer to one of the three paths above, so those variables must outlive the table.
    struct Case {
        const char *name;
        const QByteArray *path;
        mode_t mode;
        mode_t restore;
    };
    // Each row gives write permission to someone besides the owner: 0757 is 0755 plus write for
    // others, 0775 plus write for the group. The sticky bit in 01777 does not excuse an open
    // folder. The root folder counts as well, because whoever may write there could replace the
    // store inside it.
    const std::vector<Case> cases = {
        {"store folder writable by others", &store, 0757, 0755},
        {"store folder writable by its group", &store, 0775, 0755},
        {"store folder sticky and open to all", &store, 01777, 0755},
        {"anchor file writable by others", &anchorFile, 0646, 0644},
        {"anchor file writable by its group", &anchorFile, 0664, 0644},
        {"root folder writable by others", &rootDir, 0777, 0700},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Run at the start of every round, this also proves that the permissions restored by the
        // round before are enough again.
        ASSERT_EQ(staticCheck(program), errSecSuccess);
        ASSERT_EQ(chmod(c.path->constData(), c.mode), 0);
        // No call resets anything between chmod and this line, so the store has to notice the new
        // mode by itself. Keeping anchors from an earlier read without looking at permissions
        // again would break this test.
        EXPECT_TRUE(TrustStore::anchors().isEmpty());
        EXPECT_EQ(staticCheck(program), errSecCSSignatureNotVerifiable);
        // The mode has to go back before the next row, or that row would fail for this row's
        // reason.
        ASSERT_EQ(chmod(c.path->constData(), c.restore), 0);
    }
    EXPECT_EQ(staticCheck(program), errSecSuccess);
}

TEST_F(TrustStoreTest, LinkedOrNonAuthorityAnchorsAreIgnored)
{
    const QString file = TrustStore::path() + QLatin1Char('/') + TrustStore::fileNameFor(*identity->anchor());
    const QString elsewhere = root.path() + QStringLiteral("/anchor-copy");
    ASSERT_TRUE(QFile::rename(file, elsewhere));
    // The link has the expected file name and leads to the genuine anchor, so being a link is all
    // that is wrong with it.
    ASSERT_TRUE(QFile::link(elsewhere, file));
    EXPECT_TRUE(TrustStore::anchors().isEmpty());
    // The link goes away first, so that the leaf is the only entry when the store is read again.
    QFile::remove(file);
    // The leaf is not a self-signed authority, whatever its file is called.
    QFile leafFile(TrustStore::path() + QStringLiteral("/leaf.anchor"));
    ASSERT_TRUE(leafFile.open(QIODevice::WriteOnly));
    leafFile.write(identity->chain().first()->data());
    leafFile.close();
    EXPECT_TRUE(TrustStore::anchors().isEmpty());
    // The rule holds on both ways in: a file dropped into the folder is ignored, and the call that
    // adds anchors refuses the same certificate.
    EXPECT_FALSE(TrustStore::addAnchor(identity->chain().first()));
}

TEST(SecTrustTest, CertificateIsTrustedOnlyAsItsOwnAnchor)
{
    TestRoot root;
    const SigningIdentity identity = makeIdentity();
    const SecCertificateRef leaf = identity.chain().first();
    // Makes a new trust object on every call and limits it to the anchors passed in, so the trust
    // store has no say in these results.
    auto evaluate = [&](const QList<SecCertificateRef> &anchors) {
        SecTrustRef trust;
        EXPECT_EQ(SecTrustCreateWithCertificates({leaf}, SecPolicyCreateBasicX509(), &trust), errSecSuccess);
        SecTrustSetAnchorCertificates(trust, anchors);
        SecTrustSetAnchorCertificatesOnly(trust, true);
        SecTrustResultType result = kSecTrustResultInvalid;
        // The status only says that the evaluation ran. Whether the certificate is trusted stands
        // in result, which is why a refused certificate still gives errSecSuccess here.
        EXPECT_EQ(SecTrustEvaluate(trust, &result), errSecSuccess);
        return result;
    };
    // Unspecified is the good outcome in this API: the chain is valid and the user has set nothing
    // special for it.
    EXPECT_EQ(evaluate({leaf}), kSecTrustResultUnspecified);
    EXPECT_EQ(evaluate({identity.anchor()}), kSecTrustResultRecoverableTrustFailure);  // intermediate missing
    EXPECT_EQ(evaluate({makeIdentity().anchor()}), kSecTrustResultRecoverableTrustFailure);
    SecTrustRef full;
    // No anchors are set on this object, so the trust store decides, and it is empty until trust
    // is called below.
    ASSERT_EQ(SecTrustCreateWithCertificates(identity.chain(), SecPolicyCreateBasicX509(), &full), errSecSuccess);
    SecTrustResultType result = kSecTrustResultInvalid;
    SecTrustEvaluate(full, &result);
    EXPECT_EQ(result, kSecTrustResultRecoverableTrustFailure);  // store is empty
    trust(identity);
    // The same object is evaluated a second time. It must see the anchor added in between and not
    // repeat its earlier result.
    SecTrustEvaluate(full, &result);
    EXPECT_EQ(result, kSecTrustResultUnspecified);
}

TEST(SignatureReaderTest, MalformedSignaturesAreErrorsNotCrashes)
{
    TestRoot root;
    const SigningIdentity identity = makeIdentity();
    const QString program = copyClient(root, QStringLiteral("p"));
    ASSERT_TRUE(sign(identity, program, QStringLiteral("x"), 0, std::nullopt));
    QFile f(CodeSignature::pathFor(program));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    // The untouched file parses, so every failure in the table comes from the change made in its
    // row.
    ASSERT_TRUE(CodeSignature::fromData(good).has_value());
    const QVariantMap outer = PropertyList::parse(good)->toMap();
    // Works on a copy of the good signature, so each row differs from it in one key. An invalid
    // QVariant removes the key and any other value replaces it.
    auto with = [&](const QString &key, const QVariant &value) {
        QVariantMap m = outer;
        if (value.isValid())
            m.insert(key, value);
        else
            m.remove(key);
        return PropertyList::toBinary(m);
    };
    // Most rows break the types or the content of single entries. The last one repeats a genuine
    // certificate 20 times, so there it is the number that must be refused.
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"not a property list", QByteArray("hello")},
        {"an array", PropertyList::toBinary(QVariantList{1, 2})},
        {"no code directory", with(QStringLiteral("code-directory"), QVariant())},
        {"code directory of the wrong type", with(QStringLiteral("code-directory"), QStringLiteral("x"))},
        {"code directory not a plist", with(QStringLiteral("code-directory"), QByteArray("junk"))},
        {"no certificates", with(QStringLiteral("certificates"), QVariantList())},
        {"certificate not data", with(QStringLiteral("certificates"), QVariantList{QStringLiteral("c")})},
        {"certificate junk", with(QStringLiteral("certificates"), QVariantList{QByteArray("junk")})},
        {"wrong version", with(QStringLiteral("version"), qlonglong(2))},
        {"too many certificates",
         with(QStringLiteral("certificates"), QVariantList(20, identity.anchor()->data()))},
    };
    for (const auto &[name, data] : cases) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(CodeSignature::fromData(data, &error).has_value());
        // A caller may report this text, so failing without a reason counts as an error too.
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace

// A verified signature is remembered, and what is remembered vouches only
// for the same key, message and signature: each one changed is verified
// afresh and fails, however often it is asked.
TEST(VerifiedSignaturesTest, RememberedOnlyForTheSameKeyMessageAndSignature)
{
    const auto signer = CodeSignCrypto::generateKeyPair();
    const auto other = CodeSignCrypto::generateKeyPair();
    ASSERT_TRUE(signer && other);
    const QByteArray message = QByteArrayLiteral("code directory of tarvoapp.Tarvo");
    const QByteArray signature = CodeSignCrypto::sign(signer->privateKey, message);
    ASSERT_EQ(signature.size(), CodeSignCrypto::kSignatureSize);

    // The counter also holds work done by earlier tests in the same process, so only differences
    // from this value are compared.
    const quint64 before = CodeSignCrypto::signaturesComputed();
    EXPECT_TRUE(CodeSignCrypto::verify(signer->publicKey, message, signature));
    EXPECT_TRUE(CodeSignCrypto::verify(signer->publicKey, message, signature));
    // Two calls and one computation: the second answer came from memory.
    EXPECT_EQ(CodeSignCrypto::signaturesComputed(), before + 1);

    QByteArray flippedSignature = signature;
    // Changes the lowest bit of one byte, the smallest difference a signature can have, and keeps
    // its length.
    flippedSignature[10] = char(flippedSignature[10] ^ 1);
    QByteArray changedMessage = message;
    changedMessage[0] = 'C';
    struct Case {
        const char *name;
        QByteArray key, message, signature;
    };
    // The last row moves one byte across a boundary: 31 bytes of key plus a message longer by one
    // give the same row of bytes as the original pair. Memory that merely joined its parts,
    // without their lengths, would take it for the verified signature.
    const Case cases[] = {
        {"another key", other->publicKey, message, signature},
        {"another message", signer->publicKey, changedMessage, signature},
        {"a longer message", signer->publicKey, message + '\0', signature},
        {"a changed signature", signer->publicKey, message, flippedSignature},
        // The key's bytes moved into the message: the same bytes in a row.
        {"bytes moved between the parts", signer->publicKey.left(31), signer->publicKey.right(1) + message, signature},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const quint64 computed = CodeSignCrypto::signaturesComputed();
        EXPECT_FALSE(CodeSignCrypto::verify(c.key, c.message, c.signature));
        // Asked twice because a failure must not turn into a remembered success. The count below
        // rises by two, so each failed attempt is computed again.
        EXPECT_FALSE(CodeSignCrypto::verify(c.key, c.message, c.signature));
        // A key of the wrong size is refused before any arithmetic.
        EXPECT_EQ(CodeSignCrypto::signaturesComputed(), computed + (c.key.size() == CodeSignCrypto::kPublicKeySize ? 2 : 0));
    }
}
