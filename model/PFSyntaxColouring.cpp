/*
 * Colours PF and dummynet rule texts by keyword and chooses an icon for a rule line. Each
 * colouring has an ordered table of passes, which a KeywordScan turns once into a lookup by the
 * first two characters. One walk over a text then records the latest keyword covering each code
 * unit, and these winners become colour runs. colourOccurrences() instead repaints one keyword
 * over a text already coloured, through the colour map. The icon choice is separate and looks only
 * at how the line begins.
 */
#include "PFSyntaxColouring.h"

#include <QStringList>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Keywords that share a colour and a place in the order; among themselves their order has no
// visible effect.
struct Pass {
    TextColour colour;
    QStringList keywords;
};

// Later passes win where occurrences overlap, so the order matters: "rdr pass "
// has to repaint the "pass " that the pass keyword coloured green, and
// " no state" the "no " of the negation.
const QList<Pass> &pfPasses()
{
    using C = TextColour;
    // Matching is by plain substring, so the blanks in a keyword are its only word limits. " in"
    // has none after it and also matches the start of " interval ", which a later pass repaints
    // orange. Likewise " overload " is first grey, then "overload " turns the word orange. Moving
    // or trimming an entry can change the colour of others.
    static const QList<Pass> passes = {
        {C::systemOrange, {" log "}},
        {C::systemPurple, {" quick "}},
        {C::systemGray, {" proto ", " from ", " to ", " on ", " label ", " icmp6-type "}},
        {C::systemBlue, {" in", " out"}},
        {C::systemRed, {"no "}},
        {C::cyan, {"scrub ", "antispoof "}},
        {C::systemGreen, {"pass "}},
        {C::systemRed, {"block ", " drop", " return", " return-rst ", " return-icmp "}},
        {C::systemGray, {" flags "}},
        {C::systemBrown,
         {"anchor ", "rdr-anchor ", "scrub-anchor ", "dummynet-anchor ", "nat-anchor "}},
        {C::cyan, {"dummynet ", " pipe ", " queue "}},
        {C::magenta, {"rdr ", "rdr pass "}},
        {C::systemBlue, {" <", ">"}},
        {C::systemYellow, {" keep state", " no state", " modulate state", " synproxy state"}},
        {C::systemOrange, {" flush ", " global", " persist"}},
        {C::systemYellow, {" allow-opts", " fragment reassemble"}},
        {C::systemGray, {" port ="}},
        {C::systemOrange, {"source-track ", " max-src-conn ", " max-src-states ", " max-src-nodes "}},
        {C::systemGray, {" overload ", "max "}},
        {C::magenta, {"nat ", "binat ", " -> "}},
        {C::systemRed, {" ! "}},
        {C::cyan, {"set "}},
        {C::systemOrange, {"block-policy ", "fingerprints ", "skip "}},
        {C::magenta, {"load ", "include "}},
        {C::systemOrange, {"overload ", "max-src-conn-rate "}},
        {C::systemBlue, {" port ", " inet", " inet6"}},
        {C::systemYellow, {"icmp-type", "icmp6-type"}},
        {C::systemOrange, {":network"}},
        {C::systemYellow, {" max-mss "}},
        {C::systemBrown, {"table ", "{", "}"}},
        {C::systemRed, {" limit "}},
        {C::systemOrange, {" table-entries "}},
        {C::systemBlue, {" timeout "}},
        {C::systemOrange, {" interval ", " frag ", " frags ", " states "}},
        {C::systemBlue, {" optimization ", " loginterface "}},
        {C::systemOrange, {" src.track "}},
        {C::systemBlue, {" state-policy "}},
        {C::systemOrange, {" ifbound ", " floating "}},
        {C::systemBlue, {" ruleset-optimization "}},
        {C::systemOrange,
         {" normal ", " high-latency ", " aggressive ", " conservative ", " none ", " basic ",
          " profile ", " src-nodes ", " tables "}},
    };
    return passes;
}

const QList<Pass> &dummynetPasses()
{
    using C = TextColour;
    static const QList<Pass> passes = {
        {C::systemBlue, {"Pipe "}},
        {C::systemOrange, {"Queue "}},
        {C::systemRed, {"Mbit/s "}},
        {C::systemRed, {"Kbit/s "}},
        {C::systemYellow, {"weight "}},
    };
    return passes;
}

void colourInMap(const QString &text, QList<TextColour> &map, const QString &keyword,
                 TextColour colour)
{
    if (keyword.isEmpty())
        return;
    // The map must have one entry per code unit of the text, since occurrences are written without
    // a bounds check.
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(keyword, from, Qt::CaseSensitive);
        if (at < 0)
            return;
        for (qsizetype i = at; i < at + keyword.size(); ++i)
            map[i] = colour;
        // Going on after the whole occurrence keeps matches of one keyword from overlapping, the
        // rule KeywordScan follows too.
        from = at + keyword.size();
    }
}

// All keywords of a colouring, found in one walk over the text instead of a
// search per keyword. Each keyword still takes its occurrences greedily from
// the left without overlapping itself, and where occurrences of different
// keywords overlap the later keyword wins, as if the passes ran in order.
class KeywordScan {
public:
    explicit KeywordScan(const QList<Pass> &passes)
    {
        m_bucketOf.fill(0);
        m_buckets.emplace_back(); // bucket 0: no keyword starts so
        for (const Pass &pass : passes)
            for (const QString &keyword : pass.keywords) {
                // Both characters index a table of 128 by 128, so a keyword must not be empty and
                // must begin with ASCII.
                Q_ASSERT(!keyword.isEmpty() && keyword.at(0).unicode() < kAscii);
                const char16_t second = keyword.size() > 1 ? keyword.at(1).unicode() : 0;
                Q_ASSERT(second < kAscii);
                // "no " goes to 110 * 128 + 111 = 14191, and the one-character ">" to 62 * 128 + 0
                // = 7936.
                quint8 &bucket = m_bucketOf[keyword.at(0).unicode() * kAscii + second];
                if (bucket == 0) {
                    bucket = quint8(m_buckets.size());
                    m_buckets.emplace_back();
                }
                // Indexes grow in pass order, so a higher index means a later pass; the choice of
                // winner in match() rests on this.
                m_buckets[bucket].push_back(qint16(m_keywords.size()));
                m_keywords.push_back({keyword, pass.colour});
            }
        // Bucket numbers are stored in a quint8 and keyword indexes in a qint16, so larger tables
        // need wider types. Q_ASSERT checks nothing in builds with QT_NO_DEBUG.
        Q_ASSERT(m_buckets.size() <= 256 && m_keywords.size() < 32768);
    }

    // The spans of the text over the base colour.
    QList<TextSpan> spans(QStringView text, TextColour base) const
    {
        const qsizetype n = text.size();
        // Per code unit, the latest keyword covering it (-1: none).
        QVarLengthArray<qint16, 256> winner(n, qint16(-1));
        // For each keyword, the first position where it may match again. It belongs to this call,
        // as does the winner array, so the shared scan itself is never changed.
        QVarLengthArray<qsizetype, 128> nextFree(qsizetype(m_keywords.size()), 0);
        const char16_t *units = text.utf16();
        for (qsizetype at = 0; at < n; ++at) {
            const char16_t first = units[at];
            // No keyword begins outside ASCII, and such a unit would index past the table.
            if (first >= kAscii)
                continue;
            // At the end of the text, or before a non-ASCII unit, 0 stands for the second
            // character. Only the one-character bucket below is then tried, and it is not tried
            // twice.
            const char16_t next = at + 1 < n && units[at + 1] < kAscii ? units[at + 1] : 0;
            if (next != 0)
                match(text, at, m_bucketOf[first * kAscii + next], winner, nextFree);
            match(text, at, m_bucketOf[first * kAscii], winner, nextFree);
        }
        QList<TextSpan> spans;
        for (qsizetype i = 0; i < n; ++i) {
            // "rdr pass in" gives magenta for units 0 to 8 and blue for 9 and 10: the blank at 8
            // lies in both "rdr pass " and " in", and the former comes later in the table.
            const TextColour colour = winner[i] < 0 ? base : m_keywords[winner[i]].colour;
            if (!spans.isEmpty() && spans.last().colour == colour)
                ++spans.last().length;
            else
                spans.append({i, 1, colour});
        }
        return spans;
    }

private:
    static constexpr char16_t kAscii = 128;

    struct Keyword {
        QString text;
        TextColour colour;
    };

    // Tries the keywords of one bucket at this position and notes those that fit. The bucket only
    // promises the first two characters, so the whole keyword is still compared.
    void match(QStringView text, qsizetype at, quint8 bucket, QVarLengthArray<qint16, 256> &winner,
               QVarLengthArray<qsizetype, 128> &nextFree) const
    {
        if (bucket == 0)
            return;
        for (const qint16 k : m_buckets[bucket]) {
            const QString &keyword = m_keywords[k].text;
            const qsizetype length = keyword.size();
            // In " to to " the keyword " to " matches at 0 and is free again from 4, so the second
            // one, starting at the shared blank at 3, is not taken. The length test keeps the
            // comparison inside the text.
            if (at < nextFree[k] || at + length > text.size())
                continue;
            const char16_t *units = text.utf16() + at;
            if (!std::equal(keyword.utf16(), keyword.utf16() + length, units))
                continue;
            nextFree[k] = at + length;
            // The maximum is needed because matches arrive by position, not by pass: in "rdr pass
            // " the "pass " found at 4 must not replace the later keyword found at 0.
            for (qsizetype i = at; i < at + length; ++i)
                winner[i] = std::max(winner[i], k);
        }
    }

    std::vector<Keyword> m_keywords;
    // Bucket of keyword indexes by the first two code units (0 as the
    // second for one-unit keywords).
    std::array<quint8, kAscii * kAscii> m_bucketOf;
    // Each bucket lists indexes into m_keywords; bucket 0 stays empty and means no match.
    std::vector<std::vector<qint16>> m_buckets;
};

PFAttributedText colourWith(const KeywordScan &scan, bool bold, std::optional<TextColour> colour, bool wrap,
                            const QString &text, double size)
{
    PFAttributedText result = PFAttributedText::make(text, colour.value_or(TextColour::label), bold, wrap, size);
    // The scan's runs replace the single base run from make(). They too cover the whole text,
    // since units without a keyword get the same base colour.
    if (!text.isEmpty())
        result.spans = scan.spans(text, colour.value_or(TextColour::label));
    return result;
}

} // namespace

PFAttributedText pfSyntaxColouring(bool bold, std::optional<TextColour> colour, bool wrap,
                                   const QString &text, double size)
{
    // Built at the first call and kept, so later rows pay only for the walk over their text.
    static const KeywordScan scan(pfPasses());
    return colourWith(scan, bold, colour, wrap, text, size);
}

PFAttributedText dummynetSyntaxColouring(bool bold, std::optional<TextColour> colour, bool wrap,
                                         const QString &text, double size)
{
    static const KeywordScan scan(dummynetPasses());
    return colourWith(scan, bold, colour, wrap, text, size);
}

void colourOccurrences(PFAttributedText &text, const QString &keyword, TextColour colour)
{
    // Units that no run covers come back as label colour, so the runs written afterwards cover the
    // whole text.
    QList<TextColour> map = text.colourMap();
    colourInMap(text.text, map, keyword, colour);
    text.setColourMap(map);
}

// Names the icon for a rule line by comparing whole words, case included. A line that begins with
// a blank has an empty first word and ends at the neutral icon.
QString pfLineIcon(const QString &line)
{
    // This must come before the test for "no", which would give every negated line the unavailable
    // icon. The blank at the end is part of the test, so "no dummynet" alone does get that icon.
    if (line.startsWith(QLatin1String("no dummynet ")))
        return QStringLiteral("bandwidthTemplate");

    // The first two blank-separated words; no list of words is made, since
    // this runs for every row of a large ruleset.
    const QStringView view(line);
    const qsizetype firstEnd = view.indexOf(QLatin1Char(' '));
    const QStringView first = firstEnd < 0 ? view : view.first(firstEnd);
    const bool hasSecond = firstEnd >= 0;
    QStringView second;
    if (hasSecond) {
        const QStringView rest = view.sliced(firstEnd + 1);
        const qsizetype secondEnd = rest.indexOf(QLatin1Char(' '));
        second = secondEnd < 0 ? rest : rest.first(secondEnd);
    }

    if (first == QLatin1String("pass") || first == QLatin1String("block")) {
        const bool pass = first == QLatin1String("pass");
        // "pass" alone gets the neutral icon, whereas "pass " has an empty second word and gets
        // the available one below.
        if (!hasSecond)
            return QStringLiteral("NSStatusNone");
        if (second == QLatin1String("in"))
            return pass ? QStringLiteral("passeddown") : QStringLiteral("blockeddown");
        if (second == QLatin1String("out"))
            return pass ? QStringLiteral("passedup") : QStringLiteral("blockedup");
        // Without a direction right after the action, as in "pass quick", the icon shows the
        // action only.
        return pass ? QStringLiteral("NSStatusAvailable") : QStringLiteral("NSStatusUnavailable");
    }
    static constexpr std::array<QLatin1StringView, 6> anchorWords{
        QLatin1StringView("anchor"),          QLatin1StringView("load"),       QLatin1StringView("scrub-anchor"),
        QLatin1StringView("dummynet-anchor"), QLatin1StringView("rdr-anchor"), QLatin1StringView("nat-anchor")};
    if (std::find(anchorWords.begin(), anchorWords.end(), first) != anchorWords.end())
        return QStringLiteral("anchorTemplate");
    if (first == QLatin1String("dummynet"))
        return QStringLiteral("bandwidthTemplate");
    if (first == QLatin1String("rdr"))
        return QStringLiteral("redirectTemplate");
    if (first == QLatin1String("no"))
        return QStringLiteral("NSStatusUnavailable");
    if (first == QLatin1String("set"))
        return QStringLiteral("optionsTemplate");
    if (first == QLatin1String("include"))
        return QStringLiteral("icon-lists");
    if (first == QLatin1String("nat"))
        return QStringLiteral("natTemplate");
    // scrub, antispoof and everything else.
    return QStringLiteral("NSStatusNone");
}
