#include "ListLineParser.h"

#include "PFTableEntry.h"

#include <QStringDecoder>
#include <algorithm>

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

// Adds the entry of a line, if it has one.
bool addEntryOfLine(AddressEntries &entries, QStringView line, bool mayHoldCR)
{
    // A line is taken whole only in the form PF reads as it stands, the same
    // test the tables file applies: text after a second "/", hexadecimal
    // and short IPv4 forms never reach a table this way.
    QString withoutCR;
    QStringView whole = line;
    if (mayHoldCR && line.contains(u'\r')) {
        withoutCR = line.toString();
        withoutCR.remove(u'\r');
        whole = withoutCR;
    }
    const auto add = [&entries](QStringView text) {
        const std::optional<AddressBounds> bounds = parseAddressBounds(text);
        if (bounds)
            entries.appendRead(text, *bounds);
        return bounds.has_value();
    };
    // Without a "/" the text is PF's form exactly when it is an address,
    // which the entry parser reads at once; a block is checked first.
    const bool slashed = std::find(whole.begin(), whole.end(), u'/') != whole.end();
    if ((!slashed || isPFEntryText(whole)) && add(whole))
        return true;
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

} // namespace

QStringView listLineSeparator(QStringView text)
{
    if (!text.contains(u'\r'))
        return text.contains(u'\n') ? QStringView(u"\n") : QStringView();
    if (text.contains(u"\r\n"))
        return u"\r\n";
    if (text.contains(u"\n\r"))
        return u"\n\r";
    if (text.contains(u'\n'))
        return u"\n";
    if (text.contains(u'\r'))
        return u"\r";
    return {};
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
    const QStringView separator =
        mayHoldCR ? listLineSeparator(text) : text.contains(u'\n') ? QStringView(u"\n") : QStringView();
    const auto handle = [&result, mayHoldCR](QStringView line) {
        if (line.isEmpty())
            return;
        if (!addEntryOfLine(result.entries, line, mayHoldCR) && !isBlankOrComment(line))
            ++result.skippedLines;
    };
    if (separator.isEmpty()) {
        // A file of one line without a line break still holds that line.
        if (!text.isEmpty())
            handle(text);
        return result;
    }
    const bool singleCharacter = separator.size() == 1;
    qsizetype from = 0;
    while (from <= text.size()) {
        qsizetype at = singleCharacter ? text.indexOf(separator.front(), from) : text.indexOf(separator, from);
        if (at < 0)
            at = text.size();
        handle(text.mid(from, at - from));
        from = at + separator.size();
    }
    // Grown in steps while reading: room left over past a quarter is given back.
    result.entries.squeeze();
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
