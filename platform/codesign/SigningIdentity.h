#pragma once
#include "SecCertificate.h"

#include <QList>
#include <QVariantMap>
#include <optional>

// Marker extensions that requirements test for.
inline const QString kMarkerStoreLeaf = QStringLiteral("1.2.840.113635.100.6.1.9");
inline const QString kMarkerDeveloperIntermediate = QStringLiteral("1.2.840.113635.100.6.2.6");
inline const QString kMarkerDeveloperLeaf = QStringLiteral("1.2.840.113635.100.6.1.13");

// A signing identity: the leaf's private key and the chain leaf ->
// intermediate -> anchor. The anchor's and intermediate's keys are used once,
// while the identity is made, and thrown away.
class SigningIdentity {
public:
    struct Options {
        QString teamIdentifier;
        QString name = QStringLiteral("Tarvo Developer");
        bool storeLeaf = false;   // carry the store marker instead of the developer markers
        int validDays = 20 * 366;
    };
    struct SignOptions {
        QString identifier;                     // empty: the bundle identifier or file name
        uint32_t flags = 0;
        std::optional<QVariantMap> entitlements;
    };

    static std::optional<SigningIdentity> create(const Options &options, QString *error = nullptr);
    // Refuses a file that others could read or change.
    static std::optional<SigningIdentity> load(const QString &path, QString *error = nullptr);
    // Written with mode 0600.
    bool save(const QString &path, QString *error = nullptr) const;

    const QList<SecCertificateRef> &chain() const { return m_chain; }
    SecCertificateRef anchor() const { return m_chain.isEmpty() ? nullptr : m_chain.last(); }
    QString teamIdentifier() const;

    // Writes the detached signature of a program or bundle.
    bool signCode(const QString &path, const SignOptions &options, QString *error = nullptr) const;

    SigningIdentity(const SigningIdentity &) = default;
    SigningIdentity &operator=(const SigningIdentity &) = default;
    ~SigningIdentity();

private:
    SigningIdentity() = default;
    QByteArray m_privateKey;
    QList<SecCertificateRef> m_chain;
};
