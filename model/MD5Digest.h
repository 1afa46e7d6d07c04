#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// An MD5 digest (RFC 1321) as a value. The 16 digest bytes are held in two
// 64-bit fields, each read little-endian (the order in which MD5 emits its
// state words): _digest_0 has bytes 0-7, _digest_1 bytes 8-15.
struct MD5Digest {
    quint64 _digest_0 = 0;
    quint64 _digest_1 = 0;

    static MD5Digest digest(const QByteArray &data);
    static MD5Digest digest(const void *bytes, qsizetype length);

    // A digest from its 32-digit hexadecimal text (either case); nullopt for
    // another length or any character that is not a hexadecimal digit.
    static std::optional<MD5Digest> fromHexString(const QString &text);

    // The 16 bytes in order as 32 lower-case hexadecimal digits.
    QString description() const;
    // The raw value is the text form.
    QString rawValue() const { return description(); }
    static std::optional<MD5Digest> fromRawValue(const QString &text) { return fromHexString(text); }

    // The 16 digest bytes, _digest_0 first.
    QByteArray data() const;

    bool operator==(const MD5Digest &other) const { return description() == other.description(); }
};

size_t qHash(const MD5Digest &digest, size_t seed = 0);
