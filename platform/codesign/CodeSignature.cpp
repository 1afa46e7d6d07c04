/*
 * Turns code signatures into nested property lists and back, checks their certificate chain, and
 * hashes a bundle's files into the map that a code directory carries as its resources. create()
 * encodes the directory, signs those exact bytes and wraps them with the chain; fromData() unpacks
 * in the opposite order and keeps the inner bytes untouched, because verify() and the unique hash
 * work on them. Parsing checks only shape and types, so a parsed signature proves nothing until
 * verify() returns errSecSuccess.
 */
#include "CodeSignature.h"

#include "CodeSignCrypto.h"
#include "FileDigests.h"
#include "platform/foundation/ErrorText.h"
#include "platform/foundation/PropertyList.h"
#include "TrustStore.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// Folders don't count towards this. The 100000th entry still fits; one more makes sealResources()
// fail rather than return a shortened seal.
constexpr int kMaxResources = 100000;

// A key missing from the map reads as an invalid QVariant, which passes here; a key that is
// present with another type does not.
bool isOptionalString(const QVariant &v)
{
    return !v.isValid() || v.typeId() == QMetaType::QString;
}

bool isOptionalMap(const QVariant &v)
{
    return !v.isValid() || v.typeId() == QMetaType::QVariantMap;
}

// Absent parts are left out rather than written empty. For entitlements and infoPlist the test is
// whether they are set, so an empty dictionary is still written and stays distinct from none.
QVariantMap encodeDirectory(const CodeDirectory &d)
{
    QVariantMap m;
    m.insert(QStringLiteral("version"), qlonglong(1));
    m.insert(QStringLiteral("identifier"), d.identifier);
    if (!d.teamIdentifier.isEmpty())
        m.insert(QStringLiteral("teamid"), d.teamIdentifier);
    // Widened to a signed 64-bit number, so a high bit such as 0x80000000 is stored as 2147483648
    // and not as a negative value that decodeDirectory() would refuse.
    m.insert(QStringLiteral("flags"), qlonglong(d.flags));
    if (d.entitlements)
        m.insert(QStringLiteral("entitlements"), *d.entitlements);
    if (d.infoPlist)
        m.insert(QStringLiteral("info-plist"), *d.infoPlist);
    m.insert(QStringLiteral("format"), d.format);
    m.insert(QStringLiteral("executable-hash"), d.executableHash);
    if (!d.resources.isEmpty())
        m.insert(QStringLiteral("resources"), d.resources);
    m.insert(QStringLiteral("signing-time"), d.signingTime.toUTC());
    return m;
}

std::optional<CodeDirectory> decodeDirectory(const QVariant &value, QString *error)
{
    if (value.typeId() != QMetaType::QVariantMap) {
        setError(error, QStringLiteral("code directory is not a dictionary"));
        return std::nullopt;
    }
    const QVariantMap m = value.toMap();
    const QVariant version = m.value(QStringLiteral("version"));
    const QVariant identifier = m.value(QStringLiteral("identifier"));
    const QVariant team = m.value(QStringLiteral("teamid"));
    const QVariant flags = m.value(QStringLiteral("flags"));
    const QVariant entitlements = m.value(QStringLiteral("entitlements"));
    const QVariant info = m.value(QStringLiteral("info-plist"));
    const QVariant format = m.value(QStringLiteral("format"));
    const QVariant hash = m.value(QStringLiteral("executable-hash"));
    const QVariant resources = m.value(QStringLiteral("resources"));
    const QVariant time = m.value(QStringLiteral("signing-time"));
    // Types are compared before values because QVariant converts freely: the string "1" would pass
    // toLongLong(). A missing required key has an invalid type and fails here too. The range on
    // flags makes the later cast lossless; 4294967296 would otherwise turn into 0.
    if (version.typeId() != QMetaType::LongLong || version.toLongLong() != 1
        || identifier.typeId() != QMetaType::QString || identifier.toString().isEmpty()
        || !isOptionalString(team) || flags.typeId() != QMetaType::LongLong || flags.toLongLong() < 0
        || flags.toLongLong() > 0xffffffffLL || !isOptionalMap(entitlements) || !isOptionalMap(info)
        || format.typeId() != QMetaType::QString || hash.typeId() != QMetaType::QByteArray
        || hash.toByteArray().size() != CodeSignCrypto::kDigestSize || !isOptionalMap(resources)
        || time.typeId() != QMetaType::QDateTime) {
        setError(error, QStringLiteral("code directory is malformed"));
        return std::nullopt;
    }
    CodeDirectory d;
    d.identifier = identifier.toString();
    // An absent team converts to an empty string, which is how CodeDirectory says there is none.
    d.teamIdentifier = team.toString();
    d.flags = uint32_t(flags.toLongLong());
    if (entitlements.isValid())
        d.entitlements = entitlements.toMap();
    if (info.isValid())
        d.infoPlist = info.toMap();
    d.format = format.toString();
    d.executableHash = hash.toByteArray();
    d.resources = resources.toMap();
    // Each seal must be data of exactly 32 bytes; one bad entry rejects the whole directory.
    for (auto it = d.resources.cbegin(); it != d.resources.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QByteArray
            || it.value().toByteArray().size() != CodeSignCrypto::kDigestSize) {
            setError(error, QStringLiteral("resource seal is malformed"));
            return std::nullopt;
        }
    }
    d.signingTime = time.toDateTime();
    return d;
}

} // namespace

std::optional<CodeSignature> CodeSignature::fromData(const QByteArray &data, QString *error)
{
    // Checked before parsing, so the parser is never handed more than 4 MiB.
    if (data.isEmpty() || data.size() > kMaxSize) {
        setError(error, QStringLiteral("signature has an impossible size"));
        return std::nullopt;
    }
    auto parsed = PropertyList::parse(data, error);
    if (!parsed)
        return std::nullopt;
    if (parsed->typeId() != QMetaType::QVariantMap) {
        setError(error, QStringLiteral("signature is not a dictionary"));
        return std::nullopt;
    }
    const QVariantMap m = parsed->toMap();
    const QVariant version = m.value(QStringLiteral("version"));
    const QVariant cd = m.value(QStringLiteral("code-directory"));
    const QVariant sig = m.value(QStringLiteral("signature"));
    const QVariant certs = m.value(QStringLiteral("certificates"));
    if (version.typeId() != QMetaType::LongLong || version.toLongLong() != 1
        || cd.typeId() != QMetaType::QByteArray || sig.typeId() != QMetaType::QByteArray
        || certs.typeId() != QMetaType::QVariantList) {
        setError(error, QStringLiteral("signature lacks a required entry"));
        return std::nullopt;
    }
    const QVariantList certList = certs.toList();
    // Between 1 and 8 certificates are accepted, counted before the first of them is parsed.
    if (certList.isEmpty() || certList.size() > kMaxChainLength) {
        setError(error, QStringLiteral("signature has no usable certificate chain"));
        return std::nullopt;
    }
    CodeSignature s;
    // The stored order is kept, since verify() takes the first as the leaf and each next one as
    // the issuer of the one before.
    for (const QVariant &c : certList) {
        if (c.typeId() != QMetaType::QByteArray) {
            setError(error, QStringLiteral("certificate entry is not data"));
            return std::nullopt;
        }
        SecCertificateRef cert = SecCertificate::fromData(c.toByteArray(), error);
        if (!cert)
            return std::nullopt;
        s.m_certificates.append(cert);
    }
    // The directory is a property list inside a data value, so it needs a second parse.
    auto dirValue = PropertyList::parse(cd.toByteArray(), error);
    if (!dirValue)
        return std::nullopt;
    auto directory = decodeDirectory(*dirValue, error);
    if (!directory)
        return std::nullopt;
    s.m_directory = *directory;
    // The bytes are kept as they came: encoding m_directory again could give different bytes, and
    // the signature would no longer match.
    s.m_directoryBytes = cd.toByteArray();
    s.m_signature = sig.toByteArray();
    // Covers the directory alone, so the same directory signed through another chain has the same
    // unique hash.
    s.m_uniqueHash = CodeSignCrypto::sha256(s.m_directoryBytes);
    return s;
}

QByteArray CodeSignature::create(const CodeDirectory &directory, const QByteArray &leafPrivateKey,
                                 const QList<SecCertificateRef> &chain, QString *error)
{
    // The emptiness test must come first, as first() needs an element. An unusable private key
    // yields an empty public key and so fails the comparison. The links between the certificates
    // are not checked here; verify() does that.
    if (chain.isEmpty() || chain.size() > kMaxChainLength
        || CodeSignCrypto::publicKeyFor(leafPrivateKey) != chain.first()->publicKey()) {
        setError(error, QStringLiteral("the signing key does not belong to the leaf certificate"));
        return {};
    }
    QString why;
    // These bytes are both signed and embedded below; encoding a second time for the outer list
    // could break the match.
    const QByteArray cdBytes = PropertyList::toBinary(encodeDirectory(directory), &why);
    if (cdBytes.isEmpty()) {
        setError(error, QStringLiteral("cannot encode the code directory: ") + why);
        return {};
    }
    const QByteArray signature = CodeSignCrypto::sign(leafPrivateKey, cdBytes);
    if (signature.isEmpty()) {
        setError(error, QStringLiteral("cannot sign the code directory"));
        return {};
    }
    QVariantList certs;
    for (const SecCertificateRef &c : chain)
        certs.append(c->data());
    QVariantMap outer;
    outer.insert(QStringLiteral("version"), qlonglong(1));
    outer.insert(QStringLiteral("code-directory"), cdBytes);
    outer.insert(QStringLiteral("signature"), signature);
    outer.insert(QStringLiteral("certificates"), certs);
    const QByteArray out = PropertyList::toBinary(outer, &why);
    // out is empty here, so returning it reports failure just as the earlier returns do.
    if (out.isEmpty())
        setError(error, QStringLiteral("cannot encode the signature: ") + why);
    return out;
}

// The first failure decides the result. errSecCSSignatureFailed stands for a missing chain, a bad
// signature or an issuer without the right to issue; errSecCSSignatureNotVerifiable for a chain
// that is out of date, too short or not trusted.
OSStatus CodeSignature::verify(bool requireTrustedAnchor, QString *why) const
{
    auto fail = [why](OSStatus status, const QString &text) {
        setError(why, text);
        return status;
    };
    if (m_certificates.isEmpty())
        return fail(errSecCSSignatureFailed, QStringLiteral("no certificate chain"));
    const SecCertificate &leaf = *m_certificates.first();
    if (!CodeSignCrypto::verify(leaf.publicKey(), m_directoryBytes, m_signature))
        return fail(errSecCSSignatureFailed, QStringLiteral("the code directory signature is invalid"));
    // Taken once, so the whole chain is judged at one instant. The signing time plays no part: a
    // certificate that has expired since signing fails.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (qsizetype i = 0; i < m_certificates.size(); ++i) {
        const SecCertificate &cert = *m_certificates.at(i);
        const bool last = i + 1 == m_certificates.size();
        // The last certificate serves as its own issuer and so must be self-signed. In a chain of
        // three, 0 is checked against 1, 1 against 2, and 2 against itself.
        const SecCertificate &issuer = last ? cert : *m_certificates.at(i + 1);
        if (!cert.isSignedBy(issuer))
            return fail(errSecCSSignatureFailed,
                        QStringLiteral("certificate \"%1\" is not signed by its issuer").arg(cert.subjectSummary()));
        // The leaf, at index 0, is exempt because it signs code and not certificates.
        if (i > 0 && !cert.isCertificateAuthority())
            return fail(errSecCSSignatureFailed,
                        QStringLiteral("certificate \"%1\" may not issue certificates").arg(cert.subjectSummary()));
        if (!cert.isValidAt(now))
            return fail(errSecCSSignatureNotVerifiable,
                        QStringLiteral("certificate \"%1\" is out of date").arg(cert.subjectSummary()));
    }
    // A lone self-signed certificate gets through the loop as its own issuer, so it has to be
    // refused here.
    if (m_certificates.size() < 2)
        return fail(errSecCSSignatureNotVerifiable, QStringLiteral("the chain has no anchor above the leaf"));
    if (requireTrustedAnchor && !anchorIsTrusted())
        return fail(errSecCSSignatureNotVerifiable, QStringLiteral("the chain's anchor is not trusted"));
    return errSecSuccess;
}

// Looks only at the last certificate, so the answer says something about the code only once
// verify() has tied the leaf to it.
bool CodeSignature::anchorIsTrusted() const
{
    return !m_certificates.isEmpty() && TrustStore::isTrustedAnchor(*m_certificates.last());
}

std::optional<QVariantMap> CodeSignature::sealResources(const QString &contentsPath, const QStringList &excluded)
{
    QVariantMap seal;
    // Hidden and System bring in dot files, dangling links and special files, which would
    // otherwise be missed. Links to folders are not descended into, as FollowSymlinks is not
    // given.
    QDirIterator it(contentsPath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The closing slash is part of the cut: with base "/a/Contents/", 12 characters,
    // "/a/Contents/Info.plist" becomes "Info.plist".
    const QString base = QFileInfo(contentsPath).absoluteFilePath() + QLatin1Char('/');
    while (it.hasNext()) {
        const QString file = it.next();
        const QFileInfo info(file);
        const QString relative = info.absoluteFilePath().mid(base.size());
        // Matches one exact path; naming a folder here does not exclude the files under it.
        if (excluded.contains(relative))
            continue;
        std::optional<QByteArray> digest;
        // Must be asked before isDir(), which follows links: a link to a folder would otherwise be
        // skipped and left out of the seal.
        if (info.isSymLink()) {
            // A link is sealed by where it points, never followed.
            char target[4096];
            const ssize_t n = readlink(QFile::encodeName(file).constData(), target, sizeof target);
            // readlink() cuts a long target without saying so, so a completely filled buffer
            // counts as failure; 4095 bytes is the longest target accepted.
            if (n < 0 || size_t(n) >= sizeof target)
                return std::nullopt;
            digest = CodeSignCrypto::sha256(QByteArray("symlink:") + QByteArray(target, n));
        } else if (info.isDir()) {
            continue;
        } else {
            // Gives nothing for a socket or a pipe, or for a file replaced by a link since the
            // test above, and the whole seal then fails.
            digest = FileDigests::ofFile(file);
        }
        if (!digest || seal.size() >= kMaxResources)
            return std::nullopt;
        // The map sorts by path, so the result doesn't depend on the order in which the file
        // system lists its entries.
        seal.insert(relative, *digest);
    }
    return seal;
}
