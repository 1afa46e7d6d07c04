#include "PFSyntaxColouring.h"

#include <QStringList>

namespace {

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
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(keyword, from, Qt::CaseSensitive);
        if (at < 0)
            return;
        for (qsizetype i = at; i < at + keyword.size(); ++i)
            map[i] = colour;
        from = at + keyword.size();
    }
}

PFAttributedText colourWith(const QList<Pass> &passes, bool bold,
                            std::optional<TextColour> colour, bool wrap, const QString &text,
                            double size)
{
    PFAttributedText result =
        PFAttributedText::make(text, colour.value_or(TextColour::label), bold, wrap, size);
    if (text.isEmpty())
        return result;
    QList<TextColour> map = result.colourMap();
    for (const Pass &pass : passes) {
        for (const QString &keyword : pass.keywords)
            colourInMap(text, map, keyword, pass.colour);
    }
    result.setColourMap(map);
    return result;
}

} // namespace

PFAttributedText pfSyntaxColouring(bool bold, std::optional<TextColour> colour, bool wrap,
                                   const QString &text, double size)
{
    return colourWith(pfPasses(), bold, colour, wrap, text, size);
}

PFAttributedText dummynetSyntaxColouring(bool bold, std::optional<TextColour> colour, bool wrap,
                                         const QString &text, double size)
{
    return colourWith(dummynetPasses(), bold, colour, wrap, text, size);
}

void colourOccurrences(PFAttributedText &text, const QString &keyword, TextColour colour)
{
    QList<TextColour> map = text.colourMap();
    colourInMap(text.text, map, keyword, colour);
    text.setColourMap(map);
}

QString pfLineIcon(const QString &line)
{
    if (line.startsWith(QLatin1String("no dummynet ")))
        return QStringLiteral("bandwidthTemplate");

    const QStringList words = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    const QString first = words.value(0);
    const bool hasSecond = words.size() > 1;
    const QString second = words.value(1);

    if (first == QLatin1String("pass") || first == QLatin1String("block")) {
        const bool pass = first == QLatin1String("pass");
        if (!hasSecond)
            return QStringLiteral("NSStatusNone");
        if (second == QLatin1String("in"))
            return pass ? QStringLiteral("passeddown") : QStringLiteral("blockeddown");
        if (second == QLatin1String("out"))
            return pass ? QStringLiteral("passedup") : QStringLiteral("blockedup");
        return pass ? QStringLiteral("NSStatusAvailable") : QStringLiteral("NSStatusUnavailable");
    }
    static const QStringList anchorWords = {"anchor",          "load",       "scrub-anchor",
                                            "dummynet-anchor", "rdr-anchor", "nat-anchor"};
    if (anchorWords.contains(first))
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
