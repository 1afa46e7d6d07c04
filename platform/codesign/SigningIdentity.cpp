/*
 * Makes, stores and applies a code-signing identity: a private key with its certificate chain,
 * leaf first. An identity comes from create(), which issues a new chain of three, or from load(),
 * which reads back what save() wrote. signCode() gathers the facts about a program or bundle into
 * a CodeDirectory, signs it with the leaf key and writes the result to a separate signature file,
 * leaving the executable unchanged.
 */
#include "SigningIdentity.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ErrorText.h"
#include "CodeSignCrypto.h"
#include "FileDigests.h"
#include "CodeSignature.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SafeFileRead.h"
#include "SecCode.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QVariantMap name(const QString &cn, const QString &ou = {}, const QString &o = {})
{
    QVariantMap m;
    m.insert(QStringLiteral("CN"), cn);
    if (!ou.isEmpty())
        m.insert(QStringLiteral("OU"), ou);
    if (!o.isEmpty())
        m.insert(QStringLiteral("O"), o);
    return m;
}

} // namespace

SigningIdentity::~SigningIdentity() { CodeSignCrypto::wipe(m_privateKey); }

// Issues from the top down: the root key signs the root and the intermediate, and the intermediate
// key signs the leaf. Of the three private keys the identity keeps the leaf's, so it can sign code
// but not issue further certificates under this chain.
std::optional<SigningIdentity> SigningIdentity::create(const Options &options, QString *error)
{
    if (options.teamIdentifier.isEmpty() || options.name.isEmpty()) {
        setError(error, QStringLiteral("an identity needs a team identifier and a name"));
        return std::nullopt;
    }
    auto rootKey = CodeSignCrypto::generateKeyPair();
    auto midKey = CodeSignCrypto::generateKeyPair();
    auto leafKey = CodeSignCrypto::generateKeyPair();
    if (!rootKey || !midKey || !leafKey) {
        setError(error, QStringLiteral("cannot generate keys"));
        return std::nullopt;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Serials differ within the chain: a base of 1700000000 goes to the root, 1700000001 to the
    // intermediate and 1700000002 to the leaf.
    const qlonglong serialBase = now.toSecsSinceEpoch();

    SecCertificate::Template root;
    root.subject = name(QStringLiteral("Tarvo Development Root CA (%1)").arg(options.teamIdentifier),
                        QString(), QStringLiteral("Tarvo Development"));
    root.publicKey = rootKey->publicKey;
    // Starting an hour back lets a machine whose clock runs slightly behind accept the
    // certificates at once. All three share this period, so none outlasts the one that signed it.
    root.notBefore = now.addSecs(-3600);
    root.notAfter = now.addDays(options.validDays);
    root.certificateAuthority = true;
    root.serial = serialBase;
    SecCertificateRef rootCert = SecCertificate::create(root, rootKey->privateKey, error);

    SecCertificate::Template mid;
    mid.subject = name(QStringLiteral("Tarvo Developer ID Certification Authority"), QString(),
                       QStringLiteral("Tarvo Development"));
    mid.issuer = root.subject;
    mid.publicKey = midKey->publicKey;
    mid.notBefore = root.notBefore;
    mid.notAfter = root.notAfter;
    mid.certificateAuthority = true;
    // For a store identity the intermediate goes without this marker and the leaf carries the
    // store marker, so requirements that test marker fields can tell the two kinds apart.
    if (!options.storeLeaf)
        mid.fields.insert(kMarkerDeveloperIntermediate, true);
    mid.serial = serialBase + 1;
    SecCertificateRef midCert = rootCert ? SecCertificate::create(mid, rootKey->privateKey, error) : nullptr;

    SecCertificate::Template leaf;
    leaf.subject = name(QStringLiteral("Tarvo Developer ID Application: %1 (%2)").arg(options.name, options.teamIdentifier),
                        options.teamIdentifier, options.name);
    leaf.issuer = mid.subject;
    leaf.publicKey = leafKey->publicKey;
    leaf.notBefore = root.notBefore;
    leaf.notAfter = root.notAfter;
    leaf.fields.insert(options.storeLeaf ? kMarkerStoreLeaf : kMarkerDeveloperLeaf, true);
    leaf.serial = serialBase + 2;
    SecCertificateRef leafCert = midCert ? SecCertificate::create(leaf, midKey->privateKey, error) : nullptr;
    // One test covers all three steps, since a null root or intermediate carries through to a null
    // leaf.
    if (!leafCert)
        return std::nullopt;

    SigningIdentity identity;
    identity.m_privateKey = leafKey->privateKey;
    identity.m_chain = {leafCert, midCert, rootCert};
    return identity;
}

std::optional<SigningIdentity> SigningIdentity::load(const QString &path, QString *error)
{
    // Private keys live only in a file no one else can read or change.
    auto isPrivate = [](const struct stat &st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; };
    // The predicate passes mode 0600, as 0600 & 077 is 0, but not 0640, where 040 remains. The
    // size limit given is 1 MiB.
    auto bytes = readFileSafely(AT_FDCWD, path.toLocal8Bit().constData(), 1024 * 1024, isPrivate);
    if (!bytes) {
        setError(error, QStringLiteral("cannot read the identity %1 (it must be a private file of its owner, mode 0600)").arg(path));
        return std::nullopt;
    }
    QByteArray data = *bytes;
    CodeSignCrypto::wipe(*bytes);
    auto parsed = PropertyList::parse(data, error);
    CodeSignCrypto::wipe(data);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) {
        setError(error, QStringLiteral("the identity %1 is malformed").arg(path));
        return std::nullopt;
    }
    QVariantMap m = parsed->toMap();
    SigningIdentity identity;
    identity.m_privateKey = m.value(QStringLiteral("private-key")).toByteArray();
    for (const QVariant &c : m.value(QStringLiteral("certificates")).toList()) {
        SecCertificateRef cert = SecCertificate::fromData(c.toByteArray());
        if (cert)
            identity.m_chain.append(cert);
    }
    m.clear();
    // The length is tested first because first() needs a non-empty list. Entries that did not
    // parse were skipped above; if the leaf was one of them, the next certificate moves to the
    // front and the key comparison rejects the file.
    if (identity.m_chain.size() < 2
        || CodeSignCrypto::publicKeyFor(identity.m_privateKey) != identity.m_chain.first()->publicKey()) {
        setError(error, QStringLiteral("the identity %1 is malformed").arg(path));
        return std::nullopt;
    }
    return identity;
}

bool SigningIdentity::save(const QString &path, QString *error) const
{
    QVariantList certs;
    for (const SecCertificateRef &c : m_chain)
        certs.append(c->data());
    QVariantMap m;
    m.insert(QStringLiteral("private-key"), m_privateKey);
    m.insert(QStringLiteral("certificates"), certs);
    QByteArray data = PropertyList::toBinary(m, error);
    m.clear();
    // Mode 0600 meets the owner-only test in load(). The outcome is held in ok so that the wipe
    // below also runs after a failed write.
    const bool ok = !data.isEmpty() && writeFileAtomically(path, data, error, 0600);
    CodeSignCrypto::wipe(data);
    return ok;
}

QString SigningIdentity::teamIdentifier() const
{
    return m_chain.isEmpty() ? QString() : m_chain.first()->subjectField(QStringLiteral("OU"));
}

bool SigningIdentity::signCode(const QString &path, const SignOptions &options, QString *error) const
{
    SecStaticCodeRef code;
    if (SecStaticCode::createWithPath(path, &code) != errSecSuccess) {
        setError(error, QStringLiteral("%1: no code to sign there").arg(path));
        return false;
    }
    const QString exe = code->executablePath();
    const bool bundle = !code->bundlePath().isEmpty();
    CodeDirectory d;
    if (bundle) {
        auto info = PropertyList::readFile(code->bundlePath() + QStringLiteral("/Contents/Info.plist"), error);
        if (!info || info->typeId() != QMetaType::QVariantMap) {
            setError(error, QStringLiteral("%1: unreadable Info.plist").arg(path));
            return false;
        }
        d.infoPlist = info->toMap();
        const QString contents = code->bundlePath() + QStringLiteral("/Contents");
        // The extra 1 drops the slash: /A/X.app/Contents/MacOS/X becomes MacOS/X.
        const QString exeRelative = exe.mid(contents.size() + 1);
        // The executable and its signature file are named here because neither belongs in the
        // seal: the first is covered by executableHash below, and the second is written only after
        // the seal is already inside it.
        auto seal = CodeSignature::sealResources(contents, {exeRelative, CodeSignature::pathFor(exeRelative)});
        if (!seal) {
            setError(error, QStringLiteral("%1: cannot seal the bundle's files").arg(path));
            return false;
        }
        d.resources = *seal;
    } else if (auto embedded = Bundle::embeddedInfoDictionary(exe)) {
        d.infoPlist = *embedded;
    }
    d.identifier = options.identifier;
    // The caller's choice comes first, then CFBundleIdentifier, then the file name, so infoPlist
    // has to be filled before this point.
    if (d.identifier.isEmpty() && d.infoPlist)
        d.identifier = d.infoPlist->value(QStringLiteral("CFBundleIdentifier")).toString();
    if (d.identifier.isEmpty())
        d.identifier = QFileInfo(exe).fileName();
    // Taken from the leaf certificate's OU, so the directory and the signing chain name the same
    // team.
    d.teamIdentifier = teamIdentifier();
    d.flags = options.flags;
    d.entitlements = options.entitlements;
    d.format = bundle ? kCodeFormatBundle : kCodeFormatProgram;
    d.signingTime = QDateTime::currentDateTimeUtc();
    auto hash = FileDigests::ofFile(exe);
    if (!hash) {
        setError(error, QStringLiteral("%1: cannot read the executable").arg(exe));
        return false;
    }
    d.executableHash = *hash;
    const QByteArray signature = CodeSignature::create(d, m_privateKey, m_chain, error);
    // An empty result means that signing failed, and no file is then written. Mode 0644 lets other
    // users read the signature, which holds no private key.
    return !signature.isEmpty() && writeFileAtomically(CodeSignature::pathFor(exe), signature, error, 0644);
}
