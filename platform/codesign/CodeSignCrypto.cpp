/*
 * Wraps OpenSSL's EVP calls for Ed25519 and SHA-256 so that callers deal in plain byte arrays,
 * with a failure shown as false, nullopt or an empty array. OpenSSL objects are held in unique_ptr
 * types, so the early returns release them. verify() checks sizes first, then looks for the
 * triple's digest among the remembered ones, and only on a miss does the curve arithmetic and
 * records a success. That set, behind its mutex, and the atomic counter are the state shared
 * between threads.
 */
#include "CodeSignCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <unordered_set>

namespace CodeSignCrypto {
namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// No copy is made: the pointer holds only while b lives and is not modified.
const unsigned char *bytes(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}

Pkey privateKeyFrom(const QByteArray &raw)
{
    // A seed of another length, an empty one included, gives a null Pkey, which publicKeyFor() and
    // sign() both test for.
    if (raw.size() != kPrivateKeySize)
        return {};
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(raw), raw.size()));
}

QByteArray rawPublicKey(EVP_PKEY *key)
{
    QByteArray out(kPublicKeySize, '\0');
    size_t len = out.size();
    // len goes in as the room in the buffer and comes back as the bytes written, so it is checked
    // as well as the return value.
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(out.data()), &len) != 1
        || len != size_t(kPublicKeySize))
        return {};
    return out;
}

// The signatures verified so far, by verifiedKey(). Enough for the anchors
// and chains of every client a daemon serves; when full it starts afresh.
constexpr size_t kVerifiedRemembered = 4096;

struct Verified {
    // Guards keys. verify() holds it for the lookup and the insert but not during the curve
    // arithmetic, so a slow check doesn't hold up other threads.
    std::mutex mutex;
    std::unordered_set<QByteArray> keys;
};

Verified &verified()
{
    static auto *v = new Verified;   // used by threads that may outlive static objects
    return *v;
}

std::atomic<quint64> g_signaturesComputed{0};

// Key and signature have fixed sizes, so the three in a row name one triple.
QByteArray verifiedKey(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    // Hashes 32 bytes of key, 64 of signature, then the message: a 10-byte message makes 106
    // bytes. This relies on verify() having checked both sizes; otherwise bytes could shift from
    // one field to the next and two triples share a digest.
    MdCtx ctx(EVP_MD_CTX_new());
    QByteArray out(kDigestSize, '\0');
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate(ctx.get(), publicKey.constData(), size_t(publicKey.size())) != 1
        || EVP_DigestUpdate(ctx.get(), signature.constData(), size_t(signature.size())) != 1
        || EVP_DigestUpdate(ctx.get(), message.constData(), size_t(message.size())) != 1
        || EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len) != 1)
        return {};
    return out;
}

bool verifyComputed(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    // Counted before the key is even parsed, so failed verifications count and remembered ones do
    // not.
    ++g_signaturesComputed;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself, so the digest argument stays null and the message must go
    // in whole through the one-shot EVP_DigestVerify().
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // A mismatch gives 0 and an error may give a negative value, so only exactly 1 may count as
    // valid.
    return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size())
        == 1;
}

} // namespace

KeyPair::~KeyPair() { wipe(privateKey); }

std::optional<KeyPair> generateKeyPair()
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        return std::nullopt;
    KeyPair pair;
    pair.privateKey = QByteArray(kPrivateKeySize, '\0');
    size_t len = pair.privateKey.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char *>(pair.privateKey.data()),
                                     &len) != 1
        || len != size_t(kPrivateKeySize))
        return std::nullopt;
    pair.publicKey = rawPublicKey(key.get());
    if (pair.publicKey.isEmpty())
        return std::nullopt;
    return pair;
}

QByteArray publicKeyFor(const QByteArray &privateKey)
{
    Pkey key = privateKeyFrom(privateKey);
    return key ? rawPublicKey(key.get()) : QByteArray();
}

QByteArray sign(const QByteArray &privateKey, const QByteArray &message)
{
    Pkey key = privateKeyFrom(privateKey);
    MdCtx ctx(EVP_MD_CTX_new());
    // As in verifyComputed(), no digest is named and the message is signed in one call.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return {};
    QByteArray sig(kSignatureSize, '\0');
    size_t len = sig.size();
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len, bytes(message),
                       message.size())
            != 1
        || len != size_t(kSignatureSize))
        return {};
    return sig;
}

bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize)
        return false;
    const QByteArray key = verifiedKey(publicKey, message, signature);
    Verified &v = verified();
    // An empty digest means hashing failed: the memory is then skipped here and below, and the
    // curve arithmetic alone decides.
    if (!key.isEmpty()) {
        std::lock_guard lock(v.mutex);
        if (v.keys.contains(key))
            return true;
    }
    // Runs unlocked, so two threads may compute the same new triple; the second insert changes
    // nothing.
    if (!verifyComputed(publicKey, message, signature))
        return false;
    if (!key.isEmpty()) {
        std::lock_guard lock(v.mutex);
        // With 4096 digests held, the next success empties the set and leaves one. Forgetting
        // costs only a repeated computation, never a different answer.
        if (v.keys.size() >= kVerifiedRemembered)
            v.keys.clear();
        v.keys.insert(key);
    }
    return true;
}

quint64 signaturesComputed()
{
    return g_signaturesComputed;
}

QByteArray sha256(const QByteArray &data)
{
    // Empty input still gives a 32-byte digest, so an empty result can only mean failure.
    QByteArray out(kDigestSize, '\0');
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), data.size(), reinterpret_cast<unsigned char *>(out.data()), &len,
                   EVP_sha256(), nullptr)
        != 1)
        return {};
    return out;
}

std::optional<QByteArray> sha256OfDescriptor(int fd)
{
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // pread() neither uses nor moves the descriptor's own position. A 150000-byte file
        // typically comes as 65536, 65536 and 18928 bytes, then 0 ends the loop; shorter reads
        // work too, as offset grows by what arrived.
        ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buffer, size_t(n)) != 1)
            return std::nullopt;
        offset += n;
    }
    QByteArray out(kDigestSize, '\0');
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len) != 1)
        return std::nullopt;
    return out;
}

void wipe(QByteArray &bytes)
{
    // The overwrite must come before clear(), which lets go of the buffer.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace CodeSignCrypto
