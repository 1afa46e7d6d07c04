#include "SecCertificate.h"

#include "CodeSignCrypto.h"
#include "platform/foundation/ErrorText.h"
#include "platform/foundation/PropertyList.h"

namespace {

const QStringList kNameKeys = {QStringLiteral("CN"), QStringLiteral("OU"), QStringLiteral("O"),
                               QStringLiteral("C")};
constexpr qsizetype kMaxCertificateSize = 64 * 1024;

// A distinguished name holds only the known keys, each a string.
bool isName(const QVariant &v)
{
    if (v.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap m = v.toMap();
    for (auto it = m.begin(); it != m.end(); ++it) {
        if (!kNameKeys.contains(it.key()) || it.value().typeId() != QMetaType::QString)
            return false;
    }
    return true;
}

} // namespace

SecCertificateRef SecCertificate::create(const Template &t, const QByteArray &issuerPrivateKey,
                                         QString *error)
{
    QVariantMap tbs;
    tbs.insert(QStringLiteral("version"), qlonglong(1));
    tbs.insert(QStringLiteral("serial"), t.serial);
    tbs.insert(QStringLiteral("subject"), t.subject);
    tbs.insert(QStringLiteral("issuer"), t.issuer.isEmpty() ? t.subject : t.issuer);
    tbs.insert(QStringLiteral("public-key"), t.publicKey);
    tbs.insert(QStringLiteral("not-before"), t.notBefore.toUTC());
    tbs.insert(QStringLiteral("not-after"), t.notAfter.toUTC());
    tbs.insert(QStringLiteral("ca"), t.certificateAuthority);
    tbs.insert(QStringLiteral("fields"), t.fields);
    QString why;
    const QByteArray tbsBytes = PropertyList::toBinary(tbs, &why);
    if (tbsBytes.isEmpty()) {
        setError(error, QStringLiteral("cannot encode certificate: ") + why);
        return nullptr;
    }
    const QByteArray signature = CodeSignCrypto::sign(issuerPrivateKey, tbsBytes);
    if (signature.isEmpty()) {
        setError(error, QStringLiteral("cannot sign certificate: unusable issuer key"));
        return nullptr;
    }
    QVariantMap outer;
    outer.insert(QStringLiteral("tbs"), tbsBytes);
    outer.insert(QStringLiteral("signature"), signature);
    const QByteArray data = PropertyList::toBinary(outer, &why);
    if (data.isEmpty()) {
        setError(error, QStringLiteral("cannot encode certificate: ") + why);
        return nullptr;
    }
    return fromData(data, error);
}

SecCertificateRef SecCertificate::fromData(const QByteArray &data, QString *error)
{
    if (data.isEmpty() || data.size() > kMaxCertificateSize) {
        setError(error, QStringLiteral("certificate has an impossible size"));
        return nullptr;
    }
    auto outer = PropertyList::parse(data, error);
    if (!outer)
        return nullptr;
    if (outer->typeId() != QMetaType::QVariantMap) {
        setError(error, QStringLiteral("certificate is not a dictionary"));
        return nullptr;
    }
    const QVariantMap o = outer->toMap();
    const QVariant tbsValue = o.value(QStringLiteral("tbs"));
    const QVariant sigValue = o.value(QStringLiteral("signature"));
    if (tbsValue.typeId() != QMetaType::QByteArray || sigValue.typeId() != QMetaType::QByteArray) {
        setError(error, QStringLiteral("certificate lacks its signed part or signature"));
        return nullptr;
    }
    auto tbsParsed = PropertyList::parse(tbsValue.toByteArray(), error);
    if (!tbsParsed)
        return nullptr;
    if (tbsParsed->typeId() != QMetaType::QVariantMap) {
        setError(error, QStringLiteral("certificate body is not a dictionary"));
        return nullptr;
    }
    const QVariantMap t = tbsParsed->toMap();
    const QVariant version = t.value(QStringLiteral("version"));
    const QVariant key = t.value(QStringLiteral("public-key"));
    const QVariant notBefore = t.value(QStringLiteral("not-before"));
    const QVariant notAfter = t.value(QStringLiteral("not-after"));
    const QVariant ca = t.value(QStringLiteral("ca"));
    const QVariant fields = t.value(QStringLiteral("fields"));
    if (version.typeId() != QMetaType::LongLong || version.toLongLong() != 1
        || !isName(t.value(QStringLiteral("subject"))) || !isName(t.value(QStringLiteral("issuer")))
        || key.typeId() != QMetaType::QByteArray || key.toByteArray().size() != CodeSignCrypto::kPublicKeySize
        || notBefore.typeId() != QMetaType::QDateTime || notAfter.typeId() != QMetaType::QDateTime
        || ca.typeId() != QMetaType::Bool || fields.typeId() != QMetaType::QVariantMap) {
        setError(error, QStringLiteral("certificate body is malformed"));
        return nullptr;
    }
    auto cert = std::make_shared<SecCertificate>();
    cert->m_data = data;
    cert->m_tbs = tbsValue.toByteArray();
    cert->m_signature = sigValue.toByteArray();
    cert->m_subject = t.value(QStringLiteral("subject")).toMap();
    cert->m_issuer = t.value(QStringLiteral("issuer")).toMap();
    cert->m_publicKey = key.toByteArray();
    cert->m_notBefore = notBefore.toDateTime();
    cert->m_notAfter = notAfter.toDateTime();
    cert->m_ca = ca.toBool();
    cert->m_fields = fields.toMap();
    return cert;
}

bool SecCertificate::isValidAt(const QDateTime &when) const
{
    return m_notBefore.isValid() && m_notAfter.isValid() && m_notBefore <= when && when <= m_notAfter;
}

bool SecCertificate::isSignedBy(const SecCertificate &issuer) const
{
    return m_issuer == issuer.m_subject && CodeSignCrypto::verify(issuer.m_publicKey, m_tbs, m_signature);
}

QString SecCertificateCopySubjectSummary(const SecCertificateRef &certificate)
{
    return certificate ? certificate->subjectSummary() : QString();
}
