#include "ListLineParser.h"

#include "PFTableEntry.h"

#include <QFile>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <algorithm>
#include <utility>

namespace {

bool isDigit(QStringView s, qsizetype i)
{
    return i < s.size() && s[i] >= u'0' && s[i] <= u'9';
}

// The lengths one octet of the pattern can take at p, in the order the
// expression tries them: 25[0-5], 2[0-4][0-9], then [01]?[0-9][0-9]? with
// its greedy choices.
int octetLengths(QStringView s, qsizetype p, int lengths[6])
{
    int n = 0;
    if (p + 2 < s.size() && s[p] == u'2' && s[p + 1] == u'5' && s[p + 2] >= u'0' && s[p + 2] <= u'5')
        lengths[n++] = 3;
    if (p + 1 < s.size() && s[p] == u'2' && s[p + 1] >= u'0' && s[p + 1] <= u'4' && isDigit(s, p + 2))
        lengths[n++] = 3;
    if (p < s.size() && (s[p] == u'0' || s[p] == u'1') && isDigit(s, p + 1)) {
        if (isDigit(s, p + 2))
            lengths[n++] = 3;
        lengths[n++] = 2;
    }
    if (isDigit(s, p)) {
        if (isDigit(s, p + 1))
            lengths[n++] = 2;
        lengths[n++] = 1;
    }
    return n;
}

// End of the match of octets k..3 starting at p, or -1 (backtracking as the
// expression does, so the first success is the expression's match).
qsizetype matchOctets(QStringView s, qsizetype p, int k)
{
    int lengths[6];
    const int n = octetLengths(s, p, lengths);
    for (int i = 0; i < n; ++i) {
        const qsizetype q = p + lengths[i];
        if (k == 3)
            return q;
        if (q < s.size() && s[q] == u'.') {
            const qsizetype end = matchOctets(s, q + 1, k + 1);
            if (end >= 0)
                return end;
        }
    }
    return -1;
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
        if ((!shape.slashed || isPFEntryText(whole)) && add(whole))
            return true;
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

} // namespace

QStringView listLineSeparator(QStringView text)
{
    return separatorIn(text, text.contains(u'\r'), kTextEnds);
}

std::optional<std::pair<qsizetype, qsizetype>> findIPv4Match(QStringView line)
{
    for (qsizetype p = 0; p < line.size(); ++p) {
        if (!isDigit(line, p))
            continue;
        const qsizetype end = matchOctets(line, p, 0);
        if (end >= 0)
            return std::make_pair(p, end - p);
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
    // UTF-8 keeps every ASCII byte as that character, so lines are found
    // in the bytes and only a line holding other bytes is decoded.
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
    QVarLengthArray<char16_t, 256> wide;
    forEachLine(bytes, separator, [&](QByteArrayView line) {
        // Widened and looked at in one pass.
        wide.resize(line.size());
        LineShape shape;
        uchar any = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const uchar byte = uchar(line[i]);
            any |= byte;
            wide[i] = byte;
            shape.add(byte);
        }
        if (any < 0x80) {
            readLine(result, QStringView(wide.constData(), wide.size()), shape);
            return;
        }
        // As the whole text decodes it: a byte-order mark inside stays.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        const QString decoded = decoder(line);
        readLine(result, decoded, shapeOf(decoded));
    });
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
