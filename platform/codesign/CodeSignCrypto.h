#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// The few primitives the signatures need: Ed25519 keys and signatures and
// SHA-256. Private keys are raw 32-byte seeds and are wiped by their owner.
namespace CodeSignCrypto {

inline constexpr int kPublicKeySize = 32;
inline constexpr int kPrivateKeySize = 32;
inline constexpr int kSignatureSize = 64;
inline constexpr int kDigestSize = 32;

struct KeyPair {
    QByteArray publicKey;
    QByteArray privateKey;
    KeyPair() = default;
    KeyPair(const KeyPair &) = default;
    KeyPair &operator=(const KeyPair &) = default;
    ~KeyPair();
};

std::optional<KeyPair> generateKeyPair();
// The public half of a raw private key, or empty when the key is unusable.
QByteArray publicKeyFor(const QByteArray &privateKey);
// Empty on failure.
QByteArray sign(const QByteArray &privateKey, const QByteArray &message);
// A signature that verified is remembered for the life of the process by
// the SHA-256 of key, signature and message together: the same three
// verify again without the curve arithmetic (the anchors and the chains of
// the same few clients are checked at every connection). A failure is
// never remembered.
bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);
// How many signatures this process has verified with the curve arithmetic.
quint64 signaturesComputed();

QByteArray sha256(const QByteArray &data);
// Hashes an open file from its start; nullopt when it cannot be read.
std::optional<QByteArray> sha256OfDescriptor(int fd);
// (A file's hash by path, remembered while the file is unchanged: FileDigests.)

// Overwrites the bytes in place (the compiler may not drop it).
void wipe(QByteArray &bytes);

} // namespace CodeSignCrypto
