#include "model/ListLineParser.h"
#include "model/PFTableEntry.h"
#include "model/TRVList.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

QStringList addressesOf(const ListParseResult &result)
{
    QStringList texts;
    for (const TVAddress::Ptr &entry : result.entries)
        texts << entry->address;
    return texts;
}

// Up to `maxLength` pieces (less one) drawn from the first `kinds` ones.
QByteArray randomText(QRandomGenerator &random, const QList<QByteArray> &pieces, int kinds, int maxLength)
{
    QByteArray data;
    const int length = random.bounded(1, maxLength);
    for (int k = 0; k < length; ++k)
        data += pieces[random.bounded(kinds)];
    return data;
}

TEST(ListLineParser, LinesAndSeparators)
{
    const struct {
        const char *text;
        QStringList entries;
        qsizetype skipped;
    } cases[] = {
        {"1.2.3.4\r\n5.6.7.0/24\r\n", {"1.2.3.4", "5.6.7.0/24"}, 0},
        {"1.2.3.4\r5.6.7.0/24\r", {"1.2.3.4", "5.6.7.0/24"}, 0},
        {"1.2.3.4\n\r5.6.7.8", {"1.2.3.4", "5.6.7.8"}, 0},
        {"1.2.3.4\n5.6.7.8\n", {"1.2.3.4", "5.6.7.8"}, 0},
        // One line without a line break is still a line.
        {"1.2.3.4", {"1.2.3.4"}, 0},
        {"", {}, 0},
        // Mixed ends: the line feed left on the last line does not hide its address.
        {"1.2.3.4\r\n9.9.9.9\n", {"1.2.3.4", "9.9.9.9"}, 0},
        {"1.2.3.4 # office\n", {"1.2.3.4"}, 0},
        // A block with a comment stays the block.
        {"5.6.7.0/24 ; spam source\n", {"5.6.7.0/24"}, 0},
        {"5.6.7.0/24\tcomment\n", {"5.6.7.0/24"}, 0},
        // A prefix the entry parser refuses leaves the address.
        {"5.6.7.8/32 # one host\n", {"5.6.7.8"}, 0},
        {"5.6.7.8/99 x\n", {"5.6.7.8"}, 0},
        {"2001:db8::1\n::\n2001:db8::/32\n", {"2001:db8::1", "::", "2001:db8::/32"}, 0},
        // The pattern knows IPv4 only.
        {"2001:db8::1 # comment\n", {}, 1},
        // Text after a second "/" never rides along into the PF table.
        {"2001:db8::/48/x # note\n", {}, 1},
        {"2001:db8::/48/x\n", {}, 1},
        {"2001:db8::/64/9\n", {}, 1},
        // Nor what is attached to an IPv4 prefix.
        {"5.6.7.0/24/8 # note\n", {"5.6.7.0"}, 0},
        {"5.6.7.0/24abc\n", {"5.6.7.0"}, 0},
        {"5.6.7.0/24.5\n", {"5.6.7.0"}, 0},
        // Forms pfctl does not read as they stand are not taken whole.
        {"0x0a/8\n10/8\n", {}, 2},
        {"# a comment\n\n   \n# 10.0.0.1 too\n", {"10.0.0.1"}, 0},
        {"host a, 10.1.2.3, added 2024\n", {"10.1.2.3"}, 0},
        {"1.2.3.256\n", {"1.2.3.25"}, 0},
        {"garbage\n1.1.1.1\n", {"1.1.1.1"}, 1},
        {"1.1.1.1\n1.1.1.1\n", {"1.1.1.1", "1.1.1.1"}, 0},
    };
    for (const auto &c : cases) {
        const ListParseResult result = parseListText(QString::fromUtf8(c.text));
        EXPECT_EQ(addressesOf(result), c.entries) << c.text;
        EXPECT_EQ(result.skippedLines, c.skipped) << c.text;
    }
}

// The hand-written search must find exactly what the list's own pattern
// finds with the regular-expression engine.
TEST(ListLineParser, MatchesTheListPatternExactly)
{
    const QRegularExpression pattern(TRVList().validIpAddressRegex);
    ASSERT_TRUE(pattern.isValid());
    ASSERT_EQ(TRVList().validIpAddressRegex.size(), 89);
    const QString alphabet = QStringLiteral("0123456789..25 /a:");
    QRandomGenerator random(20261214);
    const QStringList fixed {"1.2.3.4", "255.255.255.255", "256.1.1.1", "1.2.3.256", "01.002.3.4", "1.2.3",
                             "a1.2.3.4b", "999.1.2.3.4", "1..2.3.4", "249.250.251.252.253", "300.200.100.50.25"};
    QStringList samples = fixed;
    for (int i = 0; i < 50000; ++i) {
        QString text;
        const int length = random.bounded(1, 24);
        for (int k = 0; k < length; ++k)
            text += alphabet[random.bounded(int(alphabet.size()))];
        samples << text;
    }
    for (const QString &text : samples) {
        const QRegularExpressionMatch match = pattern.match(text);
        const auto found = findIPv4Match(text);
        ASSERT_EQ(match.hasMatch(), found.has_value()) << text.toStdString();
        if (found) {
            EXPECT_EQ(match.capturedStart(), found->first) << text.toStdString();
            EXPECT_EQ(match.capturedLength(), found->second) << text.toStdString();
        }
    }
}

// Lines are only made into texts when they could be an entry; no line the
// entry parser takes in the form PF reads may be passed over.
TEST(ListLineParser, EveryLineTheEntryParserTakesIsTaken)
{
    const QString alphabet = QStringLiteral("0123456789abcdefABCDEFxX::../// #g%\r");
    QRandomGenerator random(4242);
    QStringList lines {"0x0a/8", "::ffff:1.2.3.4", "FE80::1", "10/8", "0.0.0.0/0", "::/0", "1.2.3.4\r"};
    for (int i = 0; i < 200000; ++i) {
        QString line;
        const int length = random.bounded(1, 16);
        for (int k = 0; k < length; ++k)
            line += alphabet[random.bounded(int(alphabet.size()))];
        lines << line;
    }
    int accepted = 0;
    for (const QString &line : lines) {
        // Other forms (hexadecimal, short IPv4, text after a second "/") are
        // not taken whole (above).
        const QString withoutCR = QString(line).remove(u'\r');
        const TVAddress::Ptr entry = TVAddress::make(withoutCR);
        if (!entry || !isPFEntryText(withoutCR))
            continue;
        ++accepted;
        // Ended by a line feed, so a "\r" inside stays inside the line.
        const ListParseResult result = parseListText(line + u'\n');
        ASSERT_EQ(result.entries.size(), 1) << line.toStdString();
        EXPECT_EQ(result.entries.first()->address, entry->address) << line.toStdString();
    }
    EXPECT_GT(accepted, 7);
}

TEST(ListLineParser, DecodingChoosesTheEncoding)
{
    bool lossy = true;
    EXPECT_EQ(decodeListData(QByteArray("1.2.3.4\n"), &lossy), "1.2.3.4\n");
    EXPECT_FALSE(lossy);
    // UTF-16 with its byte-order mark, as some editors save.
    const QByteArray utf16("\xff\xfe" "1\0.\0" "2\0.\0" "3\0.\0" "4\0\n\0", 18);
    EXPECT_EQ(decodeListData(utf16, &lossy), "1.2.3.4\n");
    EXPECT_FALSE(lossy);
    EXPECT_EQ(decodeListData(QByteArray("\xef\xbb\xbf" "1.2.3.4"), &lossy), "1.2.3.4");
    // Not UTF-8: read byte for byte, reported.
    EXPECT_EQ(decodeListData(QByteArray("caf\xe9 1.2.3.4"), &lossy), QString::fromLatin1("caf\xe9 1.2.3.4"));
    EXPECT_TRUE(lossy);
}

TEST(ListLineParser, BinaryDataLoadsWhatItCan)
{
    QByteArray data;
    QRandomGenerator random(7);
    // Random bytes without "\r", so the lines end at "\n".
    for (int i = 0; i < 200000; ++i) {
        const char byte = char(random.bounded(256));
        data.append(byte == '\r' ? 'x' : byte);
    }
    data.append("\n10.9.8.7\n");
    data.append(QByteArray("\x00" "1.2.3.4\x00\n", 10));
    const ListParseResult result = parseListText(decodeListData(data));
    const QStringList found = addressesOf(result);
    EXPECT_TRUE(found.contains("10.9.8.7"));
    EXPECT_TRUE(found.contains("1.2.3.4")) << "the address inside a line with NUL bytes is found";
    EXPECT_GT(result.skippedLines, 0);
}

// Reading the bytes directly gives what decoding the whole text first
// gives: the entries, the skipped lines and the encoding report.
TEST(ListLineParser, BytesReadAsTheDecodedText)
{
    const auto expectSame = [](const QByteArray &data) {
        bool lossyDecoded = false;
        bool lossyRead = true;
        const ListParseResult decoded = parseListText(decodeListData(data, &lossyDecoded));
        const ListParseResult read = parseListData(data, &lossyRead);
        EXPECT_EQ(addressesOf(read), addressesOf(decoded)) << data.toPercentEncoding().constData();
        EXPECT_EQ(read.skippedLines, decoded.skippedLines) << data.toPercentEncoding().constData();
        EXPECT_EQ(lossyRead, lossyDecoded) << data.toPercentEncoding().constData();
    };
    const QByteArray cases[] = {
        "",
        "1.2.3.4",
        "1.2.3.4\r\n5.6.7.0/24\n\r9.9.9.9\r",
        "1.2.3.4\n\r2001:db8::/48\n\r",
        "2001:db8::1\r\n# caf\xc3\xa9 10.0.0.1\r\n\xc2\xa0# spaced comment\n",
        // Not UTF-8: Latin-1, where 0xa0 is a space before the comment.
        "\xa0# comment\n\xe9t\xe9 1.2.3.4\n\xa0\n5.6.7.8\n",
        // A byte-order mark at the start chooses the encoding; one inside
        // is a character of the line.
        "\xef\xbb\xbf" "1.2.3.4\n\xef\xbb\xbf# comment\n",
        "1.2.3.4\n\xef\xbb\xbf# comment\n",
        QByteArray("\xff\xfe" "1\0.\0" "2\0.\0" "3\0.\0" "4\0\n\0" "#\0\n\0", 22),
        QByteArray("1.2.3.4\0\n\0 5.6.7.8\n", 19),
    };
    for (const QByteArray &data : cases)
        expectSame(data);

    // Random lines of addresses, blocks, comments, line ends and bytes
    // beyond ASCII; every other text also has bytes that are not UTF-8
    // (the last two pieces).
    const QList<QByteArray> pieces {"1.2.3.4", "10.0.0.0/8", "2001:db8::", "/24", "/32", "::", " ", "\t", "#", ";",
                                    "\n", "\r", "\r\n", "\xc2\xa0", "\xe2\x80\x83", "0x0a", "5", ".", "\xa0", "\xe9"};
    QRandomGenerator random(31);
    for (int i = 0; i < 3000; ++i)
        expectSame(randomText(random, pieces, int(pieces.size()) - (i % 2 ? 0 : 2), 40));
}

// A list file's bytes come back whole, also from a file that reports no
// size (as /proc ones do) and after another program cuts the file short
// while they are parsed; a file past the limit is cut at its last line break.
TEST(ListLineParser, ReadsListFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&dir](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const auto read = [](const QString &path, bool *cut) -> std::optional<QByteArray> {
        std::optional<ListFileBytes> data = readListFile(path, cut);
        if (!data)
            return std::nullopt;
        // Moved on, the bytes stay readable.
        const ListFileBytes moved = std::move(*data);
        return QByteArray(moved.bytes().constData(), moved.bytes().size());
    };

    bool cut = true;
    const QByteArray list = "# office\n1.2.3.4\r\n5.6.7.0/24";
    EXPECT_EQ(read(write("list.txt", list), &cut), list);
    EXPECT_FALSE(cut);
    cut = true;
    EXPECT_EQ(read(write("empty.txt", {}), &cut), QByteArray());
    EXPECT_FALSE(cut);
    EXPECT_FALSE(read(dir.filePath("missing.txt"), &cut));

    // Rewritten in place under the reader: what was read stays readable.
    const QByteArray longList = QByteArray("10.0.0.1\n").repeated(4096);
    const QString rewritten = write("rewritten.txt", longList);
    const std::optional<ListFileBytes> held = readListFile(rewritten, &cut);
    ASSERT_TRUE(held);
    ASSERT_TRUE(QFile::resize(rewritten, 0));
    EXPECT_EQ(held->bytes(), longList);

    QFile version("/proc/version");
    if (version.open(QIODevice::ReadOnly)) {
        const QByteArray expected = version.readAll();
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(read(version.fileName(), &cut), expected);
        EXPECT_FALSE(cut);
    }

    // Sparse: the limit costs no disk. Its last line break is the one
    // before the limit; what follows it is left out.
    QFile big(dir.filePath("big.txt"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write("1.2.3.4\n");
    ASSERT_TRUE(big.seek(kMaxListBytes - 10));
    big.write("5.6.7.8\n9.9.9.9\n");
    big.close();
    const std::optional<ListFileBytes> head = readListFile(big.fileName(), &cut);
    ASSERT_TRUE(head);
    EXPECT_TRUE(cut);
    EXPECT_EQ(head->bytes().size(), kMaxListBytes - 2);
    EXPECT_TRUE(head->bytes().startsWith("1.2.3.4\n"));
    EXPECT_TRUE(head->bytes().endsWith("5.6.7.8\n"));
}

// A list file parsed as it is read, in pieces, gives what parsing all of
// its bytes gives, wherever the pieces end: inside a line, inside a
// character beyond ASCII or between "\r" and "\n", with a byte-order mark,
// a "\r" or bytes that are not UTF-8 only in a later piece, and lines
// longer than a piece.
TEST(ListLineParser, FilesParsedAsTheyAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("list.txt");
    const auto expectSame = [&path](const QByteArray &data) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(data), data.size());
        file.close();
        bool cut = true;
        bool lossy = false;
        const std::optional<ListFileBytes> bytes = readListFile(path, &cut);
        ASSERT_TRUE(bytes);
        const ListParseResult whole = parseListData(bytes->bytes(), &lossy);
        for (const qsizetype pieceBytes : {4, 5, 16, 256 * 1024}) {
            bool cutRead = true;
            bool lossyRead = !lossy;
            const std::optional<ListParseResult> read = readListEntries(path, &cutRead, &lossyRead, pieceBytes);
            ASSERT_TRUE(read);
            const QByteArray shown = data.left(80).toPercentEncoding() + " in pieces of " + QByteArray::number(pieceBytes);
            EXPECT_EQ(addressesOf(*read), addressesOf(whole)) << shown.constData();
            EXPECT_EQ(read->skippedLines, whole.skippedLines) << shown.constData();
            EXPECT_EQ(lossyRead, lossy) << shown.constData();
            EXPECT_FALSE(cutRead);
        }
    };
    const QByteArray longLine = "# " + QByteArray("x").repeated(3000) + " 1.2.3.4";
    const QByteArray cases[] = {
        "",
        "\n",
        "1.2.3.4",
        "1.2.3.4\n10.0.0.0/8\n2001:db8::/48\n",
        "10.1.2.3 # caf\xc3\xa9\n\xe2\x80\x83" "5.6.7.8\n2001:db8::1\n",
        // One line longer than any piece, another one without a break.
        "1.2.3.4\n" + longLine + "\n" + longLine,
        // What is settled only by a later piece.
        "1.2.3.4\n5.6.7.8\n9.9.9.9\n\xe9t\xe9 10.0.0.1\n",
        "1.2.3.4\n5.6.7.8\n9.9.9.9\n10.0.0.1\r\n10.0.0.2\n",
        "1.2.3.4\n5.6.7.8\n9.9.9.9\n10.0.0.1\n\r10.0.0.2\r",
        "1.2.3.4\n5.6.7.8\n9.9.9.9\n\xef\xbb\xbf" "10.0.0.1\n",
        // "\r\n" from the start: lines end there only, "\r" and "\n"
        // alone stay in them.
        "1.2.3.4\r\n5.6.7.8\r\n10.0.0.0/8\n9.9.9.9\r\n\r2001:db8::1\r\n\n# x\r\n",
        "1.2.3.4\r\n# " + QByteArray("y").repeated(40) + "\r\n5.6.7.8\r",
        "\xef\xbb\xbf" "2001:db8::1\n# comment\n5.6.7.8\n",
        QByteArray("\xff\xfe" "1\0.\0" "2\0.\0" "3\0.\0" "4\0\n\0" "#\0\n\0", 22),
        QByteArray("1.2.3.4\0\n\0 5.6.7.8\n", 19),
    };
    for (const QByteArray &data : cases)
        expectSame(data);

    const QList<QByteArray> pieces {"1.2.3.4", "10.0.0.0/8", "2001:db8::", "/24", " ", "#", "\n", "\n", "\r\n",
                                    "\xc2\xa0", "\xe2\x80\x83", "\r", "\xa0"};
    QRandomGenerator random(18);
    // Most texts are UTF-8 without a "\r" of its own, read in pieces.
    for (int i = 0; i < 300; ++i)
        expectSame(randomText(random, pieces, int(pieces.size()) - (i % 4 ? 2 : 0), 60));

    QFile version("/proc/version");
    if (version.exists()) {
        bool cut = true;
        const std::optional<ListFileBytes> bytes = readListFile(version.fileName(), &cut);
        const std::optional<ListParseResult> read = readListEntries(version.fileName(), &cut, nullptr, 16);
        ASSERT_TRUE(bytes && read);
        EXPECT_EQ(read->skippedLines, parseListData(bytes->bytes()).skippedLines);
    }
    bool cut = false;
    EXPECT_FALSE(readListEntries(dir.filePath("missing.txt"), &cut));
}

// A list file past the limit is read up to its last line break before
// the limit, as readListFile cuts it.
TEST(ListLineParser, FilesPastTheLimitParsedUpToTheirLastLineBreak)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Sparse, so the limit costs little disk: lines of NUL bytes, a
    // megabyte each, an address at each end and one across the limit.
    QFile big(dir.filePath("big.txt"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write("1.2.3.4\n");
    constexpr qint64 kMegabyte = 1024 * 1024;
    const qint64 nulLines = kMaxListBytes / kMegabyte - 1;
    for (qint64 k = 1; k <= nulLines; ++k) {
        ASSERT_TRUE(big.seek(k * kMegabyte - 1));
        big.write("\n");
    }
    ASSERT_TRUE(big.seek(kMaxListBytes - 10));
    big.write("5.6.7.8\n9.9.9.9\n");
    big.close();
    bool cut = false;
    const std::optional<ListParseResult> read = readListEntries(big.fileName(), &cut);
    ASSERT_TRUE(read);
    EXPECT_TRUE(cut);
    EXPECT_EQ(addressesOf(*read), QStringList({"1.2.3.4", "5.6.7.8"}));
    EXPECT_EQ(read->skippedLines, nulLines);
}

} // namespace

namespace {

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

} // namespace

// A large list read again takes the room the last reading of it left
// behind instead of fresh memory, and a reading still held keeps its own.
TEST(ListLineParser, ALargeListReadAgainTouchesNoFreshMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator and shadow pages decide the faults here, not the reused storage.
    GTEST_SKIP() << "page faults are the sanitizer allocator's under AddressSanitizer";
#endif
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("large.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray text;
    constexpr int kLines = 2200000;
    text.reserve(kLines * 14);
    for (int n = 0; n < kLines; ++n)
        text += "10." + QByteArray::number((n >> 16) & 255) + '.' + QByteArray::number((n >> 8) & 255) + '.'
                + QByteArray::number(n & 255) + '\n';
    ASSERT_EQ(file.write(text), text.size());
    file.close();
    bool cut = false;
    const std::optional<ListParseResult> held = readListEntries(file.fileName(), &cut);
    ASSERT_TRUE(held);
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(readListEntries(file.fileName(), &cut));
    const long before = minorFaults();
    const std::optional<ListParseResult> again = readListEntries(file.fileName(), &cut);
    const long faults = minorFaults() - before;
    ASSERT_TRUE(again);
    // The entries alone take over 35 MB.
    EXPECT_LT(faults, 35 * 1024 * 1024 / 4096 / 8);
    ASSERT_EQ(again->entries.size(), kLines);
    ASSERT_EQ(held->entries.size(), kLines);
    for (const qsizetype i : {qsizetype(0), qsizetype(kLines / 2), qsizetype(kLines - 1)}) {
        EXPECT_EQ(again->entries.text(i), held->entries.text(i));
        EXPECT_EQ(again->entries.bounds(i).min4, held->entries.bounds(i).min4);
    }
    EXPECT_EQ(held->entries.text(kLines - 1), QStringLiteral("10.33.145.191"));
}
