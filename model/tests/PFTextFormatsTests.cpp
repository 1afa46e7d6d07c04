/*
 * Checks the step from the model's own colouring spans to Qt's text types: formatRanges makes one
 * format range per span, textOption carries the wrap setting, and resizeImage gives images a fixed
 * size. The last test works on colourForRole and readableOn, and demands enough contrast for each
 * listed role while its hue stays.
 */
#include "model/PFSyntaxColouring.h"
#include "model/textformats/PFTextFormats.h"

#include <QFont>
#include <gtest/gtest.h>

namespace {

TEST(PFTextFormats, OneRangePerSpanWithItsColourAndFont)
{
    const auto text = pfSyntaxColouring(true, std::nullopt, false, "pass in", 12);
    const QColor label(10, 20, 30);
    const auto ranges = formatRanges(text, label);
    // Stops here on a mismatch, since the loop indexes both lists with the same i and ranges[0] is
    // read after it.
    ASSERT_EQ(ranges.size(), text.spans.size());
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].start, text.spans[i].start);
        EXPECT_EQ(ranges[i].length, text.spans[i].length);
        EXPECT_EQ(ranges[i].format.foreground().color(), colourForRole(text.spans[i].colour, label));
        EXPECT_EQ(ranges[i].format.fontPointSize(), 12);
        EXPECT_EQ(ranges[i].format.fontWeight(), QFont::Bold);
    }
    EXPECT_EQ(ranges[0].format.foreground().color(), colourForRole(TextColour::systemGreen, label));
    EXPECT_EQ(colourForRole(TextColour::label, label), label);
    EXPECT_NE(colourForRole(TextColour::systemRed, label), colourForRole(TextColour::systemGreen, label));
}

TEST(PFTextFormats, ParagraphStyle)
{
    EXPECT_EQ(textOption(pfSyntaxColouring(false, std::nullopt, true, "x", 11)).wrapMode(),
              QTextOption::WordWrap);
    const QTextOption noWrap = textOption(pfSyntaxColouring(false, std::nullopt, false, "x", 11));
    EXPECT_EQ(noWrap.wrapMode(), QTextOption::NoWrap);
    EXPECT_EQ(noWrap.alignment(), Qt::AlignLeft);
}

TEST(PFTextFormats, ResizedImagesAreSixteenSquare)
{
    QImage big(100, 40, QImage::Format_RGB32);
    big.fill(Qt::red);
    const QImage small = resizeImage(big);
    EXPECT_EQ(small.size(), QSize(16, 16));
    EXPECT_EQ(QColor(small.pixel(8, 8)), QColor(Qt::red));
    // A null image still gives a 16 by 16 result, so callers get the same size either way.
    EXPECT_EQ(resizeImage(QImage()).size(), QSize(16, 16));
}

} // namespace

// Every keyword colour reads on the background its view draws it on, in
// the hue it was given.
TEST(PFTextFormats, ColoursReadOnTheirBackground)
{
    const TextColour roles[] = {TextColour::systemOrange, TextColour::systemPurple, TextColour::systemGray,
                                TextColour::systemBlue,   TextColour::systemRed,    TextColour::systemGreen,
                                TextColour::systemBrown,  TextColour::systemYellow, TextColour::cyan,
                                TextColour::magenta};
    // colourForRole is told the label colour but not the background, so a dark label has to imply
    // a light background and the other way round.
    const struct {
        QColor label;
        QColor background;
    } views[] = {{Qt::black, Qt::white}, {QColor(30, 30, 30), Qt::white}, {Qt::white, Qt::black}};
    for (const auto &view : views)
        for (TextColour role : roles) {
            const QColor shown = colourForRole(role, view.label);
            EXPECT_GE(contrastRatio(shown, view.background), 4.5) << int(role) << " on " << view.background.name().toStdString();
            // An invalid label colour is passed to get the role's colour as the reference for the
            // hue.
            const QColor asGiven = colourForRole(role, QColor());
            // A gray has no hue to compare: QColor reports -1 for it.
            if (asGiven.hslSaturation() > 0) {
                EXPECT_NEAR(shown.toHsl().hslHue(), asGiven.toHsl().hslHue(), 3) << int(role);
            }
        }
    // A colour that already reads keeps its tone.
    EXPECT_EQ(readableOn(QColor(0, 0, 160), Qt::white), QColor(0, 0, 160));
}
