/*
 * Reduces code signatures to values that can be compared or shown. The details, stamp, unique
 * identifier and summary are different readings of one information map fetched for a path. The
 * validity check goes another way: it fetches the code's designated requirement, has the code
 * checked against it and words the failure. Certificate order matters: the first is taken as the
 * signer's and those after it as its chain. Calls share the cached string tables, guarded by a
 * mutex, and one variant of the check runs on a queue.
 */
#include "KPBSignInfo.h"

#include "platform/codesign/SecRequirement.h"
#include "platform/codesign/SecTrust.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"

#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

const QString kApplePrefix = QStringLiteral("com.apple.");

// The signing information of the code at a path, or nothing.
std::optional<QVariantMap> informationAt(const QString &path)
{
    SecStaticCodeRef code;
    if (SecStaticCodeCreateWithPath(path, kSecCSDefaultFlags, &code) != errSecSuccess || !code)
        return std::nullopt;
    QVariantMap information;
    // An empty map counts as a failure, so a caller that gets a value has at least one key to
    // read.
    if (SecCodeCopySigningInformation(code, kSecCSSigningInformation, &information) != errSecSuccess ||
        information.isEmpty())
        return std::nullopt;
    return information;
}

// Keeps the order of the signature, on which the leaf lookups and the chain slicing rely. Entries
// that hold no certificate are dropped, and a missing key gives an empty list.
QList<SecCertificateRef> certificatesOf(const QVariantMap &information)
{
    QList<SecCertificateRef> list;
    for (const QVariant &v : information.value(kSecCodeInfoCertificates).toList()) {
        if (const auto c = v.value<SecCertificateRef>())
            list.append(c);
    }
    return list;
}

// Keeps "absent or not a string" apart from "present but empty"; a plain toString() would turn
// both into the same text.
std::optional<QString> text(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

// The localised text of a key in one of the inspector's string tables, or
// the key itself.
QString localizedString(const QString &key, const QString &table)
{
    // The mutex covers both the cache and the loading, so two threads asking for the same table
    // read it once.
    static QMutex mutex;
    static QHash<QString, QVariantMap> tables;
    QMutexLocker lock(&mutex);
    if (!tables.contains(table)) {
        QFile file(QStringLiteral(":/strings/") + table + QStringLiteral(".plist"));
        QVariantMap entries;
        if (file.open(QIODevice::ReadOnly)) {
            if (const auto parsed = PropertyList::parse(file.readAll()))
                entries = parsed->toMap();
        }
        // A table that could not be opened or parsed is stored empty too: it is not tried again,
        // and its keys then come back as themselves.
        tables.insert(table, entries);
    }
    const QVariant value = tables.value(table).value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : key;
}

} // namespace

KPBSignInfo::KPBSignInfo()
    : m_defaultFlags(kSecCSCheckNestedCode | kSecCSCheckGatekeeperArchitectures),
      m_signQueue(DispatchQueue::create(QStringLiteral("signQueue")))
{
}

KPBSignInfo &signInfo()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static KPBSignInfo info;
    return info;
}

KPBSignInfo::SigningDetails KPBSignInfo::signingDetailsWithPath(const QString &path) const
{
    SigningDetails details;
    const std::optional<QVariantMap> information = informationAt(path);
    // A record is valid only when the source entry is there and is text. Otherwise the default
    // record goes back, with its optional fields unset. uniqueIDWithPath applies the same test.
    if (!information || !text(*information, kSecCodeInfoSource))
        return details;
    const QVariantMap &info = *information;
    details.valid = true;
    details.source = info.value(kSecCodeInfoSource).toString();
    details.format = text(info, kSecCodeInfoFormat);
    details.identifier = text(info, kSecCodeInfoIdentifier);
    details.teamIdentifier = text(info, kSecCodeInfoTeamIdentifier);
    // Needs both the identifier prefix and a matching leaf certificate name, since the identifier
    // alone is text chosen at signing time.
    details.apple = details.identifier && details.identifier->startsWith(kApplePrefix) && isAppleSigned(info);
    if (info.value(kSecCodeInfoPList).typeId() == QMetaType::QVariantMap) {
        const QVariantMap plist = info.value(kSecCodeInfoPList).toMap();
        details.bundleInfo = plist;
        details.bundleName = text(plist, QStringLiteral("CFBundleName"));
        details.packageType = text(plist, QStringLiteral("CFBundlePackageType"));
        details.executableName = text(plist, QStringLiteral("CFBundleExecutable"));
    }
    if (info.value(kSecCodeInfoEntitlementsDict).typeId() == QMetaType::QVariantMap)
        details.entitlements = info.value(kSecCodeInfoEntitlementsDict).toMap();
    // The padding stays here, while the stamp strips it. A 20-byte value encodes to 28 characters
    // ending in "=", so the two forms must not be compared directly.
    if (const QByteArray unique = info.value(kSecCodeInfoUnique).toByteArray(); !unique.isEmpty())
        details.uniqueIdentifier = QString::fromLatin1(unique.toBase64());
    // Set before the certificates are looked at, so a valid record without them says false rather
    // than nothing. One untrusted certificate that has a summary is enough to turn it true.
    details.untrustedCertificate = false;
    if (info.contains(kSecCodeInfoCertificates)) {
        const QList<SecCertificateRef> certificates = certificatesOf(info);
        details.certificates = certificates;
        // The lists are created even if no certificate ends up in them; they stay unset only when
        // the signature information has no certificate entry. The appends below need them to
        // exist.
        details.authorities = QStringList();
        details.certificateTrust = QVariantList();
        for (qsizetype i = 0; i < certificates.size(); ++i) {
            const QString summary = SecCertificateCopySubjectSummary(certificates[i]);
            // A certificate without a summary stays in details.certificates but gets no row in the
            // other two lists. Those two match each other index by index, yet may be shorter than
            // the certificate list.
            if (summary.isEmpty())
                continue;
            // Each certificate is judged with only the ones after it. Of three, the first gets the
            // second and third as its chain, and the last gets an empty chain.
            const auto [trusted, badge] = certificateBadge(certificates[i], certificates.mid(i + 1));
            details.certificateTrust->append(QVariantMap{{summary, trusted}});
            if (!trusted)
                details.untrustedCertificate = true;
            details.authorities->append(badge + summary);
        }
    }
    return details;
}

// Each failure on the way, from a null certificate to an evaluation that cannot run, answers
// false, so true comes only from a finished evaluation.
bool KPBSignInfo::isCertificateTrusted(const SecCertificateRef &certificate,
                                       const QList<SecCertificateRef> &chain) const
{
    if (!certificate)
        return false;
    SecTrustRef trust;
    // The certificate to be judged must come first in the list; the rest only help to build its
    // chain.
    if (SecTrustCreateWithCertificates(QList<SecCertificateRef>{certificate} + chain, SecPolicyCreateBasicX509(),
                                       &trust) != errSecSuccess)
        return false;
    SecTrustResultType result = kSecTrustResultInvalid;
    if (SecTrustEvaluate(trust, &result) != errSecSuccess)
        return false;
    // "Unspecified" also means success: the chain was accepted and no explicit trust setting
    // applies to it. Testing for "proceed" alone would reject ordinary valid chains.
    return result == kSecTrustResultProceed || result == kSecTrustResultUnspecified;
}

std::pair<bool, QString> KPBSignInfo::certificateBadge(const SecCertificateRef &certificate,
                                                       const QList<SecCertificateRef> &chain) const
{
    if (isCertificateTrusted(certificate, chain))
        return {true, QStringLiteral("🏅 ")};
    return {false, QStringLiteral("⛔️ ")};
}

QString KPBSignInfo::binaryStampWithPath(const QString &path) const
{
    const std::optional<QVariantMap> information = informationAt(path);
    return information ? stampFromInformation(*information) : QStringLiteral("::");
}

// Takes the first value available: the signature's team, "APPLE", a team found in the leaf
// certificate's name, then the unique identifier. Team AB12CD34EF, bundle name Tool and identifier
// org.example.tool give ":AB12CD34EF:Tool:org.example.tool". Without a bundle name two colons
// meet, as in ":APPLE::com.apple.ls". A full stamp has at least three colons, so it can't equal
// the "::" that stands for no stamp.
QString KPBSignInfo::stampFromInformation(const QVariantMap &information) const
{
    const std::optional<QString> identifier = text(information, kSecCodeInfoIdentifier);
    if (!identifier)
        return QStringLiteral("::");
    QString value;
    if (const auto team = text(information, kSecCodeInfoTeamIdentifier)) {
        value = *team;
    } else if (identifier->startsWith(kApplePrefix) && isAppleSigned(information)) {
        value = QStringLiteral("APPLE");
    } else if (const auto team = teamFromSummary(leafCertificateSummary(information).value_or(QString()))) {
        value = *team;
    } else {
        // The last resort ties the stamp to this exact signed code, so another build of the same
        // program gets another stamp. The earlier choices stay the same across builds by one
        // signer.
        const QByteArray unique = information.value(kSecCodeInfoUnique).toByteArray();
        if (unique.isEmpty())
            return QStringLiteral("::");
        value = QString::fromLatin1(unique.toBase64()).remove(QLatin1Char('='));
    }
    const QString bundleName =
        text(information.value(kSecCodeInfoPList).toMap(), QStringLiteral("CFBundleName")).value_or(QString());
    return QLatin1Char(':') + value + QLatin1Char(':') + bundleName + QLatin1Char(':') + *identifier;
}

// Compares the leaf certificate's name exactly, not by prefix. Code signed without certificates,
// as ad hoc signatures are, answers false.
bool KPBSignInfo::isAppleSigned(const QVariantMap &information) const
{
    const QList<SecCertificateRef> certificates = certificatesOf(information);
    if (certificates.isEmpty())
        return false;
    const QString summary = SecCertificateCopySubjectSummary(certificates.first());
    return summary == QLatin1String("Software Signing") || summary == QLatin1String("Apple Mac OS Application Signing");
}

std::optional<QString> KPBSignInfo::leafCertificateSummary(const QVariantMap &information) const
{
    const QList<SecCertificateRef> certificates = certificatesOf(information);
    if (certificates.isEmpty())
        return std::nullopt;
    const QString summary = SecCertificateCopySubjectSummary(certificates.first());
    if (summary.isEmpty())
        return std::nullopt;
    return summary;
}

// Looks at the first bracketed text only. "Developer ID Application: Example (AB12CD34EF)" splits
// into "AB12CD34EF)" and then "AB12CD34EF", whose 10 characters lie within the accepted 9 to 12. A
// missing bracket or another length gives nothing.
std::optional<QString> KPBSignInfo::teamFromSummary(const QString &summary) const
{
    const QStringList open = summary.split(QLatin1Char('('));
    if (open.size() < 2)
        return std::nullopt;
    const QStringList close = open[1].split(QLatin1Char(')'));
    if (close.size() < 2 || close[0].size() < 9 || close[0].size() > 12)
        return std::nullopt;
    return close[0];
}

KPBSignInfo::SignatureCheck KPBSignInfo::check(const QString &path, const QString &table, bool withDifferences) const
{
    SecStaticCodeRef code;
    // This message is fixed text, not looked up in the table, and covers a path that yields no
    // code object at all.
    if (SecStaticCodeCreateWithPath(path, kSecCSDefaultFlags, &code) != errSecSuccess || !code)
        return {false, QStringLiteral("not signed"), std::nullopt};
    SecRequirementRef requirement;
    // Without a designated requirement the check still runs, with a null requirement, instead of
    // failing here.
    if (SecCodeCopyDesignatedRequirement(code, kSecCSDefaultFlags, &requirement) != errSecSuccess)
        requirement = nullptr;
    std::optional<SecCSError> error;
    const OSStatus status = SecStaticCodeCheckValidityWithErrors(code, m_defaultFlags, requirement, &error);
    if (status == errSecSuccess)
        return {true, std::nullopt, std::nullopt};
    // The message is worded from the status code alone. The detailed error serves only the file
    // lists, which are added when the caller wants them and the check supplied one.
    SignatureCheck result{false,
                          localizedString(QStringLiteral("invalidsignature"), table) + QStringLiteral(": ") +
                              SecCSError{status, {}}.description(),
                          std::nullopt};
    if (withDifferences && error)
        result.differences = resourceDifferences(*error);
    return result;
}

KPBSignInfo::SignatureCheck KPBSignInfo::checkSignatureWithPath(const QString &path) const
{
    return check(path, QStringLiteral("CorvelStrings"), true);
}

QString KPBSignInfo::resourceDifferences(const SecCSError &error) const
{
    QString text;
    const std::pair<const QString &, const char *> lists[] = {{kSecCFErrorResourceAltered, "Altered files:\n"},
                                                             {kSecCFErrorResourceAdded, "Added files:\n"},
                                                             {kSecCFErrorResourceMissing, "Missing files:\n"}};
    for (const auto &[key, heading] : lists) {
        if (!error.userInfo.contains(key))
            continue;
        text += QLatin1String(heading);
        for (const QVariant &element : error.userInfo.value(key).toList()) {
            // A file named relative to its bundle prints as "relative -- base";
            // only the relative part is shown.
            QString printed = element.toString();
            if (const qsizetype dashes = printed.indexOf(QStringLiteral("--")); dashes >= 0)
                printed.truncate(dashes);
            text += QStringLiteral("• ") + printed + QLatin1Char('\n');
        }
    }
    return text;
}

std::pair<bool, std::optional<QString>> KPBSignInfo::checkSignatureOnQueueWithPath(const QString &path) const
{
    SignatureCheck result;
    // The lambda writes to a local by reference, which relies on sync returning only after the
    // block has run. An asynchronous call would leave it writing to a dead variable.
    m_signQueue->sync([&] { result = check(path, QStringLiteral("DorskStrings"), false); });
    return {result.valid, result.message};
}

bool KPBSignInfo::isRestrictedURL(const QUrl &url, QString *error) const
{
    // The stat call serves only to fill *error, for a URL that is not a local file or a file that
    // cannot be examined. On success *error is left untouched, so a caller should clear it
    // beforehand.
    struct stat st {};
    if (!url.isLocalFile() || ::stat(QFile::encodeName(url.toLocalFile()).constData(), &st) != 0) {
        if (error)
            *error = url.isLocalFile() ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("not a file URL");
        return false;
    }
    return false;
}

std::optional<QString> KPBSignInfo::uniqueIDWithPath(const QString &path) const
{
    const std::optional<QVariantMap> information = informationAt(path);
    if (!information || !text(*information, kSecCodeInfoSource))
        return std::nullopt;
    // Encoded as in the full record, padding included, so the two can be compared as text.
    const QByteArray unique = information->value(kSecCodeInfoUnique).toByteArray();
    if (unique.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(unique.toBase64());
}

KPBSignInfo::SigningSummary KPBSignInfo::signingSummaryWithPath(const QString &path) const
{
    const std::optional<QVariantMap> information = informationAt(path);
    if (!information)
        return {};
    const std::optional<QString> identifier = text(*information, kSecCodeInfoIdentifier);
    // Here the mere presence of the source entry counts as signed. Unreadable information gives
    // the default summary: not signed, not Apple, no team.
    return {information->contains(kSecCodeInfoSource),
            identifier && identifier->startsWith(kApplePrefix) && isAppleSigned(*information),
            text(*information, kSecCodeInfoTeamIdentifier)};
}
