/*
 * Checks the colouring of PF rules and dummynet descriptions, and the icon chosen for a rule line.
 * Colouring starts with one base colour over the whole text, then keyword passes run in a fixed
 * order and each repaints its matches, so a later pass takes over characters, often a shared
 * space, from an earlier one. The result is a list of spans counted in UTF-16 code units. Some
 * tests look up single keywords, while others spell out the colour of every code unit, which pins
 * down the order of the passes.
 */
#include "model/PFSyntaxColouring.h"

#include <gtest/gtest.h>

namespace {

using C = TextColour;

// Colours with the plain settings that most tests here want: not bold, no word wrap, no base
// colour of its own so that label is used, size 11.
PFAttributedText colour(const QString &text)
{
    return pfSyntaxColouring(false, std::nullopt, false, text, 11);
}

// The colour of every code unit of the first occurrence of `part` at or after `from`.
void expectColour(const PFAttributedText &t, const QString &part, C expected, qsizetype from = 0)
{
    // Gives -1 when the part is missing. The assertion below then leaves only this helper, and the
    // calling test goes on with its next check.
    const qsizetype at = t.text.indexOf(part, from);
    ASSERT_GE(at, 0) << part.toStdString();
    for (qsizetype i = at; i < at + part.size(); ++i)
        EXPECT_EQ(t.colourAt(i), expected) << "'" << part.toStdString() << "' at " << i;
}

TEST(PFSyntaxColouring, BaseAttributes)
{
    const auto t = pfSyntaxColouring(true, C::systemRed, true, "xyz", 12);
    EXPECT_TRUE(t.bold);
    EXPECT_TRUE(t.wordWrap);
    EXPECT_EQ(t.fontSize, 12);
    // A given base colour takes the place of label wherever no keyword matches; the span starts at
    // 0 and is 3 long.
    EXPECT_EQ(t.spans, QList<TextSpan>({{0, 3, C::systemRed}}));

    const auto plain = colour("xyz");
    EXPECT_EQ(plain.spans, QList<TextSpan>({{0, 3, C::label}}));
    EXPECT_FALSE(plain.bold);

    const auto empty = colour("");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty.spans.isEmpty());
}

TEST(PFSyntaxColouring, PassRuleWithPortEquals)
{
    const auto t = colour("pass in on en0 proto tcp from any to any port = 22 keep state");
    expectColour(t, "pass ", C::systemGreen);
    for (const char *gray : {" on ", " proto ", " from ", " to "})
        expectColour(t, gray, C::systemGray);
    // The space before "in" belongs to the later "pass " and stays green.
    expectColour(t, "pass", C::systemGreen);
    // Finds the first space, right after "pass". The keyword " in" would claim it too, so this
    // fails if the two passes change places.
    expectColour(t, " ", C::systemGreen);
    expectColour(t, "in", C::systemBlue, 4);
    expectColour(t, " port ", C::systemBlue);
    expectColour(t, "=", C::systemGray);
    expectColour(t, " keep state", C::systemYellow);
    expectColour(t, "en0", C::label);
    expectColour(t, "22", C::label);
}

TEST(PFSyntaxColouring, LaterPassesWin)
{
    const auto block = colour("block drop in");
    expectColour(block, "block ", C::systemRed);
    expectColour(block, " drop", C::systemRed);
    expectColour(block, " in", C::systemBlue);

    const auto rdr = colour("rdr pass on en0");
    // Includes the space before "on", which the pass for " on " had coloured gray; the longer
    // keyword has to run after it.
    expectColour(rdr, "rdr pass ", C::magenta);

    const auto noState = colour("pass no state");
    // The leading space was green from "pass " and ends yellow.
    expectColour(noState, " no state", C::systemYellow);

    const auto overload = colour("pass overload <bad> flush global");
    const qsizetype at = overload.text.indexOf(" overload ");
    // Three passes meet at this space: "pass " makes it green, " overload " gray, and "overload "
    // starts one place later and leaves it gray.
    EXPECT_EQ(overload.colourAt(at), C::systemGray) << "only the space before stays gray";
    expectColour(overload, "overload ", C::systemOrange);
    // The pass of "overload " (the 25th) runs after that of " <" (the 13th)
    // and takes the space.
    expectColour(overload, "<", C::systemBlue);
    expectColour(overload, ">", C::systemBlue);
    expectColour(overload, " flush ", C::systemOrange);
    expectColour(overload, " global", C::systemOrange);
    expectColour(overload, "bad", C::label);
    EXPECT_EQ(overload.colourAt(overload.text.indexOf(" <")), C::systemOrange);
}

TEST(PFSyntaxColouring, KeywordsNeedTheirSpacesAndCase)
{
    // The keyword is "pass " with its space, so a bare word at the end of the text keeps the base
    // colour, as "label" does below.
    EXPECT_EQ(colour("pass").spans, QList<TextSpan>({{0, 4, C::label}}));
    const auto label = colour("pass in label");
    expectColour(label, "label", C::label);
    EXPECT_EQ(colour("Pass in").colourAt(0), C::label);
}

TEST(PFSyntaxColouring, TextBeyondTheBasicPlaneIsColouredToTheEnd)
{
    // The emoji takes two code units. Lengths counted in characters would fall one short, shifting
    // the colours after it and leaving the last unit without a span.
    const QString text = QString::fromUtf8("pass in label \"\xF0\x9F\x94\xA5\" keep state");
    const auto t = colour(text);
    expectColour(t, " keep state", C::systemYellow);
    qsizetype covered = 0;
    for (const TextSpan &s : t.spans)
        covered += s.length;
    EXPECT_EQ(covered, text.size());
}

// Spans have to be in order, start at 0, each begin where the one before ended, and be longer than
// zero. Neighbours must differ in colour, so stretches that end up alike are merged into one span.
TEST(PFSyntaxColouring, SpansCoverTheTextWithoutGapsOrRepeats)
{
    const auto t = colour("pass in quick on en0 inet proto {tcp, udp} from ! <x> to any port {80}");
    qsizetype next = 0;
    for (qsizetype i = 0; i < t.spans.size(); ++i) {
        EXPECT_EQ(t.spans[i].start, next);
        EXPECT_GT(t.spans[i].length, 0);
        if (i > 0) {
            EXPECT_NE(t.spans[i].colour, t.spans[i - 1].colour);
        }
        next += t.spans[i].length;
    }
    EXPECT_EQ(next, t.text.size());
    expectColour(t, " quick", C::systemPurple);
    expectColour(t, " ! ", C::systemRed);
    expectColour(t, "{", C::systemBrown);
    expectColour(t, " inet", C::systemBlue);
}

TEST(PFSyntaxColouring, OptionLines)
{
    // The space after "set" goes to " limit", and the one after "limit" to " table-entries ".
    const auto t = colour("set limit table-entries 300000");
    expectColour(t, "set", C::cyan);
    expectColour(t, " limit", C::systemRed);
    expectColour(t, " table-entries ", C::systemOrange);
    const auto nat = colour("nat on en0 from en1:network to any -> (en0)");
    expectColour(nat, "nat ", C::magenta);
    expectColour(nat, ":network", C::systemOrange);
    expectColour(nat, " -> ", C::magenta);
}

// One letter per code unit for the colour it ends in: . label, o orange,
// p purple, g gray, b blue, r red, G green, n brown, y yellow, c cyan,
// m magenta.
QString colourLetters(const PFAttributedText &t)
{
    // Indexed by the numeric value of TextColour, so the letters must stay in the order of its
    // enumerators, with label at 0. Changing that order, or adding a colour, means changing this
    // string and the expected lines below.
    static const char letters[] = ".opgbrGnycm";
    QString result;
    for (qsizetype i = 0; i < t.text.size(); ++i)
        result += QLatin1Char(letters[int(t.colourAt(i))]);
    return result;
}

// Whole lines as a ruleset shows them, coloured code unit by code unit:
// rules, anchors, tables, options, labels holding keywords, repeated and
// overlapping keywords, text beyond ASCII.
TEST(PFSyntaxColouring, WholeLinesColourEveryCodeUnit)
{
    struct Case {
        const char *line;
        const char *letters;
    };
    // The second string has one letter for each UTF-16 code unit of the first. In "antispoof for
    // lo0 inet" the keyword and its space give ten c, "for lo0" seven dots, and " inet" five b. An
    // emoji needs two letters, an accented letter one. When a pass is added or moved, these rows
    // show which characters change hands.
    const Case cases[] = {
        {"pass in quick proto tcp from any to any port = 1000 flags S/SA keep state label \"service 0\"",
         "GGGGGbbppppppggggggg...gggggg...gggg...bbbbbbg.....ggggggg....yyyyyyyyyyyggggggg..........."},
        {"block drop in log quick on en0 inet from <bruteforce> to any label \"block pass in\"",
         "rrrrrrrrrrbbbooooppppppgggg...bbbbbgggggbb..........bgggg...ggggggg.rrrrrrGGGGGbb."},
        {"block return-rst out on en0 proto tcp from ! 10.0.0.0/8 to any",
         "rrrrrrrrrrrrrrrrrbbbgggg...ggggggg...gggggrrr..........gggg..."},
        {"anchor \"tarvo.inbound\" all label \"Inbound\"",
         "nnnnnnn...................ggggggg........."},
        {"scrub-anchor \"com.apple/*\" all fragment reassemble",
         "nnnnnnnnnnnnn.................yyyyyyyyyyyyyyyyyyyy"},
        {"nat-anchor \"x\" all",
         "nnnnnnnnnnn......."},
        {"rdr pass on en0 inet proto tcp from any to any port 80 -> 127.0.0.1 port 8080",
         "mmmmmmmmmggg...bbbbbggggggg...gggggg...gggg...bbbbbb..mmmm.........bbbbbb...."},
        {"nat on en0 inet from en1:network to any -> (en0) round-robin",
         "mmmmggg...bbbbbgggggg...oooooooogggg...mmmm................."},
        {"dummynet in quick proto tcp from any to any port = 80 pipe 1",
         "cccccccccbbppppppggggggg...gggggg...gggg...bbbbbbg...cccccc."},
        {"no dummynet quick on lo0 all",
         "rrrcccccccccpppppgggg......."},
        {"table <bad> persist counters { 10.0.0.1, 10.0.0.2 }",
         "nnnnnnb...boooooooo..........n....................n"},
        {"pass out quick inet6 proto ipv6-icmp all icmp6-type neighbrsol no state",
         "GGGGGbbbppppppbbbbbbggggggg.............gyyyyyyyyyyg..........yyyyyyyyy"},
        {"pass in proto tcp to port 22 keep state (max-src-conn 10, max-src-conn-rate 5/3, overload <ssh> flush global, source-track rule, max-src-states 3)",
         "GGGGGbbggggggg...gggbbbbbb..yyyyyyyyyyy...................oooooooooooooooooo....gooooooooob...booooooooooooo..ooooooooooooo.....oooooooooooooooo.."},
        {"set limit { states 10000, frags 5000, src-nodes 2000, tables 1000, table-entries 200000 }",
         "cccrrrrrrrnoooooooo......ooooooo.....ooooooooooo.....oooooooo.....ooooooooooooooo.......n"},
        {"set optimization aggressive",
         "cccbbbbbbbbbbbbbb.........."},
        {"set block-policy return",
         "ccccooooooooooooorrrrrr"},
        {"scrub in all no-df max-mss 1440 fragment reassemble",
         "ccccccbb..........yyyyyyyyy....yyyyyyyyyyyyyyyyyyyy"},
        {"pass pass pass  in in  out",
         "GGGGGGGGGGGGGGGbbbbbb.bbbb"},
        {" <<>>{{}}",
         "bb.bbnnnn"},
        {"antispoof for lo0 inet",
         "cccccccccc.......bbbbb"},
        {"",
         ""},
        {"x",
         "."},
        {"pass in label \"\xF0\x9F\x94\xA5 \xC3\xA9t\xC3\xA9\" keep state",
         "GGGGGbbggggggg........yyyyyyyyyyy"},
        {"load anchor \"a\" from \"/etc/x\"",
         "mmmmmnnnnnnn...gggggg........"},
        {"pass in on en0 allow-opts synproxy state modulate state",
         "GGGGGbbgggg...yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"},
    };
    for (const auto &c : cases) {
        // Names the line in the failure output, as all rows share one comparison.
        SCOPED_TRACE(c.line);
        const auto t = colour(QString::fromUtf8(c.line));
        EXPECT_EQ(colourLetters(t), QLatin1String(c.letters));
    }

    // Units are matched with their trailing space but need none before them, so "10Mbit/s " is
    // coloured from the M on. Lower-case "pipe" and "queue" keep the base colour, while two "Pipe
    // " in a row merge into ten b.
    const Case dummynet[] = {
        {"Pipe 1: 10 Mbit/s Queue 2: weight 50 Kbit/s ",
         "bbbbb......rrrrrrroooooo...yyyyyyy...rrrrrrr"},
        {"pipe 1 config bw 10Mbit/s queue 50 Pipe Pipe ",
         "...................rrrrrrr.........bbbbbbbbbb"},
    };
    for (const auto &c : dummynet) {
        SCOPED_TRACE(c.line);
        const auto t = dummynetSyntaxColouring(false, std::nullopt, false, QString::fromUtf8(c.line), 11);
        EXPECT_EQ(colourLetters(t), QLatin1String(c.letters));
    }
}

TEST(PFSyntaxColouring, ColourOccurrencesFindsLeftToRightWithoutOverlap)
{
    auto t = PFAttributedText::make("aaaaa", C::label, false, false, 11);
    colourOccurrences(t, "aa", C::cyan);
    // The matches start at 0 and 2; the one at 1 would overlap the first. The fifth letter has no
    // partner and stays label, and the two matches join into one span of 4.
    EXPECT_EQ(t.spans, QList<TextSpan>({{0, 4, C::cyan}, {4, 1, C::label}}));
    colourOccurrences(t, "", C::magenta);
    EXPECT_EQ(t.spans, QList<TextSpan>({{0, 4, C::cyan}, {4, 1, C::label}}));
}

TEST(PFSyntaxColouring, DummynetDescriptions)
{
    // The text ends with a space because "Kbit/s " is matched with it.
    const auto t = dummynetSyntaxColouring(false, std::nullopt, false,
                                           "Pipe 1: 10 Mbit/s Queue 2: weight 50 Kbit/s ", 11);
    expectColour(t, "Pipe ", C::systemBlue);
    expectColour(t, "Queue ", C::systemOrange);
    expectColour(t, "Mbit/s ", C::systemRed);
    expectColour(t, "Kbit/s ", C::systemRed);
    expectColour(t, "weight ", C::systemYellow);
    // PF keywords are not part of this colouring.
    EXPECT_EQ(dummynetSyntaxColouring(false, std::nullopt, false, "pass in", 11).colourAt(0),
              C::label);
}

// The icon depends on how the line begins, compared with exact case and without trimming, so "
// pass in" and "Pass in" get none.
TEST(PFLineIcon, ChosenByTheFirstWords)
{
    // The longer beginning has to win over the shorter: "pass in" gives an arrow and other text
    // after "pass " the general icon, and "no dummynet" is told apart from other lines starting
    // with "no ". A direction counts only straight after the action, so "block drop in" gets no
    // arrow. The space belongs to the match, which is why "pass" alone has no icon and
    // "rdr-anchor" is not taken for "rdr ".
    const std::pair<const char *, const char *> cases[] = {
        {"pass in on en0", "passeddown"},
        {"pass out all", "passedup"},
        {"pass quick in on en0", "NSStatusAvailable"},
        {"pass", "NSStatusNone"},
        {"pass ", "NSStatusAvailable"},
        {"block in all", "blockeddown"},
        {"block out all", "blockedup"},
        {"block drop in", "NSStatusUnavailable"},
        {"block", "NSStatusNone"},
        {"anchor 'x'", "anchorTemplate"},
        {"load anchor 'x' from 'y'", "anchorTemplate"},
        {"scrub-anchor 'x'", "anchorTemplate"},
        {"dummynet-anchor 'x'", "anchorTemplate"},
        {"rdr-anchor 'x'", "anchorTemplate"},
        {"nat-anchor 'x'", "anchorTemplate"},
        {"dummynet in pipe 1", "bandwidthTemplate"},
        {"no dummynet quick on lo0 all", "bandwidthTemplate"},
        {"rdr  on en0", "redirectTemplate"},
        {"scrub in all", "NSStatusNone"},
        {"antispoof for en0", "NSStatusNone"},
        {"no nat on en0", "NSStatusUnavailable"},
        {"set skip on lo0", "optionsTemplate"},
        {"include '/x'", "icon-lists"},
        {"nat on en0", "natTemplate"},
        {" pass in", "NSStatusNone"},
        {"Pass in", "NSStatusNone"},
        {"", "NSStatusNone"},
        {"Error", "NSStatusNone"},
    };
    for (const auto &[line, icon] : cases)
        EXPECT_EQ(pfLineIcon(line).toStdString(), icon) << line;
}

} // namespace
