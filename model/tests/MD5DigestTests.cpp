/*
 * Checks MD5 digests in three ways: against fixed vectors, against Qt's own QCryptographicHash at
 * lengths where the padding changes shape, and through the value's other forms. Those forms are
 * two 64-bit fields, raw bytes, hex text and a raw value, and each has to lead back to the same
 * digest. The tests share no state and can run in any order.
 */
#include "model/MD5Digest.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace {

TEST(MD5Digest, TestSuiteOfTheRfc)
{
    const struct {
        const char *input, *digest;
    } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &v : vectors)
        EXPECT_EQ(MD5Digest::digest(QByteArray(v.input)).description(), QLatin1String(v.digest)) << v.input;
}

TEST(MD5Digest, FieldsHoldTheBytesLittleEndian)
{
    // Each field takes eight digest bytes with the first one lowest, so 90 01 ... b0 becomes
    // 0xb04f...0190. data() has to undo this and give the bytes in digest order.
    const MD5Digest d = MD5Digest::digest(QByteArray("abc"));
    // 90 01 50 98 3c d2 4f b0 | d6 96 3f 7d 28 e1 7f 72
    EXPECT_EQ(d._digest_0, 0xb04fd23c98500190ull);
    EXPECT_EQ(d._digest_1, 0x727fe1287d3f96d6ull);
    EXPECT_EQ(d.data().toHex(), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
}

// MD5 appends one byte of 0x80 and eight bytes of length: 55 + 1 + 8 fills 64 exactly, while 56
// spills into a second block. 119 and 120 meet the same edge one block later.
TEST(MD5Digest, LengthsAroundTheFinalBlock)
{
    // 55 bytes end in one block, 56 need another, 64 are a block and a tail;
    // compared with an independent implementation at every length near them.
    for (int n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
        // The letter varies with the length, for example 55 % 26 = 3 gives 'd'.
        const QByteArray input(n, char('a' + n % 26));
        EXPECT_EQ(MD5Digest::digest(input).data(), QCryptographicHash::hash(input, QCryptographicHash::Md5))
            << n;
    }
}

TEST(MD5Digest, HexTextParsesBothCasesAndRefusesOthers)
{
    const MD5Digest d = MD5Digest::digest(QByteArray("message digest"));
    const std::optional<MD5Digest> lower = MD5Digest::fromHexString(QStringLiteral("f96b697d7cb7938d525a2f31aaf161d0"));
    const std::optional<MD5Digest> upper = MD5Digest::fromHexString(QStringLiteral("F96B697D7CB7938D525A2F31AAF161D0"));
    // Stops the test before either optional is dereferenced.
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, d);
    EXPECT_EQ(*upper, d);
    EXPECT_EQ(upper->description(), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(qHash(*upper), qHash(d));
    EXPECT_EQ(MD5Digest::fromRawValue(d.rawValue()), d);

    // The first two are one digit short and one digit long. The forms with a sign, a space or 0x
    // keep 32 characters, so a length check lets them through, and Qt's number parsing would
    // accept them too; each character has to be checked as a hex digit.
    for (const char *bad : {"f96b697d7cb7938d525a2f31aaf161d", "f96b697d7cb7938d525a2f31aaf161d00",
                            "g96b697d7cb7938d525a2f31aaf161d0", "+96b697d7cb7938d525a2f31aaf161d0",
                            " 96b697d7cb7938d525a2f31aaf161d0", "0x6b697d7cb7938d525a2f31aaf161d0", ""})
        EXPECT_FALSE(MD5Digest::fromHexString(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(MD5Digest(*lower) == MD5Digest::digest(QByteArray("message digesT")));
}

} // namespace
