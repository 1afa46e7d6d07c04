#pragma once
#include "SecBase.h"
#include "SecCertificate.h"

#include <QDateTime>
#include <QList>
#include <QVariantMap>
#include <optional>

// The detached signature that lies beside an executable as
// "<executable>.codesig", a binary property list:
//
//   { "version": 1,
//     "code-directory": data,   binary property list of the CodeDirectory
//     "signature": data,        Ed25519 over the code-directory bytes, leaf key
//     "certificates": [data…] } leaf first, then intermediate(s), anchor last
//
// The code directory bytes are kept exactly as signed; their SHA-256 is the
// code's unique hash.
// What was signed: a plain program, or a bundle whose files are sealed too.
inline const QString kCodeFormatProgram = QStringLiteral("ELF executable");
inline const QString kCodeFormatBundle = QStringLiteral("bundle with ELF executable");

struct CodeDirectory {
    QString identifier;
    QString teamIdentifier;                // empty: none
    uint32_t flags = 0;
    std::optional<QVariantMap> entitlements;
    std::optional<QVariantMap> infoPlist;
    QString format;
    QByteArray executableHash;             // SHA-256 of the executable file
    QVariantMap resources;                 // bundle-relative path -> SHA-256
    QDateTime signingTime;
};

class CodeSignature {
public:
    static constexpr qsizetype kMaxSize = 4 * 1024 * 1024;
    static constexpr int kMaxChainLength = 8;

    static QString pathFor(const QString &executablePath)
    {
        return executablePath + QStringLiteral(".codesig");
    }

    // Reads a signature; nullopt (reason in *error) for anything malformed.
    static std::optional<CodeSignature> fromData(const QByteArray &data, QString *error = nullptr);
    // Encodes and signs a code directory with the leaf's private key.
    static QByteArray create(const CodeDirectory &directory, const QByteArray &leafPrivateKey,
                             const QList<SecCertificateRef> &chain, QString *error = nullptr);

    const CodeDirectory &directory() const { return m_directory; }
    const QList<SecCertificateRef> &certificates() const { return m_certificates; }
    QByteArray uniqueHash() const { return m_uniqueHash; }

    // The code directory is signed by the leaf, each certificate by the next,
    // the last is a self-signed authority, all are in date, and (when asked)
    // that anchor is in the trust store. errSecSuccess or the reason.
    OSStatus verify(bool requireTrustedAnchor, QString *why = nullptr) const;
    bool anchorIsTrusted() const;

    // Hashes every regular file under a bundle's "Contents" folder except the
    // given relative paths; nullopt when the folder cannot be walked safely.
    static std::optional<QVariantMap> sealResources(const QString &contentsPath,
                                                    const QStringList &excluded);

private:
    CodeDirectory m_directory;
    QByteArray m_directoryBytes;
    QByteArray m_signature;
    QByteArray m_uniqueHash;
    QList<SecCertificateRef> m_certificates;
};
