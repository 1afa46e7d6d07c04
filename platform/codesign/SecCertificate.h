#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <memory>

// A certificate of the signing chain. Its signed part ("tbs") is a binary
// property list kept as the exact bytes that were signed, so verification
// never depends on serialising a value the same way twice.
//
//   outer: { "tbs": data, "signature": data (Ed25519 by the issuer's key) }
//   tbs:   { "version": 1, "serial": integer, "subject": { "CN", "OU", "O", "C" },
//            "issuer": { same keys }, "public-key": data (Ed25519, 32 bytes),
//            "not-before": date, "not-after": date, "ca": bool,
//            "fields": { "<oid>": value } }
class SecCertificate;
using SecCertificateRef = std::shared_ptr<const SecCertificate>;

class SecCertificate {
public:
    struct Template {
        QVariantMap subject;
        QVariantMap issuer;          // empty: the same as subject (self-signed)
        QByteArray publicKey;
        QDateTime notBefore;
        QDateTime notAfter;
        bool certificateAuthority = false;
        QVariantMap fields;          // marker extensions by dotted OID
        qlonglong serial = 1;
    };

    // Builds and signs a certificate with the issuer's private key.
    static SecCertificateRef create(const Template &t, const QByteArray &issuerPrivateKey,
                                    QString *error = nullptr);
    // Reads one certificate; nullptr (reason in *error) for anything malformed.
    static SecCertificateRef fromData(const QByteArray &data, QString *error = nullptr);

    QByteArray data() const { return m_data; }
    QVariantMap subject() const { return m_subject; }
    QVariantMap issuer() const { return m_issuer; }
    QString subjectField(const QString &name) const { return m_subject.value(name).toString(); }
    // The common name, as a person reads it.
    QString subjectSummary() const { return subjectField(QStringLiteral("CN")); }
    QByteArray publicKey() const { return m_publicKey; }
    QDateTime notBefore() const { return m_notBefore; }
    QDateTime notAfter() const { return m_notAfter; }
    bool isCertificateAuthority() const { return m_ca; }
    QVariantMap fields() const { return m_fields; }
    bool hasField(const QString &oid) const { return m_fields.contains(oid); }

    bool isValidAt(const QDateTime &when) const;
    // Names this issuer and carries a signature made by its key.
    bool isSignedBy(const SecCertificate &issuer) const;
    bool isSelfSigned() const { return isSignedBy(*this); }
    bool operator==(const SecCertificate &o) const { return m_data == o.m_data; }

private:
    QByteArray m_data;
    QByteArray m_tbs;
    QByteArray m_signature;
    QVariantMap m_subject;
    QVariantMap m_issuer;
    QByteArray m_publicKey;
    QDateTime m_notBefore;
    QDateTime m_notAfter;
    bool m_ca = false;
    QVariantMap m_fields;
};

Q_DECLARE_METATYPE(SecCertificateRef)

// Answers the summary ("CN") of a certificate, as the platform call does.
QString SecCertificateCopySubjectSummary(const SecCertificateRef &certificate);
