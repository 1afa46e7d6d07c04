#pragma once
#include "platform/codesign/SecBase.h"
#include "platform/codesign/SecCertificate.h"
#include "platform/codesign/SecCode.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <utility>

class DispatchQueue;

// Reads the code signature of a program or bundle on disk and turns it into
// values other parts compare or show: a stamp that names an application
// independently of where it is installed, the unique identifier of the
// signed code, a short summary, a full record with the certificate chain and
// trust badges, and a validity check that names altered, added and missing
// files. Nothing is thrown; every answer is a value.
class KPBSignInfo {
public:
    // The full signing record. Fields that the signature does not carry are
    // empty; an invalid record has only `valid` false.
    struct SigningDetails {
        bool valid = false;
        bool apple = false;
        std::optional<QVariantMap> bundleInfo;
        std::optional<QString> bundleName;
        std::optional<QString> packageType;
        std::optional<QString> executableName;
        QString source;
        std::optional<QString> format;
        std::optional<QString> identifier;
        std::optional<QString> teamIdentifier;
        std::optional<QVariantMap> entitlements;
        std::optional<QStringList> authorities;          // badge + summary, per certificate
        std::optional<QString> uniqueIdentifier;         // base64, padded
        std::optional<bool> untrustedCertificate;        // absent when not valid
        std::optional<QList<SecCertificateRef>> certificates;
        std::optional<QVariantList> certificateTrust;    // [{summary: trusted}]
    };
    struct SignatureCheck {
        bool valid = false;
        std::optional<QString> message;
        std::optional<QString> differences;
    };
    struct SigningSummary {
        bool isSigned = false;
        bool apple = false;
        std::optional<QString> team;
    };

    KPBSignInfo();
    KPBSignInfo(const KPBSignInfo &) = delete;
    KPBSignInfo &operator=(const KPBSignInfo &) = delete;

    // kSecCSCheckNestedCode | kSecCSCheckGatekeeperArchitectures.
    SecCSFlags defaultFlags() const { return m_defaultFlags; }
    // "signQueue": serialises checkSignatureOnQueueWithPath and nothing else.
    DispatchQueue &signQueue() const { return *m_signQueue; }

    SigningDetails signingDetailsWithPath(const QString &path) const;
    // Trusted when the certificate's chain (the certificates after it in its
    // signature) leads to an anchor of the trust store. A certificate is never
    // its own anchor: a self-signed certificate earns no trust by itself.
    bool isCertificateTrusted(const SecCertificateRef &certificate,
                              const QList<SecCertificateRef> &chain = {}) const;
    std::pair<bool, QString> certificateBadge(const SecCertificateRef &certificate,
                                              const QList<SecCertificateRef> &chain = {}) const;
    // ":" value ":" bundle name ":" identifier, or "::".
    QString binaryStampWithPath(const QString &path) const;
    bool isAppleSigned(const QVariantMap &information) const;
    std::optional<QString> leafCertificateSummary(const QVariantMap &information) const;
    std::optional<QString> teamFromSummary(const QString &summary) const;
    SignatureCheck checkSignatureWithPath(const QString &path) const;
    QString resourceDifferences(const SecCSError &error) const;
    std::pair<bool, std::optional<QString>> checkSignatureOnQueueWithPath(const QString &path) const;
    // This platform's files carry no restricted flag: always false.
    bool isRestrictedURL(const QUrl &url, QString *error = nullptr) const;
    std::optional<QString> uniqueIDWithPath(const QString &path) const;
    SigningSummary signingSummaryWithPath(const QString &path) const;

    // The stamp of already read signing information.
    QString stampFromInformation(const QVariantMap &information) const;

private:
    SignatureCheck check(const QString &path, const QString &table, bool withDifferences) const;

    const SecCSFlags m_defaultFlags;
    const std::shared_ptr<DispatchQueue> m_signQueue;
};

// The process-wide inspector.
KPBSignInfo &signInfo();
