#include "ListLineParser.h"

#include "PFTableEntry.h"

#include <QFile>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool isDigit(QStringView s, qsizetype i)
{
    return i < s.size() && s[i] >= u'0' && s[i] <= u'9';
}

// End of the match of octets k..3 of the pattern starting at p, or
// nullptr. One octet is 25[0-5], 2[0-4][0-9] or [01]?[0-9][0-9]?, tried in
// that order: three digits up to 255, else two digits, else one. The
// expression backtracks through them longest first, so the first success
// here is its match.
const char16_t *matchOctets(const char16_t *p, const char16_t *end, int k)
{
    const auto digit = [end](const char16_t *q) { return q < end && *q >= u'0' && *q <= u'9'; };
    if (!digit(p))
        return nullptr;
    int longest = 1;
    if (digit(p + 1)) {
        longest = 2;
        if (digit(p + 2) && (p[0] - u'0') * 100 + (p[1] - u'0') * 10 + (p[2] - u'0') <= 255)
            longest = 3;
    }
    for (int length = longest; length >= 1; --length) {
        const char16_t *q = p + length;
        if (k == 3)
            return q;
        if (q < end && *q == u'.') {
            if (const char16_t *found = matchOctets(q + 1, end, k + 1))
                return found;
        }
    }
    return nullptr;
}

// Whether the character at i continues the word before it, so that what
// precedes it is no prefix of its own.
bool isAttached(QStringView s, qsizetype i)
{
    if (i >= s.size())
        return false;
    const char16_t u = s[i].unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'.' || u == u'/'
           || u == u':';
}

bool isBlankOrComment(QStringView line)
{
    const QStringView trimmed = line.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith(u'#');
}

// What one look at a line's characters tells. Only a line of hexadecimal
// digits, ".", ":" and "/" can be an entry written alone (both address
// syntaxes and a plain prefix hold nothing else), and only one with three
// dots can hold a dotted address.
struct LineShape {
    qsizetype dots = 0;
    bool slashed = false;
    bool carriageReturn = false;
    bool addressCharacters = true;

    void add(char16_t c)
    {
        if (c == u'.')
            ++dots;
        else if (c == u'/')
            slashed = true;
        else if (c == u'\r')
            carriageReturn = true;
        else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':'))
            addressCharacters = false;
    }
};

LineShape shapeOf(QStringView line)
{
    LineShape shape;
    for (const QChar c : line)
        shape.add(c.unicode());
    return shape;
}

// Adds the entry of a line, if it has one.
bool addEntryOfLine(AddressEntries &entries, QStringView line, const LineShape &shape)
{
    const auto add = [&entries](QStringView text) {
        const std::optional<AddressBounds> bounds = parseAddressBounds(text);
        if (bounds)
            entries.appendRead(text, *bounds);
        return bounds.has_value();
    };
    if (shape.addressCharacters) {
        // A line is taken whole only in the form PF reads as it stands, the
        // same test the tables file applies: text after a second "/",
        // hexadecimal and short IPv4 forms never reach a table this way.
        // Without a "/" that form is exactly an address, which the entry
        // parser reads at once; a block is checked first.
        QString withoutCR;
        QStringView whole = line;
        if (shape.carriageReturn) {
            withoutCR = line.toString();
            withoutCR.remove(u'\r');
            whole = withoutCR;
        }
        const std::optional<AddressBounds> bounds = shape.slashed ? pfEntryBounds(whole) : parseAddressBounds(whole);
        if (bounds) {
            entries.appendRead(whole, *bounds);
            return true;
        }
    }
    if (shape.dots < 3)
        return false;
    const auto match = findIPv4Match(line);
    if (!match)
        return false;
    const auto [start, length] = *match;
    // A block written after the address stays a block when its prefix ends
    // the word; a prefix the entry parser refuses (such as /32), or one with
    // more attached to it (a second "/", letters), leaves the address alone.
    qsizetype end = start + length;
    if (end < line.size() && line[end] == u'/' && isDigit(line, end + 1)) {
        qsizetype prefixEnd = end + 1;
        while (isDigit(line, prefixEnd))
            ++prefixEnd;
        if (!isAttached(line, prefixEnd) && add(line.mid(start, prefixEnd - start)))
            return true;
    }
    return add(line.mid(start, length));
}

// Line separators in the order they are looked for: "\r\n" when the text
// holds one, else "\n\r", else "\n", else "\r".
constexpr QStringView kTextEnds[] = {u"\r\n", u"\n\r", u"\n", u"\r"};
constexpr QByteArrayView kByteEnds[] = {"\r\n", "\n\r", "\n", "\r"};

// The separator of a text (none when it holds none); a text without "\r"
// can only be split at "\n".
template <class View>
View separatorIn(View text, bool mayHoldCR, const View (&ends)[4])
{
    if (!mayHoldCR)
        return text.contains(ends[2]) ? ends[2] : View();
    for (const View &end : ends)
        if (text.contains(end))
            return end;
    return View();
}

// Calls `line` with every line of the text; a text of one line without a
// line break still holds that line.
template <class View, class Line>
void forEachLine(View text, View separator, Line line)
{
    if (separator.isEmpty()) {
        if (!text.isEmpty())
            line(text);
        return;
    }
    const bool singleCharacter = separator.size() == 1;
    qsizetype from = 0;
    while (from <= text.size()) {
        qsizetype at = singleCharacter ? text.indexOf(separator.front(), from) : text.indexOf(separator, from);
        if (at < 0)
            at = text.size();
        line(text.sliced(from, at - from));
        from = at + separator.size();
    }
}

// The entry of one line into the result, or the line counted as skipped.
void readLine(ListParseResult &result, QStringView line, const LineShape &shape)
{
    if (!line.isEmpty() && !addEntryOfLine(result.entries, line, shape) && !isBlankOrComment(line))
        ++result.skippedLines;
}

// What each ASCII byte adds to the shape of its line, looked up at once.
enum ByteKind : quint8 { OtherByte = 1, SlashByte = 2, ReturnByte = 4 };

constexpr auto kByteKinds = [] {
    std::array<quint8, 128> kinds{};
    for (int c = 0; c < 128; ++c) {
        const bool addressCharacter = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')
                                      || c == ':' || c == '.';
        kinds[c] = c == '/' ? SlashByte : c == '\r' ? ReturnByte : addressCharacter ? 0 : OtherByte;
    }
    return kinds;
}();

// Bytes that may be read past the end of a line while it is looked at, as
// long as they lie in the same buffer.
constexpr qsizetype kBlockBytes = 16;

#if defined(__SSE2__)
// The bits set in a 16-bit mask, in a few operations (a counting
// instruction is not among those every x86-64 processor has).
inline int bitsSet(unsigned mask)
{
    mask -= (mask >> 1) & 0x5555u;
    mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
    mask = (mask + (mask >> 4)) & 0x0f0fu;
    return int((mask + (mask >> 8)) & 0x1fu);
}
#endif

// Widens the line [p, p + size) into `wide` (room for kBlockBytes more) and
// gives its shape; false when it holds a byte beyond ASCII. Bytes up to
// `readable` may be read (and are ignored) past the end of the line.
bool widenAscii(const char *p, qsizetype size, const char *readable, char16_t *wide, LineShape *shape)
{
    quint8 kinds = 0;
    qsizetype dots = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, the last block masked to the line.
    const __m128i zero = _mm_setzero_si128();
    const auto equal = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const auto within = [](__m128i v, char low, char high) {
        const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(low));
        return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(char(high - low))), offset);
    };
    for (; i < size && readable - (p + i) >= kBlockBytes; i += kBlockBytes) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const unsigned inLine = size - i >= kBlockBytes ? 0xffffu : (1u << (size - i)) - 1;
        if (unsigned(_mm_movemask_epi8(v)) & inLine)
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(wide + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(wide + i + 8), _mm_unpackhi_epi8(v, zero));
        const __m128i dot = equal(v, '.');
        const __m128i slash = equal(v, '/');
        const __m128i carriageReturn = equal(v, '\r');
        const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        const __m128i address = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(within(v, '0', '9'), within(lower, 'a', 'f')), _mm_or_si128(equal(v, ':'), dot)),
            _mm_or_si128(slash, carriageReturn));
        dots += bitsSet(unsigned(_mm_movemask_epi8(dot)) & inLine);
        if (unsigned(_mm_movemask_epi8(slash)) & inLine)
            kinds |= SlashByte;
        if (unsigned(_mm_movemask_epi8(carriageReturn)) & inLine)
            kinds |= ReturnByte;
        if (~unsigned(_mm_movemask_epi8(address)) & inLine)
            kinds |= OtherByte;
    }
#else
    Q_UNUSED(readable);
#endif
    for (; i < size; ++i) {
        const uchar byte = uchar(p[i]);
        if (byte >= 0x80)
            return false;
        wide[i] = byte;
        kinds |= kByteKinds[byte];
        dots += byte == '.';
    }
    shape->dots = dots;
    shape->slashed = kinds & SlashByte;
    shape->carriageReturn = kinds & ReturnByte;
    shape->addressCharacters = !(kinds & OtherByte);
    return true;
}

// Reads lines of UTF-8 text without a byte-order mark from their bytes.
// UTF-8 keeps every ASCII byte as that character, so an ASCII line is
// only widened; a line holding other bytes is decoded on its own.
class Utf8LineReader {
public:
    explicit Utf8LineReader(ListParseResult &result) : m_result(result) {}

    // The line, in a buffer readable up to `readable`.
    void read(QByteArrayView line, const char *readable)
    {
        m_wide.resize(line.size() + kBlockBytes);
        LineShape shape;
        if (widenAscii(line.data(), line.size(), readable, m_wide.data(), &shape)) {
            readLine(m_result, QStringView(m_wide.constData(), line.size()), shape);
            return;
        }
        // As the whole text decodes it: a byte-order mark inside stays.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        const QString decoded = decoder(line);
        readLine(m_result, decoded, shapeOf(decoded));
    }

private:
    ListParseResult &m_result;
    QVarLengthArray<char16_t, 256> m_wide;
};

} // namespace

QStringView listLineSeparator(QStringView text)
{
    return separatorIn(text, text.contains(u'\r'), kTextEnds);
}

std::optional<std::pair<qsizetype, qsizetype>> findIPv4Match(QStringView line)
{
    const auto *begin = reinterpret_cast<const char16_t *>(line.utf16());
    const char16_t *const end = begin + line.size();
    for (const char16_t *p = begin; p < end; ++p) {
        if (const char16_t *matched = matchOctets(p, end, 0))
            return std::make_pair(p - begin, matched - p);
    }
    return std::nullopt;
}

ListParseResult parseListText(QStringView text)
{
    ListParseResult result;
    // One pass over the text for "\r": without one, lines end at "\n".
    const bool mayHoldCR = text.contains(u'\r');
    const QStringView separator = separatorIn(text, mayHoldCR, kTextEnds);
    forEachLine(text, separator, [&result](QStringView line) { readLine(result, line, shapeOf(line)); });
    // Grown in steps while reading: room left over past a quarter is given back.
    result.entries.squeeze();
    return result;
}

ListParseResult parseListData(const QByteArray &data, bool *lossy)
{
    // A text with a byte-order mark, or one that is not UTF-8 throughout
    // (read as Latin-1 then), is decoded whole first.
    const QByteArrayView bytes(data);
    if (QStringConverter::encodingForData(data) || !bytes.isValidUtf8())
        return parseListText(decodeListData(data, lossy));
    if (lossy)
        *lossy = false;
    ListParseResult result;
    const bool mayHoldCR = bytes.contains('\r');
    const QByteArrayView separator = separatorIn(bytes, mayHoldCR, kByteEnds);
    // Room for an entry a line and every byte of text, taken once: growing
    // in steps would copy what was read so far, and room never written to
    // costs no memory before it is given back.
    if (!separator.isEmpty())
        result.entries.reserveRead(bytes.count(separator.front()) + 1, bytes.size());
    Utf8LineReader reader(result);
    const char *const readable = bytes.data() + bytes.size();
    forEachLine(bytes, separator, [&](QByteArrayView line) { reader.read(line, readable); });
    result.entries.squeeze();
    return result;
}

namespace {

// How much of a list of `size` bytes is kept: all of it up to the limit,
// else the beginning up to its last line break.
qsizetype keptLength(const char *data, qsizetype size, bool *cut)
{
    *cut = size > kMaxListBytes;
    if (!*cut)
        return size;
    const QByteArrayView head(data, kMaxListBytes);
    // A "\r" counts only after the last "\n": no need to look further back.
    const qsizetype lastFeed = head.lastIndexOf('\n');
    const qsizetype lastReturn = head.sliced(lastFeed + 1).lastIndexOf('\r');
    const qsizetype lastBreak = lastReturn >= 0 ? lastFeed + 1 + lastReturn : lastFeed;
    return lastBreak >= 0 ? lastBreak + 1 : kMaxListBytes;
}

} // namespace

bool isDamagedListText(const QByteArray &data)
{
    if (data.isEmpty() || (data.contains('\0') && !QStringConverter::encodingForData(data)))
        return true;
    // Text whose lines are not all blank or comments, none giving an
    // address: an error page, another format, a list cut inside its first
    // entry. Only a list the user emptied is comments and blank lines alone.
    const QString text = decodeListData(data);
    bool textLine = false;
    forEachLine(QStringView(text), listLineSeparator(text), [&](QStringView line) {
        textLine = textLine || !isBlankOrComment(line);
    });
    return textLine;
}

std::optional<ListFileBytes> readListFile(const QString &path, bool *cut)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read, not mapped: a list is often a file that another program rewrites
    // in place, and a mapped file cut short under the parser stops the
    // process with a bus error.
    // Read at once into a buffer of the file's size (never the whole limit,
    // which Qt would reserve for every file, however small); a file that
    // grows meanwhile, or one of no known size, is read on in pieces.
    QByteArray data;
    if (const qint64 expected = qMin<qint64>(file.size(), kMaxListBytes + 1); expected > 0) {
        data.resize(expected);
        const qint64 n = file.read(data.data(), expected);
        if (n < 0)
            return std::nullopt;
        data.resize(n);
    }
    char chunk[64 * 1024];
    while (data.size() <= kMaxListBytes) {
        const qint64 n = file.read(chunk, qMin<qint64>(sizeof chunk, kMaxListBytes + 1 - data.size()));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        data.append(chunk, n);
    }
    data.truncate(keptLength(data.constData(), data.size(), cut));
    return ListFileBytes(std::move(data));
}

constexpr QByteArrayView kReturnFeed("\r\n");

std::optional<ListParseResult> readListEntries(const QString &path, bool *cut, bool *lossy, qsizetype pieceBytes)
{
    // Text that cannot be read line by line as it comes: one with a
    // byte-order mark, bytes that are not UTF-8 (Latin-1 then), or a "\r"
    // that comes before the line separator is known (it depends on all of
    // the text, unless "\r\n", the first choice, is in the first piece).
    const auto readWhole = [&]() -> std::optional<ListParseResult> {
        const std::optional<ListFileBytes> data = readListFile(path, cut);
        if (!data)
            return std::nullopt;
        return parseListData(data->bytes(), lossy);
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    *cut = false;
    std::optional<ListParseResult> result(std::in_place);
    Utf8LineReader reader(*result);
    // Read into the first `room` bytes; the rest may be looked at past the
    // end of a line.
    qsizetype room = qMax<qsizetype>(pieceBytes, 4);
    QByteArray piece(room + kBlockBytes, Qt::Uninitialized);
    // Bytes in the piece (the start of an unfinished line first), bytes
    // read so far and whether a line break was among them.
    qsizetype held = 0;
    qint64 total = 0;
    bool sawLineFeed = false;
    bool returnFeed = false;
    for (bool first = true;; first = false) {
        bool end = false;
        while (!end && held < room && total < kMaxListBytes) {
            const qint64 n = file.read(piece.data() + held, qMin<qint64>(room - held, kMaxListBytes - total));
            if (n < 0)
                return std::nullopt;
            end = n == 0;
            held += n;
            total += n;
        }
        if (!end && total == kMaxListBytes) {
            char more = 0;
            const qint64 n = file.read(&more, 1);
            if (n < 0)
                return std::nullopt;
            end = true;
            *cut = n > 0;
        }
        const QByteArrayView bytes(piece.constData(), held);
        if (first) {
            if (QStringConverter::encodingForData(bytes))
                return readWhole();
            returnFeed = bytes.contains(kReturnFeed);
        }
        // Whole lines only, but at the end all that is left; a cut file
        // ends at its last line break.
        const qsizetype lastFeed = bytes.lastIndexOf('\n');
        sawLineFeed = sawLineFeed || lastFeed >= 0;
        if (*cut && (returnFeed || !sawLineFeed || bytes.sliced(lastFeed + 1).contains('\r')))
            return readWhole();
        qsizetype lastBreak = lastFeed;
        if (returnFeed) {
            const qsizetype lastPair = bytes.lastIndexOf(kReturnFeed);
            lastBreak = lastPair < 0 ? -1 : lastPair + 1;
        }
        const qsizetype complete = end && !*cut ? held : lastBreak + 1;
        if (complete == 0 && !end) {
            // A line longer than the piece: room for more of it.
            room *= 2;
            piece.resize(room + kBlockBytes);
            continue;
        }
        const QByteArrayView lines = bytes.first(complete);
        if ((!returnFeed && lines.contains('\r')) || !lines.isValidUtf8())
            return readWhole();
        // Lines end at "\n", or at "\r\n" only when the text holds one.
        for (qsizetype from = 0, search = 0; from < complete;) {
            const char *feed = static_cast<const char *>(std::memchr(lines.data() + search, '\n', complete - search));
            if (!feed) {
                reader.read(lines.sliced(from), piece.constData() + piece.size());
                break;
            }
            const qsizetype at = feed - lines.data();
            if (returnFeed && (at == from || lines[at - 1] != '\r')) {
                search = at + 1;
                continue;
            }
            const qsizetype lineEnd = returnFeed ? at - 1 : at;
            reader.read(lines.sliced(from, lineEnd - from), piece.constData() + piece.size());
            from = search = at + 1;
        }
        if (end)
            break;
        if (first) {
            // Room for the rest, judged from this first piece with a fifth
            // more: growing in steps, and giving back much room, would copy
            // what was read. Room never written to costs nothing.
            const qint64 size = qMin(file.size(), kMaxListBytes);
            if (size > total && complete > 0)
                result->entries.reserveReadScaled(double(size) / double(complete) * 1.2);
        }
        held -= complete;
        std::memmove(piece.data(), piece.constData() + complete, held);
    }
    if (lossy)
        *lossy = false;
    result->entries.squeeze();
    return result;
}

QString decodeListData(const QByteArray &data, bool *lossy)
{
    if (lossy)
        *lossy = false;
    if (const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*marked);
        QString text = decoder(data);
        if (!decoder.hasError())
            return text;
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8(data);
    if (!utf8.hasError())
        return text;
    if (lossy)
        *lossy = true;
    return QString::fromLatin1(data);
}
